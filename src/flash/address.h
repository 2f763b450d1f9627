// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// How reads and page programs address the chip: three address bytes up to
// 16 MB, as every catalogue chip takes them; four above, either with the
// 4-byte commands or in the chip's 4-byte address mode, which the program
// enters for the job and always leaves again.
#ifndef LAPWING_ADDRESS_H
#define LAPWING_ADDRESS_H

#include <stdint.h>

#include "opcodes.h"

constexpr uint32_t SPI_FLASH_ADDR3_SPAN = 0x1000000; // what 3 address bytes reach: 16 MB

constexpr uint8_t SPI_FLASH_EN4B = 0xB7;  // enter 4-byte address mode
constexpr uint8_t SPI_FLASH_EX4B = 0xE9;  // leave it
constexpr uint8_t SPI_FLASH_WREAR = 0xC5; // write the extended address register

// One job that reads or programs a chip of `size` bytes, between the one
// begin and the one end of its addressing: above 16 MB, the 4-byte commands
// when the chip's parameters list them (spi_flash_chip_params), else 4-byte
// address mode, entered before job(context) runs and left after it on every
// way out, whether it returns (done or failed) or a signal ends the run (the
// way out of an interrupted run leaves the mode too). A chip that did not
// take the mode fails the job before it starts (-2, with an ERROR line).
// Returns the job's result; -2 when that was 0 but the chip stayed busy on
// the way out and may have ignored the command leaving the mode (with an
// ERROR line).
typedef int spi_flash_job_routine(void *context);
int spi_flash_job(uint32_t size, spi_flash_job_routine *job, void *context);
// The same for a job that writes the chip: when it fails, write disable is
// sent before the way out of the addressing, since a write enable whose page
// or erase the chip ignored or never finished may have left the latch set.
int spi_flash_write_job(uint32_t size, spi_flash_job_routine *job, void *context);

#endif
