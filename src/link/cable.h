// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The cables: one row each, naming the connector's pins (lpt.h) it puts the
// chip's lines on, and the lines it must hold while in use. Everything that
// drives, reads or names a line takes it from here: the line operations
// (lines.h), the port check (probe.cpp), /c's advice, the usage text and,
// through tools/cable/, the wiring tables of the README and the manual page.
//
// The program drives the first row, its own cable, as compile-time
// constants (LPT_CABLE): the bit loop has no table to look up.
#ifndef LAPWING_CABLE_H
#define LAPWING_CABLE_H

#include "lpt.h"

// A line the cable needs held while it is in use (a buffer's enable, a
// supply), and the level it takes at every way out.
struct lpt_held_line {
    struct lpt_line line;
    bool in_use_high;
    bool exit_high;
};

// Up to every output the four signals leave free.
constexpr unsigned LPT_HELD_MAX = 9;

struct lpt_cable {
    const char *name;  // one word
    const char *title; // what it is, for the documents
    struct lpt_line cs, sck, mosi, miso;
    struct lpt_line io0; // the chip's DI read back, for dual-output reads; pin 0: none
    uint8_t ground;      // the ground pin joined to the chip's GND
    struct lpt_held_line held[LPT_HELD_MAX];
    unsigned held_count;
};

// The named rows as published descriptions of the cables (the maker's
// documents, a schematic, a builder's page) give them: what each source
// confirms, and what none does, is said beside the row.
// clang-format off
inline constexpr struct lpt_cable LPT_CABLES[] = {
    // name   title                      CS#         SCK         MOSI        MISO         IO0         GND held
    {"own",  "the program's own cable", lpt_pin(7), lpt_pin(8), lpt_pin(9), lpt_pin(10), lpt_pin(0), 18, {}, 0},
    // dlc5: TMS pin 4, TCK pin 3, TDI pin 2, TDO pin 13 (SELECT) in
    // https://techdocs.altium.com/display/FPGA/JTAG+Channel+Mapping (the
    // Parallel Cable III's channel, as masks of the port's bits). No second
    // published source was found, and none for pin 6 (D4) feeding the
    // cable's buffer.
    {"dlc5", "Xilinx Parallel Cable III (DLC5), its JTAG pins as SPI",
     lpt_pin(4), lpt_pin(3), lpt_pin(2), lpt_pin(13), lpt_pin(0), 18,
     {{lpt_pin(6), true, false}}, 1}, // D4 feeds the cable's MISO buffer
    // byteblastermv: TCK D0 (pin 2), TMS D1 (pin 3), TDI D6 (pin 8), TDO on
    // status bit 7 (BUSY, pin 11, inverted by the port) in Altera/Intel AN 425,
    // https://intel.com/content/www/us/en/docs/programmable/683089/current/step-2-map-the-jtag-signals-to-the-hardware.html
    // (its ByteBlaster port access). No second published source was found,
    // and none for the buffer enable on pin 14 (AUTOFD#).
    {"byteblastermv", "Altera ByteBlasterMV",
     lpt_pin(3), lpt_pin(2), lpt_pin(8), lpt_pin(11), lpt_pin(0), 18,
     {{lpt_pin(14), false, true}}, 1}, // AUTOFD# low enables the buffer
    // stk200: buffer enables pins 4 and 5, SCK 6, MOSI 7, RESET 9, MISO 10,
    // LED 8 in http://dqsoft.blogspot.com/2011/08/avr-programador-stk-200.html
    // (a 74HC244 whose enables are active low); D2 (pin 4) enabling RESET and
    // MISO, D3 (pin 5) SCK and MOSI, D7 (pin 9) RESET in
    // http://micha.freeshell.org/avr/serialSTK/serialSTK.html, which names
    // pin 8 (D6) an active-low programming enable of the starter kit where
    // the first names an LED (the row holds it high while in use).
    {"stk200", "Atmel STK200/STK300 dongle",
     lpt_pin(9), lpt_pin(6), lpt_pin(7), lpt_pin(10), lpt_pin(0), 18,
     {{lpt_pin(4), false, true}, {lpt_pin(5), false, true}, // buffer enables
      {lpt_pin(8), true, false}}, 3},                       // the LED
    // wiggler: TMS pin 3 (D1), TCK pin 4 (D2), TDI pin 5 (D3), TDO pin 11
    // (BUSY), nSRST pin 2, nTRST pin 6 in
    // http://cnitblog.com/zouzheng/archive/2006/10/11/17875.html; TDI on D3
    // and nTRST on D4 in https://heyrick.eu/blog/index.php?diary=20170411, a
    // clone whose port-side buffer takes its supply from D7 (pin 9), which
    // this row does not hold.
    {"wiggler", "Wiggler (JTAG)",
     lpt_pin(3), lpt_pin(4), lpt_pin(5), lpt_pin(11), lpt_pin(0), 18, {}, 0},
    // spi_tt: no published schematic or user guide of the cable was found:
    // the row is not cross-checked.
    {"spi_tt", "SPI Tiny Tools (SPI_TT)",
     lpt_pin(4), lpt_pin(2), lpt_pin(6), lpt_pin(11), lpt_pin(0), 18, {}, 0},
    {"dual", "the program's own cable plus the chip's DI (IO0) to pin 12, for dual-output reads",
     lpt_pin(7), lpt_pin(8), lpt_pin(9), lpt_pin(10), lpt_pin(12), 18, {}, 0},
};
// clang-format on
constexpr unsigned LPT_CABLE_COUNT = sizeof LPT_CABLES / sizeof LPT_CABLES[0];

