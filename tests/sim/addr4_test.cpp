// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip's SFDP table (read SFDP, 0x5A) and the 4-byte addressing of chips
// over 16 MB (0xB7 / 0xE9 mode, the 4-byte commands 0x13 and 0x12).
#include <gtest/gtest.h>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

Settings chip(uint32_t size, Sfdp sfdp, Addr4 addr4 = Addr4::All, Ear ear = Ear::None)
{
    Settings s;
    s.ear = ear;
    s.size = size;
    s.sfdp = sfdp;
    s.addr4 = addr4;
    s.io_ns = 0;
    return s;
}

// Read SFDP: opcode, three address bytes, one dummy byte, then n bytes.
Bytes sfdp(Wire &w, uint32_t addr, size_t n, uint8_t dummy = 0x00)
{
    auto in = w.txn({0x5A, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr), dummy}, n);
    return Bytes(in.begin() + 5, in.end());
}

uint32_t dword(const Bytes &t, uint32_t at)
{
    return uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 | uint32_t(t[at + 2]) << 16 |
           uint32_t(t[at + 3]) << 24;
}

// ---- SFDP ----------------------------------------------------------------------------

struct SfdpCase {
    const char *name;
    Sfdp kind;
    uint32_t size;
    Addr4 addr4;
    uint32_t address_bytes; // basic table DWORD 1 bits 18:17
    uint32_t enter, exit;   // DWORD 16 bits 31:24 and 23:14
    int four_bait;          // 4-byte instruction table DWORD 1, -1: no such table
    Ear ear = Ear::None;
    // Its DWORD 2: the 4-byte forms of the erase types DWORD 1 bits 12:9
    // mark (0xFF for none).
    uint32_t bait_erases = 0xFFFFFFFF;
    friend void PrintTo(const SfdpCase &c, std::ostream *os) { *os << c.name; }
};

class SfdpTable : public ::testing::TestWithParam<SfdpCase> {};

TEST_P(SfdpTable, HeaderAndFieldsDescribeTheChip)
{
    const SfdpCase &c = GetParam();
    Bench b(chip(c.size, c.kind, c.addr4, c.ear));
    Wire w(b);
    const Bytes t = sfdp(w, 0, 0x100);
    // Header: "SFDP", JESD216B (1.6), parameter headers - 1, access protocol 0xFF.
    const bool four_bait = c.four_bait >= 0;
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 8),
              (Bytes{0x53, 0x46, 0x44, 0x50, 0x06, 0x01, uint8_t(four_bait ? 1 : 0), 0xFF}));
    // Basic table: ID 0xFF00, 1.6, 16 DWORDs at 0x30.
    EXPECT_EQ(Bytes(t.begin() + 8, t.begin() + 16),
              (Bytes{0x00, 0x06, 0x01, 0x10, 0x30, 0x00, 0x00, 0xFF}));
    const uint32_t dw1 = dword(t, 0x30), dw2 = dword(t, 0x34), dw16 = dword(t, 0x30 + 60);
    EXPECT_EQ((dw1 >> 17) & 3, c.address_bytes);
    EXPECT_EQ(dw1 & 0xFF03, 0x2001u) << "4 kB erase: 0x20, as the default erases have it";
    EXPECT_EQ(dw2, uint32_t(uint64_t(c.size) * 8 - 1)) << "density in bits - 1";
    EXPECT_EQ(dw16 >> 24, c.enter);
    EXPECT_EQ((dw16 >> 14) & 0x3FF, c.exit);
    if (four_bait) {
        // 4-byte address instruction table: ID 0xFF84, 1.0, 2 DWORDs at 0x70.
        EXPECT_EQ(Bytes(t.begin() + 16, t.begin() + 24),
                  (Bytes{0x84, 0x00, 0x01, 0x02, 0x70, 0x00, 0x00, 0xFF}));
        EXPECT_EQ(dword(t, 0x70), uint32_t(c.four_bait));
        EXPECT_EQ(dword(t, 0x74), c.bait_erases) << "the 4-byte erase instructions";
    }
    const uint32_t end = four_bait ? 0x78 : 0x70;
    EXPECT_EQ(Bytes(t.begin() + 0x10 + (four_bait ? 8 : 0), t.begin() + 0x30),
              Bytes(0x20 - (four_bait ? 8 : 0), 0xFF));
    EXPECT_EQ(Bytes(t.begin() + end, t.end()), Bytes(0x100 - end, 0xFF)) << "past the end";
}

