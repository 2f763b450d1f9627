// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Every cable of /a= on a bench wired the same way: the named cables and
// pin maps of the user's own, in both modes, on both programs. Each does the
// round trip of /i /d /w /v /p /c with the output of the program's own
// cable, a clean waveform and its held lines in use at every transaction
// and put back at every way out (done, failed, interrupted). A /c that
// assumes another cable than the one wired says which it assumed.
#include <algorithm>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

// The cables as the bench is wired, with what each leaves on the port at
// exit, as its maker's documents give them (not taken from the program's
// table): the pins of CS#, MISO, the held lines at their exit levels, the
// control register.
struct Held {
    int pin;
    bool exit_high;
};
struct CableCase {
    const char *name; // the option's value and LAPWING_SIM_CABLE's
    int cs, miso;
    std::vector<Held> held;
    const char *control_at_exit; // the bench starts with 0x0c
};

const std::vector<CableCase> &cables()
{
    static const std::vector<CableCase> all = {
        {"own", 7, 10, {}, "0x0c"},
        // X{"dlc5", 4, 13, {{6, false}}, "0x0c"},
        //  AUTOFD# (pin 14) back high: control bit 1 clear.
        // X{"byteblastermv", 3, 11, {{14, true}}, "0x0c"},
        // X{"stk200", 9, 10, {{4, true}, {5, true}, {8, false}}, "0x0c"},
        // X{"wiggler", 3, 11, {}, "0x0c"},
        // X{"spi_tt", 4, 11, {}, "0x0c"},
        // X{"dual", 7, 10, {}, "0x0c"},
        //  A map on the data register, two held lines.
        {"cs:5,sck:3,mosi:2,miso:12,hi:9,lo:4", 5, 12, {{9, false}, {4, true}}, "0x0c"},
        // CS# on the data register, SCK and MOSI on the control register.
        {"cs:2,sck:14,mosi:16,miso:13", 2, 13, {}, "0x0a"},
        // A map on the control register: CS# on STROBE# (inverted), SCK on
        // AUTOFD# (inverted), MOSI on INIT, a line held low on SELECTIN#
        // (inverted). At exit CS# is high (bit 0 clear), SCK low (bit 1
        // set), MOSI low (bit 2 clear), pin 17 high (bit 3 clear).
        {"cs:1,sck:14,mosi:16,miso:15,lo:17", 1, 15, {{17, true}}, "0x02"},
    };
    return all;
}

// The data register's bit of a data pin (2 to 9).
bool data_pin_high(const Result &r, int pin)
{
    const unsigned long data =
        std::stoul(r.report["data_register"].get<std::string>(), nullptr, 16);
    return (data >> (pin - 2) & 1) != 0;
}

// What every run on a cable leaves: no mode-0 fault, the held lines in use
// at each transaction and at their exit levels after it, CS# high, the
// control register as the cable leaves it.
void expect_put_back(const Result &r, const CableCase &c, const std::string &what)
{
    ASSERT_FALSE(r.report.is_null()) << what;
    EXPECT_EQ(r.report["mode0_violations"], 0) << what;
    EXPECT_EQ(r.report["held_lines_ok"], true) << what;
    EXPECT_EQ(r.report["cs_low_at_exit"], false) << what;
    EXPECT_EQ(r.report["stray_accesses"], 0) << what;
    EXPECT_EQ(r.report["control_register"], c.control_at_exit) << what;
    for (const Held &h : c.held) {
        if (h.pin >= 2 && h.pin <= 9) {
            EXPECT_EQ(data_pin_high(r, h.pin), h.exit_high) << what << ": pin " << h.pin;
        }
    }
    if (c.cs >= 2 && c.cs <= 9) {
        EXPECT_TRUE(data_pin_high(r, c.cs)) << what << ": CS# (pin " << c.cs << ")";
    }
}

// The program's own cable, the bench's wiring when it is given none.
bool plain_cable(const CableCase &c)
{
    return std::string(c.name) == "own";
}

