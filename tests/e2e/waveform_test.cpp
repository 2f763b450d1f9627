// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The waveform on the cable, as the bench sees it: idle state, the low data
// bits, chip select framing, port accesses per clocked bit, and an
// independent decode of the bench's VCD trace by sigrok-cli.
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include "harness.h"

using namespace lapwing_test;

namespace {

class Waveform : public OnBench {};

TEST_P(Waveform, IdleStateKeepsTheLowDataBits)
{
    // CS# low, SCK and MOSI high and a pattern in bits 0-4 before the run.
    for (const char *data : {"DF", "55", "0A", "00"}) {
        bench.env["LAPWING_SIM_DATA"] = data;
        Result r = bench.run(f, {"/i"});
        ASSERT_EQ(r.status, 0) << data;
        unsigned low = std::stoul(data, nullptr, 16) & 0x1F;
        char expected[8];
        // After the last transaction: CS# high, SCK low, MOSI at the last
        // bit sent (the status read's filler byte is 0).
        snprintf(expected, sizeof expected, "0x%02x", 0x20 | low);
        EXPECT_EQ(r.report["data_register"], expected) << data;
        EXPECT_EQ(r.report["low_bits_changed"], 0) << data;
        // Idling raises CS# before it drops SCK: when the port started with
        // SCK high and CS# low, that one edge comes while SCK is high.
        const unsigned start = std::stoul(data, nullptr, 16);
        EXPECT_EQ(r.report["mode0_violations"], (start & 0x60) == 0x40 ? 1 : 0) << data;
        EXPECT_EQ(r.report["cs_low_at_exit"], false) << data;
        ASSERT_FALSE(r.log.empty());
        // The first transaction starts after the three idle writes.
        EXPECT_GT(r.log[0].start_ns, 0u);
    }
}

TEST_P(Waveform, WholeSessionKeepsBitsZeroToFourAndModeZero)
{
    bench.env["LAPWING_SIM_DATA"] = "15";
    bench.env["LAPWING_SIM_ID"] = "C22011"; // 128 kB
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    bench.use_image("chip.bin");
    write_file(bench.path("image.bin"), random_bytes(128 * 1024, 7));
    for (std::vector<std::string> args : {std::vector<std::string>{"/e"},
                                          {"/p", "image.bin"},
                                          {"/v", "image.bin"},
                                          {"/r", "0", "300"},
                                          {"/u"}}) {
        Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out;
        EXPECT_EQ(r.report["low_bits_changed"], 0) << args[0];
        EXPECT_EQ(r.report["mode0_violations"], 0) << args[0];
        EXPECT_EQ(r.report["stray_accesses"], 0) << args[0];
        EXPECT_EQ(std::stoul(r.report["data_register"].get<std::string>(), nullptr, 16) & 0x1F,
                  0x15u)
            << args[0];
    }
}

TEST_P(Waveform, PageProgramKeepsCsLowForAll260Bytes)
{
    write_file(bench.path("page.bin"), random_bytes(256, 3));
    Result r = bench.run(f, {"/p", "page.bin"});
    // One page, then the next page cannot be read: 254.
    EXPECT_EQ(r.status, 254) << r.out;
    int pages = 0;
    for (const auto &l : r.log)
        if (l.mosi.rfind("02000000", 0) == 0) {
            pages++;
            EXPECT_EQ(l.clocks, 260u * 8);
            EXPECT_EQ(l.mosi.size(), 32u); // the log shows the first 16 bytes
        }
    EXPECT_EQ(pages, 1);
}

TEST_P(Waveform, PortAccessesPerClockedBit)
{
    Result r = bench.run(f, {"/r", "0", "4096"});
    ASSERT_EQ(r.status, 0);
    const int clocks = r.report["clocks"], transactions = r.report["transactions"];
    EXPECT_EQ(r.port_count("port_reads", "0x379"), clocks); // one MISO sample per bit
    if (f.dos) {
        // Every change is a read-modify-write: 3 per bit, 3 per transaction
        // (SCK low, CS# low, CS# high) and 3 to idle the lines.
        EXPECT_EQ(r.port_count("port_writes", "0x378"), 3 * clocks + 3 * transactions + 3);
        EXPECT_EQ(r.port_count("port_reads", "0x378"), 3 * clocks + 3 * transactions + 3);
    } else {
        // Written from the copy: the data register is read once, at start.
        EXPECT_EQ(r.port_count("port_writes", "0x378"), 3 * clocks + 3 * transactions + 3);
        EXPECT_EQ(r.port_count("port_reads", "0x378"), 1);
    }
    EXPECT_EQ(r.report["sleep_calls"], 0); // a zero delay sleeps not at all
}

TEST_P(Waveform, DelayIsRequestedForEveryPhaseAndChipSelectEdge)
{
    Result r = bench.run(f, {"/i", "/d=3"});
    ASSERT_EQ(r.status, 0);
    const int clocks = r.report["clocks"], transactions = r.report["transactions"];
    EXPECT_EQ(r.report["sleep_calls"], 2 * clocks + 2 * transactions);
    EXPECT_EQ(r.report["sleep_us"], 3 * (2 * clocks + 2 * transactions));
}

TEST_P(Waveform, OtherPortBaseMovesEveryAccess)
{
    bench.env["LAPWING_SIM_PORT"] = "0x278";
    Result r = bench.run(f, {"/r", "0", "16", "/l=0x278"});
    ASSERT_EQ(r.status, 0);
    for (const char *map : {"port_reads", "port_writes"})
        for (auto &[port, n] : r.report[map].items())
            EXPECT_TRUE(port == "0x278" ||
                        (std::string(map) == "port_reads" && (port == "0x279" || port == "0x27a")))
                << map << " " << port;
    EXPECT_EQ(r.report["stray_accesses"], 0);
}

TEST_P(Waveform, SigrokDecodeOfTheTraceMatchesTheTransactionLog)
{
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (tools/deps.sh installs it)";
    bench.env["LAPWING_SIM_ID"] = "C22011";
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    bench.env["LAPWING_SIM_STATUS"] = "1C";
    bench.env["LAPWING_SIM_TRACE"] = bench.path("trace.vcd");
    bench.use_image("chip.bin");
    write_file(bench.path("chip.bin"), random_bytes(128 * 1024, 11));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/i"}, {"/r", "0x1234", "40"}, {"/u"}}) {
        Result r = bench.run(f, args);
        ASSERT_EQ(r.status, 0) << r.out;
        std::vector<std::string> mosi, miso;
        for (const auto &l : r.log)
            if (l.mosi != "-") {
                mosi.push_back(l.mosi);
                miso.push_back(l.miso);
            }
        ASSERT_FALSE(mosi.empty());
        // The log keeps a transaction's first 16 bytes.
        const auto first16 = [&](const char *which) {
            std::vector<std::string> v = sigrok_transfers(bench.path("trace.vcd"), which);
            for (auto &t : v)
                t = t.substr(0, 32);
            return v;
        };
        EXPECT_EQ(first16("mosi-transfer"), mosi) << args[0];
        EXPECT_EQ(first16("miso-transfer"), miso) << args[0];
    }
}

