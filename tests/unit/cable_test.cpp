// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The connector map and the cable table: every pin where the port's
// documentation puts it, and the check that refuses a row no cable can be
// wired as, while the rows other cables need fit.
#include <gtest/gtest.h>

#include "cable.h"

namespace {

// The port's pins as its documentation gives them (IEEE 1284 compatibility
// mode): data D0-D7 on pins 2-9; status bits 3-7 on pins 15, 13, 12, 10,
// 11, BUSY (11) inverted; control bits 0-3 on pins 1, 14, 16, 17, all but
// INIT (16) inverted.
struct PinFact {
    uint8_t pin;
    lpt_register reg;
    uint8_t bit;
    bool inverted;
};
constexpr PinFact kPins[] = {
    {2, LPT_DATA, 0, false},     {3, LPT_DATA, 1, false},    {4, LPT_DATA, 2, false},
    {5, LPT_DATA, 3, false},     {6, LPT_DATA, 4, false},    {7, LPT_DATA, 5, false},
    {8, LPT_DATA, 6, false},     {9, LPT_DATA, 7, false},    {15, LPT_STATUS, 3, false},
    {13, LPT_STATUS, 4, false},  {12, LPT_STATUS, 5, false}, {10, LPT_STATUS, 6, false},
    {11, LPT_STATUS, 7, true},   {1, LPT_CONTROL, 0, true},  {14, LPT_CONTROL, 1, true},
    {16, LPT_CONTROL, 2, false}, {17, LPT_CONTROL, 3, true},
};

TEST(Connector, EverySignalPinIsWhereThePortPutsIt)
{
    for (const PinFact &f : kPins) {
        const lpt_line line = lpt_pin(f.pin);
        EXPECT_EQ(line.pin, f.pin);
        EXPECT_EQ(line.reg, f.reg) << "pin " << int(f.pin);
        EXPECT_EQ(line.bit, f.bit) << "pin " << int(f.pin);
        EXPECT_EQ(line.inverted, f.inverted) << "pin " << int(f.pin);
    }
    // Ground pins and pins that do not exist carry no signal.
    for (uint8_t pin : {0, 18, 21, 25, 26})
        EXPECT_EQ(lpt_pin(pin).pin, 0) << "pin " << int(pin);
}

// The program's own cable with one change.
lpt_cable own_with(void (*change)(lpt_cable &))
{
    lpt_cable c = LPT_CABLES[0];
    change(c);
    return c;
}

TEST(CableTable, RowsNoCableCanBeWiredAreRefused)
{
    struct Case {
        const char *what;
        lpt_cable cable;
    };
    const Case cases[] = {
        {"a pin used twice", own_with([](lpt_cable &c) { c.sck = lpt_pin(7); })},
        {"CS# on an input", own_with([](lpt_cable &c) { c.cs = lpt_pin(13); })},
        {"MISO on an output", own_with([](lpt_cable &c) { c.miso = lpt_pin(6); })},
        {"MISO on a control pin", own_with([](lpt_cable &c) { c.miso = lpt_pin(14); })},
        {"MOSI on no signal pin", own_with([](lpt_cable &c) { c.mosi = lpt_pin(19); })},
        {"IO0 on an output", own_with([](lpt_cable &c) { c.io0 = lpt_pin(2); })},
        {"IO0 on MISO's pin", own_with([](lpt_cable &c) { c.io0 = lpt_pin(10); })},
        {"ground on a signal pin", own_with([](lpt_cable &c) { c.ground = 17; })},
        {"a held line on an input", own_with([](lpt_cable &c) {
             c.held[0] = {lpt_pin(12), true, false};
             c.held_count = 1;
         })},
        {"a held line on SCK's pin", own_with([](lpt_cable &c) {
             c.held[0] = {lpt_pin(8), true, false};
             c.held_count = 1;
         })},
        {"more held lines than a row holds",
         own_with([](lpt_cable &c) { c.held_count = LPT_HELD_MAX + 1; })},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(lpt_cable_sound(c.cable)) << c.what;
}

// Cables with a line the port inverts, on the control register, held, or a
// second input are one more row each.
TEST(CableTable, OtherCablesAreOneRowEach)
{
    const lpt_cable rows[] = {
        // MISO on SELECT, a buffer supply held on D4.
        {"dlc5",
         "",
         lpt_pin(4),
         lpt_pin(3),
         lpt_pin(2),
         lpt_pin(13),
         lpt_pin(0),
         18,
         {{lpt_pin(6), true, false}},
         1},
        // MISO on BUSY (inverted), a buffer enable on AUTOFD (control, inverted).
        {"byteblastermv",
         "",
         lpt_pin(3),
         lpt_pin(2),
         lpt_pin(8),
         lpt_pin(11),
         lpt_pin(0),
         18,
         {{lpt_pin(14), false, true}},
         1},
        // Three held lines.
        {"stk200",
         "",
         lpt_pin(9),
         lpt_pin(6),
         lpt_pin(7),
         lpt_pin(10),
         lpt_pin(0),
         18,
         {{lpt_pin(4), false, true}, {lpt_pin(5), false, true}, {lpt_pin(8), true, false}},
         3},
        // The chip's DI read back on PAPER OUT.
        {"dual", "", lpt_pin(7), lpt_pin(8), lpt_pin(9), lpt_pin(10), lpt_pin(12), 18, {}, 0},
    };
    for (const lpt_cable &c : rows)
        EXPECT_TRUE(lpt_cable_sound(c)) << c.name;
}

} // namespace
