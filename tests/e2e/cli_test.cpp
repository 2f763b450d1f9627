// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The command line end to end: banner, usage, dispatch, option parsing and
// the access step, on every bench binary of this build.
#include <unistd.h>

#include <algorithm>

#include <regex>

#include "harness.h"

using namespace lapwing_test;

namespace {

const char *const kUsage =
    "SYNTAX: lapwing /i|r|d|e|p [filename] [address] [size] [/l=iobase] [/d=delay]\n"
    "        /i - identify SPI FlashROM\n"
    "        /r address size - read & display data block (0x prefix = hexa number)\n"
    "        /d filename - dump entire FlashROM to file\n"
    "        /p filename - program entire FlashROM from file (without erase)\n"
    "        /e - erase entire FlashROM\n"
    "        /u - unlock write protection bits (may depend on WP# level)\n"
    "        /l= LPT port I/O base address (default is 378h - LPT1)\n"
    "        /d= additional delay for SPI clock pulse width [usec] (default is 0)\n"
    "\n"
    "LPT to SPI pin assignment (based on BSD AVR programmer):\n"
    "pin  7 = D5 -> CS#\n"
    "pin  8 = D6 -> SCK (CLK)\n"
    "pin  9 = D7 -> MOSI (DIO)\n"
    "pin 10 = ACK -> MISO (DO)\n"
    "pin 18 = GND -> GND\n";

class Cli : public OnBench {};

TEST_P(Cli, NoArgumentsPrintsBannerAndUsage)
{
    Result r = bench.run(f, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(after_banner(r.out, f.dos), kUsage);
    EXPECT_EQ(r.port_accesses(), 0);
    EXPECT_EQ(r.err, "");
}

// --help and --version answer before the banner and before port access;
// the version is the project's.
TEST_P(Cli, HelpAndVersionAnswerAloneAndSucceed)
{
    Result help = bench.run(f, {"--help"});
    EXPECT_EQ(help.status, 0);
    // The usage, then a line for each command and option beyond it.
    EXPECT_EQ(help.out, std::string(kUsage) + "\n" +
                            "        /c - check the port, the cable and the FlashROM, say which "
                            "wire is wrong (run it first)\n"
                            "        /v filename - verify entire FlashROM against file\n"
                            "        /w filename [address size] - update FlashROM from file: "
                            "erase and program only what differs, then verify\n"
                            "        /f= fast mode, the same waveform with fewer port accesses "
                            "(1 = on, default is 0)\n"
                            "        /a= cable: own (default), dlc5, byteblastermv, stk200, "
                            "wiggler, spi_tt, dual,\n"
                            "            or a pin map "
                            "cs:PIN,sck:PIN,mosi:PIN,miso:PIN[,io0:PIN][,hi:PIN...][,lo:PIN...]\n"
                            "        --version - show the version\n"
                            "        --chips - list the chips this program identifies\n"
                            "        --wiring [/a=cable] - draw the cable's wiring: port pins, "
                            "chip pins, "
                            "resistors, 3.3 V\n");
    EXPECT_EQ(help.port_accesses(), 0);
    Result version = bench.run(f, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "lapwing 1.0.0\n");
    EXPECT_EQ(version.port_accesses(), 0);
}

// --wiring draws the program's own cable without the banner and without
// touching the port, and succeeds: a user wiring a cable needs no root.
TEST_P(Cli, WiringDrawsTheOwnCableWithoutThePort)
{
    Result r = bench.run(f, {"--wiring"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              " The wiring of the cable own, the program's own cable:\n"
              "\n"
              " parallel port (DB-25)                              8-pin chip\n"
              " pin signal    register                            +--------+\n"
              "   7 D5        data    bit 5 >--[100-470R]---------|1 CS#   |\n"
              "  10 ACK       status  bit 6 <---------------------|2 DO    |\n"
              "                       3.3 V ----------------------|3 WP#   |\n"
              "  18 GND       ground        ----------------------|4 GND   |\n"
              "   9 D7        data    bit 7 >--[100-470R]---------|5 DI    |\n"
              "   8 D6        data    bit 6 >--[100-470R]---------|6 CLK   |\n"
              "                       3.3 V ----------------------|7 HOLD# |\n"
              "                       3.3 V ----------------------|8 VCC   |\n"
              "                                                   +--------+\n"
              "\n"
              " > out of the port, < into it; each resistor in series at the chip's\n"
              " end of its wire. The chip's pins as on its 8-pin SOIC or DIP: 1 by\n"
              " the dot, 1 to 4 down one side, 5 to 8 up the other.\n"
              " 3.3 V: the chip's own supply (not the port, not the board), its\n"
              " ground joined to pin 18.\n");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.report.is_object()) << "no bench report";
    EXPECT_EQ(r.port_accesses(), 0);
    // Even where no port answers at all.
    bench.env["LAPWING_SIM_WIRING"] = "no-port";
    Result none = bench.run(f, {"--wiring"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, r.out);
    EXPECT_EQ(none.port_accesses(), 0);
}

// --wiring /a= draws the cable the option names, as --wiring alone draws
// the program's own: the pins of the cable's lines, no banner, no port.
// Anything else after it is refused on one line.
TEST_P(Cli, WiringDrawsTheCableTheOptionNames)
{
    const Result own = bench.run(f, {"--wiring"});
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> rows; // lines of the drawing, or the start of the output
    };
    const std::vector<Case> cases = {
        {{"--wiring", "/a=own"}, 0, {}},
        {{"--wiring", "/A=DLC5"},
         0,
         {" The wiring of the cable dlc5, ", "   4 D2        data    bit 2 >--",
          "  13 SELECT    status  bit 4 <--"}},
        {{"--wiring", "/a=wiggler", "/a=byteblastermv"}, // the last one counts
         0,
         {" The wiring of the cable byteblastermv, ", "  11 BUSY      status  bit 7 <--"}},
        {{"--wiring", "/a=cs:1,sck:14,mosi:16,miso:15"},
         0,
         {" The wiring of your own pin map:", "   1 STROBE    control bit 0 >--",
          "  14 AUTOFD    control bit 1 >--", "  16 INIT      control bit 2 >--",
          "  15 ERROR     status  bit 3 <--"}},
        {{"--wiring", "/a=dlc6"}, 1, {"ERROR: invalid cable in '/a=dlc6': no cable is named"}},
        {{"--wiring", "/i"}, 1, {"ERROR: --wiring takes only /a= after it, not '/i'\n"}},
        {{"--wiring", "/a=dlc5", "/l=0x278"},
         1,
         {"ERROR: --wiring takes only /a= after it, not '/l=0x278'\n"}},
    };
    for (const Case &c : cases) {
        const Result r = bench.run(f, c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.port_accesses(), 0) << c.args[1];
        if (c.rows.empty()) {
            EXPECT_EQ(r.out, own.out) << c.args[1];
        } else if (c.status != 0) {
            EXPECT_EQ(r.out.substr(0, c.rows[0].size()), c.rows[0]) << r.out;
            EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
        } else {
            const auto out = lines(r.out);
            for (const std::string &row : c.rows)
                EXPECT_TRUE(std::any_of(out.begin(), out.end(),
                                        [&](const std::string &l) { return l.rfind(row, 0) == 0; }))
                    << row << " in\n"
                    << r.out;
        }
    }
}

TEST_P(Cli, UnknownOrIncompleteCommandPrintsUsageAndFails)
{
    const std::vector<std::vector<std::string>> cases = {
        {"/x"},
        {"/"},
        {"i"},
        {""},
        {"/d"},
        {"/p"},
        {"/v"},
        {"/w"},
        {"/r", "0"},
        {"/s"},
        {"/t", "0", "1"},
        {"/q", "file"},
        // An option first is no command, even where its letter names one.
        {"/d=5", "i"},
        {"/l=0x278", "/e"},
        {"/F=1", "/i"},
        {"/d=5", "image.bin", "/l=0x278"},
        // Only the exact words, alone, ask for help or the version.
        {"--help", "/i"},
        {"--version", "x"},
        {"--chips", "/i"},
        {"--chip"},
        {"--HELP"},
        {"--versions"},
        {"-help"},
        {"-version"},
        {"--WIRING"},
        {"-wiring"},
    };
    for (const auto &args : cases) {
        Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(after_banner(r.out, f.dos), kUsage) << args[0];
        EXPECT_EQ(r.port_accesses(), 0) << args[0];
    }
    EXPECT_FALSE(file_exists(bench.path("i")));
    EXPECT_FALSE(file_exists(bench.path("image.bin")));
}

TEST_P(Cli, OnlyTheSecondCharacterNamesTheCommand)
{
    // An '=' third makes an option only of an option's letter.
    for (const char *first : {"/I", "-i", "xi", "/identify", "/i=", "/I=1"}) {
        Result r = bench.run(f, {first});
        EXPECT_EQ(r.status, 0) << first;
        EXPECT_NE(r.out.find("Winbond W25X32 (4MB)\n"), std::string::npos) << first << ":\n"
                                                                           << r.out;
    }
    Result r = bench.run(f, {"/e=1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.opcode_count(0xC7), 1) << r.out;
}

struct PortCase {
    const char *option;
    const char *sim_port;
    const char *shown; // I/O base as the connection line shows it
};

TEST_P(Cli, PortOptionInThreeNotationsMovesEveryAccess)
{
    const PortCase cases[] =
        {
            {"/l=0x278", "0x278", "278h"},    {"/L=632", "0x278", "278h"},
            {"/l=037", "0x1f", "1Fh"},        {"/l=0x3BC", "0x3bc", "3BCh"},
            {"/l=0xFFFE", "0xfffe", "FFFEh"}, // the highest: its status register is at 0xFFFF
        };
    for (const auto &c : cases) {
        bench.env["LAPWING_SIM_PORT"] = c.sim_port;
        Result r = bench.run(f, {"/i", c.option, "/d=5"});
        EXPECT_EQ(r.status, 0) << c.option;
        EXPECT_NE(
            r.out.find(std::string("I/O base address: ") + c.shown + ", SCK pulse width: t+5us\n"),
            std::string::npos)
            << r.out;
        EXPECT_EQ(r.report["stray_accesses"], 0) << c.option;
        EXPECT_NE(r.out.find("W25X32 (4MB)"), std::string::npos) << c.option;
    }
}

TEST_P(Cli, LaterOptionOverridesEarlierOne)
{
    bench.env["LAPWING_SIM_PORT"] = "0x278";
    Result r = bench.run(f, {"/i", "/l=0x3BC", "/l=0x278", "/d=7", "/d=0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("address: 278h, SCK pulse width: t+0us"), std::string::npos) << r.out;
    EXPECT_EQ(r.report["stray_accesses"], 0);
    EXPECT_EQ(r.report["sleep_calls"], 0);
}

TEST_P(Cli, OptionsAreReadOnlyAfterTheCommandsOwnArguments)
{
    // The dump file name looks like an option but is the file name.
    Result r = bench.run(f, {"-d", "-l=0x278"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("address: 378h"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(bench.path("-l=0x278")).size(), 4u << 20);
}

TEST_P(Cli, MalformedOptionIsRefusedBeforeAnyPortAccess)
{
    std::vector<std::string> bad = {"/l=0x37g", "/l=LPT2", "/l=0", "/l=0x10000", "/l=-1", "/l= 5",
                                    "/lpt1", "/d=-5", "/d=1000001", "/d=5us", "/d=0x10", "/delay=5",
                                    "/L=99999",
                                    // no room for the status register above the base
                                    "/l=0xFFFF", "/l=65535"};
    if (f.dos) {
        // The DOS program skips only empty arguments, so these are read too.
        bad.push_back("/d=");
        bad.push_back("/l");
    }
    for (const auto &opt : bad) {
        Result r = bench.run(f, {"/i", opt});
        EXPECT_EQ(r.status, 1) << opt;
        EXPECT_NE(r.out.find("\nERROR: "), std::string::npos) << opt << ":\n" << r.out;
        EXPECT_NE(r.out.find("'" + opt + "'"), std::string::npos) << opt << ":\n" << r.out;
        EXPECT_EQ(r.port_accesses(), 0) << opt;
    }
}

TEST_P(Cli, ShortOptionArgumentsAreSkippedOnLinux)
{
    if (f.dos)
        GTEST_SKIP() << "the DOS program reads every non-empty argument";
    for (const char *opt : {"/d=", "/l=", "/l", "/dx"}) {
        Result r = bench.run(f, {"/i", opt});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_NE(r.out.find("address: 378h, SCK pulse width: t+0us"), std::string::npos) << opt;
    }
}

// A bad /a= stops every command before the port is touched, wherever it
// stands among the other options, and its one line names what is wrong.
TEST_P(Cli, BadCableOptionStopsEveryCommandBeforeAnyPortAccess)
{
    const std::string forms =
        ", expected /a= and a cable (own, dlc5, byteblastermv, stk200, wiggler, spi_tt, dual) or "
        "a pin map cs:PIN,sck:PIN,mosi:PIN,miso:PIN[,io0:PIN][,hi:PIN...][,lo:PIN...]\n";
    struct Case {
        std::vector<std::string> command, options; // the command's own arguments, other options
        std::string option, why;
    };
    std::vector<Case> cases = {
        {{"/i"}, {}, "/a=dlc6", "no cable is named 'dlc6'"},
        {{"/r", "0", "16"}, {"/d=5"}, "/A=cs:4,sck:3,mosi:2", "miso is missing"},
        {{"/d", "out.bin"},
         {"/l=0x378", "/f=1"},
         "/a=cs:7,sck:7,mosi:9,miso:10",
         "pin 7 is used twice (cs and sck)"},
        {{"/p", "in.bin"},
         {},
         "/a=cs:13,sck:8,mosi:9,miso:10",
         "pin 13 (an input) cannot be cs, it needs an output (pins 1-9, 14, 16, 17)"},
        {{"/v", "in.bin"},
         {"/f=1"},
         "/a=cs:7,sck:8,mosi:9,miso:6",
         "pin 6 (an output) cannot be miso, it needs an input (pins 10-13, 15)"},
        {{"/e"}, {}, "/a=cs:7,sck:8,mosi:9,miso:10,clk:3", "unknown key 'clk'"},
        {{"/u"}, {}, "/a=cs:7,sck:8,mosi:9,miso:1x", "'1x' is no pin number (1 to 25) for miso"},
        {{"/c"}, {"/d=1"}, "/a=wiggler,dlc5", "no cable is named 'wiggler,dlc5'"},
        {{"/w", "in.bin"},
         {"/f=0", "/d=0"},
         "/a=cs:7,sck:8,mosi:9,miso:10,hi:6,hi:6",
         "pin 6 is used twice (hi and hi)"},
    };
    if (f.dos) {
        cases.push_back({{"/t", "0", "16", "55"}, {}, "/a=", "no cable is given"});
        cases.push_back({{"/s", "in.bin"}, {"/d=2"}, "/a=stk300", "no cable is named 'stk300'"});
    }
    write_file(bench.path("in.bin"), std::vector<uint8_t>(4u << 20, 0xFF));
    for (const Case &c : cases) {
        // Before, among and after the other options.
        for (size_t at = 0; at <= c.options.size(); at++) {
            std::vector<std::string> args = c.command;
            args.insert(args.end(), c.options.begin(), c.options.begin() + (long)at);
            args.push_back(c.option);
            args.insert(args.end(), c.options.begin() + (long)at, c.options.end());
            Result r = bench.run(f, args);
            EXPECT_EQ(r.status, 1) << c.option;
            const std::string line = "ERROR: invalid cable in '" + c.option + "': " + c.why + forms;
            ASSERT_GE(r.out.size(), line.size()) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line) << r.out;
            EXPECT_EQ(r.out.find("SPI connected"), std::string::npos) << r.out;
            EXPECT_EQ(r.port_accesses(), 0) << c.option;
            EXPECT_FALSE(file_exists(bench.path("out.bin"))) << c.option;
        }
    }
}

// /a=own is the cable the program drives without the option: the same
// output, the same accesses, the same waveform. Arguments that only look
// like the option (no '=') are passed over as they always were.
TEST_P(Cli, OwnCableByNameIsTheDefault)
{
    const Result plain = bench.run(f, {"/r", "0", "64"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    for (const std::vector<std::string> &extra :
         std::vector<std::vector<std::string>>{{"/a=own"}, {"/A=OWN", "/d=0"}, {"/abc"}, {"/a"}}) {
        std::vector<std::string> args = {"/r", "0", "64"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 0) << extra[0];
        EXPECT_EQ(r.out, plain.out) << extra[0];
        EXPECT_EQ(r.log_text, plain.log_text) << extra[0];
        EXPECT_EQ(r.report, plain.report) << extra[0];
    }
}

TEST_P(Cli, MaximumDelayIsAccepted)
{
    Result r = bench.run(f, {"/u", "/d=1000000"});
    EXPECT_NE(r.out.find("SCK pulse width: t+1000000us"), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(, Cli, ::testing::ValuesIn(all_flavours()), flavour_name);

// lapwing-sim has no parallel-port device to fall back on (lapwing-ppdev-sim
// has, see ppdev_test.cpp): a refused iopl(3) ends every run, usage or not.
TEST(LinuxAccess, RefusedIoplEndsTheRunBeforeTheCommand)
{
    Bench bench;
    bench.env["LAPWING_SIM_IOPL"] = "deny";
    for (auto args : std::vector<std::vector<std::string>>{{}, {"/i"}, {"/e"}, {"/x"}}) {
        Result r = bench.run(linux_flavours()[0], args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(after_banner(r.out, false),
                  "\nERROR: failed to set iopl(3), it needs root privileges.\n"
                  "ERROR: no parallel-port device on this bench\n");
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_EQ(r.report["access"], "none");
    }
}

TEST(LinuxAccess, HelpAndVersionNeedNoPortAccess)
{
    Bench bench;
    bench.env["LAPWING_SIM_IOPL"] = "deny";
    EXPECT_EQ(bench.run(linux_flavours()[0], {"--help"}).status, 0);
    Result r = bench.run(linux_flavours()[0], {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "lapwing 1.0.0\n");
}

// The real program, without the right to use I/O ports: run it as an
// unprivileged user so that iopl(3) is refused.
TEST(LinuxAccess, RealProgramWithoutPrivilegeStopsWithStatus255)
{
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (!file_exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "setpriv is needed to drop root";
        prefix = {"--reuid=65534",   "--regid=65534",       "--clear-groups",
                  "--inh-caps=-all", "--bounding-set=-all", real_binary()};
    }
    Bench bench;
    for (auto args : std::vector<std::vector<std::string>>{{}, {"/i"}, {"/d", "x.bin"}}) {
        std::vector<std::string> full = prefix;
        full.insert(full.end(), args.begin(), args.end());
        Result r =
            prefix.empty() ? bench.run(real_binary(), args) : bench.run("/usr/bin/setpriv", full);
        EXPECT_EQ(r.status, 255) << r.err;
        // Then why the kernel's parallel-port device could not be used
        // either; which reason depends on this machine. A kernel without
        // iopl(3) at all (or a sandbox that answers as one) is named first.
        std::vector<std::string> l = lines(after_banner(r.out, false));
        if (l.size() == 4) {
            EXPECT_EQ(l[2].rfind("The kernel has no iopl(3) (built without "
                                 "CONFIG_X86_IOPL_IOPERM), so use the kernel's parallel-port "
                                 "device instead",
                                 0),
                      0u)
                << l[2];
            l.erase(l.begin() + 2);
        }
        ASSERT_EQ(l.size(), 3u) << r.out;
        EXPECT_EQ(l[0], "");
        EXPECT_EQ(l[1], "ERROR: failed to set iopl(3), it needs root privileges.");
        EXPECT_EQ(l[2].rfind("ERROR: ", 0), 0u) << l[2];
        EXPECT_FALSE(file_exists(bench.path("x.bin")));
    }
}

} // namespace
