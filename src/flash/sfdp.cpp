// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// SFDP: the parameter tables a JEDEC serial flash describes itself with.
//
// The SFDP space starts with an 8-byte header (the signature "SFDP", a
// revision, the number of parameter headers less one) and the parameter
// headers, 8 bytes each: table ID (low byte first, high byte last), revision,
// length in DWORDs and a 24-bit pointer to the table. The first one must
// describe the basic flash parameter table (ID 0xFF00), whose DWORD 1 tells
// the address bytes the chip takes, DWORD 2 its density and (from the
// 16-DWORD revision on) DWORD 16 how it enters 4-byte addressing. A chip
// with the 4-byte address instruction table (ID 0xFF84) lists there which
// 4-byte commands it has. Multi-byte fields are little-endian.
//
// A chip that does not know 0x5A does not drive its data line: everything
// reads 0xFF and the signature check fails. So does an all-0x00 port.
#include "sfdp.h"

#include <stdio.h>
#include <string.h>

#include "address.h"
#include "flash.h"
#include "spi.h"

struct spi_flash_sfdp spi_flash_sfdp_found;

namespace {

constexpr uint32_t HEADER_SIZE = 8;      // the SFDP header, and each parameter header
constexpr unsigned MAX_HEADERS = 16;     // parameter headers looked at
constexpr unsigned BASIC_MIN_DWORDS = 9; // the first revision's table: density in DWORD 2
constexpr unsigned BASIC_MAX_DWORDS = 16;
constexpr uint8_t MAJOR_REVISION = 1; // every revision so far keeps major 1

// Basic table DWORD 1, bits 18:17: address bytes (1 is 3 or 4).
constexpr uint32_t ADDRESS_BYTES_3 = 0;   // 3-byte only
constexpr uint32_t ADDRESS_BYTES_4 = 2;   // 4-byte only
constexpr uint32_t ADDRESS_BYTES_BAD = 3; // reserved
// DWORD 2: bit 31 clear, density in bits less one; set, the density is 2^N bits.
constexpr uint32_t DENSITY_POWER = 0x80000000u;
// DWORD 16, bits 31:24: ways to enter 4-byte addressing.
constexpr uint32_t ENTER_B7 = 1u << 24;      // 0xB7
constexpr uint32_t ENTER_WREN_B7 = 1u << 25; // write enable, then 0xB7
constexpr uint32_t ENTER_OPCODES = 1u << 29; // dedicated 4-byte instruction set
// 4-byte address instruction table, DWORD 1: the commands the chip has.
constexpr uint32_t BAIT_READ = 1u << 0;    // 0x13 read
constexpr uint32_t BAIT_PROGRAM = 1u << 6; // 0x12 page program

constexpr uint64_t MAX_BYTES = 0x10000000; // 256 MB

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

struct parameter_header {
    uint16_t id;
    uint8_t major;
    uint8_t dwords;
    uint32_t pointer;
};

parameter_header parameter(const uint8_t *p)
{
    parameter_header h;
    h.id = (uint16_t)(p[7] << 8 | p[0]);
    h.major = p[2];
    h.dwords = p[3];
    h.pointer = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16;
    return h;
}

// A table the program can read: its revision, and a DWORD-aligned pointer
// (an all-0xFF header points nowhere aligned).
bool usable(const parameter_header &h, unsigned min_dwords)
{
    return h.major == MAJOR_REVISION && h.dwords >= min_dwords && h.pointer % 4 == 0;
}

// The density in bytes, or 0 when it is not a whole number of kB from 1 kB
// to 256 MB.
uint32_t density_bytes(uint32_t dword2)
{
    uint64_t bits;
    if (dword2 & DENSITY_POWER) {
        uint32_t n = dword2 & ~DENSITY_POWER;
        if (n > 31)
            return 0;
        bits = (uint64_t)1 << n;
    } else {
        bits = (uint64_t)dword2 + 1;
    }
    if (bits % (8 * 1024) != 0 || bits / 8 > MAX_BYTES)
        return 0;
    return (uint32_t)(bits / 8);
}

void read_from_chip(uint32_t address, uint8_t *out, uint32_t n)
{
    spi_do_buffer[0] = SPI_FLASH_RDSFDP;
    spi_do_buffer[1] = (uint8_t)(address >> 16);
    spi_do_buffer[2] = (uint8_t)(address >> 8);
    spi_do_buffer[3] = (uint8_t)address;
    memset(spi_do_buffer + 4, 0, 1 + n); // the dummy byte, then filler
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, 5 + n, 5);
    memcpy(out, spi_di_buffer + 5, n);
}

} // namespace

