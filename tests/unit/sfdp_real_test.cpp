// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// SFDP spaces as real chips publish them: the files of tests/fixtures/sfdp/
// (each chip's sfdp file from Linux sysfs, posted with its JEDEC ID on the
// linux-mtd list; the README there names each source). The chip's true size
// is from the same post.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "address.h"
#include "sfdp.h"

namespace {

std::vector<uint8_t> g_space;
size_t g_reads_past; // bytes asked for beyond the published space

void read_space(uint32_t address, uint8_t *out, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) {
        const uint64_t at = (uint64_t)address + i;
        out[i] = at < g_space.size() ? g_space[at] : 0xFF;
        g_reads_past += at >= g_space.size();
    }
}

// One chip's space, tests/fixtures/sfdp/NAME.sfdp.
std::vector<uint8_t> contents(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
std::vector<uint8_t> fixture(const char *name)
{
    return contents(std::string(LAPWING_SFDP_FIXTURES) + "/" + name + ".sfdp");
}

constexpr uint32_t MB = 1024 * 1024;

struct Case {
    const char *chip;
    std::vector<uint8_t> space;
    uint32_t size;
    uint8_t addr4;
    unsigned dwords;         // of the basic table read
    bool ear = false;        // it declares an extended address register
    std::string erases = ""; // the erases taken: opcode/4-byte opcode:size, ...
};

std::string erases_of(const spi_flash_sfdp &sfdp)
{
    std::string s;
    for (unsigned e = 0; e < sfdp.erase_count; e++) {
        char one[32];
        snprintf(one, sizeof one, "%s%02X/%02X:%uK", e ? " " : "", sfdp.erase[e].opcode,
                 sfdp.erase[e].opcode4, (unsigned)(sfdp.erase[e].size / 1024));
        s += one;
    }
    return s;
}

// A parameter header put at `at` (the header count raised to match).
std::vector<uint8_t> with_header(std::vector<uint8_t> s, size_t at, const uint8_t (&h)[8])
{
    std::memcpy(s.data() + at, h, 8);
    s[6] = (uint8_t)((at - 8) / 8);
    return s;
}

std::vector<Case> cases()
{
    const uint8_t NONE = SPI_FLASH_ADDR4_NONE, OPS = SPI_FLASH_ADDR4_OPCODES;
    std::vector<Case> v = {
        {"MX25L12835F, revision 1.0", fixture("mx25l12835f"), 16 * MB, NONE, 9, false,
         "20/00:4K 52/00:32K D8/00:64K"},
        {"257018, vendor table", fixture("id257018"), 16 * MB, NONE, 16, false,
         "20/00:4K 52/00:32K D8/00:64K"},
        // The 4-byte instruction tables of the W25H02NW and the Micron parts
        // list no 4-byte form of the 32 KB erase.
        {"W25H02NW, 256 MB, table at 0x80", fixture("w25h02nw"), 256 * MB, OPS, 16, false,
         "20/21:4K 52/00:32K D8/DC:64K"},
        {"N25Q00, 128 MB", fixture("n25q00"), 128 * MB, OPS, 16, true,
         "20/21:4K D8/DC:64K 52/00:32K"},
        // 32 MB: revision 1.0 says nothing of how to reach the upper half
        // (the program's default, 4-byte address mode, follows); the 4-byte
        // instruction table; DWORD 16 alone naming the 4-byte instructions.
        {"N25Q256A, 32 MB, revision 1.0", fixture("n25q256a"), 32 * MB, NONE, 9, false,
         "20/21:4K D8/DC:64K"},
        {"MT25QU256A, 32 MB", fixture("mt25qu256a"), 32 * MB, OPS, 16, true,
         "20/21:4K D8/DC:64K 52/00:32K"},
        {"W25Q256JV-M, 32 MB, one header", fixture("w25q256jvm"), 32 * MB, OPS, 16, true,
         "20/21:4K 52/00:32K D8/DC:64K"},
    };
    // Made from the real spaces above:
    // The MX25L12835F's 9-DWORD table under a header declaring 16: what
    // follows it (FF, then the vendor table) must not be taken for DWORDs
    // 10 to 16.
    std::vector<uint8_t> long_header = fixture("mx25l12835f");
    long_header[11] = 16;
    v.push_back({"MX25L12835F, length declared past its table", long_header, 16 * MB, NONE, 16,
                 false, "20/00:4K 52/00:32K D8/00:64K"});
    // The W25H02NW's table under a revision 1.0 header of 9 DWORDs first,
    // and its own revision 1.6 header of 16 after it: the newer one is read.
    const uint8_t old_basic[8] = {0x00, 0x00, 0x01, 0x09, 0x80, 0x00, 0x00, 0xFF};
    const uint8_t new_basic[8] = {0x00, 0x06, 0x01, 0x10, 0x80, 0x00, 0x00, 0xFF};
    const uint8_t bait[8] = {0x84, 0x00, 0x01, 0x02, 0xD0, 0x00, 0x00, 0xFF};
    std::vector<uint8_t> two = fixture("w25h02nw");
    two = with_header(two, 8, old_basic);
    two = with_header(two, 16, new_basic);
    two = with_header(two, 24, bait);
    v.push_back({"W25H02NW, two basic headers", two, 256 * MB, OPS, 16, false,
                 "20/21:4K 52/00:32K D8/DC:64K"});
    // And the other way round: the newer header first, an older one after
    // it is not taken.
    std::vector<uint8_t> newer_first = fixture("w25h02nw");
    newer_first = with_header(newer_first, 8, new_basic);
    newer_first = with_header(newer_first, 16, bait);
    newer_first = with_header(newer_first, 24, old_basic);
    v.push_back({"W25H02NW, the older header last", newer_first, 256 * MB, OPS, 16, false,
                 "20/21:4K 52/00:32K D8/DC:64K"});
    return v;
}

TEST(SfdpOfRealChips, TrueSizeAddressingAndErases)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.chip);
        g_space = c.space;
        g_reads_past = 0;
        spi_flash_sfdp sfdp;
        spi_flash_parse_sfdp(read_space, &sfdp);
        EXPECT_TRUE(sfdp.valid);
        EXPECT_EQ(sfdp.size, c.size);
        EXPECT_EQ(sfdp.addr4, c.addr4);
        EXPECT_EQ(sfdp.bfpt.dwords, c.dwords);
        // Micron's parts have the register and say so in DWORD 16.
        EXPECT_EQ(sfdp.ear, c.ear);
        EXPECT_EQ(erases_of(sfdp), c.erases);
        // Nothing is read past what the chip publishes but for a declared
        // length that reaches past it.
        if (std::string(c.chip).find("past") == std::string::npos) {
            EXPECT_EQ(g_reads_past, 0u);
        }
    }
}

