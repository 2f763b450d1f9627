// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /a=: the names of the cable table in any letter case, pin maps that can be
// wired and the ones that cannot, each refusal naming the pin or the key at
// fault on one ERROR line, and a refusal leaving what an earlier /a= chose.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cable.h"
#include "cli.h"

namespace {

// What parse_cable_option chose for the argument, and what it printed.
struct Outcome {
    int rc;
    const lpt_cable *cable;
    std::string out;
};

Outcome parse(const std::string &arg, const lpt_cable *before = nullptr)
{
    Outcome o{0, before, ""};
    testing::internal::CaptureStdout();
    o.rc = parse_cable_option(arg.c_str(), &o.cable);
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

TEST(CableOption, NamesInAnyLetterCase)
{
    for (unsigned i = 0; i < LPT_CABLE_COUNT; i++) {
        std::string lower = LPT_CABLES[i].name, upper = lower, mixed = lower;
        for (char &c : upper)
            c = (char)toupper((unsigned char)c);
        mixed[0] = (char)toupper((unsigned char)mixed[0]);
        for (const std::string &name : {lower, upper, mixed}) {
            for (const char *prefix : {"/a=", "/A=", "-a="}) {
                const Outcome o = parse(prefix + name, &cli_cable_map);
                EXPECT_EQ(o.rc, 0) << name;
                EXPECT_EQ(o.out, "") << name;
                // The program's own cable is no cable of the option's: it is
                // driven exactly as without the option.
                EXPECT_EQ(o.cable, i == 0 ? nullptr : &LPT_CABLES[i]) << name;
            }
        }
    }
}

// One line of a map: the pin, and for a held line its level in use.
struct HeldFact {
    uint8_t pin;
    bool in_use_high;
};

TEST(CableOption, MapsThatCanBeWired)
{
    struct Case {
        const char *map;
        uint8_t cs, sck, mosi, miso, io0;
        std::vector<HeldFact> held;
        const char *text; // the map as the program writes it back
    };
    const Case cases[] = {
        {"cs:7,sck:8,mosi:9,miso:10", 7, 8, 9, 10, 0, {}, "cs:7,sck:8,mosi:9,miso:10"},
        // dlc5 written as a map, in another order and letter case.
        {"MISO:13,hi:6,Cs:4,SCK:3,mosi:2",
         4,
         3,
         2,
         13,
         0,
         {{6, true}},
         "cs:4,sck:3,mosi:2,miso:13,hi:6"},
        // Control-register outputs (inverted or not), BUSY as MISO, IO0.
        {"cs:1,sck:14,mosi:16,miso:11,io0:15,lo:17",
         1,
         14,
         16,
         11,
         15,
         {{17, false}},
         "cs:1,sck:14,mosi:16,miso:11,io0:15,lo:17"},
        // stk200's held lines, repeated keys.
        {"cs:9,sck:6,mosi:7,miso:10,lo:4,lo:5,hi:8",
         9,
         6,
         7,
         10,
         0,
         {{4, false}, {5, false}, {8, true}},
         "cs:9,sck:6,mosi:7,miso:10,lo:4,lo:5,hi:8"},
        // Every output the four signals leave free held, the most a map holds.
        {"cs:2,sck:3,mosi:4,miso:12,hi:5,hi:6,hi:7,lo:8,lo:9,hi:1,lo:14,hi:16,lo:17",
         2,
         3,
         4,
         12,
         0,
         {{5, true},
          {6, true},
          {7, true},
          {8, false},
          {9, false},
          {1, true},
          {14, false},
          {16, true},
          {17, false}},
         "cs:2,sck:3,mosi:4,miso:12,hi:5,hi:6,hi:7,lo:8,lo:9,hi:1,lo:14,hi:16,lo:17"},
        // Leading zero.
        {"cs:07,sck:08,mosi:09,miso:10", 7, 8, 9, 10, 0, {}, "cs:7,sck:8,mosi:9,miso:10"},
    };
    for (const Case &c : cases) {
        const Outcome o = parse(std::string("/a=") + c.map);
        ASSERT_EQ(o.rc, 0) << c.map << ": " << o.out;
        EXPECT_EQ(o.out, "") << c.map;
        ASSERT_EQ(o.cable, &cli_cable_map) << c.map;
        const lpt_cable &m = *o.cable;
        EXPECT_EQ(m.cs.pin, c.cs) << c.map;
        EXPECT_EQ(m.sck.pin, c.sck) << c.map;
        EXPECT_EQ(m.mosi.pin, c.mosi) << c.map;
        EXPECT_EQ(m.miso.pin, c.miso) << c.map;
        EXPECT_EQ(m.io0.pin, c.io0) << c.map;
        // Each line is the connector's, register, bit and inversion alike.
        for (const lpt_line *line : {&m.cs, &m.sck, &m.mosi, &m.miso}) {
            EXPECT_EQ(line->reg, lpt_pin(line->pin).reg) << c.map;
            EXPECT_EQ(line->bit, lpt_pin(line->pin).bit) << c.map;
            EXPECT_EQ(line->inverted, lpt_pin(line->pin).inverted) << c.map;
        }
        ASSERT_EQ(m.held_count, c.held.size()) << c.map;
        for (size_t h = 0; h < c.held.size(); h++) {
            EXPECT_EQ(m.held[h].line.pin, c.held[h].pin) << c.map;
            EXPECT_EQ(m.held[h].line.reg, lpt_pin(c.held[h].pin).reg) << c.map;
            EXPECT_EQ(m.held[h].in_use_high, c.held[h].in_use_high) << c.map;
            // At exit a map's held line takes the other level.
            EXPECT_EQ(m.held[h].exit_high, !c.held[h].in_use_high) << c.map;
        }
        EXPECT_STREQ(m.name, c.text);
        EXPECT_TRUE(lpt_cable_sound(m)) << c.map;
    }
}

TEST(CableOption, RefusalsNameWhatIsWrong)
{
    struct Case {
        const char *value;
        const char *why;
    };
    const Case cases[] = {
        {"foo", "no cable is named 'foo'"},
        {"", "no cable is given"},
        {"own,", "no cable is named 'own,'"},
        {"cs:7,sck:8,mosi:9", "miso is missing"},
        {"sck:8,mosi:9,miso:10", "cs is missing"},
        {"cs:7,sck:8,mosi:9,miso:10,hi:6,", "'' is not key:pin"},
        {"cs:7,,sck:8,mosi:9,miso:10", "'' is not key:pin"},
        {"cs:7,sck8,mosi:9,miso:10", "'sck8' is not key:pin"},
        {"cs:7,clk:8,mosi:9,miso:10", "unknown key 'clk'"},
        {"cs:7,sck:8,mosi:9,miso:10,gnd:18", "unknown key 'gnd'"},
        {":7,sck:8,mosi:9,miso:10", "unknown key ''"},
        {"cs:7,sck:8,mosi:9,miso:x", "'x' is no pin number (1 to 25) for miso"},
        {"cs:,sck:8,mosi:9,miso:10", "'' is no pin number (1 to 25) for cs"},
        {"cs:0,sck:8,mosi:9,miso:10", "'0' is no pin number (1 to 25) for cs"},
        {"cs:26,sck:8,mosi:9,miso:10", "'26' is no pin number (1 to 25) for cs"},
        {"cs:007,sck:8,mosi:9,miso:10", "'007' is no pin number (1 to 25) for cs"},
        {"cs:-7,sck:8,mosi:9,miso:10", "'-7' is no pin number (1 to 25) for cs"},
        {"cs:7 ,sck:8,mosi:9,miso:10", "'7 ' is no pin number (1 to 25) for cs"},
        {"cs:7:8,sck:8,mosi:9,miso:10", "'7:8' is no pin number (1 to 25) for cs"},
        {"cs:7,sck:8,mosi:9,miso:10,cs:6", "cs is given twice"},
        {"cs:7,sck:8,mosi:9,miso:10,io0:12,io0:13", "io0 is given twice"},
        {"cs:7,sck:7,mosi:9,miso:10", "pin 7 is used twice (cs and sck)"},
        {"cs:7,sck:8,mosi:9,miso:10,io0:10", "pin 10 is used twice (miso and io0)"},
        {"cs:7,sck:8,mosi:9,miso:10,hi:6,lo:6", "pin 6 is used twice (hi and lo)"},
        {"cs:7,sck:8,mosi:9,miso:10,hi:9", "pin 9 is used twice (mosi and hi)"},
        {"cs:13,sck:8,mosi:9,miso:10",
         "pin 13 (an input) cannot be cs, it needs an output (pins 1-9, 14, 16, 17)"},
        {"cs:7,sck:8,mosi:9,miso:10,hi:15",
         "pin 15 (an input) cannot be hi, it needs an output (pins 1-9, 14, 16, 17)"},
        {"cs:7,sck:8,mosi:9,miso:6",
         "pin 6 (an output) cannot be miso, it needs an input (pins 10-13, 15)"},
        {"cs:7,sck:8,mosi:9,miso:14",
         "pin 14 (an output) cannot be miso, it needs an input (pins 10-13, 15)"},
        {"cs:7,sck:8,mosi:9,miso:10,io0:1",
         "pin 1 (an output) cannot be io0, it needs an input (pins 10-13, 15)"},
        {"cs:18,sck:8,mosi:9,miso:10",
         "pin 18 (ground) cannot be cs, it needs an output (pins 1-9, 14, 16, 17)"},
        {"cs:7,sck:8,mosi:9,miso:25",
         "pin 25 (ground) cannot be miso, it needs an input (pins 10-13, 15)"},
        // Ten held lines: no outputs left for two of the signals.
        {"hi:1,hi:2,hi:3,hi:4,hi:5,hi:6,hi:7,hi:8,hi:9,hi:14",
         "more held lines than the 9 outputs cs, sck and mosi leave free"},
    };
    // Before each refusal, a map and a named cable are in place: neither
    // may change.
    const Outcome first = parse("/a=cs:4,sck:3,mosi:2,miso:13,hi:6");
    ASSERT_EQ(first.rc, 0);
    const lpt_cable map = cli_cable_map;
    const std::string text = cli_cable_map_text;
    for (const Case &c : cases) {
        for (const lpt_cable *before : {(const lpt_cable *)&cli_cable_map, &LPT_CABLES[2]}) {
            const std::string arg = std::string("/a=") + c.value;
            const Outcome o = parse(arg, before);
            EXPECT_EQ(o.rc, 1) << arg;
            EXPECT_EQ(o.cable, before) << arg;
            EXPECT_EQ(o.out,
                      "ERROR: invalid cable in '" + arg + "': " + c.why +
                          ", expected /a= and a cable (own, dlc5, byteblastermv, stk200, wiggler, "
                          "spi_tt, dual) or a pin map "
                          "cs:PIN,sck:PIN,mosi:PIN,miso:PIN[,io0:PIN][,hi:PIN...][,lo:PIN...]\n");
            EXPECT_EQ(cli_cable_map.held_count, map.held_count) << arg;
            EXPECT_EQ(cli_cable_map.miso.pin, map.miso.pin) << arg;
            EXPECT_EQ(cli_cable_map_text, text) << arg;
        }
    }
}

TEST(CableOption, WiringTakesOnlyCableOptions)
{
    struct Case {
        std::vector<std::string> args; // after --wiring
        int rc;
        const lpt_cable *cable; // when rc is 0; &cli_cable_map for a map
        const char *out;        // the start of the output
    };
    const Case cases[] = {
        {{}, 0, nullptr, ""},
        {{"/a=dlc5"}, 0, &LPT_CABLES[1], ""},
        {{"/A=WIGGLER", "-a=own"}, 0, nullptr, ""}, // the last one counts
        {{"/a=cs:4,sck:3,mosi:2,miso:13,hi:6"}, 0, &cli_cable_map, ""},
        {{"/a=dlc6"}, 1, nullptr, "ERROR: invalid cable in '/a=dlc6': no cable is named 'dlc6'"},
        {{"/a=dlc5", "/i"}, 1, nullptr, "ERROR: --wiring takes only /a= after it, not '/i'\n"},
        {{"/l=0x278"}, 1, nullptr, "ERROR: --wiring takes only /a= after it, not '/l=0x278'\n"},
        {{"/a"}, 1, nullptr, "ERROR: --wiring takes only /a= after it, not '/a'\n"},
        {{""}, 1, nullptr, "ERROR: --wiring takes only /a= after it, not ''\n"},
    };
    for (const Case &c : cases) {
        std::vector<char *> argv{(char *)"lapwing", (char *)"--wiring"};
        std::vector<std::string> args = c.args;
        for (std::string &a : args)
            argv.push_back(a.data());
        const lpt_cable *cable = nullptr;
        testing::internal::CaptureStdout();
        const int rc = parse_wiring_arguments((int)argv.size(), argv.data(), &cable);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(rc, c.rc) << shown;
        EXPECT_EQ(out.substr(0, strlen(c.out)), c.out) << shown;
        if (rc == 0) {
            EXPECT_EQ(out, "") << shown;
            EXPECT_EQ(cable, c.cable) << shown;
        }
        if (rc == 0 && cable == &cli_cable_map) {
            EXPECT_EQ(cli_cable_map.name, nullptr);
            EXPECT_EQ(cli_cable_map.title, nullptr);
            EXPECT_EQ(cli_cable_map.miso.pin, 13);
        }
    }
}

} // namespace
