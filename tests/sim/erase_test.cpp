// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Sector and block erases: which opcodes the chip has, what each clears,
// how long it stays busy, when it refuses, and how the SFDP table lists them.
#include <gtest/gtest.h>

#include <string>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Erases = std::vector<std::pair<uint8_t, uint32_t>>;
constexpr uint32_t K = 1u << 10, M = 1u << 20;

const Erases kUsual{{0x20, 4 * K}, {0x52, 32 * K}, {0xD8, 64 * K}};

struct EraseCase {
    const char *name;
    uint32_t size;
    Erases erases;
    std::vector<Bytes> before; // transactions before the erase, each after a write enable
    Bytes txn;                 // the erase transaction; a write enable comes first
    uint32_t start, end;       // the block that goes to 0xFF (start == end: none)
    uint32_t busy_ms;          // 0: never busy
    uint8_t status;            // right after the erase transaction
    uint8_t status_reg = 0x00;
    bool no_erase = false;
    Addr4 addr4 = Addr4::All;
    bool wren = true;
    friend void PrintTo(const EraseCase &c, std::ostream *os) { *os << c.name; }
};

class Erase : public ::testing::TestWithParam<EraseCase> {};

TEST_P(Erase, ClearsTheBlockAndStaysBusyForItsTime)
{
    const EraseCase &c = GetParam();
    TempFile image("erase.bin");
    image.write(Bytes(c.size, 0x00));
    Settings s;
    s.size = c.size;
    s.image = image.path();
    s.erases = c.erases;
    s.addr4 = c.addr4;
    s.status = c.status_reg;
    s.fault_no_erase = c.no_erase;
    s.io_ns = 0;
    s.ear = Ear::Plain;
    Bench b(s);
    Wire w(b);
    for (const Bytes &t : c.before) {
        w.wren();
        w.txn(t);
    }
    if (c.wren)
        w.wren();
    w.txn(c.txn);
    EXPECT_EQ(w.status(), c.status);
    Bytes want(c.size, 0x00);
    for (uint32_t a = c.start; a < c.end; ++a)
        want[a] = 0xFF;
    EXPECT_TRUE(b.memory() == want) << "erased elsewhere or not at all";
    EXPECT_EQ(b.memory_changed(), c.start != c.end && !c.no_erase);
    if (c.busy_ms) {
        b.sleep_us(c.busy_ms * 1000 - 1);
        EXPECT_EQ(w.status(), c.status) << "busy until its time is up";
        b.sleep_us(1);
        EXPECT_EQ(w.status(), c.status_reg) << "ready, WEL clear";
    }
}

Bytes three(uint8_t op, uint32_t a)
{
    return {op, uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
}

Bytes four(uint8_t op, uint32_t a)
{
    return {op, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)};
}

