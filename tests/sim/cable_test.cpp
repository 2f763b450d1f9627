// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip on every cable (LAPWING_SIM_CABLE): a master drives the cable's
// pins through the port's registers, with the port's inversions, and finds
// the chip there; held lines off their level leave it deaf and mute; the
// wiring faults and the IO0 line on other cables than the own.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The connector, as the test sees it: which register and bit carries a pin
// and whether the port inverts it.
struct PinAt {
    uint16_t offset; // 0 data, 1 status, 2 control
    uint8_t bit;
    bool inverted;
};

PinAt pin_at(int pin)
{
    static const std::map<int, PinAt> pins = {
        {2, {0, 0, false}},  {3, {0, 1, false}},  {4, {0, 2, false}},  {5, {0, 3, false}},
        {6, {0, 4, false}},  {7, {0, 5, false}},  {8, {0, 6, false}},  {9, {0, 7, false}},
        {15, {1, 3, false}}, {13, {1, 4, false}}, {12, {1, 5, false}}, {10, {1, 6, false}},
        {11, {1, 7, true}},  {1, {2, 0, true}},   {14, {2, 1, true}},  {16, {2, 2, false}},
        {17, {2, 3, true}},
    };
    return pins.at(pin);
}

// A cable as the test knows it: the pins, and the held lines with their
// in-use levels.
struct Pins {
    int cs, sck, mosi, miso;
    std::vector<std::pair<int, bool>> held;
    int io0 = 0;
};

// Test-side master on any cable, mode 0, one register write per line change
// (as Wire, whose own-cable bits it does not assume).
class PinMaster {
public:
    PinMaster(Bench &b, const Pins &p) : b_(b), p_(p)
    {
        reg_[0] = b_.in(0x378);
        reg_[2] = b_.in(0x37A);
        set(p_.sck, false);
        set(p_.cs, true);
    }

    void hold(bool in_use = true)
    {
        for (const auto &[pin, high] : p_.held)
            set(pin, in_use ? high : !high);
    }
    void set(int pin, bool high)
    {
        const PinAt at = pin_at(pin);
        const uint8_t bit = static_cast<uint8_t>(1u << at.bit);
        uint8_t &r = reg_[at.offset];
        r = static_cast<uint8_t>((high != at.inverted) ? r | bit : r & ~bit);
        b_.out(static_cast<uint16_t>(0x378 + at.offset), r);
    }
    bool get(int pin)
    {
        const PinAt at = pin_at(pin);
        return (((b_.in(0x379) >> at.bit) & 1) != 0) != at.inverted;
    }

    bool clock(bool out)
    {
        set(p_.mosi, out);
        set(p_.sck, true);
        const bool in = get(p_.miso);
        set(p_.sck, false);
        return in;
    }
    uint8_t byte(uint8_t out)
    {
        uint8_t in = 0;
        for (int i = 7; i >= 0; --i)
            in = static_cast<uint8_t>((in << 1) | clock((out >> i) & 1));
        return in;
    }
    Bytes txn(const Bytes &out, size_t extra = 0)
    {
        set(p_.cs, false);
        Bytes in;
        for (uint8_t v : out)
            in.push_back(byte(v));
        for (size_t i = 0; i < extra; ++i)
            in.push_back(byte(0x00));
        set(p_.cs, true);
        return in;
    }
    Bytes id()
    {
        const Bytes in = txn({0x9F}, 3);
        return Bytes(in.begin() + 1, in.end());
    }
    Bytes read(uint32_t addr, size_t n)
    {
        const Bytes in = txn({0x03, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)}, n);
        return Bytes(in.begin() + 4, in.end());
    }
    void program(uint32_t addr, const Bytes &data)
    {
        txn({0x06});
        Bytes out{0x02, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
        out.insert(out.end(), data.begin(), data.end());
        txn(out);
    }
    uint8_t control() const { return reg_[2]; }

private:
    Bench &b_;
    Pins p_;
    uint8_t reg_[3] = {};
};

