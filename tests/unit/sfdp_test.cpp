// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The SFDP parameters of a chip the catalogue does not know, parsed from
// SFDP spaces laid out as JESD216 chips lay them out: the size from the
// basic table's density, the way the chip takes 4-byte addresses, and every
// table that must not be trusted (no SFDP, a bad signature, a header without
// its table, fields that contradict each other). And the command headers
// each addressing writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address.h"
#include "flash.h"
#include "sfdp.h"

namespace {

std::vector<uint8_t> g_space; // the SFDP space the reader serves; 0xFF past its end

void read_space(uint32_t address, uint8_t *out, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        out[i] = address + i < g_space.size() ? g_space[address + i] : 0xFF;
}

void put32(std::vector<uint8_t> &s, size_t at, uint32_t v)
{
    if (s.size() < at + 4)
        s.resize(at + 4, 0xFF);
    for (int i = 0; i < 4; i++)
        s[at + i] = (uint8_t)(v >> (8 * i));
}

constexpr uint32_t MB = 1024 * 1024;
constexpr uint32_t DW1_3ONLY = 0xFFF920E5; // bits 18:17 = 00, 4 kB erase 0x20
constexpr uint32_t DW1_3OR4 = 0xFFFB20E5;  // bits 18:17 = 01
constexpr uint32_t DW1_4ONLY = 0xFFFD20E5; // bits 18:17 = 10
constexpr uint32_t DW1_BAD = 0xFFFF20E5;   // bits 18:17 = 11, reserved
constexpr uint32_t ENTER_B7 = 1u << 24, ENTER_WREN_B7 = 1u << 25, ENTER_OPCODES = 1u << 29;
constexpr uint32_t EXIT_E9 = 1u << 14, EXIT_WREN_E9 = 1u << 15;
constexpr uint32_t BAIT_13 = 1u << 0, BAIT_12 = 1u << 6;

// A JESD216B-style space: the header, the basic table's parameter header,
// optionally a sector map header and a 4-byte instruction table header;
// the basic table at 0x30 (or `basic_at`), the 4BAIT at 0x100.
struct Layout {
    uint32_t dword1 = DW1_3ONLY;
    uint32_t density = 32 * MB * 8 - 1;
    uint32_t dword16 = 0; // 0: a 9-DWORD table (the first revision)
    bool bait = false;
    uint32_t bait_dword1 = 0;
    bool sector_map_first = false; // a header of another table before the 4BAIT's
    uint32_t basic_at = 0x30;
    uint32_t dword8 = 0xFFFFFFFF, dword9 = 0xFFFFFFFF; // erase types 1 to 4
};

std::vector<uint8_t> space(const Layout &l)
{
    std::vector<uint8_t> s(0x30, 0xFF);
    const unsigned dwords = l.dword16 ? 16 : 9;
    const unsigned headers = 1 + (l.bait ? 1 : 0) + (l.sector_map_first ? 1 : 0);
    const uint8_t header[8] = {'S', 'F', 'D', 'P', 0x06, 0x01, (uint8_t)(headers - 1), 0xFF};
    std::memcpy(s.data(), header, 8);
    auto param = [&](unsigned i, uint16_t id, uint8_t length, uint32_t at) {
        const uint8_t p[8] = {(uint8_t)id,
                              0x06,
                              0x01,
                              length,
                              (uint8_t)at,
                              (uint8_t)(at >> 8),
                              (uint8_t)(at >> 16),
                              (uint8_t)(id >> 8)};
        std::memcpy(s.data() + 8 + 8 * i, p, 8);
    };
    param(0, 0xFF00, (uint8_t)dwords, l.basic_at);
    unsigned next = 1;
    if (l.sector_map_first)
        param(next++, 0xFF81, 2, 0xC0);
    if (l.bait)
        param(next++, 0xFF84, 2, 0x100);
    for (unsigned d = 0; d < dwords; d++)
        put32(s, l.basic_at + 4 * d, 0xFFFFFFFF);
    put32(s, l.basic_at, l.dword1);
    put32(s, l.basic_at + 4, l.density);
    put32(s, l.basic_at + 28, l.dword8);
    put32(s, l.basic_at + 32, l.dword9);
    if (l.dword16)
        put32(s, l.basic_at + 60, l.dword16);
    if (l.sector_map_first)
        put32(s, 0xC0, 0);
    if (l.bait) {
        put32(s, 0x100, l.bait_dword1);
        put32(s, 0x104, 0xFFFFFFFF);
    }
    return s;
}

spi_flash_sfdp parse(const std::vector<uint8_t> &s)
{
    g_space = s;
    spi_flash_sfdp sfdp;
    std::memset(&sfdp, 0xAA, sizeof sfdp);
    spi_flash_parse_sfdp(read_space, &sfdp);
    return sfdp;
}

struct Case {
    const char *what;
    std::vector<uint8_t> space;
    bool valid;
    uint32_t size;
    uint8_t addr4;
};

std::vector<Case> cases()
{
    using L = Layout;
    auto with = [](auto change) {
        L l;
        change(l);
        return space(l);
    };
    const uint8_t NONE = SPI_FLASH_ADDR4_NONE, OPS = SPI_FLASH_ADDR4_OPCODES,
                  MODE = SPI_FLASH_ADDR4_MODE;
    std::vector<Case> v = {
        // Sizes: density in bits less one, or 2^N bits.
        {"4 MB, first revision", with([](L &l) { l.density = 4 * MB * 8 - 1; }), true, 4 * MB,
         NONE},
        {"64 kB", with([](L &l) { l.density = 64 * 1024 * 8 - 1; }), true, 64 * 1024, NONE},
        {"16 MB, 3-byte only", with([](L &l) { l.density = 16 * MB * 8 - 1; }), true, 16 * MB,
         NONE},
        {"2^27 bits (16 MB)", with([](L &l) { l.density = 0x80000000u | 27; }), true, 16 * MB,
         NONE},
        {"256 MB, the largest taken", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.density = 256 * MB * 8 - 1;
         }),
         true, 256 * MB, NONE},
        {"2^32 bits (512 MB): too large to take", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.density = 0x80000000u | 32;
         }),
         true, 0, NONE},
        {"2^31 bits in the power form", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.density = 0x80000000u | 31;
         }),
         true, 256 * MB, NONE},
        {"1000 bits: not whole kB", with([](L &l) { l.density = 999; }), true, 0, NONE},
        // 4-byte addressing of a 32 MB chip.
        {"32 MB, 9-DWORD table: the parameters do not say", with([](L &l) { l.dword1 = DW1_3OR4; }),
         true, 32 * MB, NONE},
        {"32 MB, 0xB7 to enter", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.dword16 = ENTER_B7 | EXIT_E9;
         }),
         true, 32 * MB, MODE},
        {"32 MB, write enable and 0xB7", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.dword16 = ENTER_WREN_B7 | EXIT_WREN_E9;
         }),
         true, 32 * MB, MODE},
        {"32 MB, 4-byte instruction set, no 4BAIT", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.dword16 = ENTER_OPCODES;
         }),
         true, 32 * MB, OPS},
        {"32 MB, both: the commands win", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.dword16 = ENTER_B7 | ENTER_OPCODES | EXIT_E9;
         }),
         true, 32 * MB, OPS},
        {"64 MB, 4BAIT lists 0x13 and 0x12, after a sector map's header", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.density = 64 * MB * 8 - 1;
             l.dword16 = ENTER_B7 | EXIT_E9;
             l.bait = true;
             l.bait_dword1 = BAIT_13 | BAIT_12;
             l.sector_map_first = true;
         }),
         true, 64 * MB, OPS},
        {"32 MB, 4BAIT without 0x12: the mode", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.dword16 = ENTER_B7 | ENTER_OPCODES | EXIT_E9;
             l.bait = true;
             l.bait_dword1 = BAIT_13;
         }),
         true, 32 * MB, MODE},
        {"32 MB, 4-byte only", with([](L &l) {
             l.dword1 = DW1_4ONLY;
             l.dword16 = ENTER_OPCODES;
         }),
         true, 32 * MB, OPS},
        {"basic table far out at 0x1000", with([](L &l) {
             l.density = 8 * MB * 8 - 1;
             l.basic_at = 0x1000;
         }),
         true, 8 * MB, NONE},
        // The SFDP space ends where 3 address bytes do.
        {"basic table ending exactly at 16 MB", with([](L &l) {
             l.density = 8 * MB * 8 - 1;
             l.basic_at = 0x1000000 - 9 * 4;
         }),
         true, 8 * MB, NONE},
        {"basic table ending a DWORD past 16 MB", with([](L &l) {
             l.density = 8 * MB * 8 - 1;
             l.basic_at = 0x1000000 - 8 * 4;
         }),
         false, 0, NONE},
        // A 16-DWORD table that the chip holds only nine DWORDs of: the
        // rest reads all ones, which would claim every way in at once.
        {"32 MB, DWORDs past the ninth all ones", with([](L &l) {
             l.dword1 = DW1_3OR4;
             l.dword16 = 0xFFFFFFFF;
         }),
         true, 32 * MB, NONE},
        // Not to be trusted: the size is asked for.
        {"no SFDP: everything reads 0xFF", std::vector<uint8_t>{}, false, 0, NONE},
        {"a port reading 0x00", std::vector<uint8_t>(0x200, 0x00), false, 0, NONE},
    };
    // The 4 MB table of the first case, spoilt one way at a time.
    auto spoilt = [](auto change) {
        L l;
        l.density = 4 * MB * 8 - 1;
        std::vector<uint8_t> b = space(l);
        change(b);
        return b;
    };
    const std::vector<Case> bad = {
        {"truncated: the header's table reads 0xFF",
         spoilt([](std::vector<uint8_t> &b) { b.resize(0x30); }), false, 0, NONE},
        {"bad signature", spoilt([](std::vector<uint8_t> &b) { b[0] = 'X'; }), false, 0, NONE},
        {"SFDP major revision 2", spoilt([](std::vector<uint8_t> &b) { b[5] = 2; }), false, 0,
         NONE},
        {"first table not the basic one (ID MSB)",
         spoilt([](std::vector<uint8_t> &b) { b[15] = 0xFE; }), false, 0, NONE},
        {"first table not the basic one (ID LSB)",
         spoilt([](std::vector<uint8_t> &b) { b[8] = 0x84; }), false, 0, NONE},
        {"basic table major revision 2", spoilt([](std::vector<uint8_t> &b) { b[10] = 2; }), false,
         0, NONE},
        {"basic table of 8 DWORDs: no density", spoilt([](std::vector<uint8_t> &b) { b[11] = 8; }),
         false, 0, NONE},
        {"table pointer not DWORD aligned", spoilt([](std::vector<uint8_t> &b) { b[12] = 0x31; }),
         false, 0, NONE},
        {"address bytes reserved", with([](L &l) { l.dword1 = DW1_BAD; }), false, 0, NONE},
        {"32 MB that takes 3 address bytes only", with([](L &l) { l.dword1 = DW1_3ONLY; }), false,
         0, NONE},
        {"4 MB that takes 4 address bytes only", with([](L &l) {
             l.dword1 = DW1_4ONLY;
             l.density = 4 * MB * 8 - 1;
         }),
         false, 0, NONE},
    };
    v.insert(v.end(), bad.begin(), bad.end());
    return v;
}

