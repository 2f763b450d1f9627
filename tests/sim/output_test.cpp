// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What a bench run leaves behind: transaction log, report, VCD trace, image.
#include <gtest/gtest.h>

#include <sstream>
#include <sys/stat.h>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

Settings quiet()
{
    Settings s;
    s.size = 4096;
    s.data = 0x20; // deselected from the start
    return s;
}

// ---- transaction log ---------------------------------------------------------------

TEST(Log, OneLinePerTransactionWithAtMostSixteenBytes)
{
    TempFile log("txn.log"), image("txn.bin");
    Bytes content(32);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i);
    image.write(content);
    Settings s = quiet();
    s.log = log.path();
    s.image = image.path();
    Bench b(s);
    Wire w(b);              // accesses at 1000 and 2000 ns
    w.id(3);                // 3000 .. 132000
    w.select();             // 133000
    w.deselect();           // 134000
    w.txn_bits({0x9F}, 12); // 135000 .. 184000
    w.read(0, 20);          // 185000 .. 954000
    w.select();             // still open at the end: no line
    b.finish();
    EXPECT_EQ(
        log.text(),
        "3000 132000 32 9f000000 ffef4016\n"
        "133000 134000 0 - -\n"
        "135000 184000 12 9f ff\n"
        "185000 954000 192 03000000000000000000000000000000 ffffffff000102030405060708090a0b\n");
}

// ---- report -------------------------------------------------------------------------------

TEST(Report, JsonKeysValuesAndOrder)
{
    TempFile report("report.json");
    Settings s;
    s.size = 4096;
    s.data = 0x15;
    s.report = report.path();
    Bench b(s);
    Wire w(b); // keeps bits 0 to 4: writes 0x35
    w.id(3);
    w.status();
    b.sleep_us(1500);
    b.dos_usleep(100);
    const std::string want =
        "{\n"
        "  \"port_reads\": {\"0x378\": 1, \"0x379\": 48},\n"
        "  \"port_writes\": {\"0x378\": 149},\n"
        "  \"stray_accesses\": 0,\n"
        "  \"data_register\": \"0x35\",\n"
        "  \"low_bits_changed\": 0,\n"
        "  \"transactions\": 2,\n"
        "  \"opcodes\": {\"0x9f\": 1, \"0x05\": 1},\n"
        "  \"clocks\": 48,\n"
        "  \"mode0_violations\": 0,\n"
        "  \"cs_low_at_exit\": false,\n"
        "  \"sleep_calls\": 2,\n"
        "  \"sleep_us\": 1600,\n"
        "  \"virtual_ns\": 1698000,\n"
        "  \"status_register\": \"0x00\",\n"
        "  \"busy_at_exit\": false,\n"
        "  \"memory_changed\": false,\n"
        "  \"addr4_at_exit\": false,\n"
        "  \"ear_at_exit\": \"0x00\",\n"
        "  \"access\": \"none\",\n"
        "  \"claimed_at_exit\": false,\n"
        "  \"ioctls\": {},\n"
        "  \"control_register\": \"0x0c\",\n"
        "  \"held_lines_ok\": true,\n"
        "  \"io0_contention_clocks\": 0\n"
        "}\n";
    EXPECT_EQ(report_json(b.report()), want);
    b.finish();
    EXPECT_EQ(report.text(), want);
}

TEST(Report, FormatsHexAndBooleans)
{
    Report r;
    r.port_reads = {{0x80, 2}, {0x379, 0}};
    r.stray_accesses = 2;
    r.data_register = 0x05;
    r.opcodes = {{0x02, 3}, {0xC7, 1}};
    r.cs_low_at_exit = true;
    r.virtual_ns = 20000000000ull; // more than 32 bits
    r.status_register = 0x03;
    r.busy_at_exit = true;
    r.memory_changed = true;
    r.addr4_at_exit = true;
    r.ear_at_exit = 0x1;
    r.access = "ppdev";
    r.claimed_at_exit = true;
    r.ioctls = {{"PPCLAIM", 1}, {"PPWDATA", 12}};
    r.control_register = 0xDC;
    r.held_lines_ok = false;
    r.io0_contention_clocks = 5000000000ull;
    const std::string j = report_json(r);
    EXPECT_NE(j.find("\"port_reads\": {\"0x80\": 2, \"0x379\": 0},\n"), std::string::npos) << j;
    EXPECT_NE(j.find("\"port_writes\": {},\n"), std::string::npos) << j;
    EXPECT_NE(j.find("\"data_register\": \"0x05\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"opcodes\": {\"0x02\": 3, \"0xc7\": 1}"), std::string::npos) << j;
    EXPECT_NE(j.find("\"cs_low_at_exit\": true,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"virtual_ns\": 20000000000,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"status_register\": \"0x03\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"memory_changed\": true,\n"), std::string::npos) << j;
    EXPECT_NE(j.find("\"addr4_at_exit\": true,\n  \"ear_at_exit\": \"0x01\",\n"
                     "  \"access\": \"ppdev\",\n"
                     "  \"claimed_at_exit\": true,\n"
                     "  \"ioctls\": {\"PPCLAIM\": 1, \"PPWDATA\": 12},\n"
                     "  \"control_register\": \"0xdc\",\n"
                     "  \"held_lines_ok\": false,\n"
                     "  \"io0_contention_clocks\": 5000000000\n}\n"),
              std::string::npos)
        << j;
}