void spi_flash_parse_sfdp(spi_flash_sfdp_reader *read, struct spi_flash_sfdp *sfdp)
{
    memset(sfdp, 0, sizeof *sfdp);
    uint8_t header[2 * HEADER_SIZE];
    read(0, header, sizeof header);
    if (le32(header) != SFDP_SIGNATURE || header[5] != MAJOR_REVISION)
        return;
    const parameter_header basic = parameter(header + HEADER_SIZE);
    if (basic.id != SFDP_BASIC_TABLE || !usable(basic, BASIC_MIN_DWORDS))
        return;

    // The later headers, for the 4-byte address instruction table.
    unsigned headers = header[6] + 1u;
    if (headers > MAX_HEADERS)
        headers = MAX_HEADERS;
    parameter_header bait = {};
    bool have_bait = false;
    for (unsigned i = 1; i < headers && !have_bait; i++) {
        uint8_t p[HEADER_SIZE];
        read(HEADER_SIZE + i * HEADER_SIZE, p, sizeof p);
        bait = parameter(p);
        have_bait = bait.id == SFDP_4BAIT_TABLE && usable(bait, 1);
    }

    uint8_t table[4 * BASIC_MAX_DWORDS];
    const unsigned dwords = basic.dwords < BASIC_MAX_DWORDS ? basic.dwords : BASIC_MAX_DWORDS;
    read(basic.pointer, table, 4 * dwords);
    const uint32_t address_bytes = le32(table) >> 17 & 3;
    const uint32_t size = density_bytes(le32(table + 4));
    // A table that reads all 0xFF (a header without its table) has the
    // reserved address-bytes value; a chip over 16 MB that takes only 3
    // address bytes, or one of at most 16 MB that takes only 4, contradicts
    // itself.
    if (address_bytes == ADDRESS_BYTES_BAD)
        return;
    if (size > SPI_FLASH_ADDR3_SPAN ? address_bytes == ADDRESS_BYTES_3
                                    : address_bytes == ADDRESS_BYTES_4)
        return;
    sfdp->valid = true;
    sfdp->size = size;
    if (address_bytes == ADDRESS_BYTES_3)
        return;

    // The 4-byte commands when the instruction table lists both; without the
    // table, the basic table's word for it; else 4-byte address mode.
    const uint32_t dword16 = dwords >= 16 ? le32(table + 60) : 0;
    if (have_bait) {
        uint8_t d[4];
        read(bait.pointer, d, sizeof d);
        if ((le32(d) & (BAIT_READ | BAIT_PROGRAM)) == (BAIT_READ | BAIT_PROGRAM))
            sfdp->addr4 = SPI_FLASH_ADDR4_OPCODES;
    } else if (dword16 & ENTER_OPCODES) {
        sfdp->addr4 = SPI_FLASH_ADDR4_OPCODES;
    }
    if (sfdp->addr4 == SPI_FLASH_ADDR4_NONE && (dword16 & (ENTER_B7 | ENTER_WREN_B7)))
        sfdp->addr4 = SPI_FLASH_ADDR4_MODE;
}

int spi_flash_size_from_sfdp(void)
{
    spi_flash_parse_sfdp(read_from_chip, &spi_flash_sfdp_found);
    if (spi_flash_sfdp_found.size == 0)
        return 0;
    spi_flash_size = spi_flash_sfdp_found.size;
    printf("FlashROM size from SFDP: %lu kB\n", (unsigned long)(spi_flash_size / 1024));
    return 1;
}
