// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The flash chip behind the simulated port, driven bit by bit like lapwing does.
#include <gtest/gtest.h>

#include <numeric>

#include "bench.h"
#include "wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs a simulated flash chip through its serial commands and checks what comes back on MISO, in
// the status register, in the memory array and in the run report. A test adjusts a Settings,
// builds a Bench from it and then a Wire on that bench; Loaded does the same with a memory image.
// A write takes three steps in order: wren() sets WEL (status bit 1), the command starts the
// write, and BUSY (bit 0) stays set until virtual time has moved far enough. Tests that check
// exact durations set io_ns to 0, so that port accesses cost nothing and sleep_us() alone moves
// the clock.
Settings small_chip()
{
    Settings s;
    // 64 KB needs 16 address bits while commands send 24, so tests can address past the end and
    // see the wrap.
    s.size = 64 * 1024;
    return s;
}

// Memory as a pattern that is not erased anywhere: byte i = i * 7 + 1.
Bytes pattern(size_t n)
{
    Bytes b(n);
    // The low eight bits run through 256 different values and then repeat: bytes 0 and 256 are
    // both 0x01. Equal offsets in two pages therefore hold the same value.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 1);
    return b;
}

// A bench whose memory is loaded from an image file.
struct Loaded {
    // Members are built in this order, whatever the initializer list says: the file must exist
    // before the bench loads it, and the wire needs the finished bench. Destruction runs in
    // reverse.
    TempFile image;
    Bench bench;
    Wire wire;
    // The comma expression writes the content, puts the file's path into s and then hands s to
    // Bench, so the image is complete when the bench is built. s is a by-value copy, which leaves
    // the caller's Settings as they were.
    Loaded(const std::string &name, const Bytes &content, Settings s = small_chip())
        : image(name), bench((image.write(content), s.image = image.path(), s)), wire(bench)
    {}
};

// Polls the status register and sleeps 10 ms of virtual time between polls, for up to 2000 rounds
// or 20 s. A chip that is already ready returns at once, so callers may also use it after a
// refused command.
void wait_ready(Bench &b, Wire &w)
{
    for (int i = 0; i < 2000 && (w.status() & 1); ++i)
        b.sleep_us(10000);
    // A fatal assertion leaves just this helper; the calling test goes on with its next line.
    ASSERT_EQ(w.status() & 1, 0) << "chip stayed busy";
}

// ---- identification -----------------------------------------------------------------

struct IdCase {
    const char *name;
    bool present;
    // May be shorter than the six bytes read, or empty; the rest of the answer is then 0xFF.
    Bytes id;
    Bytes expect; // first six bytes after the opcode
    friend void PrintTo(const IdCase &c, std::ostream *os) { *os << c.name; }
};

class ReadId : public ::testing::TestWithParam<IdCase> {};

TEST_P(ReadId, AnswersIdBytesThenFF)
{
    Settings s = small_chip();
    s.chip_present = GetParam().present;
    s.id = GetParam().id;
    Bench b(s);
    Wire w(b);
    EXPECT_EQ(w.id(6), GetParam().expect);
}