TEST(Report, AccessRouteAndIoctlsAsThePortLayerTellsThem)
{
    Settings s = quiet();
    Bench b(s);
    EXPECT_EQ(b.report().access, "none");
    b.set_access("ppdev");
    b.set_claimed(true);
    for (const char *name : {"PPWDATA", "PPCLAIM", "PPRSTATUS", "PPWDATA"})
        b.count_ioctl(name);
    b.set_claimed(false);
    const Report r = b.report();
    EXPECT_EQ(r.access, "ppdev");
    EXPECT_FALSE(r.claimed_at_exit);
    const std::vector<std::pair<std::string, uint64_t>> by_name{
        {"PPCLAIM", 1}, {"PPRSTATUS", 1}, {"PPWDATA", 2}};
    EXPECT_EQ(r.ioctls, by_name);
}

// ---- VCD trace ----------------------------------------------------------------------------

TEST(Trace, HeaderInitialValuesAndTimedChanges)
{
    TempFile trace("small.vcd");
    Settings s = quiet();
    s.trace = trace.path();
    Bench b(s);
    Wire w(b);
    w.select();
    w.clock(true);
    w.deselect();
    b.sleep_us(1);
    b.finish();
    EXPECT_EQ(trace.text(),
              "$version lapwing-sim $end\n"
              "$timescale 1 ns $end\n"
              "$scope module lpt $end\n"
              "$var wire 1 c cs $end\n"
              "$var wire 1 k sck $end\n"
              "$var wire 1 o mosi $end\n"
              "$var wire 1 i miso $end\n"
              "$upscope $end\n"
              "$enddefinitions $end\n"
              "#0\n$dumpvars\n1c\n0k\n0o\n1i\n$end\n"
              "#3000\n0c\n"
              "#4000\n1o\n"
              "#5000\n1k\n"
              "#7000\n0k\n"
              "#8000\n1c\n"
              "#9000\n");
}

// Replays a VCD file: the bytes on MOSI and MISO at SCK rising edges while CS# is low.
void replay(const std::string &vcd, Bytes &mosi, Bytes &miso, uint64_t &last_time)
{
    std::istringstream in(vcd);
    std::string line;
    int cs = 1, sck = 0, o = 0, i = 1, bits = 0;
    uint8_t mo = 0, mi = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '$')
            continue;
        if (line[0] == '#') {
            last_time = std::stoull(line.substr(1));
            continue;
        }
        const int v = line[0] - '0';
        switch (line[1]) {
        case 'c':
            cs = v;
            break;
        case 'o':
            o = v;
            break;
        case 'i':
            i = v;
            break;
        case 'k':
            if (v && !sck && !cs) {
                mo = static_cast<uint8_t>((mo << 1) | o);
                mi = static_cast<uint8_t>((mi << 1) | i);
                if (++bits % 8 == 0) {
                    mosi.push_back(mo);
                    miso.push_back(mi);
                }
            }
            sck = v;
            break;
        }
    }
}