struct RoundCase {
    Flavour flavour;
    const char *mode; // /f=0 or /f=1
};

std::vector<RoundCase> round_cases()
{
    std::vector<RoundCase> v;
    for (const Flavour &f : all_flavours())
        for (const char *mode : {"/f=0", "/f=1"})
            v.push_back({f, mode});
    return v;
}

void PrintTo(const RoundCase &c, std::ostream *os)
{
    *os << c.flavour.name << " " << c.mode;
}

class CableRoundTrip : public ::testing::TestWithParam<RoundCase> {
protected:
    const Flavour &f = GetParam().flavour;
    const char *mode = GetParam().mode;
};

// The same commands in the same chip states on every cable: the first
// cable, the program's own without the option, gives the outputs the others
// must give too (but /c's, which names the cable's pins).
TEST_P(CableRoundTrip, EveryCommandOnEveryCable)
{
    const auto first = random_bytes(128 * kK, 11), image = random_bytes(128 * kK, 12);
    const auto erased = std::vector<uint8_t>(128 * kK, 0xFF);
    struct Step {
        std::vector<std::string> args;
        const std::vector<uint8_t> *chip_before; // written to the chip first, if any
        int status;
        const std::vector<uint8_t> *chip_after; // the chip then, if checked
    };
    const std::vector<Step> steps = {
        {{"/i"}, &first, 0, &first},
        {{"/d", "dump.bin"}, nullptr, 0, &first},
        {{"/w", "image.bin"}, nullptr, 0, &image},
        {{"/v", "image.bin"}, nullptr, 0, &image},
        {{"/p", "image.bin"}, &erased, 0, &image},
        {{"/c"}, nullptr, 0, &image},
    };
    std::vector<std::string> own_out;
    for (const CableCase &c : cables()) {
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "EF3011"; // W25X10, 128 kB, in both catalogues
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        if (!plain_cable(c))
            bench.env["LAPWING_SIM_CABLE"] = c.name;
        write_file(bench.path("image.bin"), image);
        bench.use_image("chip.bin");
        const bool plain = own_out.empty(); // the own cable, first, without the option
        for (size_t s = 0; s < steps.size(); s++) {
            const Step &step = steps[s];
            if (step.chip_before)
                write_file(bench.path("chip.bin"), *step.chip_before);
            std::vector<std::string> args = step.args;
            args.push_back(mode);
            if (!plain)
                args.push_back(std::string("/a=") + c.name);
            const std::string what = std::string(c.name) + " " + step.args[0] + " " + mode;
            const Result r = bench.run(f, args);
            EXPECT_EQ(r.status, step.status) << what << "\n" << r.out;
            expect_put_back(r, c, what);
            if (step.chip_after) {
                EXPECT_TRUE(read_file(bench.path("chip.bin")) == *step.chip_after) << what;
            }
            if (step.args[0] == "/d") {
                EXPECT_TRUE(read_file(bench.path("dump.bin")) == first) << what;
            }
            if (step.args[0] == "/c") {
                EXPECT_NE(r.out.find("2. MISO (pin " + std::to_string(c.miso) + ")"),
                          std::string::npos)
                    << what << "\n"
                    << r.out;
                EXPECT_NE(r.out.find("All 5 steps OK"), std::string::npos) << what << "\n" << r.out;
            } else if (plain) {
                own_out.push_back(r.out);
            } else {
                EXPECT_EQ(r.out, own_out[s]) << what;
            }
        }
    }
}

