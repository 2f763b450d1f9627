// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The Linux program's busy wait over a scripted status register: it must
// look at the busy bit and only at it (the write-enable latch is set during
// a write too, but also while no write runs).
#include <gtest/gtest.h>

#include "fake_port.h"
#include "flash.h"
#include "spi.h"

namespace {

// MISO bits of one status read (opcode byte, then the status byte).
void answer_status(uint8_t status)
{
    for (int i = 0; i < 8; i++)
        fake_port.miso.push_back(0);
    for (int i = 7; i >= 0; i--)
        fake_port.miso.push_back(status >> i & 1);
}

int status_reads()
{
    int n = 0;
    for (const auto &a : fake_port.accesses)
        n += !a.write && a.port == 0x379;
    return n / 16;
}

class BusyWait : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_port.reset();
        spi_start(&SPI_DEFAULT_SETTINGS);
        spi_init();
        fake_port.accesses.clear();
    }
};

TEST_F(BusyWait, ReadyWhenTheBusyBitIsClearWhateverTheLatch)
{
    answer_status(0x02); // latch set, no write running
    EXPECT_EQ(spi_flash_wait_busy(1000), 1);
    EXPECT_EQ(status_reads(), 1);
}

TEST_F(BusyWait, BusyUntilTheBusyBitClearsWhateverTheLatch)
{
    answer_status(0x01); // a write running, the latch already clear
    answer_status(0x03);
    answer_status(0x00);
    EXPECT_EQ(spi_flash_wait_busy(1000), 1);
    EXPECT_EQ(status_reads(), 3);
}

TEST_F(BusyWait, BusyBitThatNeverClearsRunsOutTheTime)
{
    for (int i = 0; i < 2000; i++)
        answer_status(0x01);
    EXPECT_EQ(spi_flash_wait_busy(50), 0);
    EXPECT_GE(fake_port.clock_ms, 50u);
    EXPECT_LE(fake_port.clock_ms, 52u);
}

} // namespace
