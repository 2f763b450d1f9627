// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The SPI operations that send an address, one row each: the opcode with 3
// address bytes, its 4-byte form, the dummy clocks between address and
// data, and the lines the data moves on; and the one builder of their
// command headers. Below the primitives: it reads only how the job under
// way addresses the chip (set by address.cpp around each job).
#ifndef LAPWING_OPCODES_H
#define LAPWING_OPCODES_H

#include <stdint.h>

// How a chip over 16 MB takes 4-byte addresses: what its SFDP parameters
// say (sfdp.cpp), and how the job under way addresses the chip.
constexpr uint8_t SPI_FLASH_ADDR4_NONE = 0; // none (3 address bytes), or the parameters do not say
constexpr uint8_t SPI_FLASH_ADDR4_OPCODES = 1; // 4-byte read and page program (0x13, 0x12)
constexpr uint8_t SPI_FLASH_ADDR4_MODE = 2;    // 4-byte address mode (0xB7 in, 0xE9 out)

// How the job under way addresses the chip (SPI_FLASH_ADDR4_*); none
// outside a job.
extern uint8_t spi_flash_addressing;

// Opcodes of chips over 16 MB.
constexpr uint8_t SPI_FLASH_READ4 = 0x13; // read data, 4 address bytes
constexpr uint8_t SPI_FLASH_PP4 = 0x12;   // page program, 4 address bytes

struct spi_flash_operation {
    uint8_t opcode;       // with 3 address bytes, and in 4-byte address mode
    uint8_t opcode4;      // with 4 address bytes in any mode; 0: none
    uint8_t dummy_clocks; // between the address and the data, a multiple of 8
    uint8_t data_lines;   // the lines the data moves on (1: MOSI out, MISO in)
};

// The rows of spi_flash_operations.
enum spi_flash_op {
    SPI_FLASH_OP_READ,         // read data (0x03 / 0x13)
    SPI_FLASH_OP_FAST_READ,    // fast read (0x0B / 0x0C), 8 dummy clocks; no job sends it
    SPI_FLASH_OP_PAGE_PROGRAM, // page program (0x02 / 0x12)
    SPI_FLASH_OP_ERASE_4K,     // sector erase (0x20 / 0x21)
    SPI_FLASH_OP_ERASE_32K,    // 32 KB block erase (0x52 / 0x5C)
    SPI_FLASH_OP_ERASE_64K,    // block erase (0xD8 / 0xDC)
    SPI_FLASH_OP_READ_SFDP,    // read SFDP (0x5A), 3 address bytes in any mode, 8 dummy clocks
    SPI_FLASH_OP_COUNT
};
extern const struct spi_flash_operation spi_flash_operations[SPI_FLASH_OP_COUNT];

// The 4-byte form of a sector or block erase opcode, from the table (0x21,
// 0x5C, 0xDC of 0x20, 0x52, 0xD8); 0 for any other opcode.
uint8_t spi_flash_erase_opcode4(uint8_t opcode);

// The longest header a row makes: opcode, 4 address bytes, 8 dummy clocks.
constexpr uint32_t SPI_FLASH_HEADER_MAX = 6;

// Put the header of operation `op` at `address` at the start of buffer as
// a chip addressed `addressing` (SPI_FLASH_ADDR4_*) takes it: the opcode
// (the 4-byte form with the 4-byte commands), 3 address bytes (any higher
// bits dropped) or 4, then a zero byte for each 8 dummy clocks. Returns the
// header's length.
uint32_t spi_flash_header(uint8_t *buffer, const struct spi_flash_operation &op, uint32_t address,
                          uint8_t addressing);

// The same for one of the table's rows as the job under way addresses the
// chip, and its length.
uint32_t spi_flash_command_header(uint8_t *buffer, enum spi_flash_op op, uint32_t address);
uint32_t spi_flash_header_length(enum spi_flash_op op);

#endif
