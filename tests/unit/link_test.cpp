// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The Linux link layer over a recording port: the waveform, the write
// discipline from the data-register copy, and the clock delay.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_port.h"
#include "lines.h"
#include "spi.h"

namespace {

constexpr uint8_t CS = 0x20, SCK = 0x40, MOSI = 0x80;

// The settings a run gives the link: port 0x378, no delay, the mode asked for.
void start(bool fast)
{
    const spi_settings settings = {0x378, 0, fast};
    spi_start(&settings);
}

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_port.reset();
        start(false);
    }
    void TearDown() override { start(false); }
    std::vector<PortAccess> writes() const
    {
        std::vector<PortAccess> w;
        for (auto &a : fake_port.accesses)
            if (a.write)
                w.push_back(a);
        return w;
    }
};

TEST_F(Link, InitIdlesTheLinesFromOneReadAndKeepsTheLowBits)
{
    fake_port.data = 0xFF & ~CS; // CS# low, SCK and MOSI high, bits 0-4 all set
    memset(spi_do_buffer, 0xAA, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0x55, sizeof spi_di_buffer);
    spi_init();
    ASSERT_EQ(fake_port.accesses.size(), 4u);
    EXPECT_FALSE(fake_port.accesses[0].write);
    EXPECT_EQ(fake_port.accesses[1].value, 0xFF);        // CS# high
    EXPECT_EQ(fake_port.accesses[2].value, 0xFF & ~SCK); // then SCK low
    EXPECT_EQ(fake_port.accesses[3].value, 0x1F | CS);   // then MOSI low
    EXPECT_EQ(lpt_data_shadow, 0x1F | CS);
    for (size_t i = 0; i < SPI_BUFFER_SIZE; i++)
        ASSERT_TRUE(spi_do_buffer[i] == 0 && spi_di_buffer[i] == 0) << i;
}

TEST_F(Link, ByteA5DrivesMosiOnEachRisingEdgeAndSamplesMisoAfterIt)
{
    fake_port.data = 0x15;
    spi_init();
    fake_port.accesses.clear();
    fake_port.miso = {0, 1, 1, 0, 1, 0, 0, 1}; // 0x69
    EXPECT_EQ(spi_rw_byte_no_cs(0xA5), 0x69);

    // Per bit: MOSI write, SCK-high write, status read, SCK-low write.
    ASSERT_EQ(fake_port.accesses.size(), 32u);
    const int expected_mosi[] = {1, 0, 1, 0, 0, 1, 0, 1};
    for (int bit = 0; bit < 8; bit++) {
        const PortAccess *a = &fake_port.accesses[bit * 4];
        EXPECT_TRUE(a[0].write && a[1].write && !a[2].write && a[3].write);
        EXPECT_EQ(a[2].port, 0x379);
        EXPECT_EQ((a[0].value & MOSI) != 0, expected_mosi[bit] != 0) << bit;
        EXPECT_EQ(a[0].value & SCK, 0);
        EXPECT_EQ(a[1].value, a[0].value | SCK);
        EXPECT_EQ(a[3].value, a[0].value);
        EXPECT_EQ(a[0].value & 0x1F, 0x15);
    }
    EXPECT_TRUE(fake_port.sleeps.empty()); // a zero delay sleeps not at all
}

TEST_F(Link, BlockKeepsCsLowForAllItsClocks)
{
    spi_init();
    fake_port.accesses.clear();
    spi_rw_block(spi_do_buffer, spi_di_buffer, 260);
    auto w = writes();
    // SCK low, CS# low, 260 x 8 x 3 clock writes, CS# high.
    ASSERT_EQ(w.size(), 2u + 260 * 8 * 3 + 1);
    EXPECT_EQ(w[0].value & SCK, 0);
    for (size_t i = 1; i + 1 < w.size(); i++)
        ASSERT_EQ(w[i].value & CS, 0) << i;
    EXPECT_EQ(w.back().value & (CS | SCK), CS);
}

TEST_F(Link, ZeroLengthBlockStillPulsesCs)
{
    spi_init();
    fake_port.accesses.clear();
    spi_sck_pulse_delay = 3;
    spi_rw_block(spi_do_buffer, spi_di_buffer, 0);
    auto w = writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[1].value & CS, 0);
    EXPECT_EQ(w[2].value & CS, CS);
    EXPECT_EQ(fake_port.sleeps, (std::vector<uint32_t>{3, 3}));
}

TEST_F(Link, DelayIsRequestedAroundEveryPhaseAndCsEdge)
{
    const spi_settings settings = {0x378, 10, false};
    spi_start(&settings);
    spi_init();
    spi_rw_byte(0x00);
    // One after CS# falls, two per bit, one before CS# rises.
    EXPECT_EQ(fake_port.sleeps.size(), 2u + 16u);
    for (auto us : fake_port.sleeps)
        EXPECT_EQ(us, 10u);
}

