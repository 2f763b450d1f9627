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
    uint32_t bait_dword2 = 0xFFFFFFFF; // the 4-byte erase opcodes, 0xFF for none
    bool sector_map_first = false;     // a header of another table before the 4BAIT's
    uint32_t basic_at = 0x30;
    uint32_t dword8 = 0xFFFFFFFF, dword9 = 0xFFFFFFFF; // erase types 1 to 4
    uint32_t dword4 = 0xFFFFFFFF;                      // the 1-1-2 and 1-2-2 reads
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
    put32(s, l.basic_at + 12, l.dword4);
    put32(s, l.basic_at + 28, l.dword8);
    put32(s, l.basic_at + 32, l.dword9);
    if (l.dword16)
        put32(s, l.basic_at + 60, l.dword16);
    if (l.sector_map_first)
        put32(s, 0xC0, 0);
    if (l.bait) {
        put32(s, 0x100, l.bait_dword1);
        put32(s, 0x104, l.bait_dword2);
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

// The dual-output reads: DWORD 1 bit 16 and DWORD 4's 1-1-2 half giving
// 0x3B with 8 clocks (mode and dummy clocks together) before the data;
// 0x3C where the 4-byte instruction table's DWORD 1 bit 2 lists it too.
// Anything else the program does not send: none.
TEST(Sfdp, DualOutputReadFromTheBasicAndInstructionTables)
{
    constexpr uint32_t READ_112 = 1u << 16;
    const struct {
        const char *what;
        uint32_t dword1, dword4;
        bool bait;
        uint32_t bait_dword1;
        uint8_t dual;
    } rows[] = {
        {"3-byte chip, 0x3B 8 dummy", DW1_3ONLY, 0xBB043B08, false, 0, SPI_FLASH_DUAL_3B},
        {"4 mode clocks and 4 dummy", DW1_3ONLY, 0x00003B84, false, 0, SPI_FLASH_DUAL_3B},
        {"bit 16 clear", DW1_3ONLY & ~READ_112, 0xBB043B08, false, 0, 0},
        {"another opcode", DW1_3ONLY, 0xBB043C08, false, 0, 0},
        {"4 dummy clocks", DW1_3ONLY, 0xBB043B04, false, 0, 0},
        {"DWORD 4 all ones", DW1_3ONLY, 0xFFFFFFFF, false, 0, 0},
        {"4-byte chip, 0x3C listed", DW1_3OR4, 0x00003B08, true, BAIT_13 | BAIT_12 | 1u << 2,
         SPI_FLASH_DUAL_3B | SPI_FLASH_DUAL_3C},
        {"4-byte chip, 0x3C not listed", DW1_3OR4, 0x00003B08, true, BAIT_13 | BAIT_12,
         SPI_FLASH_DUAL_3B},
        {"0x3C listed, no 1-1-2 read", DW1_3OR4 & ~READ_112, 0x00003B08, true, 1u << 2, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Layout l;
        l.dword1 = row.dword1;
        l.dword4 = row.dword4;
        l.bait = row.bait;
        l.bait_dword1 = row.bait_dword1;
        if (row.dword1 != DW1_3ONLY && (row.dword1 & ~READ_112) != (DW1_3ONLY & ~READ_112))
            l.dword16 = ENTER_B7 | EXIT_E9;
        else
            l.density = 4 * MB * 8 - 1;
        const spi_flash_sfdp got = parse(space(l));
        EXPECT_TRUE(got.valid);
        EXPECT_EQ(got.dual, row.dual);
    }
}

// The erase types: a size byte (2^N bytes, 0 for none) and an opcode each,
// two to a DWORD, taken only where they are an erase that exists (a sector
// or block erase opcode, a power of two from 4 KB to 256 KB that tiles the
// chip), one per size; none from parameters that are not valid. Each with
// its 4-byte form on a chip over 16 MB: the one the 4-byte instruction table
// lists (bits 12:9 of its DWORD 1, the opcodes in DWORD 2), else 0x21 and
// 0xDC but no 0x5C.
TEST(Sfdp, EraseTypesAreCheckedBeforeUse)
{
    struct Erase {
        uint8_t opcode, opcode4;
        uint32_t size;
        bool operator==(const Erase &) const = default;
    };
    constexpr uint32_t BAIT_ERASE1 = 1u << 9, BAIT_ERASE2 = 1u << 10, BAIT_ERASE3 = 1u << 11;
    struct Row {
        const char *what;
        uint32_t dword8, dword9;
        std::vector<Erase> erases;
        Layout l = {}; // dword8 and dword9 and a 4 MB density put in
    };
    Layout big;
    big.dword1 = DW1_3OR4;
    big.dword16 = ENTER_B7 | EXIT_E9;
    big.bait = true;
    big.bait_dword1 = BAIT_13 | BAIT_12 | BAIT_ERASE1 | BAIT_ERASE2;
    big.bait_dword2 = 0xFFFFDC21; // MT25QU256A's: 4 KB, 64 KB, 32 KB; no 4-byte 32 KB
    Layout no_bait = big;
    no_bait.bait = false;
    no_bait.dword16 = ENTER_OPCODES;
    Layout bad = {};
    bad.dword1 = DW1_BAD;
    const Row rows[] = {
        {"4 KB, 32 KB, 64 KB",
         0x520F200C,
         0x0000D810,
         {{0x20, 0, 4096}, {0x52, 0, 32768}, {0xD8, 0, 65536}}},
        {"64 KB 0xD8 as type 3 only", 0x00000000, 0x0000D810, {{0xD8, 0, 65536}}},
        {"0xD7 4 KB, 256 KB 0xD8 as type 4",
         0x0000D70C,
         0xD8120000,
         {{0xD7, 0, 4096}, {0xD8, 0, 262144}}},
        {"none", 0, 0, {}},
        {"a table that is not valid", 0x520F200C, 0x0000D810, {}, bad},
        // Crafted or misread: chip erase, the status write, a read; sizes
        // no erase has.
        {"0xC7, 0x60, 0x01 as erase types", 0x600CC710, 0x0000010F, {}},
        {"0x03 and 0x05", 0x050C030C, 0x00000000, {}},
        {"2 KB, 512 KB and 8 MB", 0xD813200B, 0x0000D817, {}},
        {"2^255 bytes", 0x0000D8FF, 0x00000000, {}},
        {"0x52 listed as both 32 KB and 64 KB: neither", 0x5210520F, 0x0000200C, {{0x20, 0, 4096}}},
        {"two of 4 KB: the first", 0xD70C200C, 0x0000D810, {{0x20, 0, 4096}, {0xD8, 0, 65536}}},
        // Over 16 MB, with the 4-byte instruction table (and 32 MB).
        {"MT25QU256A's table: 4 KB and 64 KB have 4-byte forms, 32 KB not",
         0xD810200C,
         0x0000520F,
         {{0x20, 0x21, 4096}, {0xD8, 0xDC, 65536}, {0x52, 0, 32768}},
         big},
        {"the table lists a form that is not the erase's own",
         0xD810200C,
         0x0000520F,
         {{0x20, 0, 4096}, {0xD8, 0xDC, 65536}, {0x52, 0, 32768}},
         [&] {
             Layout l = big;
             l.bait_dword2 = 0xFFFFDC5C;
             return l;
         }()},
        {"the table's bit clear, its opcode there",
         0xD810200C,
         0x0000520F,
         {{0x20, 0, 4096}, {0xD8, 0xDC, 65536}, {0x52, 0, 32768}},
         [&] {
             Layout l = big;
             l.bait_dword1 &= ~BAIT_ERASE1;
             return l;
         }()},
        {"all four listed",
         0xD810200C,
         0x0000520F,
         {{0x20, 0x21, 4096}, {0xD8, 0xDC, 65536}, {0x52, 0x5C, 32768}},
         [&] {
             Layout l = big;
             l.bait_dword1 |= BAIT_ERASE3;
             l.bait_dword2 = 0xFF5CDC21;
             return l;
         }()},
        {"no instruction table: 0x21 and 0xDC, no 0x5C",
         0x520F200C,
         0x0000D810,
         {{0x20, 0x21, 4096}, {0x52, 0, 32768}, {0xD8, 0xDC, 65536}},
         no_bait},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Layout l = r.l;
        if (l.dword1 == DW1_3ONLY)
            l.density = 4 * MB * 8 - 1;
        l.dword8 = r.dword8;
        l.dword9 = r.dword9;
        const spi_flash_sfdp sfdp = parse(space(l));
        std::vector<Erase> got;
        for (unsigned e = 0; e < sfdp.erase_count; e++)
            got.push_back({sfdp.erase[e].opcode, sfdp.erase[e].opcode4, sfdp.erase[e].size});
        EXPECT_EQ(got.size(), r.erases.size());
        for (size_t e = 0; e < got.size() && e < r.erases.size(); e++) {
            EXPECT_EQ(got[e].opcode, r.erases[e].opcode) << e;
            EXPECT_EQ(got[e].opcode4, r.erases[e].opcode4) << e;
            EXPECT_EQ(got[e].size, r.erases[e].size) << e;
        }
    }
}

// A chip too small for a block: 256 KB does not tile a 128 KB chip.
TEST(Sfdp, EraseLargerThanTheChipIsNotTaken)
{
    Layout l;
    l.density = 128 * 1024 * 8 - 1;
    l.dword8 = 0xD812200C;
    l.dword9 = 0;
    const spi_flash_sfdp sfdp = parse(space(l));
    ASSERT_EQ(sfdp.erase_count, 1u);
    EXPECT_EQ(sfdp.erase[0].opcode, 0x20);
}

// The tables read twice: one misread bit anywhere the parser looks makes
// the two reads disagree, and nothing is taken from them; a clean cable
// reads the same twice.
TEST(Sfdp, TablesAreUsedOnlyWhenTwoReadsAgree)
{
    Layout l;
    l.dword1 = DW1_3OR4;
    l.dword16 = ENTER_B7 | EXIT_E9;
    l.bait = true;
    l.bait_dword1 = BAIT_13 | BAIT_12;
    l.dword8 = 0x520F200C;
    l.dword9 = 0x0000D810;
    const std::vector<uint8_t> clean = space(l);
    static std::vector<uint8_t> s_first; // what the first read of each byte gets
    static std::vector<bool> s_seen;
    static unsigned s_reads;
    auto reader = [](uint32_t address, uint8_t *out, uint32_t n) {
        s_reads++;
        for (uint32_t i = 0; i < n; i++) {
            const uint32_t a = address + i;
            const bool first = a < s_seen.size() && !s_seen[a];
            if (a < s_seen.size())
                s_seen[a] = true;
            out[i] = a < g_space.size() ? (first ? s_first[a] : g_space[a]) : 0xFF;
        }
    };
    spi_flash_sfdp sfdp;
    g_space = clean;
    s_first = clean;
    s_seen.assign(clean.size(), false);
    s_reads = 0;
    EXPECT_EQ(spi_flash_read_sfdp_twice(reader, &sfdp), 0);
    EXPECT_TRUE(sfdp.valid);
    EXPECT_EQ(sfdp.size, 32 * MB);
    EXPECT_EQ(sfdp.erase_count, 3u);
    const unsigned reads_per_parse = s_reads / 2;
    EXPECT_EQ(s_reads, 2 * reads_per_parse);

    // One bit of the density, of an erase type's size and opcode, of the
    // 4-byte table, of the header, of DWORD 16: each read wrong once. What
    // is taken is what the clean table says, or nothing at all (the size is
    // then asked for, no erase is known).
    const size_t bits[] = {0x30 + 4 + 3, 0x30 + 28, 0x30 + 29, 0x100, 0x0C, 0x30 + 62};
    for (size_t at : bits) {
        SCOPED_TRACE(at);
        for (int bit = 0; bit < 8; bit++) {
            s_first = clean;
            s_first[at] ^= (uint8_t)(1u << bit);
            s_seen.assign(clean.size(), false);
            std::memset(&sfdp, 0xAA, sizeof sfdp);
            const int disagreed = spi_flash_read_sfdp_twice(reader, &sfdp);
            if (sfdp.valid) {
                EXPECT_EQ(disagreed, 0) << bit;
                EXPECT_EQ(sfdp.size, 32 * MB) << bit;
                EXPECT_EQ(sfdp.erase_count, 3u) << bit;
                EXPECT_EQ(sfdp.addr4, SPI_FLASH_ADDR4_OPCODES) << bit;
            } else {
                EXPECT_EQ(sfdp.size, 0u) << bit;
                EXPECT_EQ(sfdp.erase_count, 0u) << bit;
                EXPECT_EQ(sfdp.addr4, SPI_FLASH_ADDR4_NONE) << bit;
            }
        }
    }
    // A flip in the density or an erase type, read as a valid table, is
    // always caught by the second read.
    for (size_t at : {size_t(0x30 + 4), size_t(0x30 + 28), size_t(0x30 + 29)}) {
        s_first = clean;
        s_first[at] ^= 0x01;
        s_seen.assign(clean.size(), false);
        EXPECT_EQ(spi_flash_read_sfdp_twice(reader, &sfdp), 1) << at;
        EXPECT_FALSE(sfdp.valid);
    }
    // No parameters at all: read once.
    g_space.clear();
    s_first.clear();
    s_seen.clear();
    s_reads = 0;
    EXPECT_EQ(spi_flash_read_sfdp_twice(reader, &sfdp), 0);
    EXPECT_FALSE(sfdp.valid);
    EXPECT_EQ(s_reads, 1u);
}

// The header of a read and a page program at 0x12345678 for each way of
// addressing: up to 16 MB the address loses its top byte.
TEST(Address, CommandHeaderOfEachAddressing)
{
    struct Row {
        uint8_t addressing;
        spi_flash_op op;
        std::vector<uint8_t> header;
    };
    const Row rows[] = {
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_OP_READ, {0x03, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_OP_PAGE_PROGRAM, {0x02, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_MODE, SPI_FLASH_OP_READ, {0x03, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_MODE, SPI_FLASH_OP_PAGE_PROGRAM, {0x02, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_OP_READ, {0x13, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_OP_PAGE_PROGRAM, {0x12, 0x12, 0x34, 0x56, 0x78}},
        // A zero byte for each 8 dummy clocks; the erases' 4-byte forms.
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_OP_FAST_READ, {0x0B, 0x34, 0x56, 0x78, 0x00}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_OP_FAST_READ, {0x0C, 0x12, 0x34, 0x56, 0x78, 0x00}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_OP_ERASE_4K, {0x21, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_MODE, SPI_FLASH_OP_ERASE_32K, {0x52, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_OP_ERASE_64K, {0xDC, 0x12, 0x34, 0x56, 0x78}},
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_OP_READ_SFDP, {0x5A, 0x34, 0x56, 0x78, 0x00}},
        // Dual-output reads: 0x3B in 0xB7 mode too, 0x3C with the 4-byte commands.
        {SPI_FLASH_ADDR4_NONE, SPI_FLASH_OP_READ_DUAL, {0x3B, 0x34, 0x56, 0x78, 0x00}},
        {SPI_FLASH_ADDR4_MODE, SPI_FLASH_OP_READ_DUAL, {0x3B, 0x12, 0x34, 0x56, 0x78, 0x00}},
        {SPI_FLASH_ADDR4_OPCODES, SPI_FLASH_OP_READ_DUAL, {0x3C, 0x12, 0x34, 0x56, 0x78, 0x00}},
    };
    for (const Row &r : rows) {
        spi_flash_addressing = r.addressing;
        uint8_t buffer[8];
        std::memset(buffer, 0xEE, sizeof buffer);
        const uint32_t n = spi_flash_command_header(buffer, r.op, 0x12345678);
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), r.header)
            << int(r.addressing) << " " << int(r.op);
        EXPECT_EQ(buffer[n], 0xEE); // nothing written past the header
        EXPECT_EQ(spi_flash_header_length(r.op), n);
    }
    spi_flash_addressing = SPI_FLASH_ADDR4_NONE;
}

} // namespace
