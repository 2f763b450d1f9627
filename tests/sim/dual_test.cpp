// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The dual-output reads 0x3B and 0x3C (LAPWING_SIM_DUAL): after the address
// and eight dummy clocks the chip sends two bits per clock, the higher on DO
// and the lower on DI. The chip is driven pin by pin here, so that DI can be
// watched as well as DO; the bench's cable does not come into it.
#include <gtest/gtest.h>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t M = 1u << 20;

Settings chip(uint32_t size, bool dual = true, Addr4 addr4 = Addr4::All, Ear ear = Ear::None)
{
    Settings s;
    s.size = size;
    s.dual = dual;
    s.addr4 = addr4;
    s.ear = ear;
    return s;
}

// Byte i of a memory in which a byte read from the wrong place shows.
uint8_t pattern(uint32_t i)
{
    return static_cast<uint8_t>((i * 0x9E3779B1u) >> 24 ^ i ^ i >> 24);
}

// The chip's pins, driven as lapwing drives the port in mode 0: per clock
// DI, SCK up, both data pins sampled, SCK down. Every level DI (IO0) shows
// and whether the chip drove it is kept, after each edge, for the
// transaction last clocked.
class Pins {
public:
    explicit Pins(const Settings &s) : chip_(s, clock_) {}
    Chip &chip() { return chip_; }

    struct Sample {
        bool do_, io0, driven;
    };
    // One clock: DI, rising edge, sample, falling edge.
    Sample clock(bool di)
    {
        chip_.rise(di);
        const Sample s{chip_.miso() != 0, chip_.io0() != 0, chip_.io0_driven()};
        driven_.push_back(s.driven);
        chip_.fall();
        driven_.push_back(chip_.io0_driven());
        return s;
    }
    uint8_t byte(uint8_t out)
    {
        uint8_t in = 0;
        for (int i = 7; i >= 0; --i)
            in = static_cast<uint8_t>(in << 1 | clock((out >> i) & 1).do_);
        return in;
    }
    void select()
    {
        driven_.clear();
        chip_.select();
        driven_.push_back(chip_.io0_driven());
    }
    void deselect()
    {
        chip_.deselect();
        driven_.push_back(chip_.io0_driven());
    }

    // One transaction: `out`, then `extra` bytes of 0x00 on one line.
    Bytes txn(const Bytes &out, size_t extra = 0)
    {
        select();
        Bytes in;
        for (uint8_t v : out)
            in.push_back(byte(v));
        for (size_t i = 0; i < extra; ++i)
            in.push_back(byte(0x00));
        deselect();
        return in;
    }
    // A single-line read (0x03, 0x13): the n bytes after the header.
    Bytes read(const Bytes &header, size_t n)
    {
        const Bytes in = txn(header, n);
        return Bytes(in.end() - static_cast<long>(n), in.end());
    }
    // A dual-output read: the header, then n bytes of four clocks each,
    // with DI held low. The pairs are sampled with SCK high, as the program
    // samples its status register.
    Bytes dual_read(const Bytes &header, size_t n, Bytes *do_bytes = nullptr)
    {
        select();
        for (uint8_t v : header)
            byte(v);
        Bytes in;
        for (size_t i = 0; i < n; ++i) {
            uint8_t v = 0, d = 0;
            for (int pair = 0; pair < 4; ++pair) {
                const Sample s = clock(false);
                v = static_cast<uint8_t>(v << 2 | s.do_ << 1 | s.io0);
                d = static_cast<uint8_t>(d << 1 | s.do_);
            }
            in.push_back(v);
            if (do_bytes)
                do_bytes->push_back(d);
        }
        deselect();
        return in;
    }
    // Whether DI was driven: at CS# falling, then after each rising and each
    // falling edge of the last transaction, then at CS# rising.
    const std::vector<bool> &driven() const { return driven_; }

private:
    uint64_t clock_ = 0;
    Chip chip_;
    std::vector<bool> driven_;
};

Bytes address(uint32_t a, int bytes)
{
    Bytes out;
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(a >> (8 * i)));
    return out;
}

Bytes header(uint8_t opcode, uint32_t a, int address_bytes, bool dummy)
{
    Bytes out{opcode};
    const Bytes addr = address(a, address_bytes);
    out.insert(out.end(), addr.begin(), addr.end());
    if (dummy)
        out.push_back(0x00);
    return out;
}