constexpr uint32_t M = 1u << 20;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Chips, SfdpTable,
    ::testing::Values(
        //       name                kind            size      addr4          ab enter  exit   4bait
        SfdpCase{"basic_4M",         Sfdp::Basic,    4 * M,   Addr4::All,     0, 0x00, 0x000, -1},
        SfdpCase{"basic_16M",        Sfdp::Basic,    16 * M,  Addr4::All,     0, 0x00, 0x000, -1},
        SfdpCase{"basic_32M_all",    Sfdp::Basic,    32 * M,  Addr4::All,     1, 0x21, 0x001, -1},
        SfdpCase{"basic_64M_b7",     Sfdp::Basic,    64 * M,  Addr4::B7,      1, 0x01, 0x001, -1},
        SfdpCase{"basic_32M_wren",   Sfdp::Basic,    32 * M,  Addr4::WrenB7,  1, 0x02, 0x002, -1},
        SfdpCase{"basic_32M_opcodes",Sfdp::Basic,    32 * M,  Addr4::Opcodes, 1, 0x20, 0x000, -1},
        SfdpCase{"basic_256M",       Sfdp::Basic,    256 * M, Addr4::All,     1, 0x21, 0x001, -1},
        // With the 4-byte commands: 0x13, 0x12 and the 4-byte forms of the
        // default erases 0x20, 0x52, 0xD8 (types 1 to 3): 0x21, 0x5C, 0xDC.
        SfdpCase{"4bait_32M_all",    Sfdp::FourBait, 32 * M,  Addr4::All,     1, 0x21, 0x001, 0xE41, Ear::None, 0xFFDC5C21},
        SfdpCase{"4bait_32M_opcodes",Sfdp::FourBait, 32 * M,  Addr4::Opcodes, 1, 0x20, 0x000, 0xE41, Ear::None, 0xFFDC5C21},
        SfdpCase{"4bait_32M_b7",     Sfdp::FourBait, 32 * M,  Addr4::B7,      1, 0x01, 0x001, 0},
        SfdpCase{"4bait_4M",         Sfdp::FourBait, 4 * M,   Addr4::All,     0, 0x00, 0x000, 0},
        // The extended address register: entry bit 2, exit bit 2.
        SfdpCase{"basic_32M_ear",    Sfdp::Basic,    32 * M,  Addr4::All,     1, 0x25, 0x005, -1, Ear::Plain},
        SfdpCase{"basic_32M_ear_set",Sfdp::Basic,    32 * M,  Addr4::B7,      1, 0x05, 0x005, -1, Ear::SetOnExit},
        SfdpCase{"basic_32M_ear_only",Sfdp::Basic,   32 * M,  Addr4::Opcodes, 1, 0x24, 0x004, -1, Ear::Plain},
        SfdpCase{"4bait_32M_ear",    Sfdp::FourBait, 32 * M,  Addr4::WrenB7,  1, 0x06, 0x006, 0, Ear::Plain}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

// The faulty tables differ from the basic one only where they say.
struct BrokenCase {
    const char *name;
    Sfdp kind;
    uint32_t first_ff; // from here on every byte reads 0xFF
    bool signature_ok;
    friend void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }
};