// The idle state is reached in the order CS# high, SCK low, MOSI low: with
// SCK high at the start, MOSI must not move before the clock is down.
TEST_P(Waveform, IdleStateIsReachedClockBeforeData)
{
    bench.env["LAPWING_SIM_DATA"] = "E0"; // CS# high, SCK high, MOSI high
    bench.env["LAPWING_SIM_TRACE"] = bench.path("trace.vcd");
    Result r = bench.run(f, {"/i"});
    ASSERT_EQ(r.status, 0);
    // The first changes after the dump of the starting values.
    std::ifstream vcd(bench.path("trace.vcd"));
    std::map<char, std::string> name;
    std::vector<std::string> changes;
    std::string line;
    bool dumped = false;
    while (std::getline(vcd, line) && changes.size() < 2) {
        char id;
        char var[16];
        if (sscanf(line.c_str(), "$var wire 1 %c %15s", &id, var) == 2)
            name[id] = var;
        else if (line == "$end")
            dumped = true;
        else if (dumped && line.size() == 2 && (line[0] == '0' || line[0] == '1'))
            changes.push_back(name[line[1]] + "=" + line[0]);
    }
    EXPECT_EQ(changes, (std::vector<std::string>{"sck=0", "mosi=0"}));
}

// A bidirectional port left in reverse (input) mode by another program:
// the data register reads the lines, not the latch, and nothing the program
// writes reaches a pin. Both programs turn the port around (control bit 5
// cleared, its other bits kept) before they read the data register; a port
// in forward mode has its control register read once and never written.
TEST_P(Waveform, PortLeftInReverseModeIsTurnedAround)
{
    bench.env["LAPWING_SIM_DATA"] = "04";
    bench.use_image("chip.bin");
    const std::vector<uint8_t> memory = random_bytes(4096, 5);
    write_file(bench.path("chip.bin"), memory);
    const std::vector<uint8_t> first(memory.begin(), memory.begin() + 32);
    for (const char *control : {"fc", "2c", "0c", "c4"}) {
        bench.env["LAPWING_SIM_CONTROL"] = control;
        const unsigned before = std::stoul(control, nullptr, 16);
        const bool reverse = (before & 0x20) != 0;
        char after[16];
        snprintf(after, sizeof after, "0x%02x", before & ~0x20u);
        for (std::vector<std::string> args :
             {std::vector<std::string>{"/c"}, {"/r", "0", "32"}, {"/i"}}) {
            Result r = bench.run(f, args);
            const std::string what = std::string(control) + " " + args[0];
            ASSERT_EQ(r.status, 0) << what << "\n" << r.out;
            if (args[0] == "/c") {
                EXPECT_NE(r.out.find("All 5 steps OK"), std::string::npos) << what << "\n" << r.out;
            }
            if (args[0] == "/r") {
                EXPECT_NE(r.out.find(listing(first, 0)), std::string::npos) << what << "\n"
                                                                            << r.out;
            }
            EXPECT_EQ(r.report["control_register"], after) << what;
            EXPECT_EQ(r.report["low_bits_changed"], 0) << what;
            EXPECT_EQ(r.report["data_register"], "0x24") << what;
            // Turned around, the pins leave their floating high levels for
            // the latch's 04h (CS# low, SCK low) at once: that one CS# edge
            // comes while SCK is high. The program cannot know the latch
            // before the port drives it.
            EXPECT_EQ(r.report["mode0_violations"], reverse ? 1 : 0) << what;
            EXPECT_EQ(r.port_count("port_reads", "0x37a"), 1) << what;
            EXPECT_EQ(r.port_count("port_writes", "0x37a"), reverse ? 1 : 0) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, Waveform, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