// ---- reads ---------------------------------------------------------------------------

struct ReadCase {
    const char *name;
    uint32_t size;
    uint8_t ear;      // written with 0xC5 first, on a chip that has the register
    bool mode4;       // 0xB7 first
    uint8_t dual;     // 0x3B or 0x3C
    uint8_t single;   // the one-line read it is compared with: 0x03 or 0x13
    uint32_t address; // the bytes sent (four for 0x3C and in 4-byte mode)
    size_t n;
    uint32_t lands; // where the first byte comes from
    friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

class DualRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DualRead, DecodesToTheBytesOfAOneLineRead)
{
    const ReadCase &c = GetParam();
    Pins p(chip(c.size, true, Addr4::All, Ear::Plain));
    auto &mem = p.chip().memory();
    for (uint32_t i = 0; i < c.size; ++i)
        mem[i] = pattern(i);
    if (c.ear) {
        p.txn({0x06});
        p.txn({0xC5, c.ear});
        ASSERT_EQ(p.chip().ear(), c.ear);
    }
    if (c.mode4) {
        p.txn({0xB7});
        ASSERT_TRUE(p.chip().addr4());
    }
    const int address_bytes = c.dual == 0x3C || c.mode4 ? 4 : 3;
    Bytes expect(c.n);
    for (size_t i = 0; i < c.n; ++i)
        expect[i] = mem[(c.lands + i) % c.size];

