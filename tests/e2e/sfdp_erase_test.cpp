// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The erases /w takes from a chip's SFDP tables, end to end: above 16 MB
// only those the 4-byte address instruction table gives a 4-byte form (real
// chips' tables, tests/fixtures/sfdp/); an erase type that is no sector or
// block erase (chip erase, a status write, a size no erase has) is never
// sent; and a table read through a noisy cable is used only when two reads
// agree, so that no run takes a wrong size from it.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024, kM = 1024 * 1024;

std::string fixture(const std::string &name)
{
    return std::string(LAPWING_SFDP_FIXTURES) + "/" + name + ".sfdp";
}

// A file of `size` bytes reading 0x00 but for `bytes` at `at`, written
// sparse (chips up to 256 MB).
void write_sparse(const std::string &path, uint32_t size, uint32_t at,
                  const std::vector<uint8_t> &bytes)
{
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(at);
        out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
        ASSERT_TRUE(out.good()) << path;
    }
    std::filesystem::resize_file(path, size);
}

std::vector<uint8_t> read_slice(const std::string &path, uint32_t at, uint32_t n)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(at);
    std::vector<uint8_t> v(n);
    in.read(reinterpret_cast<char *>(v.data()), n);
    EXPECT_EQ(in.gcount(), (std::streamsize)n) << path;
    return v;
}

int erases_sent(const Result &r)
{
    int n = 0;
    for (int op : {0x20, 0x52, 0xD7, 0xD8, 0x21, 0x5C, 0xDC, 0x60, 0xC7})
        n += r.opcode_count(op);
    return n;
}

class SfdpErase : public ::testing::TestWithParam<Flavour> {
protected:
    const Flavour &f = GetParam();
};

// MT25QU256A and W25H02NW: their 4-byte instruction tables give 0x21 and
// 0xDC, and no 4-byte form of their 32 KB erase. The bench's chip has none
// either (no 0x52, so no 0x5C; the program sends no 0x52 with the 4-byte
// commands). The first 32 KB of a 64 KB block above 16 MB must be erased,
// the rest of the block holds data: one 32 KB erase would be the cheapest,
// and is not there, so eight 4 KB erases (0x21) do it.
TEST_P(SfdpErase, FourByteErasesAreTheOnesTheInstructionTableLists)
{
    struct Chip {
        const char *name, *id;
        uint32_t size;
        const char *ear;
        uint32_t block; // the 64 KB block written
    };
    const Chip chips[] = {{"mt25qu256a", "20BB19", 32 * kM, "plain", 0x1810000},
                          {"w25h02nw", "EFA022", 256 * kM, "none", 0x8010000}};
    for (const Chip &c : chips) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.keep_log = false;
        bench.file_size_limit = c.size + kM; // the chip's image
        bench.env["LAPWING_SIM_ID"] = c.id;
        bench.env["LAPWING_SIM_SIZE"] = std::to_string(c.size / kM) + "M";
        bench.env["LAPWING_SIM_SFDP"] = "file:" + fixture(c.name);
        bench.env["LAPWING_SIM_ADDR4"] = "all";
        bench.env["LAPWING_SIM_EAR"] = c.ear;
        bench.env["LAPWING_SIM_ERASE"] = "20:4k,d8:64k";
        // The chip's 64 KB block and 64 KB on each side hold data.
        const uint32_t from = c.block - 64 * kK;
        const std::vector<uint8_t> old = random_bytes(3 * 64 * kK, 5);
        std::vector<uint8_t> image = old;
        const std::vector<uint8_t> fresh = random_bytes(32 * kK, 6);
        std::copy(fresh.begin(), fresh.end(), image.begin() + 64 * kK);
        write_sparse(bench.path("chip.bin"), c.size, from, old);
        write_sparse(bench.path("image.bin"), c.size, from, image);
        bench.use_image("chip.bin");
        char start[16];
        snprintf(start, sizeof start, "0x%X", c.block);
        Result r = bench.run(f, {"/w", bench.path("image.bin"), start, "0x8000"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with("verified\n")) << r.out;
        EXPECT_EQ(r.opcode_count(0x5C), 0);
        EXPECT_EQ(r.opcode_count(0x52), 0);
        EXPECT_EQ(r.opcode_count(0x21), 8);
        EXPECT_EQ(erases_sent(r), 8);
        EXPECT_TRUE(read_slice(bench.path("chip.bin"), from, 3 * 64 * kK) == image)
            << "the chip differs from the image around the range";
        EXPECT_EQ(r.report["addr4_at_exit"], false);
    }
}

