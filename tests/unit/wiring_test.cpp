// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// --wiring's drawing for every row of the cable table and for pin maps a
// user may give: within the width of a DOS screen, plain ASCII, one row per
// chip pin in order, and each of the cable's lines on the chip pin it
// reaches (a port pin drawn on the wrong chip pin is a cable wired wrong).
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cable.h"
#include "wiring.h"

namespace {

std::string drawing(const lpt_cable *cable)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    EXPECT_NE(out, nullptr);
    cli_write_wiring(out, cable);
    fclose(out);
    std::string s(text, size);
    free(text);
    return s;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The one line holding `cell`; "" when none or more than one does.
std::string only_line_with(const std::vector<std::string> &lines, const std::string &cell)
{
    std::string found;
    int count = 0;
    for (const std::string &l : lines)
        if (l.find(cell) != std::string::npos) {
            found = l;
            count++;
        }
    return count == 1 ? found : "";
}

// The line starts with the port pin's number and name, as a pin column.
bool names_port_pin(const std::string &line, const lpt_line &port)
{
    const std::string pin = std::to_string(port.pin);
    const std::string start = std::string(4 - pin.size(), ' ') + pin + " " + port.name + " ";
    return line.compare(0, start.size(), start) == 0;
}

// Pin maps as a user may give them: lines on the control register, the
// most held lines there can be, the inverted pins, IO0 elsewhere, and no
// name or title at all.
std::vector<lpt_cable> user_maps()
{
    lpt_cable controls = {nullptr,     nullptr,     lpt_pin(1), lpt_pin(14), lpt_pin(17),
                          lpt_pin(11), lpt_pin(15), 25,         {},          0};
    const uint8_t free_pins[] = {2, 3, 4, 5, 6, 7, 8, 9, 16};
    for (uint8_t pin : free_pins) {
        const bool high = controls.held_count % 2 == 0;
        controls.held[controls.held_count++] = {lpt_pin(pin), high, !high};
    }
    lpt_cable named = {"mine",     nullptr,    lpt_pin(16),
                       lpt_pin(2), lpt_pin(3), lpt_pin(12),
                       lpt_pin(0), 19,         {{lpt_pin(4), false, true}},
                       1};
    return {controls, named};
}

TEST(Wiring, EveryCableDrawsEachLineOnItsChipPinWithinTheScreen)
{
    std::vector<lpt_cable> cables(LPT_CABLES, LPT_CABLES + LPT_CABLE_COUNT);
    for (const lpt_cable &c : user_maps()) {
        ASSERT_TRUE(lpt_cable_sound(c));
        cables.push_back(c);
    }
    for (const lpt_cable &c : cables) {
        const std::string name = c.name ? c.name : "(map)";
        const std::string text = drawing(&c);
        const std::vector<std::string> lines = lines_of(text);
        for (const std::string &l : lines) {
            EXPECT_LE(l.size(), 79u) << name << ": " << l;
            EXPECT_LE(l.size(), WIRING_WIDTH) << name << ": " << l;
            for (char ch : l)
                EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << name << ": " << l;
        }
        // The chip's pins in order, top to bottom.
        const char *const cells[] = {"|1 CS#", "|2 DO ", "|3 WP#",   "|4 GND",
                                     "|5 DI ", "|6 CLK", "|7 HOLD#", "|8 VCC"};
        size_t at = 0;
        for (const char *cell : cells) {
            const size_t found = text.find(cell, at);
            ASSERT_NE(found, std::string::npos) << name << ": no " << cell << "\n" << text;
            at = found;
        }
        struct Reach {
            const lpt_line &port;
            const char *cell;
            const char *direction;
        };
        const Reach reaches[] = {{c.cs, "|1 CS#", ">"},
                                 {c.miso, "|2 DO ", "<"},
                                 {c.mosi, "|5 DI ", ">"},
                                 {c.sck, "|6 CLK", ">"}};
        for (const Reach &r : reaches) {
            const std::string line = only_line_with(lines, r.cell);
            EXPECT_TRUE(names_port_pin(line, r.port)) << name << ": " << line;
            EXPECT_NE(line.find(std::string(" ") + r.direction + "-"), std::string::npos)
                << name << ": " << line;
        }
        const std::string ground = only_line_with(lines, "|4 GND");
        EXPECT_EQ(ground.compare(0, 4,
                                 std::string(4 - std::to_string(c.ground).size(), ' ') +
                                     std::to_string(c.ground)),
                  0)
            << name << ": " << ground;
        for (const char *supplied : {"|3 WP#", "|7 HOLD#", "|8 VCC"})
            EXPECT_NE(only_line_with(lines, supplied).find("3.3 V -"), std::string::npos)
                << name << ": " << supplied;
        // IO0: read back from DI, on the line right under it.
        if (c.io0.pin != 0) {
            size_t di = 0;
            while (lines[di].find("|5 DI ") == std::string::npos)
                di++;
            ASSERT_LT(di + 1, lines.size());
            EXPECT_TRUE(names_port_pin(lines[di + 1], c.io0)) << name << ": " << lines[di + 1];
            EXPECT_NE(lines[di].find("[  3.3k  ]--+"), std::string::npos) << lines[di];
            EXPECT_NE(lines[di + 1].find(" <-"), std::string::npos) << lines[di + 1];
        } else {
            EXPECT_EQ(text.find("3.3k"), std::string::npos) << name;
        }
        // Each held line once, with its levels.
        for (unsigned h = 0; h < c.held_count; h++) {
            const lpt_held_line &held = c.held[h];
            const std::string levels = std::string(held.in_use_high ? "high" : "low") +
                                       " in use, " + (held.exit_high ? "high" : "low") + " at exit";
            int count = 0;
            for (const std::string &l : lines)
                if (names_port_pin(l, held.line)) {
                    count++;
                    EXPECT_NE(l.find(levels), std::string::npos) << name << ": " << l;
                }
            EXPECT_EQ(count, 1) << name << ": held pin " << int(held.line.pin);
        }
        if (c.held_count == 0) {
            EXPECT_EQ(text.find(" at exit"), std::string::npos) << name;
        }
    }
}

TEST(Wiring, HeadingNamesTheCableOrTheUsersMap)
{
    EXPECT_EQ(lines_of(drawing(nullptr))[0],
              " The wiring of the cable own, the program's own cable:");
    EXPECT_EQ(drawing(nullptr), drawing(&LPT_CABLES[0]));
    const std::vector<lpt_cable> maps = user_maps();
    EXPECT_EQ(lines_of(drawing(&maps[0]))[0], " The wiring of your own pin map:");
    EXPECT_EQ(lines_of(drawing(&maps[1]))[0], " The wiring of the cable mine:");
    // A title too long for one line is wrapped between words.
    const lpt_cable &dual = LPT_CABLES[LPT_CABLE_COUNT - 1];
    const std::vector<std::string> lines = lines_of(drawing(&dual));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0] + lines[1],
              std::string(" The wiring of the cable ") + dual.name + ", " + dual.title + ":");
}

} // namespace
