// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The extended address register of chips over 16 MB: 0xC5 writes it, 0xC8
// reads it, and outside 4-byte address mode it gives 3-byte addresses their
// bits 31 to 24.
#include <gtest/gtest.h>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t M = 1u << 20;

Settings chip(Ear ear, uint32_t size = 32 * M, Addr4 addr4 = Addr4::All)
{
    Settings s;
    s.size = size;
    s.ear = ear;
    s.addr4 = addr4;
    s.io_ns = 0;
    return s;
}

uint8_t read_ear(Wire &w)
{
    return w.txn({0xC8}, 1)[1];
}

// One step on the wire, then what 0xC8 and the status register show.
struct Step {
    Bytes txn; // sent as one transaction
    uint8_t ear;
    uint8_t status;
};

struct EarCase {
    const char *name;
    Ear ear;
    std::vector<Step> steps;
    friend void PrintTo(const EarCase &c, std::ostream *os) { *os << c.name; }
};

class Register : public ::testing::TestWithParam<EarCase> {};

TEST_P(Register, WrittenOnlyAsTheChipAllows)
{
    Bench b(chip(GetParam().ear));
    Wire w(b);
    EXPECT_EQ(b.report().ear_at_exit, 0x00);
    size_t i = 0;
    for (const Step &s : GetParam().steps) {
        w.txn(s.txn);
        EXPECT_EQ(read_ear(w), s.ear) << "step " << i;
        EXPECT_EQ(w.status(), s.status) << "step " << i;
        if (s.ear != 0xFF) {
            EXPECT_EQ(b.report().ear_at_exit, s.ear) << "step " << i;
        }
        ++i;
    }
}

const Bytes kWren{0x06};

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Kinds, Register,
    ::testing::Values(
        EarCase{"plain", Ear::Plain, {
            {{0xC5, 0x01}, 0x00, 0x00},       // needs WEL
            {kWren,        0x00, 0x02},
            {{0xC5, 0x01}, 0x01, 0x00},       // written; WEL clears
            {kWren,        0x01, 0x02},
            {{0xC5, 0xA5}, 0xA5, 0x00},       // all eight bits
            {kWren,        0xA5, 0x02},
            {{0xC5},       0xA5, 0x00},       // no data byte: refused, WEL clears
            {kWren,        0xA5, 0x02},
            {{0xC5, 0x00, 0x00}, 0xA5, 0x00}, // more than one: refused
            {kWren,        0xA5, 0x02},
            {{0xC5, 0x00}, 0x00, 0x00},
            {{0xB7},       0x00, 0x00},       // entering 4-byte mode leaves it
            {{0xE9},       0x00, 0x00}}},     // and so does leaving
        EarCase{"set_on_exit", Ear::SetOnExit, {
            {{0xE9},       0x00, 0x00},       // not in 4-byte mode: nothing to leave
            {{0xB7},       0x00, 0x00},
            {{0xE9},       0x01, 0x00},       // leaving sets it to 1
            {kWren,        0x01, 0x02},
            {{0xC5, 0x00}, 0x00, 0x00},
            {{0xB7},       0x00, 0x00},
            {kWren,        0x00, 0x02},
            {{0xC5, 0x02}, 0x02, 0x00},       // written in 4-byte mode too
            {{0xE9},       0x01, 0x00}}},
        EarCase{"none", Ear::None, {
            {kWren,        0xFF, 0x02},       // 0xC8 is unknown: MISO floats high
            {{0xC5, 0x01}, 0xFF, 0x02},       // 0xC5 too: WEL stays
            {{0xB7},       0xFF, 0x02},
            {{0xE9},       0xFF, 0x02}}}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Register, IgnoredWhileBusy)
{
    Bench b(chip(Ear::Plain));
    Wire w(b);
    w.wren();
    w.program(0, {0x00});
    EXPECT_EQ(read_ear(w), 0xFF);
    w.txn({0xC5, 0x01}); // WEL is still set from the program: cleared when it ends
    b.sleep_us(1000);
    EXPECT_EQ(read_ear(w), 0x00);
}

// Where a 3-byte address lands, for each EAR value and addressing mode.
struct AddressCase {
    const char *name;
    uint32_t size;
    uint8_t ear;
    bool four_byte_mode;
    uint32_t address; // the bytes sent (3 or 4 of them)
    uint32_t lands;   // memory index
    friend void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }
};

class Addressing : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addressing, ReadAndProgramUseTheRegisterOutside4ByteMode)
{
    const AddressCase &c = GetParam();
    Bench b(chip(Ear::Plain, c.size));
    Wire w(b);
    w.wren();
    w.txn({0xC5, c.ear});
    if (c.four_byte_mode)
        w.txn({0xB7});
    Bytes addr;
    for (int i = c.four_byte_mode ? 24 : 16; i >= 0; i -= 8)
        addr.push_back(static_cast<uint8_t>(c.address >> i));
    Bytes pp{0x02};
    pp.insert(pp.end(), addr.begin(), addr.end());
    pp.insert(pp.end(), {0x12, 0x34});
    w.wren();
    w.txn(pp);
    b.sleep_us(1000);
    Bytes want(b.memory().size(), 0xFF);
    want[c.lands] = 0x12;
    want[c.lands + 1] = 0x34; // no case ends a page
    EXPECT_TRUE(b.memory() == want) << "programmed elsewhere";
    Bytes rd{0x03};
    rd.insert(rd.end(), addr.begin(), addr.end());
    const Bytes in = w.txn(rd, 2);
    EXPECT_EQ(Bytes(in.end() - 2, in.end()), (Bytes{0x12, 0x34}));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, Addressing,
    ::testing::Values(
        //          name            size     ear   4-byte address     lands
        AddressCase{"ear_0",        32 * M, 0x00, false, 0x123456,   0x00123456},
        AddressCase{"ear_1",        32 * M, 0x01, false, 0x123456,   0x01123456},
        AddressCase{"ear_1_64M",    64 * M, 0x01, false, 0xFFFFFE,   0x01FFFFFE},
        AddressCase{"ear_3_64M",    64 * M, 0x03, false, 0x000010,   0x03000010},
        AddressCase{"ear_wraps",    32 * M, 0x03, false, 0x000010,   0x01000010},
        AddressCase{"ear_4M",       4 * M,  0x01, false, 0x000010,   0x00000010},
        AddressCase{"four_byte",    32 * M, 0x01, true,  0x00000020, 0x00000020},
        AddressCase{"four_byte_hi", 32 * M, 0x00, true,  0x01000020, 0x01000020}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(Addressing, FourByteCommandsIgnoreTheRegister)
{
    Bench b(chip(Ear::Plain));
    Wire w(b);
    w.wren();
    w.txn({0xC5, 0x01});
    w.wren();
    w.txn({0x12, 0x00, 0x00, 0x00, 0x40, 0x5A});
    b.sleep_us(1000);
    EXPECT_EQ(b.memory()[0x40], 0x5A);
    EXPECT_EQ(b.memory()[0x01000040], 0xFF);
    EXPECT_EQ(w.txn({0x13, 0x00, 0x00, 0x00, 0x40}, 1)[5], 0x5A);
}

TEST(Report, EarAtExitAsLowerCaseHex)
{
    Bench b(chip(Ear::Plain));
    Wire w(b);
    w.wren();
    w.txn({0xC5, 0xAB});
    EXPECT_NE(
        report_json(b.report()).find("\"addr4_at_exit\": false,\n  \"ear_at_exit\": \"0xab\","),
        std::string::npos);
}

} // namespace