Bytes plus(Bytes b, std::initializer_list<uint8_t> more)
{
    b.insert(b.end(), more);
    return b;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Erase,
    ::testing::Values(
        //        name            size    erases  before txn                           erased block                busy  status
        EraseCase{"sector_4k",    1 * M,  kUsual, {}, three(0x20, 0x012345),         0x012000, 0x013000,         45,  0x03},
        EraseCase{"block_32k",    1 * M,  kUsual, {}, three(0x52, 0x01A345),         0x018000, 0x020000,         120, 0x03},
        EraseCase{"block_64k",    1 * M,  kUsual, {}, three(0xD8, 0x01A345),         0x010000, 0x020000,         150, 0x03},
        EraseCase{"first_block",  1 * M,  kUsual, {}, three(0x20, 0x000000),         0x000000, 0x001000,         45,  0x03},
        EraseCase{"last_block",   1 * M,  kUsual, {}, three(0xD8, 0x0FFFFF),         0x0F0000, 0x100000,         150, 0x03},
        EraseCase{"wraps",        1 * M,  kUsual, {}, three(0x20, 0x112345),         0x012000, 0x013000,         45,  0x03},
        EraseCase{"d7_unlisted",  1 * M,  kUsual, {}, three(0xD7, 0x012345),         0, 0,                       0,   0x02},
        EraseCase{"20_as_64k",    1 * M,  {{0x20, 64 * K}}, {}, three(0x20, 0x012345), 0x010000, 0x020000,     150, 0x03},
        EraseCase{"52_unlisted",  1 * M,  {{0x20, 64 * K}}, {}, three(0x52, 0x012345), 0, 0,                   0,   0x02},
        EraseCase{"d7_256k",      1 * M,  {{0xD7, 256 * K}}, {}, three(0xD7, 0x0543FF), 0x040000, 0x080000,    600, 0x03},
        EraseCase{"256k_on_64k",  64 * K, {{0xD7, 256 * K}}, {}, three(0xD7, 0x00F000), 0x000000, 0x010000,    600, 0x03},
        EraseCase{"none",         1 * M,  {},     {}, three(0x20, 0x012345),         0, 0,                       0,   0x02},
        EraseCase{"extra_byte",   1 * M,  kUsual, {}, plus(three(0x20, 0x1000), {0}), 0, 0,                      0,   0x00},
        EraseCase{"short",        1 * M,  kUsual, {}, {0x20, 0x00, 0x10},            0, 0,                       0,   0x00},
        EraseCase{"opcode_only",  1 * M,  kUsual, {}, {0x20},                        0, 0,                       0,   0x00},
        EraseCase{"no_wel",       1 * M,  kUsual, {}, three(0x20, 0x012345),         0, 0,                       0,   0x00,
                  0x00, false, Addr4::All, false},
        EraseCase{"protected",    1 * M,  kUsual, {}, three(0x20, 0x012345),         0, 0,                       0,   0x04,
                  0x04},
        EraseCase{"no_erase",     1 * M,  kUsual, {}, three(0xD8, 0x012345),         0, 0,                       150, 0x03,
                  0x00, true},
        EraseCase{"4byte_on_1M",  1 * M,  kUsual, {}, four(0x21, 0x012345),          0, 0,                       0,   0x02},
        // Over 16 MB.
        EraseCase{"21",           32 * M, kUsual, {}, four(0x21, 0x01012345),        0x01012000, 0x01013000,     45,  0x03},
        EraseCase{"5c",           32 * M, kUsual, {}, four(0x5C, 0x01012345),        0x01010000, 0x01018000,     120, 0x03},
        EraseCase{"dc",           32 * M, kUsual, {}, four(0xDC, 0x01FFFFFF),        0x01FF0000, 0x02000000,     150, 0x03},
        EraseCase{"dc_as_d8",     32 * M, {{0xD8, 4 * K}}, {}, four(0xDC, 0x01012345), 0x01012000, 0x01013000, 45,  0x03},
        EraseCase{"no_d7_4byte",  32 * M, {{0xD7, 4 * K}}, {}, four(0xDC, 0x01012345), 0, 0,                   0,   0x02},
        EraseCase{"21_unlisted",  32 * M, {{0x52, 4 * K}}, {}, four(0x21, 0x01012345), 0, 0,                   0,   0x02},
        EraseCase{"21_three",     32 * M, kUsual, {}, three(0x21, 0x012345),         0, 0,                       0,   0x00},
        EraseCase{"20_in_3byte",  32 * M, kUsual, {}, three(0x20, 0x012345),         0x00012000, 0x00013000,     45,  0x03},
        EraseCase{"20_with_ear",  32 * M, kUsual, {{0xC5, 0x01}}, three(0x20, 0x012345),     0x01012000, 0x01013000,     45,  0x03},
        EraseCase{"20_in_4byte",  32 * M, kUsual, {{0xB7}}, four(0x20, 0x01012345),    0x01012000, 0x01013000,     45,  0x03},
        EraseCase{"20_4byte_short", 32 * M, kUsual, {{0xB7}}, three(0x20, 0x012345),   0, 0,                       0,   0x00},
        EraseCase{"21_b7_chip",   32 * M, kUsual, {}, four(0x21, 0x01012345),        0, 0,                       0,   0x02,
                  0x00, false, Addr4::B7}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Erase, EachSizeHasItsOwnTime)
{
    Settings s;
    s.size = 1 * M;
    s.io_ns = 0;
    s.erases = {{0x20, 4 * K}, {0x52, 32 * K}, {0xD7, 256 * K}, {0xD8, 64 * K}};
    s.erase_4k_ms = 1;
    s.erase_32k_ms = 2;
    s.erase_64k_ms = 3;
    s.erase_256k_ms = 4000;
    Bench b(s);
    Wire w(b);
    for (const auto &[op, ms] :
         std::vector<std::pair<uint8_t, uint32_t>>{{0x20, 1}, {0x52, 2}, {0xD8, 3}, {0xD7, 4000}}) {
        w.wren();
        w.txn(three(op, 0));
        b.sleep_us(ms * 1000 - 1);
        EXPECT_EQ(w.status() & 1, 1) << int(op);
        b.sleep_us(1);
        EXPECT_EQ(w.status(), 0x00) << int(op);
    }
}

TEST(Erase, WhileBusyAnotherEraseIsIgnored)
{
    TempFile image("busy.bin");
    image.write(Bytes(64 * K, 0x00));
    Settings s;
    s.size = 64 * K;
    s.image = image.path();
    s.io_ns = 0;
    Bench b(s);
    Wire w(b);
    w.wren();
    w.txn(three(0x20, 0x0000));
    w.wren(); // ignored while busy
    w.txn(three(0x20, 0x1000));
    b.sleep_us(45000);
    EXPECT_EQ(b.memory()[0x0FFF], 0xFF);
    EXPECT_EQ(b.memory()[0x1000], 0x00);
}

// ---- the SFDP table lists them --------------------------------------------------

struct SfdpEraseCase {
    const char *name;
    Erases erases;
    uint32_t dw1_erase; // DWORD 1 bits 15:8 and 1:0
    uint32_t dw8, dw9;
    friend void PrintTo(const SfdpEraseCase &c, std::ostream *os) { *os << c.name; }
};

class SfdpErase : public ::testing::TestWithParam<SfdpEraseCase> {};

TEST_P(SfdpErase, TypesInTheSettingsOrder)
{
    Settings s;
    s.size = 4 * M;
    s.sfdp = Sfdp::Basic;
    s.erases = GetParam().erases;
    Bench b(s);
    Wire w(b);
    const Bytes in = w.txn({0x5A, 0x00, 0x00, 0x30, 0x00}, 64);
    const auto dword = [&](int n) {
        const size_t at = 5 + 4 * (n - 1);
        return uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 |
               uint32_t(in[at + 3]) << 24;
    };
    EXPECT_EQ(dword(1) & 0xFF03, GetParam().dw1_erase);
    EXPECT_EQ(dword(8), GetParam().dw8);
    EXPECT_EQ(dword(9), GetParam().dw9);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Sets, SfdpErase,
    ::testing::Values(
        SfdpEraseCase{"usual",     kUsual,                                0x2001, 0x520F200C, 0xFF00D810},
        SfdpEraseCase{"none",      {},                                    0xFF03, 0xFF00FF00, 0xFF00FF00},
        SfdpEraseCase{"20_as_64k", {{0x20, 64 * K}},                      0xFF03, 0xFF002010, 0xFF00FF00},
        SfdpEraseCase{"all_four",  {{0xD8, 64 * K}, {0xD7, 256 * K}, {0x52, 32 * K}, {0x20, 4 * K}},
                                                                          0x2001, 0xD712D810, 0x200C520F},
        SfdpEraseCase{"two_4k",    {{0xD7, 4 * K}, {0x20, 4 * K}},        0xD701, 0x200CD70C, 0xFF00FF00}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

} // namespace