// The cable the program drives.
inline constexpr const struct lpt_cable &LPT_CABLE = LPT_CABLES[0];

// Whether a row can be wired at all: each line on a signal pin, CS#, SCK,
// MOSI and the held lines on outputs (data or control register), MISO and
// IO0 on status inputs, no pin twice, the ground on a ground pin.
constexpr bool lpt_cable_sound(const struct lpt_cable &c)
{
    const struct lpt_line outputs[] = {c.cs, c.sck, c.mosi};
    uint8_t pins[3 + 2 + LPT_HELD_MAX] = {};
    unsigned n = 0;
    for (const struct lpt_line &line : outputs) {
        if (line.pin == 0 || line.reg == LPT_STATUS)
            return false;
        pins[n++] = line.pin;
    }
    if (c.miso.pin == 0 || c.miso.reg != LPT_STATUS)
        return false;
    pins[n++] = c.miso.pin;
    if (c.io0.pin != 0) {
        if (c.io0.reg != LPT_STATUS)
            return false;
        pins[n++] = c.io0.pin;
    }
    if (c.held_count > LPT_HELD_MAX)
        return false;
    for (unsigned h = 0; h < c.held_count; h++) {
        if (c.held[h].line.pin == 0 || c.held[h].line.reg == LPT_STATUS)
            return false;
        pins[n++] = c.held[h].line.pin;
    }
    for (unsigned i = 0; i < n; i++)
        for (unsigned j = i + 1; j < n; j++)
            if (pins[i] == pins[j])
                return false;
    return c.ground >= LPT_GROUND_FIRST && c.ground <= LPT_GROUND_LAST;
}

constexpr bool lpt_same_name(const char *a, const char *b)
{
    for (; *a && *a == *b; a++, b++)
        ;
    return *a == *b;
}

// Every row sound, and no name twice.
constexpr bool lpt_cables_sound(void)
{
    for (unsigned i = 0; i < LPT_CABLE_COUNT; i++) {
        if (!lpt_cable_sound(LPT_CABLES[i]))
            return false;
        for (unsigned j = i + 1; j < LPT_CABLE_COUNT; j++)
            if (lpt_same_name(LPT_CABLES[i].name, LPT_CABLES[j].name))
                return false;
    }
    return true;
}

static_assert(lpt_cables_sound(), "a row of the cable table cannot be wired");

#endif
