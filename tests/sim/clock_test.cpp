// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Virtual time: the Linux wait, the DOS extender's tick-based sleep, the BIOS clock.
#include <gtest/gtest.h>

#include "bench.h"

namespace {

Settings no_io_time()
{
    Settings s;
    s.size = 4096;
    s.io_ns = 0;
    return s;
}

// First instants of BIOS ticks: ceil(n * 65536 / 1193182 s) in ns.
TEST(BiosClock, TickEdgesFollowThePitRate)
{
    const std::pair<uint64_t, uint64_t> edges[] = {
        {0, 0},
        {1, 54925402},
        {2, 109850803},
        {18, 988657221},
        {1573040, 86399853031642ull}, // one BIOS day
        {1000000, 54925401154225ull}, // far beyond where n * 65536e9 fits 64 bits
    };
    for (const auto &[tick, ns] : edges) {
        EXPECT_EQ(bios_tick_edge_ns(tick), ns) << "tick " << tick;
        EXPECT_EQ(bios_tick_at(ns), tick) << "at the edge of tick " << tick;
        if (ns) {
            EXPECT_EQ(bios_tick_at(ns - 1), tick - 1) << "just before tick " << tick;
        }
    }
}

TEST(BiosClock, BenchTicksFollowVirtualTime)
{
    Bench b(no_io_time());
    EXPECT_EQ(b.bios_ticks(), 0u);
    b.sleep_us(54925);
    EXPECT_EQ(b.bios_ticks(), 0u);
    b.sleep_us(1);
    EXPECT_EQ(b.bios_ticks(), 1u);
    b.sleep_us(1000000);
    EXPECT_EQ(b.bios_ticks(), 19u); // 1.054926 s
}

// The day count starts where LAPWING_SIM_BIOS_TICK says and starts over at
// midnight.
TEST(BiosClock, DayCountStartsAtTheSettingAndWrapsAtMidnight)
{
    Settings s = no_io_time();
    s.bios_tick = kBiosTicksPerDay - 2;
    Bench b(s);
    EXPECT_EQ(b.bios_day_ticks(), 0x1800AEu);
    b.sleep_us(54926); // a little more than one tick
    EXPECT_EQ(b.bios_day_ticks(), 0x1800AFu);
    b.sleep_us(54926);
    EXPECT_EQ(b.bios_day_ticks(), 0u);
    b.sleep_us(54926);
    EXPECT_EQ(b.bios_day_ticks(), 1u);
    EXPECT_EQ(b.bios_ticks(), 3u) << "ticks of the run itself do not wrap";
}

TEST(LinuxSleep, AdvancesExactlyAndCountsEachCall)
{
    Bench b(no_io_time());
    b.sleep_us(1);
    b.sleep_us(4000000000u);
    EXPECT_EQ(b.now_ns(), 4000000001000ull);
    const Report r = b.report();
    EXPECT_EQ(r.sleep_calls, 2u);
    EXPECT_EQ(r.sleep_us, 4000000001ull);
}

struct DosSleepCase {
    uint32_t start_us; // virtual time before the call
    uint32_t request_us;
    uint32_t units;  // 1/91 s units the extender computes
    uint64_t end_ns; // virtual time after the call
    friend void PrintTo(const DosSleepCase &c, std::ostream *os)
    {
        *os << "usleep(" << c.request_us << ") at " << c.start_us << " us";
    }
};

class DosSleep : public ::testing::TestWithParam<DosSleepCase> {};

TEST_P(DosSleep, WaitsForWholeTickEdges)
{
    const DosSleepCase &c = GetParam();
    EXPECT_EQ(dos_sleep_units(c.request_us), c.units);
    Bench b(no_io_time());
    b.sleep_us(c.start_us);
    b.dos_usleep(c.request_us);
    EXPECT_EQ(b.now_ns(), c.end_ns);
    const Report r = b.report();
    EXPECT_EQ(r.sleep_calls, 2u) << "short requests count too";
    EXPECT_EQ(r.sleep_us, uint64_t(c.start_us) + c.request_us);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DosSleep,
    ::testing::Values(
        // Below 11264 us the request rounds to no units and returns at once.
        DosSleepCase{0, 0, 0, 0}, DosSleepCase{0, 1000, 0, 0},
        DosSleepCase{30000, 11263, 0, 30000000},
        // One unit: up to the next tick edge, however much of the tick is left.
        DosSleepCase{0, 11264, 1, 54925402}, DosSleepCase{30000, 11264, 1, 54925402},
        DosSleepCase{54925, 11264, 1, 54925402}, DosSleepCase{54926, 11264, 1, 109850803},
        // Five units are still one tick; six need two.
        DosSleepCase{0, 55296, 5, 54925402}, DosSleepCase{0, 66560, 6, 109850803},
        DosSleepCase{10000, 100000, 9, 109850803},
        // 1 s: 976 * 91 / 977 = 90 units = 18 ticks.
        DosSleepCase{0, 1000000, 90, 988657221}, DosSleepCase{1000, 1000000, 90, 988657221},
        // 20 s: 19531 * 91 / 977 = 1819 units = 364 ticks.
        DosSleepCase{0, 20000000, 1819, 19992846021ull}),
    [](const auto &info) {
        return "at_" + std::to_string(info.param.start_us) + "us_sleep_" +
               std::to_string(info.param.request_us) + "us";
    });

TEST(DosSleep, FarIntoTheRunTheArithmeticStillHolds)
{
    Bench b(no_io_time());
    for (int i = 0; i < 10; ++i)
        b.sleep_us(4000000000u); // 11.1 hours
    const uint32_t tick = b.bios_ticks();
    b.dos_usleep(11264);
    EXPECT_EQ(b.now_ns(), bios_tick_edge_ns(tick + 1));
    EXPECT_EQ(b.bios_ticks(), tick + 1);
    EXPECT_GT(b.now_ns(), 40000000000000ull);
}

} // namespace