TEST(Sfdp, SizeAndAddressingFromTheParameters)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.what);
        const spi_flash_sfdp got = parse(c.space);
        EXPECT_EQ(got.valid, c.valid);
        EXPECT_EQ(got.size, c.size);
        EXPECT_EQ(got.addr4, c.addr4);
    }
}

// The extended address register: named among the ways in (bit 26) or the
// ways out (bit 16) of 4-byte addressing, either alone; not by a DWORD 16
// that reads all ones (a table cut short).
TEST(Sfdp, ExtendedAddressRegisterFromEitherMethodList)
{
    const struct {
        const char *what;
        uint32_t dword16;
        bool ear;
    } rows[] = {
        {"entry and exit", ENTER_B7 | EXIT_E9 | 1u << 26 | 1u << 16, true},
        {"entry only", ENTER_B7 | EXIT_E9 | 1u << 26, true},
        {"exit only", ENTER_B7 | EXIT_E9 | 1u << 16, true},
        {"neither", ENTER_B7 | EXIT_E9, false},
        {"all ones", 0xFFFFFFFF, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Layout l;
        l.dword1 = DW1_3OR4;
        l.dword16 = row.dword16;
        const spi_flash_sfdp got = parse(space(l));
        EXPECT_TRUE(got.valid);
        EXPECT_EQ(got.ear, row.ear);
    }
}

// The erase types: a size byte (2^N bytes, 0 for none) and an opcode each,
// two to a DWORD; none from parameters that are not valid.
TEST(Sfdp, EraseTypesFromDwordsEightAndNine)
{
    struct Row {
        const char *what;
        uint32_t dword8, dword9;
        bool valid;
        uint8_t opcode[4];
        uint32_t size[4];
    } rows[] = {
        {"4 KB, 32 KB, 64 KB",
         0x520F200C,
         0x0000D810,
         true,
         {0x20, 0x52, 0xD8, 0},
         {4096, 32768, 65536, 0}},
        {"64 KB 0xD8 as type 3 only",
         0x00000000,
         0x0000D810,
         true,
         {0, 0, 0xD8, 0},
         {0, 0, 65536, 0}},
        {"256 KB as type 4",
         0x0000D70C,
         0xD8120000,
         true,
         {0xD7, 0, 0, 0xD8},
         {4096, 0, 0, 262144}},
        {"none", 0, 0, true, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a table that is not valid", 0x520F200C, 0x0000D810, false, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Layout l;
        l.density = 4 * MB * 8 - 1;
        l.dword8 = r.dword8;
        l.dword9 = r.dword9;
        if (!r.valid)
            l.dword1 = DW1_BAD;
        const spi_flash_sfdp sfdp = parse(space(l));
        uint8_t opcode[4];
        uint32_t size[4];
        spi_flash_sfdp_erase_types(&sfdp, opcode, size);
        for (unsigned t = 0; t < 4; t++) {
            EXPECT_EQ(size[t], r.size[t]) << "type " << t + 1;
            EXPECT_EQ(opcode[t], r.opcode[t]) << "type " << t + 1;
        }
    }
}

// The header of a read and a page program at 0x12345678 for each way of
// addressing: up to 16 MB the address loses its top byte.
TEST(Address, CommandHeaderOfEachAddressing)
{
    struct Row {
        uint8_t addressing, opcode;
        std::vector<uint8_t> header;
    };
    const Row rows[] = {
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_READ, {0x03, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_PP, {0x02, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_MODE, SPI_FLASH_READ, {0x03, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_MODE, SPI_FLASH_PP, {0x02, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_READ, {0x13, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_PP, {0x12, 0x12, 0x34, 0x56, 0x78}},
    };
    for (const Row &r : rows) {
        spi_flash_addressing = r.addressing;
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        const uint32_t n = spi_flash_command_header(buffer, r.opcode, 0x12345678);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), r.header)
            << int(r.addressing) << " " << int(r.opcode);
        EXPECT_EQ(buffer[n], 0xEE); // nothing written past the header
    }
    spi_flash_addressing = SPI_FLASH_ADDR4_NONE;
}

} // namespace
