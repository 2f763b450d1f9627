// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The bench's cables: the named pinouts and the pin map's parser.
#include "bench_cable.h"

#include "digits.h"

int output_pin_bit(int pin)
{
    if (pin >= 2 && pin <= 9)
        return pin - 2; // D0 to D7
    switch (pin) {
    case 1: // STROBE#
        return 8;
    case 14: // AUTOFD#
        return 9;
    case 16: // INIT#
        return 10;
    case 17: // SELECTIN#
        return 11;
    default:
        return -1;
    }
}

int status_pin_bit(int pin)
{
    switch (pin) {
    case 15: // ERROR#
        return 3;
    case 13: // SELECT
        return 4;
    case 12: // PAPER OUT
        return 5;
    case 10: // ACK#
        return 6;
    case 11: // BUSY
        return 7;
    default:
        return -1;
    }
}

namespace {

bool parse_pin(const std::string &s, uint8_t &out)
{
    uint64_t v;
    if (!parse_digits(s.data(), s.size(), 10, 25, &v) || v == 0)
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

bool parse_map(const std::string &s, CableWiring &out)
{
    CableWiring c;
    c.name.clear();
    c.cs = c.sck = c.mosi = c.miso = c.io0 = 0;
    std::vector<uint8_t> used;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        const std::string item =
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = item.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string key = item.substr(0, colon);
        uint8_t pin;
        if (!parse_pin(item.substr(colon + 1), pin))
            return false;
        for (uint8_t p : used)
            if (p == pin)
                return false;
        used.push_back(pin);
        const bool input = key == "miso" || key == "io0";
        if (input ? status_pin_bit(pin) < 0 : output_pin_bit(pin) < 0)
            return false;
        uint8_t *line = key == "cs"     ? &c.cs
                        : key == "sck"  ? &c.sck
                        : key == "mosi" ? &c.mosi
                        : key == "miso" ? &c.miso
                        : key == "io0"  ? &c.io0
                                        : nullptr;
        if (line) {
            if (*line)
                return false; // given twice
            *line = pin;
        } else if (key == "hi" || key == "lo") {
            const bool high = key == "hi";
            c.held.push_back({pin, high, !high});
        } else {
            return false;
        }
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    if (!c.cs || !c.sck || !c.mosi || !c.miso)
        return false;
    out = c;
    return true;
}

} // namespace

bool parse_cable(const std::string &s, CableWiring &out)
{
    // Made at the first call: the bench reads its settings before the
    // program's static objects are built.
    // clang-format off
    // name, CS#, SCK, MOSI, MISO, IO0, the held lines (pin, in use, at exit)
    static const CableWiring named[] = {
        {"own",           7, 8, 9, 10, 0,  {}},
        // Pin 6 (D4) feeds the cable's MISO buffer.
        {"dlc5",          4, 3, 2, 13, 0,  {{6, true, false}}},
        // The buffer enable on pin 14 (AUTOFD#): low while in use.
        {"byteblastermv", 3, 2, 8, 11, 0,  {{14, false, true}}},
        // Buffer enables on pins 4, 5 (D2, D3), low while in use, high (off) at
        // exit; the LED on pin 8 (D6) lit while in use, dark at exit.
        {"stk200",        9, 6, 7, 10, 0,  {{4, false, true}, {5, false, true}, {8, true, false}}},
        {"wiggler",       3, 4, 5, 11, 0,  {}},
        {"spi_tt",        4, 2, 6, 11, 0,  {}},
        // The own cable, and the chip's DI (IO0) to pin 12 (PAPER OUT).
        {"dual",          7, 8, 9, 10, 12, {}},
    };
    // clang-format on
    for (const CableWiring &c : named) {
        if (s == c.name) {
            out = c;
            return true;
        }
    }
    return parse_map(s, out);
}
