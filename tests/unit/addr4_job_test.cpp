// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The 4-byte address mode around a job, over a recording port whose MISO
// floats high (every read gives FFh, every status read says busy): a chip
// that stays busy when the job is done cannot be taken out of the mode, and
// the job fails for it, though the job itself went through.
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
    const spi_settings settings = {0x378, 0, false};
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

} // namespace
