// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A success means the chip holds it: the byte-wise commands of fast mode on
// a slow chip, /r with no chip or past what a chip of unknown size can be
// asked, /r above 16 MB in 4-byte address mode, a chip that never takes
// 4-byte address mode, and the extended address register some 32 MB chips
// set on the way out of it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kM = 1024 * 1024;
const std::string kNoChip =
    "ERROR: no FlashROM answers, check the cable, its power and the /l= port\n";

// ---------------------------------------------------------------------------
// Fast mode's byte-wise programming on a chip whose byte program outlasts
// the port accesses between two bytes: each byte waits for the one before.

class FastByteWise : public ::testing::TestWithParam<Flavour> {};

TEST_P(FastByteWise, EveryByteLandsWhateverTheByteTime)
{
    const Flavour &f = GetParam();
    struct Case {
        const char *byte_us, *io_ns;
    };
    const Case cases[] = {{"40", "1000"}, {"20", "500"}, {"200", "1000"}};
    const std::vector<uint8_t> file = random_bytes(4096, 77);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.byte_us) + " us per byte, " + c.io_ns + " ns per access");
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "C22011";
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.env["LAPWING_SIM_PROGRAM_UNIT"] = "1";
        bench.env["LAPWING_SIM_BYTE_US"] = c.byte_us;
        bench.env["LAPWING_SIM_IO_NS"] = c.io_ns;
        bench.use_image("chip.bin");
        write_file(bench.path("f.bin"), file);
        Result r = bench.run(f, {"/s", bench.path("f.bin"), "/f=1"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<uint8_t> chip = read_file(bench.path("chip.bin"));
        chip.resize(file.size());
        EXPECT_TRUE(chip == file) << "bytes lost";

        unlink(bench.path("chip.bin").c_str());
        r = bench.run(f, {"/t", "0x100", "600", "41", "/f=1"});
        EXPECT_EQ(r.status, 0) << r.out;
        chip = read_file(bench.path("chip.bin"));
        ASSERT_GE(chip.size(), 0x100u + 600);
        for (uint32_t i = 0; i < 600; i++)
            ASSERT_EQ(chip[0x100 + i], (uint8_t)(0x41 + i)) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(, FastByteWise, ::testing::ValuesIn(dos_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// /r and the chips it cannot read.

class ReadRefusals : public ::testing::TestWithParam<Flavour> {};

// Nothing answers: the same error and status as the whole-chip commands,
// not a listing of 0xFF bytes that looks like an erased chip.
TEST_P(ReadRefusals, NoChipIsAnErrorNotAnErasedListing)
{
    const Flavour &f = GetParam();
    for (const char *id : {"none", "000000"}) {
        for (const char *fast : {"/f=0", "/f=1"}) {
            SCOPED_TRACE(std::string(id) + " " + fast);
            Bench bench;
            bench.env["LAPWING_SIM_ID"] = id;
            Result r = bench.run(f, {"/r", "0", "16", fast});
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(r.out.ends_with(kNoChip)) << r.out;
            EXPECT_EQ(r.opcode_count(0x03), 0);
            EXPECT_EQ(r.opcode_count(0x5A), 0);
        }
    }
}

// A chip of unknown size (not in the catalogue, no SFDP size) is not read
// above 16 MB, where 3 address bytes would list the bytes of another
// address; up to 16 MB it is read as before.
TEST_P(ReadRefusals, UnknownSizeAbove16MBIsRefused)
{
    const Flavour &f = GetParam();
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = "EF40F9";
    bench.env["LAPWING_SIM_SIZE"] = "32M";
    bench.env["LAPWING_SIM_SFDP"] = "none";
    bench.env["LAPWING_SIM_ADDR4"] = "b7";
    struct Case {
        const char *address, *size;
        bool refused;
    };
    const Case cases[] = {
        {"0x1000010", "16", true}, {"0xFFFFF8", "16", true},
        {"0x1FFFFF0", "1", true},  {"0xFFFFF0", "17", true}, // one byte past 16 MB
        {"0xFFFFF0", "16", false}, {"0", "256", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.size);
        Result r = bench.run(f, {"/r", c.address, c.size});
        EXPECT_EQ(r.status, c.refused ? 255 : 0) << r.out;
        EXPECT_EQ(r.out.ends_with("ERROR: the FlashROM's size is unknown (not in the catalogue, "
                                  "no SFDP size), addresses above FFFFFFh cannot be read\n"),
                  c.refused)
            << r.out;
        EXPECT_EQ(r.opcode_count(0x03), c.refused ? 0 : 1);
        EXPECT_EQ(r.opcode_count(0xB7), 0);
    }
}

// A size the buffer cannot hold gets the buffer's own refusal first, on a
// chip of unknown size too, wherever the block would end.
TEST_P(ReadRefusals, BufferLimitComesBeforeTheUnknownSize)
{
    const Flavour &f = GetParam();
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = f.dos ? "EF4014" : "9D7019";
    bench.env["LAPWING_SIM_SIZE"] = "32M";
    const std::pair<const char *, const char *> cases[] = {
        {"0", "-1"}, {"0xFFFFF0", "99997"}, {"0x100", "0x1000000"}};
    for (const auto &[address, size] : cases) {
        SCOPED_TRACE(std::string(address) + " " + size);
        Result r = bench.run(f, {"/r", address, size});
        EXPECT_EQ(r.status, 255) << r.out;
        const uint32_t shown = (uint32_t)std::stoll(size, nullptr, 0);
        EXPECT_TRUE(r.out.ends_with("\nERROR: block read size (" + std::to_string(shown) +
                                    "B) exceeds SPI read buffer (100000B)\n"))
            << r.out;
        EXPECT_EQ(r.opcode_count(0x03), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(, ReadRefusals, ::testing::ValuesIn(all_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// Chips over 16 MB.

class BigChipJobs : public ::testing::TestWithParam<Flavour> {
protected:
    const Flavour &f = GetParam();
    // A 32 MB chip the catalogue does not know, its first 16 MB + 4 kB random.
    void chip(Bench &b, const char *sfdp, const char *addr4, uint32_t seed = 5)
    {
        b.env["LAPWING_SIM_ID"] = "EF40F9";
        b.env["LAPWING_SIM_SIZE"] = "32M";
        b.env["LAPWING_SIM_SFDP"] = sfdp;
        b.env["LAPWING_SIM_ADDR4"] = addr4;
        b.use_image("chip.bin");
        memory = random_bytes(16 * kM + 4096, seed);
        write_file(b.path("chip.bin"), memory);
    }
    std::vector<uint8_t> memory;
};

// The listing shows the chip's bytes above 16 MB, by every addressing: the
// way out of 4-byte address mode reads the status after the bytes are
// kept, not over them.
TEST_P(BigChipJobs, ReadAbove16MBListsTheChipsBytes)
{
    struct Case {
        const char *sfdp, *addr4;
    };
    const Case cases[] = {
        {"basic", "b7"}, {"basic", "wren-b7"}, {"basic", "opcodes"}, {"4bait", "all"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sfdp) + " " + c.addr4);
        Bench bench;
        chip(bench, c.sfdp, c.addr4);
        for (uint32_t at : {0x1000010u, 0x1000000u, 0xFFFFF8u}) {
            Result r = bench.run(f, {"/r", std::to_string(at), "32"});
            EXPECT_EQ(r.status, 0) << r.out;
            const std::vector<uint8_t> want(memory.begin() + at, memory.begin() + at + 32);
            EXPECT_TRUE(r.out.ends_with(listing(want, at))) << r.out;
            EXPECT_EQ(r.report["addr4_at_exit"], false);
        }
    }
}

// A chip that ignores 0xB7 (it has only the 4-byte commands) while the
// program, with a size typed and no parameters, uses the mode: no job goes
// on as if it had taken it.
TEST_P(BigChipJobs, ModeThatNeverTookEffectFailsTheJob)
{
    const Input size = Input::of("32768\n");
    const std::string says =
        "ERROR: FlashROM did not enter 4-byte address mode, nothing above 16 MB was read or "
        "written\n";
    Bench bench;
    chip(bench, "none", "opcodes");
    Result r = bench.run(f, {"/d", "dump.bin"}, size);
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(r.out.ends_with(says)) << r.out;
    EXPECT_FALSE(file_exists(bench.path("dump.bin")));

    write_file(bench.path("image.bin"), random_bytes(32 * kM, 6));
    r = bench.run(f, {"/p", "image.bin"}, size);
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(r.out.ends_with(says)) << r.out;
    EXPECT_EQ(r.opcode_count(0x02), 0);
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == memory);

    // A blank chip reads alike both ways: its first page program is put
    // elsewhere, and the read-back of that page finds it.
    Bench blank;
    chip(blank, "none", "opcodes");
    unlink(blank.path("chip.bin").c_str());
    write_file(blank.path("image.bin"), random_bytes(32 * kM, 6));
    blank.keep_log = false;
    r = blank.run(f, {"/p", "image.bin"}, size);
    EXPECT_EQ(r.status, 254);
    EXPECT_NE(r.out.find("ERROR: FlashROM did not program page 0, "), std::string::npos) << r.out;
    EXPECT_EQ(r.opcode_count(0x02), 1);
}

// A chip whose extended address register leaving the mode sets to 1: its
// parameters declare the register, and every run leaves it at 0, whether
// the job was done, failed or cut short. A chip without one is sent no
// 0xC5.
TEST_P(BigChipJobs, ExtendedAddressRegisterLeftAtZero)
{
    for (const char *ear : {"set-on-exit", "plain", "none"}) {
        SCOPED_TRACE(ear);
        Bench bench;
        chip(bench, "basic", "b7");
        bench.env["LAPWING_SIM_EAR"] = ear;
        write_file(bench.path("sector.bin"),
                   std::vector<uint8_t>(memory.begin(), memory.begin() + 4096));
        write_file(bench.path("short.bin"), std::vector<uint8_t>(300, 0x41));
        const int c5 = std::string(ear) == "none" ? 0 : 1;
        Result r = bench.run(f, {"/v", "sector.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.report["ear_at_exit"], "0x00");
        EXPECT_EQ(r.opcode_count(0xC5), c5);
        // Read with 3 address bytes afterwards: the chip's start, not 16 MB on.
        r = bench.run(f, {"/r", "0", "16"});
        EXPECT_TRUE(
            r.out.ends_with(listing(std::vector<uint8_t>(memory.begin(), memory.begin() + 16), 0)));
        r = bench.run(f, {"/r", "0x1000000", "16"});
        EXPECT_EQ(r.report["ear_at_exit"], "0x00");
        EXPECT_EQ(r.opcode_count(0xC5), c5);
        r = bench.run(f, {"/p", "short.bin"});
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(r.report["ear_at_exit"], "0x00");
        bench.env["LAPWING_SIM_SIGNAL"] = "12:INT";
        bench.keep_log = false;
        r = bench.run(f, {"/d", "dump.bin"});
        EXPECT_EQ(r.status, 254) << r.out;
        EXPECT_EQ(r.report["ear_at_exit"], "0x00");
        EXPECT_EQ(r.report["addr4_at_exit"], false);
    }
}

INSTANTIATE_TEST_SUITE_P(, BigChipJobs, ::testing::ValuesIn(all_flavours()), flavour_name);

// 32 MB chips of the Linux program's catalogue, addressed above 16 MB as
// their rows say (the bench's chips have no SFDP here): the W25Q256FV/JV in
// 4-byte address mode, with an extended address register its row names;
// the IS25LP256 with the 4-byte commands, never in the mode. On a chip
// that sets the register on leaving the mode and one that does not, every
// way out leaves the register at 0 and the chip in 3-byte mode, whether
// the job was done, failed or cut short.
struct CataloguedChip {
    const char *id;
    const char *named;                // the line /i prints for it
    std::vector<const char *> addr4s; // LAPWING_SIM_ADDR4 of chips it stands for
    int b7, c5;                       // 0xB7 and 0xC5 sent in each run
    int upper_read;                   // the opcode of a read above 16 MB
};
const CataloguedChip kCataloguedChips[] = {
    {"EF4019", "Winbond W25Q256FV/JV (32MB)\n", {"b7", "wren-b7"}, 1, 1, 0x03},
    {"9D6019", "ISSI IS25LP256 (32MB)\n", {"opcodes", "all"}, 0, 0, 0x13},
};

void catalogued_chip(Bench &bench, const CataloguedChip &c, const char *addr4, const char *ear,
                     const std::vector<uint8_t> &memory)
{
    bench.env["LAPWING_SIM_ID"] = c.id;
    bench.env["LAPWING_SIM_SIZE"] = "32M";
    bench.env["LAPWING_SIM_SFDP"] = "none";
    bench.env["LAPWING_SIM_ADDR4"] = addr4;
    bench.env["LAPWING_SIM_EAR"] = ear;
    bench.use_image("chip.bin");
    bench.keep_log = false;
    write_file(bench.path("chip.bin"), memory);
}

class CataloguedBigChip : public ::testing::TestWithParam<Flavour> {};

TEST_P(CataloguedBigChip, ExtendedAddressRegisterLeftAtZeroOnEveryWayOut)
{
    const Flavour &f = GetParam();
    const std::vector<uint8_t> memory = random_bytes(32 * kM, 9);
    const uint32_t upper = 16 * kM + 0x1230;
    struct Way {
        const char *what;
        std::vector<std::string> args;
        const char *signal; // LAPWING_SIM_SIGNAL, or none
        int status;
    };
    const Way ways[] = {
        {"done: /r above 16 MB", {"/r", std::to_string(upper), "32"}, nullptr, 0},
        {"done: /v of the first sector", {"/v", "sector.bin"}, nullptr, 0},
        {"failed: /v of a sector that differs", {"/v", "other.bin"}, nullptr, 254},
        {"interrupted: /d", {"/d", "dump.bin"}, "12:INT", 254},
    };
    for (const CataloguedChip &c : kCataloguedChips)
        for (const char *addr4 : c.addr4s)
            for (const char *ear : {"set-on-exit", "plain"}) {
                Bench bench;
                catalogued_chip(bench, c, addr4, ear, memory);
                write_file(bench.path("sector.bin"),
                           std::vector<uint8_t>(memory.begin(), memory.begin() + 4096));
                write_file(bench.path("other.bin"), std::vector<uint8_t>(4096, 0x5A));
                for (const Way &w : ways) {
                    SCOPED_TRACE(std::string(c.id) + " " + addr4 + " " + ear + ", " + w.what);
                    if (w.signal)
                        bench.env["LAPWING_SIM_SIGNAL"] = w.signal;
                    else
                        bench.env.erase("LAPWING_SIM_SIGNAL");
                    const Result r = bench.run(f, w.args);
                    EXPECT_EQ(r.status, w.status) << r.out;
                    EXPECT_NE(r.out.find(c.named), std::string::npos) << r.out;
                    EXPECT_EQ(r.opcode_count(0x5A), 0);
                    EXPECT_EQ(r.opcode_count(0xB7), c.b7);
                    EXPECT_EQ(r.opcode_count(0xC5), c.c5);
                    EXPECT_EQ(r.report["ear_at_exit"], "0x00");
                    EXPECT_EQ(r.report["addr4_at_exit"], false);
                    if (w.args[0] == "/r") {
                        const std::vector<uint8_t> want(memory.begin() + upper,
                                                        memory.begin() + upper + 32);
                        EXPECT_TRUE(r.out.ends_with(listing(want, upper))) << r.out;
                        EXPECT_GE(r.opcode_count(c.upper_read), 1);
                    }
                }
            }
}

// /d of the whole chip: the upper 16 MB are the chip's, and the register
// is 0 after it.
TEST_P(CataloguedBigChip, DumpHoldsTheUpper16MB)
{
    const Flavour &f = GetParam();
    const std::vector<uint8_t> memory = random_bytes(32 * kM, 10);
    for (const CataloguedChip &c : kCataloguedChips) {
        SCOPED_TRACE(c.id);
        Bench bench;
        catalogued_chip(bench, c, c.addr4s[0], "set-on-exit", memory);
        const Result r = bench.run(f, {"/d", "dump.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(read_file(bench.path("dump.bin")) == memory);
        EXPECT_EQ(r.report["ear_at_exit"], "0x00");
        EXPECT_EQ(r.report["addr4_at_exit"], false);
    }
}

// The rows are the Linux program's only: the DOS program does not know the
// chips.
INSTANTIATE_TEST_SUITE_P(, CataloguedBigChip, ::testing::ValuesIn(linux_flavours()), flavour_name);

} // namespace
