// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Faults of the cable and of the chip's supply (LAPWING_SIM_WIRING): what the
// program reads, what reaches the chip, and what the bench counts at the port.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct WiringCase {
    const char *name;
    Wiring wiring;
    uint64_t noise;
    Bytes id;           // what a JEDEC ID read returns
    uint8_t idle;       // the status register with CS# high
    bool chip_hears;    // a write enable reaches the chip
    uint8_t status;     // what a read status returns after it
    uint64_t txns;      // transactions the bench counts at the port
    const char *log_id; // the ID read's log line, bytes on MOSI and MISO
    friend void PrintTo(const WiringCase &c, std::ostream *os) { *os << c.name; }
};

class Cable : public ::testing::TestWithParam<WiringCase> {};

TEST_P(Cable, ProgramChipAndCountsSeeTheFault)
{
    const WiringCase &c = GetParam();
    TempFile log("wiring.log");
    Settings s;
    s.size = 4096;
    s.io_ns = 0;
    s.wiring = c.wiring;
    s.noise = c.noise;
    s.log = log.path();
    Bench b(s);
    Wire w(b);
    EXPECT_EQ(w.id(3), c.id);
    EXPECT_EQ(b.in(0x379), c.idle);
    w.wren();
    EXPECT_EQ((b.status_register() & 0x02) != 0, c.chip_hears);
    EXPECT_EQ(w.status(), c.status);
    const Report r = b.report();
    EXPECT_EQ(r.transactions, c.txns);
    EXPECT_EQ(r.mode0_violations, 0u);
    EXPECT_FALSE(r.cs_low_at_exit);
    b.finish();
    // The first line without its two time stamps.
    std::istringstream first(log.text());
    std::string start, end, rest;
    first >> start >> end;
    std::getline(first, rest);
    EXPECT_EQ(rest.empty() ? rest : rest.substr(1), c.log_id);
}

constexpr uint64_t kAlways = 1ull << 32;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, Cable,
    ::testing::Values(
        //         name             wiring                noise    id                  idle  hears  status txns  log
        WiringCase{"ok",            Wiring::Ok,           0,       {0xEF, 0x40, 0x16}, 0xC7, true,  0x02,  3, "32 9f000000 ffef4016"},
        WiringCase{"no_port",       Wiring::NoPort,       0,       {0xFF, 0xFF, 0xFF}, 0xFF, false, 0xFF,  0, ""},
        WiringCase{"miso_open",     Wiring::MisoOpen,     0,       {0xFF, 0xFF, 0xFF}, 0xC7, true,  0xFF,  3, "32 9f000000 ffffffff"},
        WiringCase{"miso_low",      Wiring::MisoLow,      0,       {0x00, 0x00, 0x00}, 0x87, true,  0x00,  3, "32 9f000000 00000000"},
        WiringCase{"no_power",      Wiring::NoPower,      0,       {0x00, 0x00, 0x00}, 0x87, false, 0x00,  3, "32 9f000000 00000000"},
        WiringCase{"sck_open",      Wiring::SckOpen,      0,       {0xFF, 0xFF, 0xFF}, 0xC7, false, 0xFF,  3, "32 9f000000 ffffffff"},
        WiringCase{"cs_open",       Wiring::CsOpen,       0,       {0xFF, 0xFF, 0xFF}, 0xC7, false, 0xFF,  3, "32 9f000000 ffffffff"},
        // The chip clocks on MOSI's rising edges and samples SCK, low then.
        WiringCase{"swap_sck_mosi", Wiring::SwapSckMosi,  0,       {0xFF, 0xFF, 0xFF}, 0xC7, false, 0xFF,  3, "32 9f000000 ffffffff"},
        // Each bit is read one edge after the chip put it out: the bytes come
        // shifted by one bit, each with the next one's top bit.
        WiringCase{"early_do",      Wiring::EarlyDo,      0,       {0xDE, 0x80, 0x2D}, 0xC7, true,  0x04,  3, "32 9f000000 ffde802d"},
        WiringCase{"noisy_never",   Wiring::Noisy,        0,       {0xEF, 0x40, 0x16}, 0xC7, true,  0x02,  3, "32 9f000000 ffef4016"},
        // Every sample inverted; the line itself (the log) is as it was.
        WiringCase{"noisy_always",  Wiring::Noisy,        kAlways, {0x10, 0xBF, 0xE9}, 0x87, true,  0xFD,  3, "32 9f000000 ffef4016"}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Cable, NoPortKeepsTheWritesFromTheLinesButCountsThem)
{
    Settings s;
    s.size = 4096;
    s.wiring = Wiring::NoPort;
    s.data = 0x00;
    Bench b(s);
    b.out(0x378, 0x5F);
    b.out(0x378, 0x1F);
    EXPECT_EQ(b.in(0x378), 0xFF);
    const Report r = b.report();
    EXPECT_EQ(r.port_writes, (std::vector<std::pair<uint16_t, uint64_t>>{{0x378, 2}}));
    EXPECT_EQ(r.port_reads, (std::vector<std::pair<uint16_t, uint64_t>>{{0x378, 1}}));
    EXPECT_EQ(r.low_bits_changed, 0u);
    EXPECT_EQ(r.transactions + r.clocks, 0u);
    EXPECT_FALSE(r.cs_low_at_exit) << "there are no lines";
}

// noisy=P: the same seed gives the same samples; about P of them inverted.
std::string samples(uint64_t noise, uint64_t seed, int n)
{
    Settings s;
    s.size = 4096;
    s.wiring = Wiring::Noisy;
    s.noise = noise;
    s.seed = seed;
    Bench b(s);
    std::string out;
    for (int i = 0; i < n; ++i)
        out += (b.in(0x379) & 0x40) ? '1' : '0'; // MISO idles high
    return out;
}

TEST(Cable, NoiseFollowsTheSeedAndTheProbability)
{
    const uint64_t quarter = 1ull << 30;
    const std::string a = samples(quarter, 1, 4000);
    EXPECT_EQ(a, samples(quarter, 1, 4000));
    EXPECT_NE(a, samples(quarter, 2, 4000));
    const auto flipped = std::count(a.begin(), a.end(), '0');
    EXPECT_GT(flipped, 850);
    EXPECT_LT(flipped, 1150);
}

} // namespace
