// The Linux link layer over a recording port: the waveform, the write
// discipline from the data-register copy, and the clock delay.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_port.h"
#include "lines.h"
#include "spi.h"

namespace {

constexpr uint8_t CS = 0x20, SCK = 0x40, MOSI = 0x80;

class Link : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_port.reset();
        lpt_base = 0x378;
        spi_sck_pulse_delay = 0;
    }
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
    spi_init();
    spi_sck_pulse_delay = 10;
    spi_rw_byte(0x00);
    // One after CS# falls, two per bit, one before CS# rises.
    EXPECT_EQ(fake_port.sleeps.size(), 2u + 16u);
    for (auto us : fake_port.sleeps)
        EXPECT_EQ(us, 10u);
}

TEST_F(Link, OtherBaseMovesEveryAccess)
{
    lpt_base = 0x278;
    spi_init();
    spi_rw_byte(0x9F);
    for (auto &a : fake_port.accesses)
        EXPECT_TRUE(a.port == 0x278 || (!a.write && a.port == 0x279)) << a.port;
}

} // namespace