Settings on_cable(const std::string &cable)
{
    Settings s;
    s.size = 4096;
    s.io_ns = 0;
    EXPECT_TRUE(parse_cable(cable, s.cable)) << cable;
    return s;
}

struct CableCase {
    const char *name;
    const char *cable; // LAPWING_SIM_CABLE
    Pins pins;
    friend void PrintTo(const CableCase &c, std::ostream *os) { *os << c.name; }
};

class OnCable : public ::testing::TestWithParam<CableCase> {};

// A read ID, a page program and a read through the cable's pins; the log,
// the counts and the report as on the own cable.
TEST_P(OnCable, ChipAnswersOnTheCablesPins)
{
    const CableCase &c = GetParam();
    TempFile log("cable.log");
    Settings s = on_cable(c.cable);
    s.log = log.path();
    Bench b(s);
    PinMaster m(b, c.pins);
    m.hold();
    EXPECT_EQ(m.id(), (Bytes{0xEF, 0x40, 0x16}));
    const Bytes data{0xA5, 0x3C, 0x01, 0x80};
    m.program(0x123, data);
    EXPECT_EQ(Bytes(b.memory().begin() + 0x123, b.memory().begin() + 0x127), data);
    b.sleep_us(1000);
    EXPECT_EQ(m.read(0x122, 6), (Bytes{0xFF, 0xA5, 0x3C, 0x01, 0x80, 0xFF}));

    // MISO idles high on its pin (BUSY reads inverted); the status bits no
    // input drives are LAPWING_SIM_STATUS_PORT's (0x87), bit 6 too.
    const PinAt miso = pin_at(c.pins.miso);
    uint8_t idle = static_cast<uint8_t>((0x87 & ~(1u << miso.bit)) | (!miso.inverted) << miso.bit);
    if (c.pins.io0) {
        const PinAt io0 = pin_at(c.pins.io0);
        m.set(c.pins.mosi, false);
        idle = static_cast<uint8_t>((idle & ~(1u << io0.bit)) | io0.inverted << io0.bit);
    }
    EXPECT_EQ(b.in(0x379), idle);

    const Report r = b.report();
    EXPECT_EQ(r.transactions, 4u);
    EXPECT_EQ(r.opcodes, (std::vector<std::pair<uint8_t, uint64_t>>{
                             {0x9F, 1}, {0x06, 1}, {0x02, 1}, {0x03, 1}}));
    EXPECT_EQ(r.clocks, 32u + 8u + 64u + 80u);
    EXPECT_EQ(r.mode0_violations, 0u);
    EXPECT_FALSE(r.cs_low_at_exit);
    EXPECT_TRUE(r.held_lines_ok);
    EXPECT_EQ(r.io0_contention_clocks, 0u);
    EXPECT_EQ(r.control_register, m.control());
    b.finish();
    std::istringstream first(log.text());
    std::string start, end, rest;
    first >> start >> end;
    std::getline(first, rest);
    EXPECT_EQ(rest, " 32 9f000000 ffef4016");
}

// With a held line off its in-use level, the chip sees nothing and MISO
// floats high; held_lines_ok stays false once a transaction has run so, even
// when the lines are held afterwards.
class HoldingCable : public ::testing::TestWithParam<CableCase> {};

TEST_P(HoldingCable, HeldLineOffItsLevelLeavesTheChipDeafAndMute)
{
    const CableCase &c = GetParam();
    for (size_t off = 0; off < c.pins.held.size(); ++off) {
        Settings s = on_cable(c.cable);
        s.id = {0x00, 0x00, 0x00}; // MISO low wherever the chip answers
        Bench b(s);
        PinMaster m(b, c.pins);
        m.hold();
        const auto [pin, high] = c.pins.held[off];
        m.set(pin, !high);
        EXPECT_EQ(m.id(), (Bytes{0xFF, 0xFF, 0xFF})) << "pin " << pin;
        m.txn({0x06});
        EXPECT_EQ(b.status_register() & 0x02, 0) << "the write enable did not reach it";
        EXPECT_FALSE(b.report().held_lines_ok);
        m.set(pin, high);
        EXPECT_EQ(m.id(), (Bytes{0x00, 0x00, 0x00})) << "held again, it answers";
        const Report r = b.report();
        EXPECT_FALSE(r.held_lines_ok);
        EXPECT_EQ(r.transactions, 3u) << "the port's transactions count all the same";
    }
}

