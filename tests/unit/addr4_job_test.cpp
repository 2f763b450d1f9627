// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The 4-byte address mode around a job, over a recording port with
// scripted MISO answers (floating high when the script runs out: every read
// gives FFh, every status read says busy): a chip that stays busy when the
// job is done cannot be taken out of the mode, and the job fails for it,
// though the job itself went through; and a chip erase whose look at the
// chip cannot be made in 4-byte mode fails.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "address.h"
#include "fake_port.h"
#include "flash.h"
#include "sfdp.h"
#include "spi.h"

namespace {

int job_that_went_through(void *context)
{
    ++*static_cast<int *>(context);
    return 0;
}

TEST(FourByteJob, ExitThatFailsFailsTheJob)
{
    fake_port.reset();
    const spi_settings settings = {0x378, 0, false, nullptr};
    spi_start(&settings);
    spi_init();
    const spi_flash_sfdp saved = spi_flash_sfdp_found;
    std::memset(&spi_flash_sfdp_found, 0, sizeof spi_flash_sfdp_found);
    spi_flash_sfdp_found.addr4 = SPI_FLASH_ADDR4_MODE;
    int runs = 0;
    testing::internal::CaptureStdout();
    const int result = spi_flash_job(32u << 20, job_that_went_through, &runs);
    const std::string out = testing::internal::GetCapturedStdout();
    spi_flash_sfdp_found = saved;
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(result, -2) << out;
    EXPECT_EQ(out,
              "ERROR: FlashROM still busy, it may stay in 4-byte address mode until powered off\n");
    EXPECT_EQ(spi_flash_addressing, SPI_FLASH_ADDR4_NONE);
}

void push_byte(std::deque<int> &miso, uint8_t byte)
{
    for (int bit = 7; bit >= 0; bit--)
        miso.push_back(byte >> bit & 1);
}

void push_bytes(std::deque<int> &miso, uint8_t byte, unsigned count)
{
    for (unsigned i = 0; i < count; i++)
        push_byte(miso, byte);
}

TEST(FourByteJob, EraseWhoseSampleCannotBeReadFails)
{
    fake_port.reset();
    const spi_settings settings = {0x378, 0, false, nullptr};
    spi_start(&settings);
    spi_init();
    const spi_flash_sfdp saved = spi_flash_sfdp_found;
    const uint32_t saved_size = spi_flash_size;
    std::memset(&spi_flash_sfdp_found, 0, sizeof spi_flash_sfdp_found);
    spi_flash_sfdp_found.addr4 = SPI_FLASH_ADDR4_MODE;
    spi_flash_size = 32u << 20;
    std::deque<int> &miso = fake_port.miso;
    push_bytes(miso, 0xFF, 1); // write enable
    push_bytes(miso, 0xFF, 1); // status read: the latch set
    push_byte(miso, 0x02);
    push_bytes(miso, 0xFF, 1); // chip erase
    push_bytes(miso, 0xFF, 1); // status read: ready
    push_byte(miso, 0x00);
    push_bytes(miso, 0xFF, 4); // the start of the chip, 3 address bytes: 00h
    push_bytes(miso, 0x00, 64);
    push_bytes(miso, 0xFF, 3);      // write enable, 0xB7, write disable
    push_bytes(miso, 0xFF, 5 + 64); // again with 4: FFh, the mode was not taken
    push_bytes(miso, 0xFF, 1);      // the way out: ready
    push_byte(miso, 0x00);
    testing::internal::CaptureStdout();
    const int result = spi_flash_erase();
    const std::string out = testing::internal::GetCapturedStdout();
    spi_flash_sfdp_found = saved;
    spi_flash_size = saved_size;
    EXPECT_EQ(result, -2) << out;
    EXPECT_NE(out.find("ERROR: FlashROM did not enter 4-byte address mode"), std::string::npos)
        << out;
    EXPECT_EQ(out.find(" done."), std::string::npos) << out;
    EXPECT_NE(out.find(" failed."), std::string::npos) << out;
}

} // namespace
