// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The command line end to end: banner, usage, dispatch, option parsing and
// the access step, on every bench binary of this build.
#include <unistd.h>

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
                            "        --version - show the version\n"
                            "        --chips - list the chips this program identifies\n"
                            "        --wiring - draw the cable's wiring: port pins, chip pins, "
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
