// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip's parameters, filled once after identification and read by
// every job: from the catalogue row, else (a chip the catalogue does not
// know) from its SFDP tables, then the row's own flags over both.
#ifndef LAPWING_PARAMS_H
#define LAPWING_PARAMS_H

#include <stdint.h>

#include "sfdp.h"

struct spi_flash_chip;

constexpr unsigned SPI_FLASH_PARAMS_ERASE_MAX = 8;

// One sector or block erase of the chip.
struct spi_flash_erase_type {
    uint8_t opcode;      // with 3 address bytes (4 in 4-byte address mode)
    uint8_t opcode4;     // the same erase with 4 address bytes always; 0: none known
    uint32_t size;       // the aligned block it erases, in bytes
    uint32_t typical_ms; // its typical time; 0: not known
};

struct spi_flash_params {
    uint32_t size;        // bytes; 0: not known (a size typed at the prompt is the job's own)
    uint8_t addr4;        // SPI_FLASH_ADDR4_*: how it takes addresses above 16 MB; none: the mode
    bool ear;             // extended address register, written 0 (0xC5 0x00) on the way out
    bool ulbpr;           // blocks write-locked at power-up: /u sends the global unlock (0x98)
    bool byte_program;    // its page program writes one byte only
    unsigned erase_count; // its erases, in the order of the source
    struct spi_flash_erase_type erase[SPI_FLASH_PARAMS_ERASE_MAX];
};

// The parameters of the chip identified last; all 0 before.
extern struct spi_flash_params spi_flash_chip_params;

// Fill them from the catalogue's row, or from the SFDP tables read from a
// chip the catalogue does not know.
void spi_flash_params_from_row(const struct spi_flash_chip *chip);
void spi_flash_params_from_sfdp(const struct spi_flash_sfdp *sfdp);

#endif
