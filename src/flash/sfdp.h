// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Serial flash discoverable parameters (the JEDEC SFDP tables, read with
// 0x5A): the size of a chip the catalogue does not know, how it takes
// addresses above 16 MB, and its sector and block erases.
#ifndef LAPWING_SFDP_H
#define LAPWING_SFDP_H

#include <stdint.h>

#include "opcodes.h"

constexpr uint32_t SFDP_SIGNATURE = 0x50444653; // "SFDP", little-endian at address 0
constexpr uint16_t SFDP_BASIC_TABLE = 0xFF00;   // parameter ID of the basic table
constexpr uint16_t SFDP_4BAIT_TABLE = 0xFF84;   // parameter ID of the 4-byte instruction table

// The SFDP header at address 0, 8 bytes.
struct sfdp_header {
    uint32_t signature; // SFDP_SIGNATURE
    uint8_t minor;
    uint8_t major;
    uint8_t nph; // the number of parameter headers, less one
};

// A parameter header, 8 bytes each from address 8 on: ID low byte, minor
// and major revision, length in DWORDs, 24-bit table pointer, ID high byte.
struct sfdp_parameter_header {
    uint16_t id; // high byte from the header's last byte
    uint8_t minor;
    uint8_t major;
    uint8_t length;   // in DWORDs
    uint32_t pointer; // byte address of the table
};

// The basic flash parameter table, by DWORD number as the standard numbers
// them (1 to 16): DWORD n is dword[SFDP_BFPT_DWORD(n)].
constexpr unsigned SFDP_BFPT_DWORD_MAX = 16;
constexpr unsigned SFDP_BFPT_DWORD(unsigned n)
{
    return n - 1;
}
struct sfdp_bfpt {
    uint8_t dwords;                      // those the table has (and the program reads), 9 to 16
    uint32_t dword[SFDP_BFPT_DWORD_MAX]; // 0 past dwords
};

// One sector or block erase of the chip, as its tables give it and checked
// against what exists: a sector or block erase opcode (0x20, 0x52, 0xD7,
// 0xD8) and a size that is a power of two from 4 KB to 256 KB and tiles the
// chip.
struct spi_flash_sfdp_erase {
    uint8_t opcode;  // with 3 address bytes (4 in 4-byte address mode)
    uint8_t opcode4; // the same erase with 4 address bytes always; 0: none known
    uint32_t size;   // the aligned block it erases, in bytes
};
constexpr unsigned SFDP_ERASE_TYPES = 4; // basic table DWORDs 8 and 9

// What the chip's parameters say; all 0 when it has none or they are not
// valid.
struct spi_flash_sfdp {
    bool valid;            // signature, header and basic table as the standard lays them out
    uint32_t size;         // density in bytes when it is a whole number of kB up to 256 MB, else 0
    uint8_t addr4;         // SPI_FLASH_ADDR4_*: how the chip takes addresses above 16 MB
    bool ear;              // it has an extended address register (the top byte of every address)
    uint8_t dual;          // SPI_FLASH_DUAL_*: its dual-output reads
    struct sfdp_bfpt bfpt; // the basic table, when valid
    // The erases that pass the checks, one per size, in the tables' order;
    // none without a size.
    uint8_t erase_count;
    struct spi_flash_sfdp_erase erase[SFDP_ERASE_TYPES];
};

// Reads n bytes of the SFDP space from `address` into out.
typedef void spi_flash_sfdp_reader(uint32_t address, uint8_t *out, uint32_t n);

// Read the parameters through `read` and check them (no output).
void spi_flash_parse_sfdp(spi_flash_sfdp_reader *read, struct spi_flash_sfdp *sfdp);

// Whether two parses found the same.
bool spi_flash_sfdp_same(const struct spi_flash_sfdp *a, const struct spi_flash_sfdp *b);

// The parameters read twice through `read`: valid only when both reads
// found the same (a noisy cable misreads one of them), else all 0. Returns
// 1 when the two disagreed, else 0.
int spi_flash_read_sfdp_twice(spi_flash_sfdp_reader *read, struct spi_flash_sfdp *sfdp);

// What the last spi_flash_size_from_sfdp found.
extern struct spi_flash_sfdp spi_flash_sfdp_found;

// For a chip the catalogue does not know: read its parameters from the
// chip, twice; when the reads agree and give a size, print "FlashROM size
// from SFDP: N kB", set spi_flash_size and return 1, else return 0 (with a
// line when the two reads disagreed, else nothing printed).
int spi_flash_size_from_sfdp(void);

// For a chip the catalogue knows, on a cable that reads IO0: the
// dual-output reads its SFDP tables declare, read twice (nothing when the
// reads disagree or there are none), into spi_flash_chip_params.dual. Once
// a run; nothing printed.
void spi_flash_dual_from_sfdp(void);

#endif
