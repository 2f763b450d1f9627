// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The Linux link layer over a recording port: the waveform, the write
// discipline from the data-register copy, and the clock delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "fake_port.h"
#include "interrupt.h"
#include "lines.h"
#include "spi.h"

namespace {

constexpr uint8_t CS = 0x20, SCK = 0x40, MOSI = 0x80;

// The settings a run gives the link: port 0x378, no delay, the mode asked for.
void start(bool fast)
{
    const spi_settings settings = {0x378, 0, fast, nullptr};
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
    const spi_settings settings = {0x378, 10, false, nullptr};
    spi_start(&settings);
    spi_init();
    spi_rw_byte(0x00);
    // One after CS# falls, two per bit, one before CS# rises.
    EXPECT_EQ(fake_port.sleeps.size(), 2u + 16u);
    for (auto us : fake_port.sleeps)
        EXPECT_EQ(us, 10u);
}

// What the chip takes from a run of data register writes: each CS# edge
// ('S' selected, 'D' deselected) and, while selected, MOSI at each rising
// SCK edge ('0', '1'). Counts in *violations the writes that break mode 0:
// CS# moving while SCK is or goes high, MOSI moving as SCK rises or while
// it stays high with the chip selected, or bits 0 to 4 changing.
std::string clocked(const std::vector<PortAccess> &accesses, uint8_t start, int *violations)
{
    std::string seen;
    uint8_t old = start;
    *violations = 0;
    for (auto &a : accesses) {
        if (!a.write)
            continue;
        const uint8_t v = a.value, changed = old ^ v;
        const bool selected = !((old & v) & CS);
        if (((changed & CS) && ((old | v) & SCK)) || ((changed & MOSI) && selected && (v & SCK)) ||
            (changed & 0x1F))
            ++*violations;
        if (changed & CS)
            seen += (v & CS) ? 'D' : 'S';
        if ((changed & SCK) && (v & SCK) && !(v & CS))
            seen += (v & MOSI) ? '1' : '0';
        old = v;
    }
    return seen;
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

TEST_F(Link, FastModeClocksTheSameBitsWithFewerAccesses)
{
    const Transfers plain = transfers(false), fast = transfers(true);
    int plain_violations, fast_violations;
    const std::string plain_seen = clocked(plain.accesses, 0x15 | SCK | MOSI, &plain_violations);
    EXPECT_EQ(clocked(fast.accesses, 0x15 | SCK | MOSI, &fast_violations), plain_seen);
    // One each: spi_init raises CS# first, while SCK is still high from the
    // start; none after it.
    EXPECT_EQ(plain_violations, 1);
    EXPECT_EQ(fast_violations, 1);
    // The start's deselect, six transactions and the bits sent in them.
    EXPECT_EQ(std::count(plain_seen.begin(), plain_seen.end(), 'S'), 6);
    EXPECT_EQ(plain_seen.size(), 1 + 2u * 6 + 8 * (1 + 1 + 1 + 6 + 3 + 1));
    // Every fast write changes the register.
    uint8_t value = 0x15 | SCK | MOSI;
    for (auto &a : fast.accesses)
        if (a.write) {
            EXPECT_NE(a.value, value);
            value = a.value;
        }
    // The two one-byte reads come before the first unsampled byte, so they
    // take the same samples of the scripted stream in both modes.
    EXPECT_EQ(fast.received[0], plain.received[0]);
    EXPECT_EQ(fast.received[1], plain.received[1]);
    EXPECT_LT(fast.accesses.size(), plain.accesses.size());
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

// A sent bit costs SCK up and one write that lowers SCK with the next bit
// on MOSI, a sampled bit the status read as well; the first bit rides on
// the CS# write. Whatever MOSI held before.
TEST_F(Link, FastModeCostsTwoAccessesPerBitSentAndThreePerBitRead)
{
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t header; // bytes sent only
        bool mosi_before;
    };
    const Case cases[] = {
        {{0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E}, 6, false},
        {{0xA5, 0x5A, 0xFF, 0x00, 0x81, 0x7E}, 6, true},
        {{0x03, 0xF0, 0x0F, 0x81, 0x00, 0x00}, 4, true},
        {{0x80}, 1, false},
        {{0x01}, 0, true},
    };
    for (const Case &c : cases) {
        start(true);
        fake_port.reset();
        spi_init();
        spi_line(SPI_LINE_MOSI, c.mosi_before);
        const uint8_t before = lpt_data_shadow;
        std::copy(c.bytes.begin(), c.bytes.end(), spi_do_buffer);
        fake_port.accesses.clear();
        const uint32_t n = (uint32_t)c.bytes.size();
        spi_rw_block_header(spi_do_buffer, spi_di_buffer, n, c.header);
        const size_t sent = 8 * c.header, read = 8 * (n - c.header);
        EXPECT_EQ(fake_port.accesses.size(), 2 + 2 * sent + 3 * read)
            << n << " bytes, header " << c.header << ", MOSI " << c.mosi_before;
        int violations;
        clocked(fake_port.accesses, before, &violations);
        EXPECT_EQ(violations, 0);
    }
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
    const spi_settings settings = {0x278, 0, false, nullptr};
    spi_start(&settings);
    EXPECT_TRUE(fake_port.accesses.empty()); // taking the settings touches no line
    spi_init();
    spi_rw_byte(0x9F);
    for (auto &a : fake_port.accesses)
        EXPECT_TRUE(a.port == 0x278 || (!a.write && a.port == 0x279)) << a.port;
}

// A read a signal cuts short ends after the byte on the wire, in both modes:
// CS# rises at a byte's end, and the bytes clocked are counted. Without a
// signal it is the whole block.
TEST_F(Link, StoppableReadEndsAtTheByteASignalComesIn)
{
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "default");
        fake_port.reset();
        start(fast);
        spi_init();
        memset(spi_do_buffer, 0, 104);
        spi_do_buffer[0] = 0x03;
        EXPECT_EQ(spi_read_block_header(spi_do_buffer, spi_di_buffer, 104, 4), 104u);
        const size_t whole = fake_port.accesses.size();

        fake_port.reset();
        spi_init();
        fake_port.signal_at = whole / 2;
        const uint32_t clocked = spi_read_block_header(spi_do_buffer, spi_di_buffer, 104, 4);
        spi_interrupt_signal = 0;
        EXPECT_GT(clocked, 4u);
        EXPECT_LT(clocked, 104u);
        // Eight rising edges for each byte clocked, and CS# high at the end.
        int rising = 0;
        uint8_t last = fake_port.accesses.front().value;
        for (const PortAccess &a : fake_port.accesses)
            if (a.write && a.port == 0x378) {
                rising += !(last & SCK) && (a.value & SCK);
                last = a.value;
            }
        EXPECT_EQ(rising, int(8 * clocked));
        EXPECT_TRUE(last & CS);
        EXPECT_FALSE(last & SCK);
    }
    start(false);
}

} // namespace
