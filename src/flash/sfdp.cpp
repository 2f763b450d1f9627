// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// SFDP: the parameter tables a JEDEC serial flash describes itself with.
//
// The SFDP space starts with an 8-byte header (the signature "SFDP", a
// revision, the number of parameter headers less one) and the parameter
// headers, 8 bytes each: table ID (low byte first, high byte last), revision,
// length in DWORDs and a 24-bit pointer to the table. The first one must
// describe the basic flash parameter table (ID 0xFF00), whose DWORD 1 tells
// the address bytes the chip takes, DWORD 2 its density, DWORDs 8 and 9
// its erase types and (from the 16-DWORD revision on) DWORD 16 how it
// enters 4-byte addressing. A chip with the 4-byte address instruction
// table (ID 0xFF84) lists there which 4-byte commands it has, its erases
// among them. Multi-byte fields are little-endian.
//
// A chip that does not know 0x5A does not drive its data line: everything
// reads 0xFF and the signature check fails. So does an all-0x00 port. A
// noisy cable can misread any bit of a table that is there: the tables are
// read twice and used only when both reads agree, and an erase is taken
// only where it is one that exists (an opcode of chip erase or of a status
// write in an erase type, or a size no chip erases, is a misread or a
// wrong table).
#include "sfdp.h"

#include <stdio.h>
#include <string.h>

#include "address.h"
#include "params.h"
#include "flash.h"
#include "spi.h"

struct spi_flash_sfdp spi_flash_sfdp_found;