// clang-format off
const CableCase kCables[] = {
    {"own",           "own",           {7, 8, 9, 10, {}}},
    {"own_map",       "cs:7,sck:8,mosi:9,miso:10", {7, 8, 9, 10, {}}},
    {"dlc5",          "dlc5",          {4, 3, 2, 13, {{6, true}}}},
    {"byteblastermv", "byteblastermv", {3, 2, 8, 11, {{14, false}}}},
    {"stk200",        "stk200",        {9, 6, 7, 10, {{4, false}, {5, false}, {8, true}}}},
    {"wiggler",       "wiggler",       {3, 4, 5, 11, {}}},
    {"spi_tt",        "spi_tt",        {4, 2, 6, 11, {}}},
    {"dual",          "dual",          {7, 8, 9, 10, {}, 12}},
    // Every line on the control register, three of them inverted by the port.
    {"control_map",   "cs:1,sck:16,mosi:17,miso:15,lo:14", {1, 16, 17, 15, {{14, false}}}},
    {"mixed_map",     "cs:17,sck:2,mosi:9,miso:11,hi:1,lo:5,io0:12",
                      {17, 2, 9, 11, {{1, true}, {5, false}}, 12}},
};
// clang-format on

std::vector<CableCase> holding_cables()
{
    std::vector<CableCase> out;
    for (const CableCase &c : kCables)
        if (!c.pins.held.empty())
            out.push_back(c);
    return out;
}

const auto kCaseName = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Cables, OnCable, ::testing::ValuesIn(kCables), kCaseName);
INSTANTIATE_TEST_SUITE_P(Cables, HoldingCable, ::testing::ValuesIn(holding_cables()), kCaseName);

// The same accesses on the own cable's pins give the same trace, log and
// report on the straight path (own) and the general one (a map equal to own);
// on another cable with as many accesses, the same trace and log.
TEST(CableLines, TraceLogAndReportFollowTheCablesLines)
{
    auto run = [](const CableCase &c, Report &r) {
        TempFile trace("cable.vcd"), log("cable.log");
        Settings s = on_cable(c.cable);
        s.io_ns = 1000;
        s.trace = trace.path();
        s.log = log.path();
        Bench b(s);
        PinMaster m(b, c.pins);
        m.id();
        m.program(0x10, {0x12, 0x34});
        b.sleep_us(1000);
        m.read(0x10, 2);
        r = b.report();
        b.finish();
        return trace.text() + log.text();
    };
    Report own, own_map, wiggler;
    const std::string want = run(kCables[0], own);
    EXPECT_NE(want.find("$var wire 1 c cs $end"), std::string::npos);
    EXPECT_EQ(run(kCables[1], own_map), want);
    EXPECT_EQ(report_json(own_map), report_json(own));
    EXPECT_EQ(run(kCables[5], wiggler), want);
    EXPECT_EQ(wiggler.clocks, own.clocks);
    EXPECT_EQ(wiggler.opcodes, own.opcodes);
}

// The control register's outputs move the chip's lines without any data
// register write; a mode-0 fault on them counts as on the data register.
TEST(CableLines, ControlRegisterLinesCountAsDataLines)
{
    Bench b(on_cable("cs:1,sck:14,mosi:17,miso:10"));
    EXPECT_EQ(b.in(0x37A), 0x0C);
    // 0x0C: pin 1 high (CS# off), pin 14 high (SCK high), pin 17 low.
    b.out(0x37A, 0x0E); // SCK low
    b.out(0x37A, 0x0F); // CS# low
    b.out(0x37A, 0x07); // MOSI high
    b.out(0x37A, 0x05); // SCK high: one clock
    b.out(0x37A, 0x04); // CS# high while SCK high: a violation
    const Report r = b.report();
    EXPECT_EQ(r.transactions, 1u);
    EXPECT_EQ(r.clocks, 1u);
    EXPECT_EQ(r.mode0_violations, 1u);
    EXPECT_FALSE(r.cs_low_at_exit);
    EXPECT_EQ(r.control_register, 0x04);
    EXPECT_EQ(r.port_writes, (std::vector<std::pair<uint16_t, uint64_t>>{{0x37A, 5}}));
    EXPECT_EQ(r.low_bits_changed, 0u) << "counts data register writes only";
}

