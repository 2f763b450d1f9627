// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Serial flash discoverable parameters (the JEDEC SFDP tables, read with
// 0x5A): the size of a chip the catalogue does not know, and how it takes
// addresses above 16 MB.
#ifndef LAPWING_SFDP_H
#define LAPWING_SFDP_H

#include <stdint.h>

constexpr uint8_t SPI_FLASH_RDSFDP = 0x5A; // read SFDP: 3 address bytes, 8 dummy clocks

// How a chip over 16 MB takes 4-byte addresses (address.h).
constexpr uint8_t SPI_FLASH_ADDR4_NONE = 0; // none (3 address bytes), or the parameters do not say
constexpr uint8_t SPI_FLASH_ADDR4_OPCODES = 1; // 4-byte read and page program (0x13, 0x12)
constexpr uint8_t SPI_FLASH_ADDR4_MODE = 2;    // 4-byte address mode (0xB7 in, 0xE9 out)

// The SFDP header and basic flash parameter table (the size alone needs
// the first 9 of its DWORDs), and the 4-byte address instruction table.
constexpr uint32_t SFDP_SIGNATURE = 0x50444653; // "SFDP", little-endian at address 0
constexpr uint16_t SFDP_BASIC_TABLE = 0xFF00;   // parameter ID of the basic table
constexpr uint16_t SFDP_4BAIT_TABLE = 0xFF84;   // parameter ID of the 4-byte instruction table

// What the chip's parameters say; all 0 when it has none or they are not
// valid.
struct spi_flash_sfdp {
    bool valid;    // signature, header and basic table as the standard lays them out
    uint32_t size; // density in bytes when it is a whole number of kB up to 256 MB, else 0
    uint8_t addr4; // SPI_FLASH_ADDR4_*: how the chip takes addresses above 16 MB
};

// Reads n bytes of the SFDP space from `address` into out.
typedef void spi_flash_sfdp_reader(uint32_t address, uint8_t *out, uint32_t n);

// Read the parameters through `read` and check them (no output).
void spi_flash_parse_sfdp(spi_flash_sfdp_reader *read, struct spi_flash_sfdp *sfdp);

// What the last spi_flash_size_from_sfdp found.
extern struct spi_flash_sfdp spi_flash_sfdp_found;

// For a chip the catalogue does not know: read its parameters from the
// chip; when they give a size, print "FlashROM size from SFDP: N kB", set
// spi_flash_size and return 1, else return 0 (nothing printed).
int spi_flash_size_from_sfdp(void);

#endif
