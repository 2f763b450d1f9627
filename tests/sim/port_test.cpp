// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The simulated parallel port: registers, cable lines, what the bench counts.
#include <gtest/gtest.h>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using PortCounts = std::vector<std::pair<uint16_t, uint64_t>>;

Settings small_chip()
{
    Settings s;
    s.size = 4096;
    return s;
}

TEST(Registers, DataRegisterReadsBackLastWrite)
{
    Settings s = small_chip();
    s.data = 0x5A;
    Bench b(s);
    EXPECT_EQ(b.in(0x378), 0x5A);
    b.out(0x378, 0x3C);
    EXPECT_EQ(b.in(0x378), 0x3C);
    b.out(0x379, 0x00); // read-only register: goes nowhere
    EXPECT_EQ(b.in(0x378), 0x3C);
    EXPECT_EQ(b.report().data_register, 0x3C);
}

// Control register bit 5 set: the port's data lines are inputs. The latch
// takes writes, the pins float high (the chip sees CS#, SCK, MOSI high) and
// the data register reads the pins; forward mode puts the latch back on them.
TEST(Registers, ReverseModeLeavesThePinsUndriven)
{
    Settings s = small_chip();
    s.data = 0x04;
    s.control = 0xEC;
    Bench b(s);
    EXPECT_EQ(b.in(0x37A), 0xEC);
    EXPECT_EQ(b.in(0x378), 0xFF) << "the pins, not the latch";
    b.out(0x378, 0x04); // CS# low in the latch only
    EXPECT_EQ(b.in(0x378), 0xFF);
    EXPECT_EQ(b.report().data_register, 0x04);
    b.out(0x378, 0x1F);
    EXPECT_EQ(b.report().low_bits_changed, 1u) << "a latch write that changes bits 0 to 4";
    b.out(0x378, 0x04);
    EXPECT_EQ(b.report().transactions, 0u) << "the chip saw CS# high all along";
    b.out(0x37A, 0xCC); // forward: the latch drives the pins, CS# falls
    EXPECT_EQ(b.in(0x378), 0x04);
    Report r = b.report();
    EXPECT_EQ(r.transactions, 1u);
    EXPECT_EQ(r.low_bits_changed, 2u) << "turning the port around writes no data";
    EXPECT_EQ(r.control_register, 0xCC);
    EXPECT_TRUE(r.cs_low_at_exit);
    b.out(0x37A, 0xEC); // reverse again: the pins float high, CS# rises
    r = b.report();
    EXPECT_FALSE(r.cs_low_at_exit);
    EXPECT_EQ(r.data_register, 0x04);
    EXPECT_EQ(r.stray_accesses, 0u);
    EXPECT_EQ(r.port_reads, (PortCounts{{0x378, 3}, {0x37A, 1}}));
    EXPECT_EQ(r.port_writes, (PortCounts{{0x378, 3}, {0x37A, 2}}));
}

class StatusPort : public ::testing::TestWithParam<uint8_t> {};

TEST_P(StatusPort, OtherBitsFixedBitSixIsMiso)
{
    Settings s = small_chip();
    s.status_port = GetParam();
    s.id = {0x00};
    Bench b(s);
    Wire w(b);
    const uint8_t high = static_cast<uint8_t>(GetParam() | 0x40);
    const uint8_t low = static_cast<uint8_t>(GetParam() & ~0x40);
    EXPECT_EQ(b.in(0x379), high) << "deselected: MISO high";
    w.select();
    w.byte(0x9F);
    EXPECT_EQ(b.in(0x379), low) << "first ID byte 0x00 on MISO";
    w.deselect();
    EXPECT_EQ(b.in(0x379), high);
}

INSTANTIATE_TEST_SUITE_P(Values, StatusPort, ::testing::Values(0x87, 0x00, 0xFF, 0x40, 0x3F));

TEST(Registers, OtherPortsAreStray)
{
    Settings s = small_chip();
    s.port = 0x278;
    s.data = 0x20;
    Bench b(s);
    EXPECT_EQ(b.in(0x378), 0xFF);
    EXPECT_EQ(b.in(0x379), 0xFF);
    b.out(0x378, 0x00);
    b.out(0x37A, 0x00); // the control register of a port that is not there
    EXPECT_EQ(b.in(0x278), 0x20) << "stray writes do not reach the data register";
    b.out(0x278, 0x20);
    b.out(0x279, 0x00);
    EXPECT_EQ(b.in(0x279), 0xC7);

    const Report r = b.report();
    EXPECT_EQ(r.stray_accesses, 4u);
    EXPECT_EQ(r.port_reads, (PortCounts{{0x278, 1}, {0x279, 1}, {0x378, 1}, {0x379, 1}}));
    EXPECT_EQ(r.port_writes, (PortCounts{{0x278, 1}, {0x279, 1}, {0x378, 1}, {0x37A, 1}}));
    EXPECT_EQ(r.transactions, 0u);
}

TEST(Registers, EveryAccessTakesIoTime)
{
    Settings s = small_chip();
    s.io_ns = 250;
    Bench b(s);
    b.in(0x378);
    b.out(0x378, 0x00); // no change, still an access
    b.in(0x100);
    b.out(0x100, 0x00);
    EXPECT_EQ(b.now_ns(), 1000u);
}