TEST(Trace, ReplayedWaveformCarriesTheSameBytes)
{
    TempFile trace("id.vcd");
    Settings s = quiet();
    s.trace = trace.path();
    s.id = {0x5A, 0xC3, 0x01};
    Bench b(s);
    Wire w(b);
    const Bytes got = w.txn({0x9F, 0xA5, 0x00, 0xFF});
    b.finish();
    Bytes mosi, miso;
    uint64_t end = 0;
    replay(trace.text(), mosi, miso, end);
    EXPECT_EQ(mosi, (Bytes{0x9F, 0xA5, 0x00, 0xFF}));
    EXPECT_EQ(miso, got);
    EXPECT_EQ(miso, (Bytes{0xFF, 0x5A, 0xC3, 0x01}));
    // The trace ends one access period after the last change.
    EXPECT_EQ(end, b.now_ns() + 1000);
}

// ---- image ---------------------------------------------------------------------------------

TEST(Image, WrittenBackWholeOnlyWhenMemoryChanged)
{
    TempFile image("back.bin");
    image.write({0x00, 0x11});
    Settings s = quiet();
    s.image = image.path();
    {
        Bench b(s);
        Wire w(b);
        w.read(0, 4);
        b.finish();
    }
    EXPECT_EQ(image.text(), std::string("\x00\x11", 2)) << "untouched when nothing changed";
    {
        Bench b(s);
        Wire w(b);
        w.wren();
        w.program(2, {0x22});
        b.finish();
    }
    std::string want(4096, '\xFF');
    want[0] = 0x00;
    want[1] = 0x11;
    want[2] = 0x22;
    EXPECT_EQ(image.text(), want);
}

TEST(Image, MissingFileIsCreatedOnlyAfterAChange)
{
    TempFile image("new.bin");
    Settings s = quiet();
    s.image = image.path();
    {
        Bench b(s);
        b.finish();
    }
    EXPECT_FALSE(image.exists());
    {
        Bench b(s);
        Wire w(b);
        w.wren();
        w.program(0, {0x00});
        b.finish();
    }
    EXPECT_EQ(image.text().size(), 4096u);
    EXPECT_EQ(image.text()[0], '\0');
}

TEST(Image, ProgramThenEraseBackToTheLoadedContentIsNoChange)
{
    TempFile image("roundtrip.bin");
    image.write(Bytes(4096, 0xFF));
    Settings s = quiet();
    s.image = image.path();
    s.erase_ms = 1;
    Bench b(s);
    Wire w(b);
    w.wren();
    w.program(0x100, {0x00});
    b.sleep_us(1000);
    EXPECT_TRUE(b.memory_changed());
    w.wren();
    w.erase();
    b.sleep_us(1000);
    EXPECT_FALSE(b.memory_changed());
    ::truncate(image.path().c_str(), 0); // would be rewritten if the bench thought otherwise
    b.finish();
    EXPECT_EQ(image.text(), "");
}

TEST(Image, EraseOfAnErasedChipIsNoChange)
{
    TempFile image("erased.bin");
    image.write(Bytes(10, 0xFF));
    Settings s = quiet();
    s.image = image.path();
    Bench b(s);
    Wire w(b);
    w.wren();
    w.erase();
    b.finish();
    EXPECT_EQ(image.text(), std::string(10, '\xFF'));
}

struct BadFileCase {
    const char *setting;
    std::string Settings::*field;
    friend void PrintTo(const BadFileCase &c, std::ostream *os) { *os << c.setting; }
};

class BadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(BadFile, StopsWithTheSettingMessage)
{
    const std::string dir = ::testing::TempDir() + "lapwing_sim_dir";
    ::mkdir(dir.c_str(), 0700);
    // An image that is a directory cannot be read; an output below a missing
    // directory cannot be created.
    const std::string path =
        std::string(GetParam().setting) == "LAPWING_SIM_IMAGE" ? dir : dir + "/missing/file";
    Settings s = quiet();
    s.*GetParam().field = path;
    try {
        Bench b(s);
        FAIL() << "accepted " << path;
    } catch (const SettingError &e) {
        EXPECT_EQ(std::string(e.what()),
                  std::string("lapwing-sim: bad ") + GetParam().setting + " value '" + path + "'");
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadFile,
                         ::testing::Values(BadFileCase{"LAPWING_SIM_IMAGE", &Settings::image},
                                           BadFileCase{"LAPWING_SIM_TRACE", &Settings::trace},
                                           BadFileCase{"LAPWING_SIM_LOG", &Settings::log},
                                           BadFileCase{"LAPWING_SIM_REPORT", &Settings::report}),
                         [](const auto &info) {
                             return std::string(info.param.setting).substr(12);
                         });

} // namespace