// The IS25WP256's table says "3-byte addresses only" for a chip of 32 MB:
// it is not trusted (the size is asked for instead), so nothing above 16 MB
// is ever read on its word.
TEST(SfdpOfRealChips, ContradictoryTableIsNotTrusted)
{
    g_space = fixture("is25wp256");
    g_reads_past = 0;
    spi_flash_sfdp sfdp;
    spi_flash_parse_sfdp(read_space, &sfdp);
    EXPECT_FALSE(sfdp.valid);
    EXPECT_EQ(sfdp.size, 0u);
    EXPECT_EQ(sfdp.addr4, SPI_FLASH_ADDR4_NONE);
    EXPECT_EQ(g_reads_past, 0u);
}

// A header whose table would end past what 3 address bytes reach (the chip
// would wrap to address 0) is not read.
TEST(SfdpOfRealChips, TableBeyondTheAddressSpaceIsRefused)
{
    g_space = fixture("mx25l12835f");
    g_space[12] = 0xF0, g_space[13] = 0xFF, g_space[14] = 0xFF; // pointer FFFFF0h
    g_reads_past = 0;
    spi_flash_sfdp sfdp;
    spi_flash_parse_sfdp(read_space, &sfdp);
    EXPECT_FALSE(sfdp.valid);
    EXPECT_EQ(sfdp.size, 0u);
    EXPECT_EQ(g_reads_past, 0u);
}

// The SFDP fuzz target starts from every real space there is.
TEST(SfdpOfRealChips, EveryRealSpaceSeedsTheFuzzer)
{
    namespace fs = std::filesystem;
    std::vector<std::vector<uint8_t>> seeds;
    for (const auto &e : fs::directory_iterator(LAPWING_SFDP_SEEDS))
        seeds.push_back(contents(e.path()));
    unsigned spaces = 0;
    for (const auto &e : fs::directory_iterator(LAPWING_SFDP_FIXTURES)) {
        if (e.path().extension() != ".sfdp")
            continue;
        spaces++;
        const auto space = contents(e.path());
        EXPECT_NE(std::find(seeds.begin(), seeds.end(), space), seeds.end()) << e.path();
    }
    EXPECT_GE(spaces, 8u);
}

} // namespace