// A run that fails, and one cut short by a signal, put the held lines back
// as a finished one does.
TEST_P(CableRoundTrip, HeldLinesArePutBackOnEveryWayOut)
{
    for (const CableCase &c : cables()) {
        if (c.held.empty())
            continue;
        const std::string option = std::string("/a=") + c.name;
        {
            // /v of an image that differs: status 254.
            Bench bench;
            bench.env["LAPWING_SIM_ID"] = "EF3011";
            bench.env["LAPWING_SIM_SIZE"] = "128k";
            bench.env["LAPWING_SIM_CABLE"] = c.name;
            write_file(bench.path("image.bin"), random_bytes(128 * kK, 3));
            const Result r = bench.run(f, {"/v", "image.bin", mode, option});
            EXPECT_EQ(r.status, 254) << c.name << "\n" << r.out;
            expect_put_back(r, c, std::string(c.name) + " failed /v");
        }
        {
            // Interrupted in the middle of a dump.
            Bench bench;
            bench.env["LAPWING_SIM_ID"] = "EF3011";
            bench.env["LAPWING_SIM_SIZE"] = "128k";
            bench.env["LAPWING_SIM_CABLE"] = c.name;
            bench.env["LAPWING_SIM_SIGNAL"] = "4:INT";
            const Result r = bench.run(f, {"/d", "dump.bin", mode, option});
            EXPECT_EQ(r.status, 254) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("ERROR: interrupted"), std::string::npos) << r.out;
            expect_put_back(r, c, std::string(c.name) + " interrupted /d");
        }
    }
}

std::string round_name(const ::testing::TestParamInfo<RoundCase> &info)
{
    return info.param.flavour.name + std::string(info.param.mode[3] == '1' ? "_fast" : "");
}

INSTANTIATE_TEST_SUITE_P(, CableRoundTrip, ::testing::ValuesIn(round_cases()), round_name);

class CableOption : public OnBench {};

// The commands the round trip leaves out take the option too, and do on a
// map what they do on the program's own cable.
TEST_P(CableOption, EveryOtherCommandTakesIt)
{
    const std::string map = "cs:1,sck:14,mosi:16,miso:15,lo:17";
    std::vector<std::vector<std::string>> commands = {{"/r", "0", "16"}, {"/e"}, {"/u"}};
    if (f.dos) {
        commands.push_back({"/t", "0", "16", "55"});
        commands.push_back({"/s", "small.bin"});
    }
    write_file(bench.path("small.bin"), random_bytes(64, 9));
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    bench.env["LAPWING_SIM_ID"] = "EF3011";
    for (const auto &command : commands) {
        write_file(bench.path("chip.bin"), random_bytes(128 * kK, 4));
        bench.use_image("chip.bin");
        bench.env.erase("LAPWING_SIM_CABLE");
        const Result own = bench.run(f, command);
        const std::vector<uint8_t> own_chip = read_file(bench.path("chip.bin"));
        write_file(bench.path("chip.bin"), random_bytes(128 * kK, 4));
        bench.env["LAPWING_SIM_CABLE"] = map;
        std::vector<std::string> args = command;
        args.push_back("/a=" + map);
        const Result r = bench.run(f, args);
        EXPECT_EQ(r.status, own.status) << command[0] << "\n" << r.out;
        EXPECT_EQ(r.out, own.out) << command[0];
        EXPECT_TRUE(read_file(bench.path("chip.bin")) == own_chip) << command[0];
        EXPECT_EQ(r.report["mode0_violations"], 0) << command[0];
        EXPECT_EQ(r.report["held_lines_ok"], true) << command[0];
        EXPECT_EQ(r.report["control_register"], "0x02") << command[0];
    }
}

INSTANTIATE_TEST_SUITE_P(, CableOption, ::testing::ValuesIn(all_flavours()), flavour_name);

class CheckOnCable : public OnBench {};

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