// The last argument turns each case's name into the test name suffix, so names must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Chips, ReadId,
    ::testing::Values(
        IdCase{"winbond", true, {0xEF, 0x40, 0x16}, {0xEF, 0x40, 0x16, 0xFF, 0xFF, 0xFF}},
        IdCase{"four_bytes", true, {0x7F, 0x9D, 0x7E, 0x00}, {0x7F, 0x9D, 0x7E, 0x00, 0xFF, 0xFF}},
        IdCase{"one_byte", true, {0x00}, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        IdCase{"no_chip", false, {}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NoChip, NothingAnswersAndNothingChanges)
{
    Settings s = small_chip();
    s.chip_present = false;
    s.id.clear();
    Loaded l("nochip.bin", pattern(64 * 1024), s);
    Wire &w = l.wire;
    // The seven calls from here to the read below are the seven transactions expected in the
    // report at the end.
    w.wren();
    EXPECT_EQ(w.status(), 0xFF);
    w.erase();
    w.program(0, {0x00});
    w.wren();
    w.write_status(0xFC);
    EXPECT_EQ(w.read(0, 4), Bytes(4, 0xFF));
    EXPECT_EQ(l.bench.memory(), pattern(64 * 1024));
    // The status read above gave 0xFF, which has the BUSY bit set, but that was the floating line.
    // The report has to go by the chip's state instead.
    EXPECT_FALSE(l.bench.report().busy_at_exit);
    // The wire is still watched.
    EXPECT_EQ(l.bench.report().transactions, 7u);
}

// MISO changes only after falling edges; during the opcode it floats high.
TEST(Miso, NextBitAppearsAfterFallingEdge)
{
    Settings s = small_chip();
    // 0x7F starts with a 0, which stands out from the idle high line. The 1 and 0 at the start of
    // 0x80 then show that the answer is still aligned after eight bits.
    s.id = {0x7F, 0x80};
    Bench b(s);
    Wire w(b);
    w.select();
    EXPECT_TRUE(w.miso());
    // Sends the upper seven bits of 0x9F. The last one, a 1, is clocked by hand below so that MISO
    // can be checked between the two edges.
    for (int i = 7; i >= 1; --i)
        EXPECT_TRUE(w.clock((0x9F >> i) & 1));
    w.mosi(true);
    w.sck(true);
    EXPECT_TRUE(w.miso()) << "bit 7 of the answer must wait for the falling edge";
    w.sck(false);
    EXPECT_FALSE(w.miso()) << "0x7F: bit 7 is 0";
    w.sck(true);
    EXPECT_FALSE(w.miso()) << "a rising edge does not move MISO";
    w.sck(false);
    EXPECT_TRUE(w.miso()) << "bit 6 of 0x7F";
    // Bit 6 is already on the line from the falling edge above. clock() returns the bit that was
    // put out before its own falling edge, so seven calls finish this byte.
    for (int i = 6; i >= 0; --i)
        EXPECT_TRUE(w.clock(false)) << "bit " << i << " of 0x7F";
    EXPECT_TRUE(w.clock(false)) << "bit 7 of 0x80";
    EXPECT_FALSE(w.clock(false)) << "bit 6 of 0x80";
    w.deselect();
    EXPECT_TRUE(w.miso()) << "deselected: MISO floats high";
}

// ---- read -------------------------------------------------------------------------------

TEST(Read, StreamsMemoryAndWrapsAtChipSize)
{
    Loaded l("read.bin", pattern(64 * 1024));
    const Bytes mem = pattern(64 * 1024);
    EXPECT_EQ(l.wire.read(0x1234, 3), Bytes(mem.begin() + 0x1234, mem.begin() + 0x1237));
    // Two bytes come from the end of the array, then the address passes 0xFFFF and goes on at 0.
    EXPECT_EQ(l.wire.read(0xFFFE, 4), (Bytes{mem[0xFFFE], mem[0xFFFF], mem[0], mem[1]}));
    // Address bits above the chip size are ignored.
    EXPECT_EQ(l.wire.read(0x030005, 2), (Bytes{mem[5], mem[6]}));
}

TEST(Read, NonPowerOfTwoSizeWrapsModuloSize)
{
    Settings s = small_chip();
    // A size that is no power of two tells a modulo from a bit mask: 1001 % 1000 is 1, while 1001
    // & 999 would be 993.
    s.size = 1000;
    Loaded l("read1000.bin", pattern(1000), s);
    const Bytes mem = pattern(1000);
    EXPECT_EQ(l.wire.read(998, 3), (Bytes{mem[998], mem[999], mem[0]}));
    EXPECT_EQ(l.wire.read(1001, 1), Bytes{mem[1]});
}

TEST(Read, ShortImageLeavesRestErased)
{
    Loaded l("short.bin", {0x11, 0x22});
    EXPECT_EQ(l.wire.read(0, 4), (Bytes{0x11, 0x22, 0xFF, 0xFF}));
    // Filling up the part that the image does not cover must not count as a change.
    EXPECT_FALSE(l.bench.memory_changed());
}

// ---- status and write enable -----------------------------------------------------------

TEST(Status, WriteEnableSetsAndWriteDisableClearsWel)
{
    Settings s = small_chip();
    // 0x9C has bits 7, 4, 3 and 2 set and leaves WEL and BUSY clear, so setting WEL shows as 0x9E.
    s.status = 0x9C;
    Bench b(s);
    Wire w(b);
    EXPECT_EQ(w.status(), 0x9C);
    w.wren();
    EXPECT_EQ(w.status(), 0x9E);
    w.wren();
    EXPECT_EQ(w.status(), 0x9E);
    w.wrdi();
    EXPECT_EQ(w.status(), 0x9C);
}

TEST(Status, EveryByteOfOneReadIsFresh)
{
    Settings s = small_chip();
    s.byte_us = 100; // 100 us = 100 port accesses, about 3 status bytes
    Bench b(s);
    Wire w(b);
    w.wren();
    w.program(0, {0x00});
    // in[0] was received during the opcode; the twelve status bytes are in[1] to in[12].
    auto in = w.txn({0x05}, 12);
    EXPECT_EQ(in[1], 0x03);
    EXPECT_EQ(in[12], 0x00);
    // Busy up to one point, ready from there on.
    size_t first_ready = 0;
    // The ready value expected in in[12] is also what ends this loop, at first_ready = 11 at the
    // latest.
    while (in[1 + first_ready] == 0x03)
        ++first_ready;
    for (size_t i = first_ready; i < 12; ++i)
        EXPECT_EQ(in[1 + i], 0x00) << "byte " << i;
    // A range, because the switch to ready falls somewhere inside a byte and depends on the port
    // accesses spent on each bit.
    EXPECT_GE(first_ready, 2u);
    EXPECT_LE(first_ready, 4u);
}

// ---- page program -------------------------------------------------------------------------

TEST(Program, ClearsBitsOnlyAndNeedsWel)
{
    Loaded l("and.bin", {0xF0, 0x0F, 0xFF});
    Wire &w = l.wire;
    w.program(0, {0x00, 0x00});
    EXPECT_EQ(w.read(0, 2), (Bytes{0xF0, 0x0F})) << "no WEL: ignored";
    EXPECT_EQ(w.status(), 0x00);

    w.wren();
    // Programming ANDs the data into memory: 0xF0 & 0x3C = 0x30, 0x0F & 0x3C = 0x0C, and the
    // erased 0xFF takes 0xA5 as it is.
    w.program(0, {0x3C, 0x3C, 0xA5});
    EXPECT_EQ(w.status(), 0x03) << "WEL stays set while the write runs";
    wait_ready(l.bench, w);
    EXPECT_EQ(w.status(), 0x00) << "WEL clears when the write ends";
    EXPECT_EQ(w.read(0, 3), (Bytes{0x30, 0x0C, 0xA5}));
    EXPECT_TRUE(l.bench.memory_changed());
}

TEST(Program, AddressWrapsInsidePage)
{
    Bench b(small_chip());
    Wire w(b);
    w.wren();
    // The low eight address bits count 0xFE, 0xFF, 0x00, 0x01 while the page stays 0x0100, so the
    // third and fourth bytes land at 0x0100 and 0x0101.
    w.program(0x01FE, {0x01, 0x02, 0x03, 0x04});
    wait_ready(b, w);
    EXPECT_EQ(w.read(0x01FE, 2), (Bytes{0x01, 0x02}));
    EXPECT_EQ(w.read(0x0100, 3), (Bytes{0x03, 0x04, 0xFF}));
    EXPECT_EQ(w.read(0x0200, 1), Bytes{0xFF}) << "the next page is untouched";
}

TEST(Program, PastOnePageTheLast256BytesCount)
{
    Bench b(small_chip());
    Wire w(b);
    Bytes data(260, 0xFF);
    // The zeros show that later bytes replace earlier ones before anything is programmed. If both
    // were ANDed into memory, 0x00 & 0xA1 would leave 0x00 instead of 0xA1.
    data[0] = data[1] = data[2] = data[3] = 0x00; // overwritten by the last four
    data[256] = 0xA1;
    data[257] = 0xA2;
    data[258] = 0xA3;
    data[259] = 0xA4;
    data[100] = 0x55;
    w.wren();
    w.program(0x0300, data);
    wait_ready(b, w);
    EXPECT_EQ(w.read(0x0300, 5), (Bytes{0xA1, 0xA2, 0xA3, 0xA4, 0xFF}));
    // 0x0364 is 0x0300 + 100: a byte that was not overwritten keeps its place in the page.
    EXPECT_EQ(w.read(0x0364, 1), Bytes{0x55});
}

TEST(Program, ByteProgramChipWritesOnlyFirstDataByte)
{
    Settings s = small_chip();
    // With a unit of 1 the chip takes a single data byte per command; the bytes after it are
    // dropped, not written to the next addresses.
    s.program_unit = 1;
    Bench b(s);
    Wire w(b);
    w.wren();
    w.program(0x10, {0x12, 0x34, 0x56});
    wait_ready(b, w);
    EXPECT_EQ(w.read(0x10, 3), (Bytes{0x12, 0xFF, 0xFF}));
}

// A program that is not a whole number of bytes with data is dropped, and
// clears WEL.
struct MalformedCase {
    const char *name;
    // Clocks sent before deselect, at most 48 for the six bytes in the test. Opcode and address
    // take 32, so 40 would be the first valid length; 39 and 47 each stop one bit short of a full
    // byte.
    size_t bits;
    friend void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.bits << " clocks"; }
};

class MalformedProgram : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedProgram, IsIgnoredAndClearsWel)
{
    Bench b(small_chip());
    Wire w(b);
    w.wren();
    // The data bits are zeros, so a byte programmed by mistake would show up against the erased
    // 0xFF.
    w.txn_bits({0x02, 0x00, 0x00, 0x00, 0x00, 0x00}, GetParam().bits);
    EXPECT_EQ(w.status(), 0x00);
    EXPECT_EQ(w.read(0, 2), (Bytes{0xFF, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(Framing, MalformedProgram,
                         ::testing::Values(MalformedCase{"opcode_only", 8},
                                           MalformedCase{"no_data", 32},
                                           MalformedCase{"partial_data_byte", 39},
                                           MalformedCase{"partial_second_byte", 47}),
                         [](const auto &info) { return std::string(info.param.name); });

// Busy time grows linearly from one byte to a full page.
struct ProgramTimeCase {
    uint32_t unit;
    size_t bytes;
    // Must be a whole number of microseconds, as the test sleeps up to 1 us before this time and
    // then 1 us more.
    uint64_t busy_ns;
    friend void PrintTo(const ProgramTimeCase &c, std::ostream *os)
    {
        *os << c.bytes << " bytes, unit " << c.unit << ": " << c.busy_ns << " ns";
    }
};

class ProgramTime : public ::testing::TestWithParam<ProgramTimeCase> {};

TEST_P(ProgramTime, BusyForItsShareOfThePageTime)
{
    Settings s = small_chip();
    s.io_ns = 0; // time moves only by sleeping
    s.byte_us = 30;
    s.page_us = 540;
    s.program_unit = GetParam().unit;
    Bench b(s);
    Wire w(b);
    w.wren();
    w.program(0, Bytes(GetParam().bytes, 0x00));
    const uint64_t want = GetParam().busy_ns;
    b.sleep_us(static_cast<uint32_t>(want / 1000 - 1));
    EXPECT_EQ(w.status() & 1, 1);
    b.sleep_us(1);
    // Mask 3 covers BUSY and WEL, which must clear at the same moment.
    EXPECT_EQ(w.status() & 3, 0);
}

// Bytes beyond the page size add no time, so 300 cost the same as 256. With unit 1 just one byte
// is written, so 256 bytes take the one-byte time of 30 us.
INSTANTIATE_TEST_SUITE_P(Lengths, ProgramTime,
                         ::testing::Values(ProgramTimeCase{256, 1, 30000},
                                           ProgramTimeCase{256, 256, 540000},
                                           ProgramTimeCase{256, 52, 132000}, // 30 + 510 * 51 / 255
                                           ProgramTimeCase{256, 300, 540000},
                                           ProgramTimeCase{1, 256, 30000}),
                         [](const auto &info) {
                             return "unit" + std::to_string(info.param.unit) + "_" +
                                    std::to_string(info.param.bytes) + "_bytes";
                         });

// ---- chip erase and write status ---------------------------------------------------------

struct FramingCase {
    const char *name;
    size_t bits;
    // When true, status_if_refused is not looked at; those cases carry 0 there.
    bool takes;
    uint8_t status_if_refused; // WEL survives when not even the opcode arrived
    friend void PrintTo(const FramingCase &c, std::ostream *os) { *os << c.bits << " clocks"; }
};

class EraseFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(EraseFraming, NeedsExactlyEightClocks)
{
    Loaded l("erase.bin", pattern(64 * 1024));
    l.wire.wren();
    // The second byte only supplies clocks beyond the eighth. After seven clocks no opcode is
    // complete, so WEL is still set; after nine the opcode is known but the framing is wrong, and
    // WEL clears.
    l.wire.txn_bits({0xC7, 0x00}, GetParam().bits);
    if (GetParam().takes) {
        EXPECT_EQ(l.wire.status(), 0x03);
        wait_ready(l.bench, l.wire);
        EXPECT_EQ(l.bench.memory(), Bytes(64 * 1024, 0xFF));
    } else {
        EXPECT_EQ(l.wire.status(), GetParam().status_if_refused) << "refused: not busy";
        // memory() looks at the array directly, without a transaction on the wire.
        EXPECT_EQ(l.bench.memory(), pattern(64 * 1024));
    }
}

INSTANTIATE_TEST_SUITE_P(Clocks, EraseFraming,
                         ::testing::Values(FramingCase{"eight", 8, true, 0},
                                           FramingCase{"seven", 7, false, 0x02},
                                           FramingCase{"nine", 9, false, 0x00},
                                           FramingCase{"sixteen", 16, false, 0x00}),
                         [](const auto &info) { return std::string(info.param.name); });

class WriteStatusFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(WriteStatusFraming, NeedsExactlySixteenClocks)
{
    Bench b(small_chip());
    Wire w(b);
    w.wren();
    w.txn_bits({0x01, 0xFF, 0xFF}, GetParam().bits);
    wait_ready(b, w);
    // The data byte is 0xFF, but bits 0 and 1 cannot be written and WEL has cleared by now, which
    // leaves 0xFC.
    EXPECT_EQ(w.status(), GetParam().takes ? 0xFC : GetParam().status_if_refused);
}

INSTANTIATE_TEST_SUITE_P(Clocks, WriteStatusFraming,
                         ::testing::Values(FramingCase{"sixteen", 16, true, 0},
                                           FramingCase{"fifteen", 15, false, 0x00},
                                           FramingCase{"seventeen", 17, false, 0x00},
                                           FramingCase{"twenty_four", 24, false, 0x00},
                                           FramingCase{"opcode_only", 8, false, 0x00},
                                           FramingCase{"partial_opcode", 5, false, 0x02}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(WriteStatus, WritesBitsTwoToSevenAndIsBusy)
{
    Settings s = small_chip();
    s.io_ns = 0;
    s.wrsr_ms = 15;
    s.status = 0x3C;
    Bench b(s);
    Wire w(b);
    w.wren();
    // 0x43 without its two low bits is 0x40. It replaces the old 0x3C at once, and WEL and BUSY on
    // top make the status read 0x43 until the 15 ms are over.
    w.write_status(0x43); // bits 0 and 1 cannot be written
    EXPECT_EQ(w.status(), 0x43) << "new bits, WEL and BUSY while it runs";
    b.sleep_us(14999);
    EXPECT_EQ(w.status() & 1, 1);
    b.sleep_us(1);
    EXPECT_EQ(w.status(), 0x40);
}

// The register is locked when status bit 7 is set and WP is low, both together. The last two cases
// each lack one of the conditions, and the write goes through.
struct SrpCase {
    const char *name;
    uint8_t status;
    bool wp_low;
    bool takes;
    friend void PrintTo(const SrpCase &c, std::ostream *os) { *os << c.name; }
};

class WriteStatusProtection : public ::testing::TestWithParam<SrpCase> {};

TEST_P(WriteStatusProtection, SrpWithWpLowRefuses)
{
    Settings s = small_chip();
    s.status = GetParam().status;
    s.wp_low = GetParam().wp_low;
    Bench b(s);
    Wire w(b);
    w.wren();
    w.write_status(0x00);
    wait_ready(b, w);
    EXPECT_EQ(w.status(), GetParam().takes ? 0x00 : GetParam().status)
        << "and WEL is clear either way";
}

INSTANTIATE_TEST_SUITE_P(Pins, WriteStatusProtection,
                         ::testing::Values(SrpCase{"srp_wp_low", 0x80, true, false},
                                           SrpCase{"srp_bp_wp_low", 0x9C, true, false},
                                           SrpCase{"srp_wp_high", 0x80, false, true},
                                           SrpCase{"bp_wp_low", 0x1C, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// The pair holds the initial status and whether the erase takes effect. Bits 2 to 5 are tried one
// at a time, since each must refuse on its own; bits 6 and 7 must not.
class EraseProtection : public ::testing::TestWithParam<std::pair<uint8_t, bool>> {};

TEST_P(EraseProtection, BlockProtectBitsRefuseErase)
{
    Settings s = small_chip();
    s.status = GetParam().first;
    Loaded l("bp.bin", pattern(64 * 1024), s);
    l.wire.wren();
    l.wire.erase();
    wait_ready(l.bench, l.wire);
    EXPECT_EQ(l.wire.status(), GetParam().first) << "WEL clear afterwards";
    EXPECT_EQ(l.bench.memory() == Bytes(64 * 1024, 0xFF), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, EraseProtection,
    ::testing::Values(std::make_pair(uint8_t(0x04), false), std::make_pair(uint8_t(0x08), false),
                      std::make_pair(uint8_t(0x10), false), std::make_pair(uint8_t(0x20), false),
                      std::make_pair(uint8_t(0x40), true), std::make_pair(uint8_t(0x80), true)));

// Block protection covers the whole array: a page program is accepted and
// keeps the chip busy for its time, but changes nothing and clears WEL.
struct ProtectedCase {
    uint8_t status;
    uint32_t unit;
    bool writes;
    friend void PrintTo(const ProtectedCase &c, std::ostream *os)
    {
        *os << "status " << int(c.status) << ", unit " << c.unit;
    }
};

class ProgramProtection : public ::testing::TestWithParam<ProtectedCase> {};

TEST_P(ProgramProtection, BlockProtectBitsLeaveMemoryButTakeThePageTime)
{
    Settings s = small_chip();
    s.io_ns = 0;
    s.status = GetParam().status;
    s.program_unit = GetParam().unit;
    s.byte_us = 30;
    s.page_us = 540;
    Loaded l("bp_program.bin", pattern(64 * 1024), s);
    Wire &w = l.wire;
    w.wren();
    w.program(0x100, Bytes(256, 0x00));
    const uint8_t bp = GetParam().status;
    if (GetParam().writes) {
        EXPECT_EQ(w.status(), bp | 0x03);
    } else {
        // A protected program drops WEL as it starts, whereas one that writes keeps it until the
        // end.
        EXPECT_EQ(w.status(), bp | 0x01) << "busy, WEL already clear";
    }
    // 256 bytes are sent in each case, but a chip with unit 1 counts just one of them, hence 30 us
    // instead of 540.
    const uint32_t page_us = GetParam().unit == 1 ? 30 : 540;
    l.bench.sleep_us(page_us - 1);
    EXPECT_EQ(w.status() & 1, 1);
    l.bench.sleep_us(1);
    EXPECT_EQ(w.status(), bp);
    const Bytes &mem = l.bench.memory();
    // The pattern has 0x01 at 0x100, so a program that takes effect is visible as 0x00.
    EXPECT_EQ(mem[0x100] == 0x00, GetParam().writes);
    EXPECT_EQ(l.bench.memory_changed(), GetParam().writes);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, ProgramProtection,
    ::testing::Values(ProtectedCase{0x04, 256, false}, ProtectedCase{0x08, 256, false},
                      ProtectedCase{0x10, 256, false}, ProtectedCase{0x20, 256, false},
                      ProtectedCase{0x3C, 1, false}, ProtectedCase{0x40, 256, true},
                      ProtectedCase{0x80, 256, true}, ProtectedCase{0x80, 1, true}));

// ---- busy ---------------------------------------------------------------------------------

TEST(Busy, OnlyStatusAnswersWhileErasing)
{
    Settings s = small_chip();
    s.io_ns = 0;
    s.erase_ms = 20;
    Loaded l("busy.bin", pattern(64 * 1024), s);
    Wire &w = l.wire;
    w.wren();
    w.erase();
    EXPECT_EQ(w.id(3), Bytes(3, 0xFF));
    EXPECT_EQ(w.read(0, 2), Bytes(2, 0xFF));
    w.wrdi();
    EXPECT_EQ(w.status(), 0x03) << "write disable ignored while busy";
    // Neither command may leave a trace: the status after the erase has to be 0x00, without a WEL
    // left over from this wren().
    w.wren();
    w.program(0, {0x00});
    // Together with the 1 us below this makes exactly the 20 ms of erase_ms; the transactions in
    // between take no time because io_ns is 0.
    l.bench.sleep_us(19999);
    EXPECT_EQ(w.status(), 0x03);
    l.bench.sleep_us(1);
    EXPECT_EQ(w.status(), 0x00);
    EXPECT_EQ(w.read(0, 1), Bytes{0xFF}) << "the program sent while busy did nothing";
    EXPECT_EQ(w.id(3), (Bytes{0xEF, 0x40, 0x16}));
}

TEST(Busy, CommandsWithoutWelDoNotStartAWrite)
{
    Bench b(small_chip());
    Wire w(b);
    // None of the three is preceded by wren(), so each must be dropped, and the final status must
    // show neither BUSY nor the new bits.
    w.erase();
    w.write_status(0xFC);
    w.program(0, {0x00});
    EXPECT_EQ(w.status(), 0x00);
    EXPECT_FALSE(b.report().busy_at_exit);
    EXPECT_FALSE(b.memory_changed());
}

// ---- faults -----------------------------------------------------------------------------------

TEST(Fault, NoWelNeverSetsWel)
{
    Settings s = small_chip();
    s.fault_no_wel = true;
    Bench b(s);
    Wire w(b);
    w.wren();
    EXPECT_EQ(w.status(), 0x00);
    // Without WEL the program is refused like an ordinary one sent without write enable, so byte 0
    // stays erased.
    w.program(0, {0x00});
    EXPECT_EQ(w.read(0, 1), Bytes{0xFF});
}

TEST(Fault, StuckBusyNeverGetsReady)
{
    Settings s = small_chip();
    s.fault_stuck_busy = true;
    Bench b(s);
    Wire w(b);
    w.wren();
    w.program(0, {0x00});
    // 4000 s of virtual time, close to the largest value a 32-bit microsecond count can hold.
    b.sleep_us(4000000000u);
    EXPECT_EQ(w.status(), 0x03);
    EXPECT_TRUE(b.report().busy_at_exit);
    EXPECT_EQ(b.report().status_register, 0x03);
}

// stuck-busy-after=N: N page programs end as usual, the next one never does.
// Other writes before it are not affected.
TEST(Fault, StuckBusyAfterNPagePrograms)
{
    for (uint32_t n : {0u, 1u, 3u}) {
        Settings s = small_chip();
        s.erase_ms = 1;
        s.fault_stuck_busy_after = true;
        s.stuck_busy_after = n;
        Bench b(s);
        Wire w(b);
        w.wren();
        // The erase comes first to show that it is not counted: with N = 0 it must still finish,
        // and the page program after it is the one that hangs.
        w.erase();
        wait_ready(b, w);
        for (uint32_t i = 0; i < n; ++i) {
            w.wren();
            w.program(i * 256, {0x00});
            wait_ready(b, w);
        }
        w.wren();
        w.program(n * 256, {0x00});
        b.sleep_us(4000000000u);
        EXPECT_EQ(w.status(), 0x03) << "N = " << n;
        EXPECT_TRUE(b.report().busy_at_exit) << "N = " << n;
        // Index 4 is the first byte after opcode and address. For N = 1 and 3 byte 0 has been
        // programmed to 0x00, so 0xFF means the chip did not answer.
        EXPECT_EQ(w.txn({0x03, 0, 0, 0}, 1)[4], 0xFF) << "busy: reads are ignored";
    }
}

struct LostWriteCase {
    const char *name;
    bool no_program, no_erase;
    // Has to match the fault that is set, since a lost program leaves erases working and the other
    // way round.
    bool erase; // else program
    friend void PrintTo(const LostWriteCase &c, std::ostream *os) { *os << c.name; }
};

class LostWrite : public ::testing::TestWithParam<LostWriteCase> {};

TEST_P(LostWrite, AcceptedBusyButMemoryUnchanged)
{
    Settings s = small_chip();
    s.fault_no_program = GetParam().no_program;
    s.fault_no_erase = GetParam().no_erase;
    Loaded l("lost.bin", pattern(64 * 1024), s);
    l.wire.wren();
    if (GetParam().erase)
        l.wire.erase();
    else
        l.wire.program(0, {0x00, 0x00});
    // On the wire a lost write looks like a good one, with WEL and BUSY set and then cleared; the
    // difference shows in memory alone.
    EXPECT_EQ(l.wire.status(), 0x03);
    wait_ready(l.bench, l.wire);
    EXPECT_EQ(l.bench.memory(), pattern(64 * 1024));
    EXPECT_FALSE(l.bench.report().memory_changed);
}

INSTANTIATE_TEST_SUITE_P(Faults, LostWrite,
                         ::testing::Values(LostWriteCase{"no_program", true, false, false},
                                           LostWriteCase{"no_erase", false, true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Fault, NoProgramStillErasesAndNoEraseStillPrograms)
{
    Settings s = small_chip();
    s.fault_no_program = true;
    Loaded l("cross.bin", pattern(64 * 1024), s);
    l.wire.wren();
    l.wire.erase();
    wait_ready(l.bench, l.wire);
    EXPECT_EQ(l.bench.memory(), Bytes(64 * 1024, 0xFF));

    Settings t = small_chip();
    t.fault_no_erase = true;
    // This bench has no image, so the array starts erased and 0x5A reads back unchanged.
    Bench b(t);
    Wire w(b);
    w.wren();
    w.program(0, {0x5A});
    wait_ready(b, w);
    EXPECT_EQ(w.read(0, 1), Bytes{0x5A});
}

// ---- memory_changed ---------------------------------------------------------------------------

TEST(MemoryChanged, OnlyWhenSomeByteDiffersFromTheLoadedImage)
{
    // The comparison is by content, not by whether a write ran: 0x0F & 0xFF stays 0x0F, while 0x0F
    // & 0x0E gives 0x0E and counts as a change.
    Loaded l("same.bin", {0x0F});
    Wire &w = l.wire;
    w.wren();
    w.program(0, {0xFF, 0xFF}); // AND with ones: nothing changes
    wait_ready(l.bench, w);
    EXPECT_FALSE(l.bench.memory_changed());
    w.wren();
    w.program(0, {0x0E});
    wait_ready(l.bench, w);
    EXPECT_TRUE(l.bench.memory_changed());
}

} // namespace