class SfdpBroken : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(SfdpBroken, DiffersFromTheBasicTableOnlyThere)
{
    Bench good(chip(32 * M, Sfdp::Basic)), bad(chip(32 * M, GetParam().kind));
    Wire wg(good), wb(bad);
    const Bytes g = sfdp(wg, 0, 0x80), t = sfdp(wb, 0, 0x80);
    const uint32_t n = GetParam().first_ff;
    EXPECT_EQ(t[0] == 0x53, GetParam().signature_ok);
    if (n > 1) {
        EXPECT_EQ(Bytes(t.begin() + 1, t.begin() + n), Bytes(g.begin() + 1, g.begin() + n));
    }
    EXPECT_EQ(Bytes(t.begin() + n, t.end()), Bytes(0x80 - n, 0xFF));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SfdpBroken,
                         ::testing::Values(BrokenCase{"none", Sfdp::None, 0, false},
                                           BrokenCase{"bad_signature", Sfdp::BadSignature, 0x70,
                                                      false},
                                           BrokenCase{"truncated", Sfdp::Truncated, 0x30, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Sfdp, ReadsFromTheAddressGivenAfterEightDummyClocks)
{
    Bench b(chip(4 * M, Sfdp::Basic));
    Wire w(b);
    const Bytes all = sfdp(w, 0, 0x70);
    EXPECT_EQ(sfdp(w, 0x34, 4, 0xA5), Bytes(all.begin() + 0x34, all.begin() + 0x38))
        << "the dummy byte's value does not matter";
    EXPECT_EQ(sfdp(w, 0x6E, 4), (Bytes{all[0x6E], all[0x6F], 0xFF, 0xFF}));
    EXPECT_EQ(sfdp(w, 0x010000, 2), Bytes(2, 0xFF)) << "no wrap at the table's end";
    // While busy, it is ignored like every command but read status.
    w.wren();
    w.program(0, {0x00});
    EXPECT_EQ(sfdp(w, 0, 4), Bytes(4, 0xFF));
    b.sleep_us(1000);
    EXPECT_EQ(sfdp(w, 0, 4), (Bytes{0x53, 0x46, 0x44, 0x50}));
}

// A table read from a real chip: its bytes from address 0, 0xFF past them,
// whatever they say and whatever the chip's size.
TEST(Sfdp, FromAFileAsRead)
{
    Settings s = chip(32 * M, Sfdp::File);
    s.sfdp_file = {0x53, 0x46, 0x44, 0x50, 0x00, 0x01, 0x00, 0xFF, 0xAA, 0x55};
    Bench b(s);
    Wire w(b);
    EXPECT_EQ(sfdp(w, 0, 12),
              (Bytes{0x53, 0x46, 0x44, 0x50, 0x00, 0x01, 0x00, 0xFF, 0xAA, 0x55, 0xFF, 0xFF}));
    EXPECT_EQ(sfdp(w, 8, 3), (Bytes{0xAA, 0x55, 0xFF}));
    EXPECT_EQ(sfdp(w, 0xFFFFFF, 2), Bytes(2, 0xFF));
    // Only the header byte the chip was given: a bad signature stays bad.
    s.sfdp_file = {0x00};
    Bench one(s);
    Wire w1(one);
    EXPECT_EQ(sfdp(w1, 0, 3), (Bytes{0x00, 0xFF, 0xFF}));
}

// ---- 4-byte addressing -------------------------------------------------------------------

// Byte i of the test memory; differs from byte i - 16 MB.
uint8_t at(uint32_t i)
{
    return static_cast<uint8_t>(i * 7 + 1 + (i >> 24) * 0x55);
}

Bytes four(uint8_t op, uint32_t addr)
{
    return {op, uint8_t(addr >> 24), uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
}

struct ModeCase {
    const char *name;
    uint32_t size;
    Addr4 addr4;
    bool mode;      // 0xB7 / 0xE9 work
    bool needs_wel; // only after a write enable
    bool opcodes;   // 0x13 / 0x12 work
    friend void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }
};

class FourByte : public ::testing::TestWithParam<ModeCase> {};

// A chip whose memory is `at(i)`, from an image file.
struct Big {
    TempFile image;
    Bench bench;
    Wire wire;
    explicit Big(Settings s)
        : image("big.bin"), bench((fill(image, s.size), s.image = image.path(), s)), wire(bench)
    {}
    static void fill(const TempFile &f, uint32_t size)
    {
        Bytes m(size);
        for (uint32_t i = 0; i < size; ++i)
            m[i] = at(i);
        f.write(m);
    }
};

TEST_P(FourByte, ModeAndCommandsAsTheSettingSays)
{
    const ModeCase &c = GetParam();
    Big big(chip(c.size, Sfdp::None, c.addr4));
    Wire &w = big.wire;
    Bench &b = big.bench;
    const uint32_t high = c.size > 16 * M ? c.size - 0x100 + 0x12 : 0x123456; // above 16 MB

    // 3-byte mode at the start: four address bytes would be three and data.
    EXPECT_FALSE(b.report().addr4_at_exit);
    EXPECT_EQ(w.read(0x123456, 2), (Bytes{at(0x123456), at(0x123457)}));

    // 0xB7 without a write enable.
    w.txn({0xB7});
    EXPECT_EQ(b.report().addr4_at_exit, c.mode && !c.needs_wel);
    w.txn({0xE9});
    EXPECT_FALSE(b.report().addr4_at_exit);

    // 0xB7 after a write enable.
    w.wren();
    w.txn({0xB7});
    EXPECT_EQ(b.report().addr4_at_exit, c.mode);
    EXPECT_EQ(w.status(), (c.mode && c.needs_wel) ? 0x00 : 0x02) << "WEL";
    if (c.mode) {
        const Bytes in = w.txn(four(0x03, high), 2);
        EXPECT_EQ(Bytes(in.begin() + 5, in.end()), (Bytes{at(high), at(high + 1)}))
            << "0x03 takes four address bytes";
        w.wrdi();
        w.txn({0xE9});
        EXPECT_EQ(b.report().addr4_at_exit, c.needs_wel) << "0xE9 without WEL";
        w.wren();
        w.txn({0xE9});
        EXPECT_FALSE(b.report().addr4_at_exit);
    }
    // Back in (or still in) 3-byte mode: 24 address bits.
    EXPECT_EQ(w.read(high & 0xFFFFFF, 1), Bytes{at(high & 0xFFFFFF)});

    // The 4-byte commands.
    const Bytes r = w.txn(four(0x13, high), 2);
    EXPECT_EQ(Bytes(r.begin() + 5, r.end()),
              c.opcodes ? (Bytes{at(high), at(high + 1)}) : Bytes(2, 0xFF));
    w.wren();
    Bytes pp = four(0x12, high);
    pp.push_back(0x00);
    w.txn(pp);
    b.sleep_us(1000);
    EXPECT_EQ(b.memory()[high] == 0x00, c.opcodes && at(high) != 0x00);
    EXPECT_EQ(w.status(), c.opcodes ? 0x00 : 0x02) << "0x12 ends the write enable";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Settings, FourByte,
    ::testing::Values(
        //       name          size     addr4           mode   wel    opcodes
        ModeCase{"b7",         32 * M, Addr4::B7,      true,  false, false},
        ModeCase{"wren_b7",    32 * M, Addr4::WrenB7,  true,  true,  false},
        ModeCase{"opcodes",    32 * M, Addr4::Opcodes, false, false, true},
        ModeCase{"all",        32 * M, Addr4::All,     true,  false, true},
        ModeCase{"all_64M",    64 * M, Addr4::All,     true,  false, true},
        ModeCase{"all_16M",    16 * M, Addr4::All,     false, false, false},
        ModeCase{"all_4M",     4 * M,  Addr4::All,     false, false, false}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(FourByte, PageProgramInFourByteModeAndAcrossTheTopPage)
{
    Settings s = chip(32 * M, Sfdp::None, Addr4::B7);
    Bench b(s);
    Wire w(b);
    w.txn({0xB7});
    w.wren();
    const uint32_t a = 0x01FFFFFE; // the last page: the address wraps inside it
    Bytes pp = four(0x02, a);
    pp.insert(pp.end(), {0x11, 0x22, 0x33});
    w.txn(pp);
    b.sleep_us(1000);
    EXPECT_EQ(b.memory()[a], 0x11);
    EXPECT_EQ(b.memory()[a + 1], 0x22);
    EXPECT_EQ(b.memory()[0x01FFFF00], 0x33);
    EXPECT_EQ(b.memory()[0x00FFFFFE], 0xFF) << "not 16 MB lower";
    EXPECT_TRUE(b.report().addr4_at_exit) << "left in 4-byte mode";
    EXPECT_NE(report_json(b.report()).find("\"addr4_at_exit\": true,"), std::string::npos);
}

TEST(FourByte, BlockProtectionRefusesThe4BytePageProgramToo)
{
    Settings s = chip(32 * M, Sfdp::None, Addr4::Opcodes);
    s.status = 0x1C;
    Bench b(s);
    Wire w(b);
    w.wren();
    Bytes pp = four(0x12, 0x01000000);
    pp.push_back(0x00);
    w.txn(pp);
    EXPECT_EQ(w.status(), 0x1D) << "busy, WEL clear";
    b.sleep_us(1000);
    EXPECT_EQ(w.status(), 0x1C);
    EXPECT_FALSE(b.memory_changed());
}

} // namespace