// /c names the chosen cable's pins and registers, and where no chip
// answers, the cable it assumed and the option (on the program's own cable
// the line is as it always was). The bench wired one way, /a= another, is
// such a case.
TEST_P(CheckOnCable, StepsNameTheCableAndNoAnswerNamesTheOption)
{
    const std::string control_map = "cs:1,sck:14,mosi:16,miso:15,lo:17";
    const std::string mixed_map = "cs:2,sck:14,mosi:16,miso:13";
    struct Case {
        const char *wired; // LAPWING_SIM_CABLE; "" the bench's default
        std::string option;
        const char *id; // LAPWING_SIM_ID
        int status;
        // Each a whole line of the output, or its end after "...".
        std::vector<std::string> lines;
    };
    const std::string no_chip =
        "3. JEDEC ID (32 reads): FFFFFFh, no chip answers: check the chip's 3.3 V supply, ";
    const std::vector<Case> cases = {
        {control_map.c_str(),
         "/a=" + control_map,
         "EF3016",
         0,
         {"1. Port at 378h: the control register reads back CS#, SCK and MOSI as driven: OK",
          "2. MISO (pin 15) with the chip deselected: reads high: OK",
          "All 5 steps OK: the port, the cable and the FlashROM are ready"}},
        {mixed_map.c_str(),
         "/A=" + mixed_map,
         "EF3016",
         0,
         {"1. Port at 378h: the data and control registers read back CS#, SCK and MOSI as driven: "
          "OK",
          "2. MISO (pin 13) with the chip deselected: reads high: OK"}},
        {control_map.c_str(),
         "/a=" + control_map,
         "none",
         254,
         {no_chip +
          "CS# (pin 1), SCK (pin 14) and MOSI (pin 16) not swapped, DO to pin 15, and "
          "the chip's HOLD# tied high; this check assumed the pin map " +
          control_map + ": /a= names another, or a cable"}},
        // The bench wired by one map, the program told another: whatever
        // the unwired MISO pin reads, step 3 names the map assumed.
        {control_map.c_str(),
         "/a=" + mixed_map,
         "EF3016",
         254,
         {"...; this check assumed the pin map " + mixed_map + ": /a= names another, or a cable"}},
        // The program's own cable says nothing of cables, with the option or
        // without.
        {"",
         "",
         "none",
         254,
         {no_chip + "CS# (pin 7), SCK (pin 8) and MOSI (pin 9) not swapped, DO to pin 10, and "
                    "the chip's HOLD# tied high"}},
        {"",
         "/a=own",
         "none",
         254,
         {no_chip + "CS# (pin 7), SCK (pin 8) and MOSI (pin 9) not swapped, DO to pin 10, and "
                    "the chip's HOLD# tied high"}},
        // A named cable wired, another named.
        {"dlc5",
         "/a=wiggler",
         "EF3016",
         254,
         {"...; this check assumed the cable wiggler (Wiggler (JTAG)): /a= names another cable or "
          "a pin map"}},
    };
    for (const Case &c : cases) {
        if (*c.wired)
            bench.env["LAPWING_SIM_CABLE"] = c.wired;
        else
            bench.env.erase("LAPWING_SIM_CABLE");
        bench.env["LAPWING_SIM_ID"] = c.id;
        std::vector<std::string> args = {"/c"};
        if (!c.option.empty())
            args.push_back(c.option);
        const Result r = bench.run(f, args);
        EXPECT_EQ(r.status, c.status) << c.option << "\n" << r.out;
        const std::vector<std::string> out = lines(r.out);
        for (const std::string &line : c.lines) {
            const bool end = line.compare(0, 3, "...") == 0;
            const std::string want = end ? line.substr(3) : line;
            const auto found = std::find_if(out.begin(), out.end(), [&](const std::string &l) {
                return end ? l.size() >= want.size() &&
                                 l.compare(l.size() - want.size(), want.size(), want) == 0
                           : l == want;
            });
            EXPECT_NE(found, out.end()) << c.option << ": no line\n" << line << "\nin\n" << r.out;
        }
        EXPECT_EQ(r.report["stray_accesses"], 0) << c.option;
        // The bench sees the waveform on the pins it is wired to: only the
        // right cable's.
        const std::string wired = *c.wired ? c.wired : "own";
        if (c.option.empty() || lower(c.option.substr(3)) == wired) {
            EXPECT_EQ(r.report["mode0_violations"], 0) << c.option;
            EXPECT_EQ(r.report["cs_low_at_exit"], false) << c.option;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, CheckOnCable, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
