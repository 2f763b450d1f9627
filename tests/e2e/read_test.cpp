// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The /r command end to end: the block read on the wire, the hex and
// character listing against the chip contents the bench loaded, the buffer
// limit, and the address and size arguments.
#include <cstdio>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kChipSize = 4u << 20; // the bench's default memory size

const char *const kIdentified =
    "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
    "FlashROM JEDEC ID, type: EF3016h\n"
    "Winbond W25X32 (4MB)\n";

std::string hex24(uint32_t address)
{
    char buf[8];
    snprintf(buf, sizeof buf, "%06x", static_cast<unsigned>(address & 0xFFFFFF));
    return buf;
}

class BlockRead : public OnBench {};

TEST_P(BlockRead, TwentyBytesAt0x100ListExactly)
{
    std::vector<uint8_t> image(0x100 + 20, 0xFF);
    const uint8_t block[20] = {'l', 'a',  'p',  'w',  'i', 'n', 'g', 0x00, 0x1F, 0x20,
                               '~', 0x7F, 0x80, 0xFF, 'A', 'B', 'S', 'P',  'I',  '!'};
    for (size_t k = 0; k < sizeof block; k++)
        image[0x100 + k] = block[k];
    write_file(bench.path("chip.bin"), image);
    bench.use_image("chip.bin");

    Result r = bench.run(f, {"/r", "0x100", "20"});
    EXPECT_EQ(
        after_banner(r.out, f.dos),
        std::string(kIdentified) +
            "000100:  6C 61 70 77 69 6E 67 00  1F 20 7E 7F 80 FF 41 42  lapwing   ~\x7F\x80\xFF"
            "AB\n"
            // Four pairs, twelve empty three-space slots, the gap before
            // the ninth slot, the space before the characters.
            "000110:  53 50 49 21 " +
            std::string(12 * 3 + 1 + 1, ' ') + "SPI!\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[1].clocks, 8u * 24);
    EXPECT_EQ(r.log[1].mosi.substr(0, 8), "03000100");
    EXPECT_EQ(r.report["memory_changed"], false);
}

struct BlockCase {
    const char *address, *size; // as typed
    uint32_t label;             // the address the listing starts from
    uint32_t count;
};

// Any block of the chip, listed from the image the bench loaded: one read
// transaction of the block and its 4-byte header, the chip address cut to 24
// bits, the listing labelled from the address as typed.
TEST_P(BlockRead, ListingShowsTheChipContents)
{
    const BlockCase cases[] = {
        {"0x1234", "4000", 0x1234, 4000},
        {"0", "99996", 0, 99996}, // the largest block
        {"0x100", "0", 0x100, 0}, // the header alone, nothing listed
        {"0x3FFFF0", "16", 0x3FFFF0, 16},
        {"0x1000000", "20", 0x1000000, 20},   // chip address 0
        {"0xFFFFFFF8", "32", 0xFFFFFFF8, 32}, // the labels wrap at 32 bits
        {"4294967295", "2", 0xFFFFFFFF, 2},
        // Decimal, hexadecimal, octal and negative numbers.
        {"256", "0x14", 0x100, 20},
        {"0X100", "024", 0x100, 20},
        {"0400", "20", 0x100, 20},
        {"-8", "16", 0xFFFFFFF8, 16},
        {"-2147483648", "1", 0x80000000, 1},
        {"00", "+3", 0, 3},
    };
    // Every byte value, at random places.
    std::vector<uint8_t> image = random_bytes(kChipSize, 7);
    write_file(bench.path("chip.bin"), image);
    bench.use_image("chip.bin");
    for (const BlockCase &c : cases) {
        SCOPED_TRACE(std::string(c.address) + " " + c.size);
        Result r = bench.run(f, {"/r", c.address, c.size});
        std::vector<uint8_t> expected(c.count);
        for (uint32_t k = 0; k < c.count; k++)
            expected[k] = image[((c.label & 0xFFFFFF) + k) % kChipSize];
        EXPECT_EQ(after_banner(r.out, f.dos), kIdentified + listing(expected, c.label));
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.log.size(), 2u);
        EXPECT_EQ(r.log[1].clocks, 8 * (c.count + 4));
        EXPECT_EQ(r.log[1].mosi.substr(0, 8), "03" + hex24(c.label));
        EXPECT_EQ(r.report["memory_changed"], false);
    }
    EXPECT_EQ(read_file(bench.path("chip.bin")), image);
}

// A block the buffer cannot hold is refused before any read, and the run
// fails.
TEST_P(BlockRead, BlockLargerThanTheBufferIsRefused)
{
    const std::pair<const char *, const char *> cases[] = {
        {"99997", "99997"},       {"100000", "100000"},         {"-1", "4294967295"},
        {"-99996", "4294867300"}, {"0x80000000", "2147483648"},
    };
    for (const auto &[size, shown] : cases) {
        SCOPED_TRACE(size);
        Result r = bench.run(f, {"/r", "0x100", size});
        EXPECT_EQ(after_banner(r.out, f.dos), kIdentified +
                                                  std::string("ERROR: block read size (") + shown +
                                                  "B) exceeds SPI read buffer (100000B)\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.opcode_count(0x03), 0);
        EXPECT_EQ(r.log.size(), 1u); // the ID read alone
    }
}

struct BadNumberCase {
    const char *address, *size;
    const char *what, *text; // the argument named in the error
};

// An address or size that is not a 32-bit number stops the run before the
// port is touched, naming the argument.
TEST_P(BlockRead, AddressOrSizeThatIsNoNumberIsRefusedBeforeAnyPortAccess)
{
    const BadNumberCase cases[] = {
        {"12abc", "16", "address", "12abc"},
        {"", "16", "address", ""},
        {"0x", "16", "address", "0x"},
        {"4294967296", "16", "address", "4294967296"},
        {"-2147483649", "16", "address", "-2147483649"},
        {"LPT2", "16", "address", "LPT2"},
        {"0x1g", "16", "address", "0x1g"},
        {"08", "16", "address", "08"},
        {"0x100", "12abc", "size", "12abc"},
        {"0x100", "", "size", ""},
        {"0x100", "0x", "size", "0x"},
        {"0x100", "4294967296", "size", "4294967296"},
        {"0x100", "-2147483649", "size", "-2147483649"},
        {"0x100", "LPT2", "size", "LPT2"},
        {"0x100", "16 bytes", "size", "16 bytes"},
        {"bad", "worse", "address", "bad"}, // the address is looked at first
    };
    for (const BadNumberCase &c : cases) {
        SCOPED_TRACE(std::string(c.address) + "|" + c.size);
        Result r = bench.run(f, {"/r", c.address, c.size});
        EXPECT_EQ(after_banner(r.out, f.dos),
                  std::string("ERROR: invalid ") + c.what + " '" + c.text +
                      "', expected a number (0x prefix = hexa number)\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_TRUE(r.log.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(, BlockRead, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