// The data register's values as the cable sees them: successive writes of
// the same value merged.
std::vector<uint8_t> levels(const std::vector<PortAccess> &accesses, uint8_t start)
{
    std::vector<uint8_t> v = {start};
    for (auto &a : accesses)
        if (a.write && a.value != v.back())
            v.push_back(a.value);
    return v;
}

// One run of a few transfers, in one mode: the accesses made and the bytes
// received.
struct Transfers {
    std::vector<PortAccess> accesses;
    std::vector<uint8_t> received;
};

Transfers transfers(bool fast)
{
    fake_port.reset();
    fake_port.data = 0x15 | SCK | MOSI; // CS# low, SCK and MOSI high at the start
    start(fast);
    spi_init();
    fake_port.miso = {0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 0, 1, 0};
    Transfers t;
    t.received.push_back(spi_rw_byte(0xA5));
    t.received.push_back(spi_rw_byte(0x00));
    spi_write_byte(0x06);
    spi_do_buffer[0] = 0x03, spi_do_buffer[1] = 0xF0, spi_do_buffer[2] = 0x0F;
    spi_do_buffer[3] = 0x81, spi_do_buffer[4] = 0, spi_do_buffer[5] = 0;
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, 6, 4);
    t.received.push_back(spi_di_buffer[4]);
    t.received.push_back(spi_di_buffer[5]);
    spi_write_block(spi_do_buffer, spi_di_buffer, 3);
    spi_cs_low();
    spi_write_byte_no_cs(0x5A);
    spi_cs_high();
    t.accesses = fake_port.accesses;
    start(false);
    return t;
}

TEST_F(Link, FastModeMakesTheSameLevelsWithFewerAccesses)
{
    const Transfers spec = transfers(false), fast = transfers(true);
    EXPECT_EQ(levels(fast.accesses, 0x15 | SCK | MOSI), levels(spec.accesses, 0x15 | SCK | MOSI));
    // Every fast write changes the register.
    uint8_t value = 0x15 | SCK | MOSI;
    for (auto &a : fast.accesses)
        if (a.write) {
            EXPECT_NE(a.value, value);
            value = a.value;
        }
    // The two one-byte reads come before the first unsampled byte, so they
    // take the same samples of the scripted stream in both modes.
    EXPECT_EQ(fast.received[0], spec.received[0]);
    EXPECT_EQ(fast.received[1], spec.received[1]);
    EXPECT_LT(fast.accesses.size(), spec.accesses.size());
}

TEST_F(Link, FastModeReadsTheDataRegisterOnceAndMisoOnlyForUsedBytes)
{
    const Transfers fast = transfers(true);
    int data_reads = 0, status_reads = 0;
    for (auto &a : fast.accesses)
        if (!a.write)
            (a.port == 0x378 ? data_reads : status_reads)++;
    EXPECT_EQ(data_reads, 1);
    // Two one-byte reads and the two bytes after the block's 4-byte header.
    EXPECT_EQ(status_reads, 4 * 8);
}

TEST_F(Link, FastModeByteCostsThreeAccessesPerBitWhenMosiStays)
{
    start(true);
    fake_port.data = 0x15;
    spi_init();
    fake_port.accesses.clear();
    spi_rw_byte_no_cs(0x00); // MOSI already low: SCK up, MISO, SCK down
    ASSERT_EQ(fake_port.accesses.size(), 24u);
    fake_port.accesses.clear();
    spi_write_byte_no_cs(0xFF); // one MOSI change, then SCK up and down
    EXPECT_EQ(fake_port.accesses.size(), 17u);
    for (auto &a : fake_port.accesses)
        EXPECT_TRUE(a.write);
}

TEST_F(Link, FastModeKeepsTheDelays)
{
    start(true);
    spi_init();
    spi_sck_pulse_delay = 10;
    spi_write_byte(0x00);
    spi_rw_byte(0x00);
    // One after CS# falls, two per bit, one before CS# rises; per byte.
    EXPECT_EQ(fake_port.sleeps.size(), 2 * (2u + 16u));
}

TEST_F(Link, OtherBaseMovesEveryAccess)
{
    const spi_settings settings = {0x278, 0, false};
    spi_start(&settings);
    EXPECT_TRUE(fake_port.accesses.empty()); // taking the settings touches no line
    spi_init();
    spi_rw_byte(0x9F);
    for (auto &a : fake_port.accesses)
        EXPECT_TRUE(a.port == 0x278 || (!a.write && a.port == 0x279)) << a.port;
}

} // namespace
