// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// How reads and page programs address the chip: three address bytes up to
// 16 MB, as every catalogue chip takes them; four above, either with the
// 4-byte commands or in the chip's 4-byte address mode, which the program
// enters for the job and always leaves again.
#ifndef LAPWING_ADDRESS_H
#define LAPWING_ADDRESS_H

#include <stdint.h>

constexpr uint32_t SPI_FLASH_ADDR3_SPAN = 0x1000000; // what 3 address bytes reach: 16 MB

// Opcodes of chips over 16 MB.
constexpr uint8_t SPI_FLASH_READ4 = 0x13; // read data, 4 address bytes
constexpr uint8_t SPI_FLASH_PP4 = 0x12;   // page program, 4 address bytes
constexpr uint8_t SPI_FLASH_EN4B = 0xB7;  // enter 4-byte address mode
constexpr uint8_t SPI_FLASH_EX4B = 0xE9;  // leave it
constexpr uint8_t SPI_FLASH_WREAR = 0xC5; // write the extended address register

// How a chip over 16 MB takes 4-byte addresses: what its SFDP parameters
// say (sfdp.cpp), and how the job under way addresses the chip.
constexpr uint8_t SPI_FLASH_ADDR4_NONE = 0; // none (3 address bytes), or the parameters do not say
constexpr uint8_t SPI_FLASH_ADDR4_OPCODES = 1; // 4-byte read and page program (0x13, 0x12)
constexpr uint8_t SPI_FLASH_ADDR4_MODE = 2;    // 4-byte address mode (0xB7 in, 0xE9 out)

// How the job under way addresses the chip (SPI_FLASH_ADDR4_*).
extern uint8_t spi_flash_addressing;

// Put the header of a read (SPI_FLASH_READ) or a page program
// (SPI_FLASH_PP) at `address` at the start of buffer, as the chip takes it
// now: the opcode, then 3 address bytes (any higher bits dropped) or 4.
// Returns the header's length.
uint32_t spi_flash_command_header(uint8_t *buffer, uint8_t opcode, uint32_t address);

// The length of that header for the job under way: 4, or 5 above 16 MB.
uint32_t spi_flash_header_length(void);

// One job that reads or programs a chip of `size` bytes, between the one
// begin and the one end of its addressing: above 16 MB, the 4-byte commands
// when the chip's parameters list them (spi_flash_sfdp_found), else 4-byte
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