TEST(Registers, LowBitsChangedCountsWritesTouchingBitsZeroToFour)
{
    Settings s = small_chip();
    s.data = 0x15;
    Bench b(s);
    // Only 0x75 -> 0x34 (bit 0) and 0x14 -> 0xEB (all bits) touch bits 0 to 4.
    const uint8_t writes[] = {0x35, 0x75, 0x34, 0x34, 0x14, 0xEB, 0x0B};
    for (uint8_t v : writes)
        b.out(0x378, v);
    EXPECT_EQ(b.report().low_bits_changed, 2u);
}

// ---- transactions ---------------------------------------------------------------------

TEST(Transactions, EveryChipSelectPeriodCountsButOnlyWholeOpcodesAreTallied)
{
    Bench b(small_chip());
    Wire w(b); // raises CS# from the power-on low level: not a transaction
    w.select();
    w.deselect();
    w.txn_bits({0x9F}, 7);
    w.id(3);
    w.status();
    w.status();
    w.txn_bits({0x9F}, 8);
    const Report r = b.report();
    EXPECT_EQ(r.transactions, 6u);
    EXPECT_EQ(r.opcodes, (std::vector<std::pair<uint8_t, uint64_t>>{{0x9F, 2}, {0x05, 2}}));
    EXPECT_EQ(r.clocks, 7u + 32 + 16 + 16 + 8);
    EXPECT_EQ(r.mode0_violations, 0u);
    EXPECT_FALSE(r.cs_low_at_exit);
}

TEST(Transactions, PowerOnSelectIsNoTransaction)
{
    Settings s = small_chip();
    s.data = 0x00; // CS# low before the program starts
    Bench b(s);
    for (int i = 0; i < 8; ++i) {
        b.out(0x378, 0x40);
        b.out(0x378, 0x00);
    }
    const Report r = b.report();
    EXPECT_TRUE(r.cs_low_at_exit);
    EXPECT_EQ(r.transactions, 0u);
    EXPECT_EQ(r.clocks, 0u);
    EXPECT_TRUE(r.opcodes.empty());
}

TEST(Transactions, ClocksWhileDeselectedDoNotCount)
{
    Bench b(small_chip());
    Wire w(b);
    for (int i = 0; i < 8; ++i)
        w.clock(true);
    w.select();
    const Report r = b.report();
    EXPECT_EQ(r.clocks, 0u);
    EXPECT_TRUE(r.cs_low_at_exit);
    EXPECT_EQ(r.transactions, 1u);
}

// ---- mode 0 -------------------------------------------------------------------------------

struct Mode0Case {
    const char *name;
    Bytes writes; // data register values after 0x20 (deselected, SCK low, MOSI low)
    uint64_t violations;
    friend void PrintTo(const Mode0Case &c, std::ostream *os) { *os << c.name; }
};

class Mode0 : public ::testing::TestWithParam<Mode0Case> {};

TEST_P(Mode0, CountsLineChangesWhileSckHigh)
{
    Settings s = small_chip();
    s.data = 0x20;
    Bench b(s);
    for (uint8_t v : GetParam().writes)
        b.out(0x378, v);
    EXPECT_EQ(b.report().mode0_violations, GetParam().violations);
}

INSTANTIATE_TEST_SUITE_P(
    Waveforms, Mode0,
    ::testing::Values(Mode0Case{"clean_bits", {0x00, 0x80, 0xC0, 0x80, 0x00, 0x40, 0x00, 0x20}, 0},
                      Mode0Case{"mosi_moves_while_sck_high", {0x00, 0x40, 0xC0, 0x80}, 1},
                      Mode0Case{"mosi_moves_with_rising_edge", {0x00, 0xC0, 0x80}, 1},
                      Mode0Case{"mosi_moves_with_falling_edge", {0x00, 0x40, 0x80}, 0},
                      Mode0Case{"shifting_on_falling_edges",
                                {0x00, 0x80, 0xC0, 0x00, 0x40, 0x80, 0xC0, 0x00, 0x20},
                                0},
                      Mode0Case{"mosi_falls_with_rising_edge", {0x80, 0x40, 0x00}, 1},
                      Mode0Case{"cs_rises_with_falling_edge", {0x00, 0x40, 0x20}, 1},
                      Mode0Case{"cs_and_mosi_with_falling_edge", {0x00, 0x40, 0xA0}, 1},
                      Mode0Case{"mosi_moves_while_deselected", {0x60, 0xE0, 0x60, 0x20}, 0},
                      Mode0Case{"cs_falls_while_sck_high", {0x60, 0x40, 0x00, 0x20}, 1},
                      Mode0Case{"cs_rises_while_sck_high", {0x00, 0x40, 0x60}, 1},
                      Mode0Case{"cs_falls_with_rising_edge", {0x40, 0x00, 0x20}, 1},
                      Mode0Case{"low_bits_while_sck_high", {0x00, 0x40, 0x5F, 0x40, 0x00, 0x20}, 0},
                      Mode0Case{"two_violations", {0x00, 0x40, 0xC0, 0xE0}, 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Mode0, ProductStyleTransfersAreClean)
{
    Bench b(small_chip());
    Wire w(b);
    w.id(3);
    w.wren();
    w.program(0x10, {0xA5, 0x5A, 0xFF, 0x00});
    w.status();
    EXPECT_EQ(b.report().mode0_violations, 0u);
}

} // namespace