namespace {

constexpr uint32_t SFDP_SPACE_END = 0x1000000; // 3 address bytes
constexpr uint32_t HEADER_SIZE = 8;            // the SFDP header, and each parameter header
constexpr unsigned MAX_HEADERS = 16;           // parameter headers looked at
constexpr uint8_t MAJOR_REVISION = 1;          // every revision so far keeps major 1
constexpr unsigned BFPT_DWORD_MIN = 9;         // the first revision's table: density in DWORD 2

// Basic table DWORD 1, bits 18:17: the address bytes the chip takes.
constexpr uint32_t BFPT_DWORD1_ADDRESS_BYTES_SHIFT = 17;
constexpr uint32_t BFPT_DWORD1_ADDRESS_BYTES_MASK = 3;
constexpr uint32_t BFPT_DWORD1_ADDRESS_BYTES_3 = 0;   // 3-byte only (1: 3 or 4)
constexpr uint32_t BFPT_DWORD1_ADDRESS_BYTES_4 = 2;   // 4-byte only
constexpr uint32_t BFPT_DWORD1_ADDRESS_BYTES_BAD = 3; // reserved
// DWORD 2, the density: bit 31 clear, the size in bits less one; set, 2^N bits.
constexpr uint32_t BFPT_DWORD2_DENSITY_POWER = 0x80000000u;

constexpr uint64_t MAX_BYTES = 0x10000000; // 256 MB

uint32_t le32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

sfdp_header sfdp_header_from(const uint8_t *p)
{
    sfdp_header h;
    h.signature = le32(p);
    h.minor = p[4];
    h.major = p[5];
    h.nph = p[6];
    return h;
}

sfdp_parameter_header parameter_header_from(const uint8_t *p)
{
    sfdp_parameter_header h;
    h.id = (uint16_t)(p[7] << 8 | p[0]);
    h.minor = p[1];
    h.major = p[2];
    h.length = p[3];
    h.pointer = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16;
    return h;
}

// A table the program can read: its revision, and a DWORD-aligned pointer
// (an all-0xFF header points nowhere aligned) to a table that ends within
// what 3 address bytes reach.
bool usable(const sfdp_parameter_header &h, unsigned min_dwords)
{
    return h.major == MAJOR_REVISION && h.length >= min_dwords && h.pointer % 4 == 0 &&
           h.pointer + 4u * h.length <= SFDP_SPACE_END;
}

// The density in bytes, or 0 when it is not a whole number of kB from 1 kB
// to 256 MB.
uint32_t density_bytes(uint32_t dword2)
{
    uint64_t bits;
    if (dword2 & BFPT_DWORD2_DENSITY_POWER) {
        uint32_t n = dword2 & ~BFPT_DWORD2_DENSITY_POWER;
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

// The basic table the header points at, up to the DWORDs the program knows.
void read_bfpt(spi_flash_sfdp_reader *read, const sfdp_parameter_header &h, sfdp_bfpt *bfpt)
{
    uint8_t raw[4 * SFDP_BFPT_DWORD_MAX];
    bfpt->dwords = h.length < SFDP_BFPT_DWORD_MAX ? h.length : SFDP_BFPT_DWORD_MAX;
    read(h.pointer, raw, 4u * bfpt->dwords);
    for (unsigned i = 0; i < SFDP_BFPT_DWORD_MAX; i++)
        bfpt->dword[i] = i < bfpt->dwords ? le32(raw + 4 * i) : 0;
    // A table whose declared length reaches past what the chip holds reads
    // all ones there: such a DWORD past the first revision's nine says
    // nothing (all ones would claim every 4-byte method at once).
    for (unsigned i = BFPT_DWORD_MIN; i < bfpt->dwords; i++)
        if (bfpt->dword[i] == 0xFFFFFFFFu)
            bfpt->dword[i] = 0;
}

// DWORD 16 (from the 16-DWORD revision on), bits 31:24: the ways to enter
// 4-byte addressing.
constexpr uint32_t BFPT_DWORD16_EN4B_B7 = 1u << 24;      // 0xB7
constexpr uint32_t BFPT_DWORD16_EN4B_WREN_B7 = 1u << 25; // write enable, then 0xB7
constexpr uint32_t BFPT_DWORD16_EN4B_WREAR = 1u << 26;   // the extended address register
constexpr uint32_t BFPT_DWORD16_EN4B_OPCODES = 1u << 29; // dedicated 4-byte instruction set
// Bits 18:14, the ways to leave it.
constexpr uint32_t BFPT_DWORD16_EX4B_WREAR = 1u << 16; // the extended address register
// 4-byte address instruction table, DWORD 1: the commands the chip has.
constexpr uint32_t BAIT_DWORD1_READ = 1u << 0;    // 0x13 read
constexpr uint32_t BAIT_DWORD1_PROGRAM = 1u << 6; // 0x12 page program
// Bits 12:9: erase type 1 to 4 has a 4-byte form, its opcode in byte 0 to 3
// of DWORD 2 (0xFF for none).
constexpr unsigned BAIT_DWORD1_ERASE_SHIFT = 9;
constexpr unsigned BAIT_DWORDS = 2;

// The instruction table as read: DWORDs 1 and 2, DWORD 2 all ones (no
// 4-byte erase) when the table is shorter.
struct bait_table {
    bool there;
    uint32_t dword1, dword2;
};

bait_table read_bait(spi_flash_sfdp_reader *read, bool have_bait, const sfdp_parameter_header &h)
{
    bait_table t = {have_bait, 0, 0xFFFFFFFFu};
    if (!have_bait)
        return t;
    uint8_t d[4 * BAIT_DWORDS];
    const uint32_t n = h.length < BAIT_DWORDS ? 4u * h.length : sizeof d;
    read(h.pointer, d, n);
    t.dword1 = le32(d);
    if (n == sizeof d)
        t.dword2 = le32(d + 4);
    return t;
}

// How the chip takes 4-byte addresses: the 4-byte commands when the
// instruction table lists both; without the table, the basic table's word
// for it; else 4-byte address mode when that word lists a way into it.
uint8_t addr4_method(const sfdp_bfpt &bfpt, const bait_table &bait)
{
    const uint32_t dword16 = bfpt.dword[SFDP_BFPT_DWORD(16)];
    if (bait.there) {
        const uint32_t both = BAIT_DWORD1_READ | BAIT_DWORD1_PROGRAM;
        if ((bait.dword1 & both) == both)
            return SPI_FLASH_ADDR4_OPCODES;
    } else if (dword16 & BFPT_DWORD16_EN4B_OPCODES) {
        return SPI_FLASH_ADDR4_OPCODES;
    }
    if (dword16 & (BFPT_DWORD16_EN4B_B7 | BFPT_DWORD16_EN4B_WREN_B7))
        return SPI_FLASH_ADDR4_MODE;
    return SPI_FLASH_ADDR4_NONE;
}

// The sector and block erases that exist, with the 4-byte form each has
// where there is one: 4 KB sectors (0x20; 0xD7 on PMC's parts), 32 KB
// blocks (0x52) and 64 KB blocks (0xD8; 32 KB or 256 KB on some parts).
// 0x60 and 0xC7 erase the whole chip, 0x01 writes the status register.
// Any opcode but these in an erase type is a misread or a wrong table.
// Their 4-byte forms are the operations table's (opcodes.cpp).
constexpr uint8_t ERASE_OPCODES[] = {0x20, 0x52, 0xD7, 0xD8};
constexpr uint32_t ERASE_SIZE_MIN = 4096, ERASE_SIZE_MAX = 262144;

bool known_erase(uint8_t opcode)
{
    for (const uint8_t e : ERASE_OPCODES)
        if (e == opcode)
            return true;
    return false;
}

// DWORD 8 holds erase types 1 and 2, DWORD 9 types 3 and 4: 16 bits each,
// the size as 2^N bytes (N = 0: no such type) in the low byte, then the
// opcode. Taken: a type with an opcode of the list above and a size from
// 4 KB to 256 KB that tiles the chip, one per size (the first), and none
// whose opcode another type lists with another size (one of the two is
// wrong). Its 4-byte form: on a chip that takes 4 address bytes, the one
// the instruction table names, where it names the standard one; without
// the table, 0x21 and 0xDC (of 0x20 and 0xD8), which every chip with
// 4-byte commands has, and none for 0x52 (several chips have no 0x5C).
void find_erases(struct spi_flash_sfdp *sfdp, bool addr4, const bait_table &bait)
{
    struct spi_flash_sfdp_erase type[SFDP_ERASE_TYPES];
    for (unsigned t = 0; t < SFDP_ERASE_TYPES; t++) {
        const uint32_t bits = sfdp->bfpt.dword[SFDP_BFPT_DWORD(8 + t / 2)] >> (16 * (t % 2));
        const uint32_t n = bits & 0xFF;
        type[t].opcode = (uint8_t)(bits >> 8);
        type[t].size = n != 0 && n < 32 ? 1u << n : 0;
        const bool known = known_erase(type[t].opcode);
        if (!known || type[t].size < ERASE_SIZE_MIN || type[t].size > ERASE_SIZE_MAX ||
            sfdp->size == 0 || sfdp->size % type[t].size != 0)
            type[t].size = 0;
        type[t].opcode4 = 0;
        if (addr4 && known && bait.there) {
            const bool listed = bait.dword1 >> (BAIT_DWORD1_ERASE_SHIFT + t) & 1;
            const uint8_t opcode4 = (uint8_t)(bait.dword2 >> (8 * t));
            const uint8_t standard = spi_flash_erase_opcode4(type[t].opcode);
            type[t].opcode4 = listed && opcode4 == standard ? opcode4 : 0;
        } else if (addr4 && known && type[t].opcode != 0x52) {
            type[t].opcode4 = spi_flash_erase_opcode4(type[t].opcode);
        }
    }
    for (unsigned t = 0; t < SFDP_ERASE_TYPES; t++) {
        if (type[t].size == 0)
            continue;
        bool take = true;
        for (unsigned u = 0; u < SFDP_ERASE_TYPES; u++)
            if (type[u].size != 0 && type[u].opcode == type[t].opcode &&
                type[u].size != type[t].size)
                take = false;
        for (unsigned e = 0; e < sfdp->erase_count; e++)
            if (sfdp->erase[e].size == type[t].size)
                take = false;
        if (take)
            sfdp->erase[sfdp->erase_count++] = type[t];
    }
}

void read_from_chip(uint32_t address, uint8_t *out, uint32_t n)
{
    // 3 address bytes whatever the chip's mode, then the dummy byte.
    const uint32_t header = spi_flash_header(
        spi_do_buffer, spi_flash_operations[SPI_FLASH_OP_READ_SFDP], address, SPI_FLASH_ADDR4_NONE);
    memset(spi_do_buffer + header, 0, n); // filler
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, header + n, header);
    memcpy(out, spi_di_buffer + header, n);
}

} // namespace

void spi_flash_parse_sfdp(spi_flash_sfdp_reader *read, struct spi_flash_sfdp *sfdp)
{
    memset(sfdp, 0, sizeof *sfdp);
    // The SFDP header and the first parameter header, which must be the
    // basic table's, in one read.
    uint8_t raw[2 * HEADER_SIZE];
    read(0, raw, sizeof raw);
    const sfdp_header header = sfdp_header_from(raw);
    if (header.signature != SFDP_SIGNATURE || header.major != MAJOR_REVISION)
        return;
    // The first header must be the basic table's; a later one of a newer
    // revision of it (kept beside the first for hosts that know only that)
    // replaces it.
    sfdp_parameter_header basic = parameter_header_from(raw + HEADER_SIZE);
    if (basic.id != SFDP_BASIC_TABLE || !usable(basic, BFPT_DWORD_MIN))
        return;

    // The later headers: a newer basic table, the 4-byte address
    // instruction table; others (vendors' tables, sector maps) are passed.
    unsigned headers = header.nph + 1u;
    if (headers > MAX_HEADERS)
        headers = MAX_HEADERS;
    sfdp_parameter_header bait = {};
    bool have_bait = false;
    for (unsigned i = 1; i < headers; i++) {
        uint8_t p[HEADER_SIZE];
        read(HEADER_SIZE + i * HEADER_SIZE, p, sizeof p);
        const sfdp_parameter_header h = parameter_header_from(p);
        if (h.id == SFDP_BASIC_TABLE && usable(h, BFPT_DWORD_MIN) && h.minor > basic.minor)
            basic = h;
        if (!have_bait && h.id == SFDP_4BAIT_TABLE && usable(h, 1)) {
            bait = h;
            have_bait = true;
        }
    }

    sfdp_bfpt bfpt;
    read_bfpt(read, basic, &bfpt);
    const uint32_t address_bytes =
        bfpt.dword[SFDP_BFPT_DWORD(1)] >> BFPT_DWORD1_ADDRESS_BYTES_SHIFT &
        BFPT_DWORD1_ADDRESS_BYTES_MASK;
    const uint32_t size = density_bytes(bfpt.dword[SFDP_BFPT_DWORD(2)]);
    // A table that reads all 0xFF (a header without its table) has the
    // reserved address-bytes value; a chip over 16 MB that takes only 3
    // address bytes, or one of at most 16 MB that takes only 4, contradicts
    // itself.
    if (address_bytes == BFPT_DWORD1_ADDRESS_BYTES_BAD)
        return;
    if (size > SPI_FLASH_ADDR3_SPAN ? address_bytes == BFPT_DWORD1_ADDRESS_BYTES_3
                                    : address_bytes == BFPT_DWORD1_ADDRESS_BYTES_4)
        return;
    sfdp->valid = true;
    sfdp->size = size;
    sfdp->bfpt = bfpt;
    if (address_bytes == BFPT_DWORD1_ADDRESS_BYTES_3) {
        find_erases(sfdp, false, bait_table{});
        return;
    }
    const bait_table bait_read = read_bait(read, have_bait, bait);
    sfdp->addr4 = addr4_method(bfpt, bait_read);
    // A chip that names its extended address register among the ways in or
    // out of 4-byte addressing has one.
    sfdp->ear = (bfpt.dword[SFDP_BFPT_DWORD(16)] &
                 (BFPT_DWORD16_EN4B_WREAR | BFPT_DWORD16_EX4B_WREAR)) != 0;
    find_erases(sfdp, true, bait_read);
}

bool spi_flash_sfdp_same(const struct spi_flash_sfdp *a, const struct spi_flash_sfdp *b)
{
    if (a->valid != b->valid || a->size != b->size || a->addr4 != b->addr4 || a->ear != b->ear ||
        a->bfpt.dwords != b->bfpt.dwords || a->erase_count != b->erase_count)
        return false;
    for (unsigned i = 0; i < SFDP_BFPT_DWORD_MAX; i++)
        if (a->bfpt.dword[i] != b->bfpt.dword[i])
            return false;
    for (unsigned e = 0; e < a->erase_count; e++)
        if (a->erase[e].opcode != b->erase[e].opcode ||
            a->erase[e].opcode4 != b->erase[e].opcode4 || a->erase[e].size != b->erase[e].size)
            return false;
    return true;
}

int spi_flash_read_sfdp_twice(spi_flash_sfdp_reader *read, struct spi_flash_sfdp *sfdp)
{
    spi_flash_parse_sfdp(read, sfdp);
    // A chip without parameters reads all 0xFF once: nothing to confirm.
    if (!sfdp->valid)
        return 0;
    struct spi_flash_sfdp again;
    spi_flash_parse_sfdp(read, &again);
    if (spi_flash_sfdp_same(sfdp, &again))
        return 0;
    memset(sfdp, 0, sizeof *sfdp);
    return 1;
}

int spi_flash_size_from_sfdp(void)
{
    if (spi_flash_read_sfdp_twice(read_from_chip, &spi_flash_sfdp_found))
        puts("FlashROM SFDP parameters read differently twice, not used (check the cable with /c)");
    spi_flash_params_from_sfdp(&spi_flash_sfdp_found);
    if (spi_flash_chip_params.size == 0)
        return 0;
    spi_flash_size = spi_flash_chip_params.size;
    printf("FlashROM size from SFDP: %lu kB\n", (unsigned long)(spi_flash_size / 1024));
    return 1;
}
