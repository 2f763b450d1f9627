// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The cables the bench can wire its chip with (LAPWING_SIM_CABLE): the
// parallel port's connector as the bench models it and the known cables'
// pinouts, written from the cables' own pin facts. They are kept apart from
// the program's cable table on purpose: the bench is what the program is
// tested against, and a wrong pin or bit shared by both would pass every test.
#ifndef LAPWING_SIM_BENCH_CABLE_H
#define LAPWING_SIM_BENCH_CABLE_H

#include <cstdint>
#include <string>
#include <vector>

// A line the cable holds at a level while in use (a buffer enable, a
// supply), and the level it takes when the program is done.
struct HeldLine {
    uint8_t pin;
    bool high;      // in use
    bool exit_high; // at exit

    bool operator==(const HeldLine &) const = default;
};

// Where the chip's lines meet the DB-25 connector.
struct CableWiring {
    std::string name = "own";          // the cable's name; empty for a pin map
    uint8_t cs = 7, sck = 8, mosi = 9; // outputs of the port
    uint8_t miso = 10;                 // input of the port
    uint8_t io0 = 0;                   // the chip's DI to this input as well; 0: none
    std::vector<HeldLine> held;

    bool operator==(const CableWiring &) const = default;
};

// A cable name (own, dlc5, byteblastermv, stk200, wiggler, spi_tt, dual) or
// a pin map, comma-separated key:pin with the keys cs, sck, mosi, miso (each
// once, all four), io0 (at most once), hi and lo (any number): outputs on data
// pins 2 to 9 or control pins 1, 14, 16, 17, inputs on status pins 10, 11,
// 12, 13, 15, no pin twice. A held line of a map takes the opposite level at
// exit. False for anything else.
bool parse_cable(const std::string &s, CableWiring &out);

// ---- the connector ----------------------------------------------------------
// The port's output pins as one word of levels: bits 0 to 7 are data pins 2
// to 9 (the data register as written), bits 8 to 11 control pins 1, 14, 16,
// 17 (control register bits 0 to 3, of which the port inverts 0, 1 and 3).
// Input pins are status register bits: 15 bit 3, 13 bit 4, 12 bit 5, 10 bit
// 6, 11 bit 7 (BUSY, which the port inverts).

constexpr uint8_t kControlPinsInverted = 0x0B; // STROBE#, AUTOFD#, SELECTIN#

// The bit of an output pin in the word of levels; -1 for a pin that is not
// an output.
int output_pin_bit(int pin);

// The status register bit of an input pin; -1 for a pin that is not an input.
int status_pin_bit(int pin);

// Whether the port inverts that status pin in the register (BUSY).
constexpr bool status_pin_inverted(int pin)
{
    return pin == 11;
}

// The output pins' levels from the data pins and the control register.
constexpr uint16_t output_levels(uint8_t data_pins, uint8_t control)
{
    return static_cast<uint16_t>(data_pins | ((control ^ kControlPinsInverted) & 0x0F) << 8);
}

#endif
