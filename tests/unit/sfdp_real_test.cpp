// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// SFDP spaces as real chips publish them. Each is the `xxd -p` dump of the
// chip's sfdp file in Linux sysfs (/sys/bus/spi/devices/*/spi-nor/sfdp), as
// posted with its JEDEC ID in a Linux spi-nor patch or review on the
// linux-mtd list; the source is noted beside each. The chip's true size is
// from the same post (the kernel's own size, or the datasheet it names).
#include <gtest/gtest.h>

#include <cstring>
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

std::vector<uint8_t> bytes(const std::vector<const char *> &lines)
{
    std::string hex;
    for (const char *l : lines)
        hex += l;
    std::vector<uint8_t> v;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        v.push_back((uint8_t)std::stoul(hex.substr(i, 2), nullptr, 16));
    return v;
}

constexpr uint32_t MB = 1024 * 1024;

// Macronix MX25L12835F, JEDEC ID C22018, 16 MB: JESD216 revision 1.0, a
// basic table of 9 DWORDs and Macronix's own table (ID 0xFFC2). Posted with
// "mtd: spi-nor: macronix: differentiate MX25L12805D and MX25L12835F"
// (Tudor Ambarus, linux-mtd, 2021).
const std::vector<const char *> kMx25l12835f = {
    "53464450000101ff00000109300000ffc2000104600000ffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffe520f1ffffffff0744eb086b",
    "083b04bbfeffffffffff00ffffff44eb0c200f5210d800ffffffffffffff",
    "ffffffffffff003600279df9c06485cbffffffffffff"};

// A chip labelled GD25LQ128E answering JEDEC ID 257018, 16 MB: JESD216B, a
// 16-DWORD basic table and a vendor table (ID 0x029D) under a second
// header. Posted in the review of "mtd: spi-nor: add support for ... on the
// PinePhone Pro" (linux-mtd, May 2022).
const std::vector<const char *> kId257018 = {
    "53464450060101ff00060110300000ff9d05010380000002ffffffffffff",
    "ffffffffffffffffffffffffffffffffffffe520f9ffffffff0744eb086b",
    "083b80bbfeffffffffff00ffffff44eb0c200f5210d800ff234ac90082d8",
    "11c7cccd68467a757a75f7a2d55c4a422cfff030c080ffffffffffffffff",
    "ffffffffffffffff501950169cf9c0648fecffff"};

// Winbond W25H02NW, JEDEC ID EFA022, 256 MB: the basic table at 0x80, the
// 4-byte address instruction table at 0xD0. Posted with "mtd: spi-nor:
// winbond: Add support for W25H02NWxxAM" (Miquel Raynal, linux-mtd, 2025).
const std::vector<const char *> kW25h02nw = {
    "53464450060101ff00060110800000ff84000102d00000ff03000102f000",
    "00ffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
    "ffffffffffffffffe520fbffffffff7f44eb086b083b42bbfeffffffffff",
    "0000ffff40eb0c200f5210d800003652b50082ea14e2e96376337a757a75",
    "f7a2d55c199148ffe970f8a1ffffffffffffffffffffffffffffffffff0a",
    "f0ff21ffdcff"};

// Micron N25Q00, JEDEC ID 20BA21, 128 MB: the basic table at 0x30, the
// 4-byte address instruction table at 0x80. Posted with "mtd: spi-nor:
// micron-st: enable die erase for multi-die flashes" (Tudor Ambarus,
// linux-mtd, 2024).
const std::vector<const char *> kN25q00 = {
    "53464450060101ff00060110300000ff84000102800000ffffffffffffff",
    "ffffffffffffffffffffffffffffffffffffe520fbffffffff3f29eb276b",
    "273b27bbffffffffffff27bbffff29eb0c2010d80f520000244a99008b8e",
    "03e1ac0127387a757a75fbbdd55c4a0f82ff81bd3d36ffffffffffffffff",
    "ffffffffffffffffffe7ffff21dcffff"};

struct Case {
    const char *chip;
    std::vector<uint8_t> space;
    uint32_t size;
    uint8_t addr4;
    unsigned dwords;  // of the basic table read
    bool ear = false; // it declares an extended address register
};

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
        {"MX25L12835F, revision 1.0", bytes(kMx25l12835f), 16 * MB, NONE, 9},
        {"257018, vendor table", bytes(kId257018), 16 * MB, NONE, 16},
        {"W25H02NW, 256 MB, table at 0x80", bytes(kW25h02nw), 256 * MB, OPS, 16},
        {"N25Q00, 128 MB", bytes(kN25q00), 128 * MB, OPS, 16, true},
    };
    // Made from the real spaces above:
    // The MX25L12835F's 9-DWORD table under a header declaring 16: what
    // follows it (FF, then the vendor table) must not be taken for DWORDs
    // 10 to 16.
    std::vector<uint8_t> long_header = bytes(kMx25l12835f);
    long_header[11] = 16;
    v.push_back({"MX25L12835F, length declared past its table", long_header, 16 * MB, NONE, 16});
    // The W25H02NW's table under a revision 1.0 header of 9 DWORDs first,
    // and its own revision 1.6 header of 16 after it: the newer one is read.
    const uint8_t old_basic[8] = {0x00, 0x00, 0x01, 0x09, 0x80, 0x00, 0x00, 0xFF};
    const uint8_t new_basic[8] = {0x00, 0x06, 0x01, 0x10, 0x80, 0x00, 0x00, 0xFF};
    const uint8_t bait[8] = {0x84, 0x00, 0x01, 0x02, 0xD0, 0x00, 0x00, 0xFF};
    std::vector<uint8_t> two = bytes(kW25h02nw);
    two = with_header(two, 8, old_basic);
    two = with_header(two, 16, new_basic);
    two = with_header(two, 24, bait);
    v.push_back({"W25H02NW, two basic headers", two, 256 * MB, OPS, 16});
    // And the other way round: the newer header first, an older one after
    // it is not taken.
    std::vector<uint8_t> newer_first = bytes(kW25h02nw);
    newer_first = with_header(newer_first, 8, new_basic);
    newer_first = with_header(newer_first, 16, bait);
    newer_first = with_header(newer_first, 24, old_basic);
    v.push_back({"W25H02NW, the older header last", newer_first, 256 * MB, OPS, 16});
    return v;
}

TEST(SfdpOfRealChips, TrueSizeAndAddressing)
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
        // Nothing is read past what the chip publishes but for a declared
        // length that reaches past it.
        if (std::string(c.chip).find("past") == std::string::npos) {
            EXPECT_EQ(g_reads_past, 0u);
        }
    }
}

// A header whose table would end past what 3 address bytes reach (the chip
// would wrap to address 0) is not read.
TEST(SfdpOfRealChips, TableBeyondTheAddressSpaceIsRefused)
{
    g_space = bytes(kMx25l12835f);
    g_space[12] = 0xF0, g_space[13] = 0xFF, g_space[14] = 0xFF; // pointer FFFFF0h
    g_reads_past = 0;
    spi_flash_sfdp sfdp;
    spi_flash_parse_sfdp(read_space, &sfdp);
    EXPECT_FALSE(sfdp.valid);
    EXPECT_EQ(sfdp.size, 0u);
    EXPECT_EQ(g_reads_past, 0u);
}

} // namespace