    Bytes on_do;
    const Bytes dual = p.dual_read(header(c.dual, c.address, address_bytes, true), c.n, &on_do);
    EXPECT_EQ(dual, expect);
    // DO alone carries bits 7, 5, 3 and 1 of each byte.
    for (size_t i = 0; i < c.n; ++i) {
        uint8_t odd = 0;
        for (int bit = 7; bit >= 1; bit -= 2)
            odd = static_cast<uint8_t>(odd << 1 | ((expect[i] >> bit) & 1));
        EXPECT_EQ(on_do[i], odd) << "byte " << i;
    }
    // And the one-line read after it, unchanged by it.
    EXPECT_EQ(p.read(header(c.single, c.address, address_bytes, false), c.n), expect);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, DualRead,
    ::testing::Values(
        //       name              size   ear   mode4  dual  single address     n   lands
        ReadCase{"start",          4 * M, 0,    false, 0x3B, 0x03, 0x000000,    16, 0x000000},
        ReadCase{"odd_address",    4 * M, 0,    false, 0x3B, 0x03, 0x123457,    33, 0x123457},
        ReadCase{"one_byte",       4 * M, 0,    false, 0x3B, 0x03, 0x2AAAAA,    1,  0x2AAAAA},
        ReadCase{"wraps",          4 * M, 0,    false, 0x3B, 0x03, 0x3FFFFD,    9,  0x3FFFFD},
        ReadCase{"past_the_end",   4 * M, 0,    false, 0x3B, 0x03, 0xC00010,    4,  0x000010},
        ReadCase{"small_wraps",    65536, 0,    false, 0x3B, 0x03, 0x00FFFF,    3,  0x00FFFF},
        ReadCase{"low_16M",        32 * M, 0,   false, 0x3B, 0x03, 0xFFFFFE,    5,  0x00FFFFFE},
        ReadCase{"ear_1",          32 * M, 1,   false, 0x3B, 0x03, 0x000010,    12, 0x01000010},
        ReadCase{"ear_wraps",      32 * M, 3,   false, 0x3B, 0x03, 0xFFFFFF,    2,  0x01FFFFFF},
        ReadCase{"mode4",          32 * M, 0,   true,  0x3B, 0x03, 0x01234567,  20, 0x01234567},
        ReadCase{"mode4_ear",      32 * M, 1,   true,  0x3B, 0x03, 0x00000040,  4,  0x00000040},
        ReadCase{"mode4_wraps",    32 * M, 0,   true,  0x3B, 0x03, 0x01FFFFFE,  6,  0x01FFFFFE},
        ReadCase{"read4",          32 * M, 0,   false, 0x3C, 0x13, 0x01ABCDEF,  17, 0x01ABCDEF},
        ReadCase{"read4_no_ear",   32 * M, 1,   false, 0x3C, 0x13, 0x00000100,  8,  0x00000100},
        ReadCase{"read4_mode4",    32 * M, 0,   true,  0x3C, 0x13, 0x01000000,  8,  0x01000000},
        ReadCase{"read4_wraps",    32 * M, 0,   false, 0x3C, 0x13, 0x03FFFFFF,  3,  0x01FFFFFF}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(DualRead, FirstPairFollowsTheFallingEdgeAfterTheDummyClocks)
{
    Pins p(chip(4 * M));
    p.chip().memory()[0x100] = 0x9C; // pairs 10 01 11 00
    p.select();
    for (uint8_t v : header(0x3B, 0x100, 3, true))
        p.byte(v);
    // 40 clocks so far; during the last one's high phase DI was still the
    // master's and DO still floated high.
    const std::vector<bool> header_driven = p.driven();
    EXPECT_EQ(header_driven.size(), 1u + 2 * 40);
    EXPECT_TRUE(
        std::none_of(header_driven.begin(), header_driven.end() - 1, [](bool d) { return d; }));
    EXPECT_TRUE(header_driven.back()) << "driven from the falling edge that ends the dummy clocks";
    EXPECT_EQ(p.chip().miso(), 1);
    EXPECT_EQ(p.chip().io0(), 0);
    const std::pair<int, int> want[] = {{1, 0}, {0, 1}, {1, 1}, {0, 0}};
    for (const auto &[d, i] : want) {
        const Pins::Sample s = p.clock(true); // what the master drives on DI does not matter
        EXPECT_EQ(s.do_, d);
        EXPECT_EQ(s.io0, i);
        EXPECT_TRUE(s.driven);
    }
    p.deselect();
    EXPECT_FALSE(p.chip().io0_driven()) << "CS# high: DI is the master's again";
    EXPECT_EQ(p.chip().miso(), 1);
}

// A clock that makes the chip shift on the rising edge (early-do) moves both
// lines a clock early, as it moves DO for every other read: the program
// samples each pair a clock late and every byte it decodes is off by one pair.
TEST(DualRead, EarlyShiftMovesBothLinesAClockEarly)
{
    Settings s = chip(4 * M);
    s.wiring = Wiring::EarlyDo;
    Pins p(s);
    auto &mem = p.chip().memory();
    for (uint32_t i = 0; i < 64; ++i)
        mem[0x200 + i] = pattern(i);
    const size_t n = 16;
    const Bytes in = p.dual_read(header(0x3B, 0x200, 3, true), n);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(in[i], static_cast<uint8_t>(mem[0x200 + i] << 2 | mem[0x200 + i + 1] >> 6))
            << "byte " << i;
    // Driven from the rising edge of the last dummy clock, not after its fall.
    const std::vector<bool> &d = p.driven();
    EXPECT_FALSE(d[2 * 39]) << "after the 39th clock";
    EXPECT_TRUE(d[2 * 40 - 1]) << "with SCK high in the 40th";
    EXPECT_FALSE(d.back());
}

// ---- when the chip does not have them -----------------------------------------------

struct IgnoredCase {
    const char *name;
    Settings chip;
    uint8_t opcode;
    bool busy; // a page program runs
    friend void PrintTo(const IgnoredCase &c, std::ostream *os) { *os << c.name; }
};

class DualIgnored : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(DualIgnored, DoFloatsHighAndDiStaysTheMasters)
{
    const IgnoredCase &c = GetParam();
    Pins p(c.chip);
    auto &mem = p.chip().memory();
    for (uint32_t i = 0; i < 64; ++i)
        mem[i] = 0x00;
    if (c.busy) {
        p.txn({0x06});
        p.txn({0x02, 0, 0, 0, 0x00});
        ASSERT_TRUE(p.chip().busy());
    }
    const Bytes in = p.txn(header(c.opcode, 0, c.opcode == 0x3C ? 4 : 3, true), 16);
    EXPECT_EQ(in, Bytes(in.size(), 0xFF));
    const auto &d = p.driven();
    EXPECT_TRUE(std::none_of(d.begin(), d.end(), [](bool x) { return x; }));
    EXPECT_EQ(p.chip().status_register() & 0x03, c.busy ? 0x03 : 0x00)
        << "neither started nor ended a write";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Chips, DualIgnored,
    ::testing::Values(
        IgnoredCase{"no_3b",         chip(4 * M, false),                 0x3B, false},
        IgnoredCase{"no_3b_32M",     chip(32 * M, false),                0x3B, false},
        IgnoredCase{"no_3c",         chip(32 * M, false),                0x3C, false},
        IgnoredCase{"3c_up_to_16M",  chip(16 * M),                       0x3C, false},
        IgnoredCase{"3c_without_4_byte_commands", chip(32 * M, true, Addr4::B7), 0x3C, false},
        IgnoredCase{"3b_busy",       chip(4 * M),                        0x3B, true},
        IgnoredCase{"3c_busy",       chip(32 * M),                       0x3C, true}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(DualIgnored, DiIsNeverDrivenByTheOtherReads)
{
    Settings s = chip(32 * M, true, Addr4::All, Ear::Plain);
    s.sfdp = Sfdp::FourBait;
    Pins p(s);
    // With the data bytes after them; 0x3B cut short before its dummy clocks.
    const std::pair<Bytes, size_t> txns[] = {
        {{0x03, 0, 0, 0}, 8},
        {{0x13, 0, 0, 0, 0}, 8},
        {{0x5A, 0, 0, 0, 0}, 8},
        {{0x9F}, 8},
        {{0x05}, 8},
        {{0xC8}, 8},
        {{0x3B}, 0},
        {{0x3B, 0, 0, 0}, 0},
    };
    for (const auto &[t, extra] : txns) {
        p.txn(t, extra);
        const auto &d = p.driven();
        EXPECT_TRUE(std::none_of(d.begin(), d.end(), [](bool x) { return x; }))
            << "opcode 0x" << std::hex << int(t[0]) << ", " << t.size() << " bytes sent";
    }
}

// Through the port, the program sees DO: bits 7, 5, 3 and 1 of each byte,
// four clocks a byte; without the command, MISO floats high.
TEST(DualRead, TheBenchsMisoCarriesTheHigherBits)
{
    const Bytes mem{0xA5, 0x3C, 0xFF, 0x00, 0x96, 0x5A, 0xC3, 0x81};
    for (bool dual : {true, false}) {
        TempFile image("dual_miso.bin");
        image.write(mem);
        Settings s = chip(64 * 1024, dual);
        s.image = image.path();
        s.io_ns = 0;
        Bench b(s);
        Wire w(b);
        // Eight bytes on DO are 16 memory bytes' higher bits: eight of the
        // image's, then erased ones.
        const Bytes in = w.txn({0x3B, 0, 0, 0, 0}, 8);
        const Bytes want =
            dual ? Bytes{0xC6, 0xF0, 0x93, 0x98, 0xFF, 0xFF, 0xFF, 0xFF} : Bytes(8, 0xFF);
        EXPECT_EQ(Bytes(in.begin() + 5, in.end()), want) << "dual " << dual;
        EXPECT_EQ(w.read(0, 8), mem) << "0x03 after it";
        EXPECT_FALSE(b.memory_changed());
    }
}

// ---- SFDP ------------------------------------------------------------------------------

uint32_t dword(const Bytes &t, uint32_t at)
{
    return uint32_t(t[at]) | uint32_t(t[at + 1]) << 8 | uint32_t(t[at + 2]) << 16 |
           uint32_t(t[at + 3]) << 24;
}

struct SfdpCase {
    const char *name;
    Sfdp kind;
    uint32_t size;
    Addr4 addr4;
    bool bait_3c; // the 4-byte table lists 0x3C (DWORD 1 bit 2)
    friend void PrintTo(const SfdpCase &c, std::ostream *os) { *os << c.name; }
};

class DualSfdp : public ::testing::TestWithParam<SfdpCase> {};

TEST_P(DualSfdp, DeclaresOneOneTwoReadsAndChangesNothingElse)
{
    const SfdpCase &c = GetParam();
    Settings with = chip(c.size, true, c.addr4);
    with.sfdp = c.kind;
    Settings without = with;
    without.dual = false;
    const Bytes t = sfdp_table(with), old = sfdp_table(without);
    ASSERT_EQ(t.size(), old.size());
    // Basic table DWORD 1 bit 16: 1-1-2 fast read.
    EXPECT_EQ(dword(t, 0x30), dword(old, 0x30) | 1u << 16);
    EXPECT_FALSE(dword(old, 0x30) & 1u << 16);
    // DWORD 4: 1-1-2 instruction 0x3B (15:8), no mode clocks (7:5), 8 dummy
    // clocks (4:0); 1-2-2 (31:16) not supported.
    EXPECT_EQ(dword(t, 0x3C), 0x00003B08u);
    EXPECT_EQ(dword(old, 0x3C), 0x00000000u);
    uint32_t bait = 0;
    if (c.kind == Sfdp::FourBait) {
        bait = dword(t, 0x70) ^ dword(old, 0x70);
        EXPECT_EQ(bait, c.bait_3c ? 1u << 2 : 0u);
    }
    // Nothing else differs.
    Bytes masked = t;
    for (uint32_t at : {0x30u + 2, 0x3Cu, 0x3Cu + 1})
        masked[at] = old[at];
    if (c.kind == Sfdp::FourBait)
        masked[0x70] = old[0x70];
    EXPECT_EQ(masked, old);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Chips, DualSfdp,
    ::testing::Values(
        SfdpCase{"basic_4M",          Sfdp::Basic,    4 * M,  Addr4::All,     false},
        SfdpCase{"basic_32M",         Sfdp::Basic,    32 * M, Addr4::All,     false},
        SfdpCase{"4bait_4M",          Sfdp::FourBait, 4 * M,  Addr4::All,     false},
        SfdpCase{"4bait_32M_all",     Sfdp::FourBait, 32 * M, Addr4::All,     true},
        SfdpCase{"4bait_32M_opcodes", Sfdp::FourBait, 32 * M, Addr4::Opcodes, true},
        SfdpCase{"4bait_32M_b7",      Sfdp::FourBait, 32 * M, Addr4::B7,      false}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST(DualSfdp, TheChipAnswersWithTheTable)
{
    Settings s = chip(32 * M);
    s.sfdp = Sfdp::FourBait;
    s.io_ns = 0;
    Bench b(s);
    Wire w(b);
    const Bytes in = w.txn({0x5A, 0, 0, 0x30, 0}, 0x48);
    const Bytes table = sfdp_table(s);
    EXPECT_EQ(Bytes(in.begin() + 5, in.end()), Bytes(table.begin() + 0x30, table.end()));
    EXPECT_EQ(in[5 + 2] & 1, 1) << "DWORD 1 bit 16";
    EXPECT_EQ(Bytes(in.begin() + 5 + 12, in.begin() + 5 + 14), (Bytes{0x08, 0x3B}));
    EXPECT_EQ(in[5 + 0x40] & 0x04, 0x04) << "0x3C in the 4-byte table";
}

// Without the reads, the tables are the ones the program has always been
// tested against, every DWORD.
TEST(DualSfdp, WithoutThemTheTablesStayAsTheyWere)
{
    // clang-format off
    const std::vector<uint32_t> basic_4M{
        0x50444653, 0xFF000106, 0x10010600, 0xFF000030, 0xFFFFFFFF, 0xFFFFFFFF,
        0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
        0xFF8020E5, 0x01FFFFFF, 0x00000000, 0x00000000, 0xFFFFFFEE, 0x0000FFFF,
        0x0000FFFF, 0x520F200C, 0xFF00D810, 0x00000000, 0x80000080, 0x80000000,
        0x00000000, 0x80000007, 0x00000000, 0x00000081};
    const std::vector<uint32_t> four_bait_32M{
        0x50444653, 0xFF010106, 0x10010600, 0xFF000030, 0x02010084, 0xFF000070,
        0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
        0xFF8220E5, 0x0FFFFFFF, 0x00000000, 0x00000000, 0xFFFFFFEE, 0x0000FFFF,
        0x0000FFFF, 0x520F200C, 0xFF00D810, 0x00000000, 0x80000080, 0x80000000,
        0x00000000, 0x80000007, 0x00000000, 0x21004081, 0x00000E41, 0xFFDC5C21};
    // clang-format on
    const auto dwords = [](Sfdp kind, uint32_t size) {
        Settings s = chip(size, false);
        s.sfdp = kind;
        const Bytes t = sfdp_table(s);
        std::vector<uint32_t> out;
        for (uint32_t at = 0; at + 4 <= t.size(); at += 4)
            out.push_back(dword(t, at));
        return out;
    };
    EXPECT_EQ(dwords(Sfdp::Basic, 4 * M), basic_4M);
    EXPECT_EQ(dwords(Sfdp::FourBait, 32 * M), four_bait_32M);
}

} // namespace
