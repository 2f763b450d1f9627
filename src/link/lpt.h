// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The parallel port: which port, its three registers, and which register
// bit each pin of its 25-pin connector is, with the pins whose level the
// port inverts. The only place that knows the connector (cable.h says which
// pins a cable uses; lines.h how a line is changed).
#ifndef LAPWING_LPT_H
#define LAPWING_LPT_H

#include <stdint.h>

// The registers, by their offset from the base (the data register).
enum lpt_register : uint8_t {
    LPT_DATA = 0,    // D0-D7, outputs (the latch), read back
    LPT_STATUS = 1,  // inputs
    LPT_CONTROL = 2, // outputs (open collector on many ports), and the port's mode
};

// Control register bit 5: the data lines in reverse (input) mode on a
// bidirectional port. No pin.
constexpr uint8_t LPT_CONTROL_REVERSE = 0x20;

// One signal pin of the connector: its register, its bit there, whether
// the register shows (or drives) the opposite of the pin's level, and the
// signal's name in the port's documentation (the data bits by number).
struct lpt_line {
    uint8_t pin;
    enum lpt_register reg;
    uint8_t bit;
    bool inverted;
    const char *name;
};

// Every signal pin; 18 to 25 are ground.
// clang-format off
inline constexpr struct lpt_line LPT_PINS[] = {
    // pin register    bit inverted name
    {2,  LPT_DATA,    0, false, "D0"},
    {3,  LPT_DATA,    1, false, "D1"},
    {4,  LPT_DATA,    2, false, "D2"},
    {5,  LPT_DATA,    3, false, "D3"},
    {6,  LPT_DATA,    4, false, "D4"},
    {7,  LPT_DATA,    5, false, "D5"},
    {8,  LPT_DATA,    6, false, "D6"},
    {9,  LPT_DATA,    7, false, "D7"},
    {15, LPT_STATUS,  3, false, "ERROR"},
    {13, LPT_STATUS,  4, false, "SELECT"},
    {12, LPT_STATUS,  5, false, "PAPER OUT"},
    {10, LPT_STATUS,  6, false, "ACK"},
    {11, LPT_STATUS,  7, true,  "BUSY"},
    {1,  LPT_CONTROL, 0, true,  "STROBE"},
    {14, LPT_CONTROL, 1, true,  "AUTOFD"},
    {16, LPT_CONTROL, 2, false, "INIT"},
    {17, LPT_CONTROL, 3, true,  "SELECTIN"},
};
// clang-format on

// The ground pins.
constexpr uint8_t LPT_GROUND_FIRST = 18, LPT_GROUND_LAST = 25;

// The line of a signal pin; pin 0 for a pin that carries no signal.
constexpr struct lpt_line lpt_pin(uint8_t pin)
{
    for (const struct lpt_line &line : LPT_PINS)
        if (line.pin == pin)
            return line;
    return {0, LPT_DATA, 0, false, "none"};
}

// The line's bit in its register.
constexpr uint8_t lpt_mask(const struct lpt_line &line)
{
    return (uint8_t)(1u << line.bit);
}

constexpr uint16_t LPT_DEFAULT_BASE = 0x378;

extern uint16_t lpt_base; // the data register; the others at their offsets from it

#endif