// The bench's own 4-byte instruction table lists the 4-byte forms its chip
// has (0x21, 0x5C, 0xDC): the same 32 KB above 16 MB takes one 0x5C.
TEST_P(SfdpErase, FourByteFormTheTableListsIsUsed)
{
    Bench bench;
    bench.keep_log = false;
    bench.env["LAPWING_SIM_ID"] = "EF4099";
    bench.env["LAPWING_SIM_SIZE"] = "32M";
    bench.env["LAPWING_SIM_SFDP"] = "4bait";
    bench.env["LAPWING_SIM_ADDR4"] = "opcodes";
    const uint32_t block = 0x1810000, from = block - 64 * kK;
    const std::vector<uint8_t> old = random_bytes(3 * 64 * kK, 5);
    std::vector<uint8_t> image = old;
    const std::vector<uint8_t> fresh = random_bytes(32 * kK, 6);
    std::copy(fresh.begin(), fresh.end(), image.begin() + 64 * kK);
    write_sparse(bench.path("chip.bin"), 32 * kM, from, old);
    write_sparse(bench.path("image.bin"), 32 * kM, from, image);
    bench.use_image("chip.bin");
    Result r = bench.run(f, {"/w", bench.path("image.bin"), "0x1810000", "0x8000"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.opcode_count(0x5C), 1);
    EXPECT_EQ(erases_sent(r), 1);
    EXPECT_TRUE(read_slice(bench.path("chip.bin"), from, 3 * 64 * kK) == image);
}

// A 16 MB chip (MX25L12835F's table) whose erase types were replaced: the
// ones that are no sector or block erase are never sent, with three
// address bytes or otherwise.
TEST_P(SfdpErase, EraseTypesThatAreNoSectorEraseAreNeverSent)
{
    struct Case {
        const char *what;
        uint32_t dword8, dword9;
        int sent; // the erase opcode /w uses, 0 for none
    };
    const Case cases[] = {
        {"chip erase 0xC7 and 0x60, status write 0x01", 0x600CC710, 0x0000010F, 0},
        {"0x60 listed as a 4 KB erase before 0x20", 0x200C600C, 0x0000C710, 0x20},
        {"512 bytes and 8 MB", 0xD8172009, 0x00000000, 0},
        {"0x52 both 32 KB and 64 KB, and 0xD8 64 KB", 0x5210520F, 0x0000D810, 0xD8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench bench;
        std::vector<uint8_t> table = read_file(fixture("mx25l12835f"));
        for (int i = 0; i < 4; i++) {
            table[0x30 + 28 + i] = (uint8_t)(c.dword8 >> (8 * i));
            table[0x30 + 32 + i] = (uint8_t)(c.dword9 >> (8 * i));
        }
        write_file(bench.path("crafted.sfdp"), table);
        bench.env["LAPWING_SIM_ID"] = "C22018";
        bench.env["LAPWING_SIM_SIZE"] = "16M";
        bench.env["LAPWING_SIM_SFDP"] = "file:" + bench.path("crafted.sfdp");
        bench.env["LAPWING_SIM_ERASE"] = "20:4k,52:32k,d8:64k";
        // One 4 KB sector at 1 MB gets new data (a bit to set).
        const std::vector<uint8_t> old = random_bytes(64 * kK, 9);
        std::vector<uint8_t> image = old;
        for (uint32_t i = 0; i < 4 * kK; i++)
            image[i] = (uint8_t)~old[i];
        write_sparse(bench.path("chip.bin"), 16 * kM, 1 * kM, old);
        write_sparse(bench.path("image.bin"), 16 * kM, 1 * kM, image);
        bench.use_image("chip.bin");
        Result r = bench.run(f, {"/w", bench.path("image.bin"), "0x100000", "0x1000"});
        for (int op : {0xC7, 0x60, 0x01})
            EXPECT_EQ(r.opcode_count(op), 0) << std::hex << op;
        const std::vector<uint8_t> now = read_slice(bench.path("chip.bin"), 1 * kM, 64 * kK);
        if (c.sent == 0) {
            EXPECT_EQ(r.status, 255) << r.out;
            EXPECT_TRUE(r.out.ends_with(
                "ERROR: the erase blocks of this FlashROM are unknown, use /e and /p\n"))
                << r.out;
            EXPECT_EQ(r.opcode_count(0x06), 0);
            EXPECT_TRUE(now == old);
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(r.opcode_count(c.sent), 1);
            EXPECT_EQ(erases_sent(r), 1);
            EXPECT_TRUE(now == image);
        }
    }
}

// A noisy cable: each MISO sample is inverted now and then. Of many runs of
// /i on a chip the catalogue does not know, some misread the table; none
// takes a size other than the chip's from it, and a run whose two reads
// disagreed says so.
TEST_P(SfdpErase, NoisyTableReadNeverGivesAWrongSize)
{
    int sized = 0, disagreed = 0;
    for (int seed = 1; seed <= 150; seed++) {
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "C84016"; // no maker of the catalogue
        bench.env["LAPWING_SIM_SFDP"] = "basic";
        bench.env["LAPWING_SIM_WIRING"] = "noisy=0.002";
        bench.env["LAPWING_SIM_SEED"] = std::to_string(seed);
        bench.keep_log = false;
        Result r = bench.run(f, {"/i"});
        ASSERT_EQ(r.status, 0) << r.out;
        const size_t at = r.out.find("FlashROM size from SFDP: ");
        if (at != std::string::npos) {
            EXPECT_EQ(r.out.substr(at, r.out.find('\n', at) - at),
                      "FlashROM size from SFDP: 4096 kB")
                << "seed " << seed;
            sized++;
        }
        disagreed += r.out.find(
                         "FlashROM SFDP parameters read differently twice, not used "
                         "(check the cable with /c)\n") != std::string::npos;
    }
    // At this noise a single read of the table gives a wrong size in about
    // 4 % of the runs; two reads agree in some 10 %.
    EXPECT_GE(sized, 5);
    EXPECT_GE(disagreed, 50);
}

INSTANTIATE_TEST_SUITE_P(, SfdpErase, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