// The data lines in reverse mode: pins 2 to 9 float high, the control pins
// still drive.
TEST(CableLines, ReverseModeFloatsTheDataPinsOnly)
{
    Settings s = on_cable("cs:2,sck:16,mosi:17,miso:10");
    s.data = 0x00;    // CS# low in the latch
    s.control = 0x28; // reverse; pin 16 low, pin 17 low
    Bench b(s);
    b.out(0x37A, 0x2C); // SCK high
    b.out(0x37A, 0x28);
    EXPECT_EQ(b.report().transactions, 0u) << "CS# floats high";
    b.out(0x37A, 0x08); // forward: CS# falls
    b.out(0x37A, 0x0C);
    Report r = b.report();
    EXPECT_EQ(r.transactions, 1u);
    EXPECT_EQ(r.clocks, 1u);
    EXPECT_FALSE(r.cs_low_at_exit) << "the data register, CS#'s, was never written";
    b.out(0x378, 0x00);
    r = b.report();
    EXPECT_TRUE(r.cs_low_at_exit);
    EXPECT_EQ(r.transactions, 1u);
}

// ---- the wiring faults on another cable -------------------------------------

struct FaultCase {
    const char *name;
    Wiring wiring;
    Bytes id;        // what a JEDEC ID read returns
    bool chip_hears; // a write enable reaches the chip
};

class FaultOnCable : public ::testing::TestWithParam<std::tuple<FaultCase, CableCase>> {};

TEST_P(FaultOnCable, ActsOnTheCablesLines)
{
    const auto &[f, c] = GetParam();
    Settings s = on_cable(c.cable);
    s.wiring = f.wiring;
    s.noise = 1ull << 32; // noisy: every sample inverted
    Bench b(s);
    PinMaster m(b, c.pins);
    m.hold();
    Bytes id = f.id;
    if (f.wiring == Wiring::NoPort) // the status register reads FFh: BUSY as a low pin
        id.assign(3, pin_at(c.pins.miso).inverted ? 0x00 : 0xFF);
    EXPECT_EQ(m.id(), id);
    m.txn({0x06});
    EXPECT_EQ((b.status_register() & 0x02) != 0, f.chip_hears);
    const Report r = b.report();
    EXPECT_EQ(r.transactions, f.wiring == Wiring::NoPort ? 0u : 2u);
    EXPECT_TRUE(r.held_lines_ok);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Faults, FaultOnCable,
    ::testing::Combine(
        ::testing::Values(
            FaultCase{"ok",            Wiring::Ok,          {0xEF, 0x40, 0x16}, true},
            FaultCase{"no_port",       Wiring::NoPort,      {0xFF, 0xFF, 0xFF}, false},
            FaultCase{"miso_open",     Wiring::MisoOpen,    {0xFF, 0xFF, 0xFF}, true},
            FaultCase{"miso_low",      Wiring::MisoLow,     {0x00, 0x00, 0x00}, true},
            FaultCase{"no_power",      Wiring::NoPower,     {0x00, 0x00, 0x00}, false},
            FaultCase{"sck_open",      Wiring::SckOpen,     {0xFF, 0xFF, 0xFF}, false},
            FaultCase{"cs_open",       Wiring::CsOpen,      {0xFF, 0xFF, 0xFF}, false},
            FaultCase{"swap_sck_mosi", Wiring::SwapSckMosi, {0xFF, 0xFF, 0xFF}, false},
            FaultCase{"early_do",      Wiring::EarlyDo,     {0xDE, 0x80, 0x2D}, true},
            FaultCase{"noisy_always",  Wiring::Noisy,       {0x10, 0xBF, 0xE9}, true}),
        ::testing::Values(
            CableCase{"byteblastermv", "byteblastermv", {3, 2, 8, 11, {{14, false}}}},
            CableCase{"control_map",   "cs:1,sck:16,mosi:17,miso:15,lo:14", {1, 16, 17, 15, {{14, false}}}})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });
// clang-format on

// ---- IO0 --------------------------------------------------------------------

// Where the chip does not drive its DI pin, the IO0 pin reads what the port
// drives on MOSI, through the series resistor: nothing contends.
TEST(Io0, ReadsTheMosiLevelWhileTheChipDoesNotDrive)
{
    for (const char *cable : {"dual", "cs:4,sck:3,mosi:2,miso:13,io0:11"}) {
        Settings s = on_cable(cable);
        Bench b(s);
        const Pins pins =
            std::string(cable) == "dual" ? Pins{7, 8, 9, 10, {}, 12} : Pins{4, 3, 2, 13, {}, 11};
        PinMaster m(b, pins);
        for (bool level : {true, false, true}) {
            m.set(pins.mosi, level);
            EXPECT_EQ(m.get(pins.io0), level) << cable;
        }
        m.set(pins.cs, false);
        for (bool level : {false, true}) {
            m.set(pins.mosi, level);
            EXPECT_EQ(m.get(pins.io0), level) << cable << ", selected";
            m.set(pins.sck, true);
            m.set(pins.sck, false);
        }
        m.set(pins.cs, true);
        EXPECT_EQ(m.id(), (Bytes{0xEF, 0x40, 0x16}));
        EXPECT_EQ(b.report().io0_contention_clocks, 0u);
    }
}

// A dual-output read (0x3B) on the dual cable: the chip puts the higher bit
// of each pair on DO (pin 10), the lower on DI (IO0, pin 12). The port keeps
// MOSI at one level meanwhile: each clock where the chip drives the other
// level contends.
TEST(Io0, DualReadComesOnTwoPinsAndContentionIsCounted)
{
    Settings s;
    std::string err;
    const std::map<std::string, std::string> env = {
        {"LAPWING_SIM_SIZE", "4k"}, {"LAPWING_SIM_CABLE", "dual"}, {"LAPWING_SIM_DUAL", "yes"}};
    ASSERT_TRUE(parse_settings(
        [&](const char *n) -> const char * {
            auto it = env.find(n);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        s, err))
        << err;
    s.io_ns = 0;
    Bench b(s);
    const Pins pins{7, 8, 9, 10, {}, 12};
    PinMaster m(b, pins);
    const Bytes data{0x96, 0x0F, 0xFF, 0x00};
    m.program(0x40, data);
    b.sleep_us(1000);
    uint64_t expected = 0;
    for (bool mosi : {true, false}) {
        m.set(pins.cs, false);
        for (uint8_t v : Bytes{0x3B, 0x00, 0x00, 0x40, 0x00})
            m.byte(v); // opcode, address, 8 dummy clocks
        Bytes got;
        for (uint8_t want : data) {
            uint8_t v = 0;
            for (int pair = 0; pair < 4; ++pair) {
                m.set(pins.mosi, mosi);
                m.set(pins.sck, true);
                v = static_cast<uint8_t>(v << 2 | m.get(pins.miso) << 1 | m.get(pins.io0));
                m.set(pins.sck, false);
                const bool io0_bit = (want >> (6 - 2 * pair)) & 1;
                expected += io0_bit != mosi;
            }
            got.push_back(v);
        }
        m.set(pins.cs, true);
        EXPECT_EQ(got, data) << "MOSI " << mosi;
        EXPECT_EQ(b.report().io0_contention_clocks, expected) << "MOSI " << mosi;
        m.set(pins.mosi, !mosi);
        EXPECT_EQ(m.get(pins.io0), !mosi) << "deselected, the chip lets DI go";
    }
}

} // namespace
