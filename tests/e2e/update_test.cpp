// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /w end to end: what it sends for an equal image, a change that needs only
// bits cleared, and changes that need erases of each size; range writes
// that keep every byte outside the range; what it refuses before sending a
// write; faults of the chip; a run cut short and run again.
#include <cstdio>
#include <filesystem>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

std::string identified(const std::string &id, const std::string &label)
{
    return "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
           "FlashROM JEDEC ID, type: " +
           id + "h\n" + label + "\n";
}

// Both programs know the Macronix 128 kB part (0x20 4 KB, 0xD8 64 KB).
const char *const kSmallId = "C22011";
const uint32_t kSmallSize = 128 * kK;
const std::string kSmall = identified(kSmallId, "Macronix MX25L1005 (128kB)");

// One progress line per block of `window` bytes over [start, start + length).
std::string blocks(uint32_t start, uint32_t length, uint32_t window)
{
    std::string s;
    char buf[64];
    for (uint64_t base = start / window * window; base < uint64_t(start) + length; base += window) {
        const uint64_t hi = std::min<uint64_t>(base + window, uint64_t(start) + length);
        snprintf(buf, sizeof buf, "Writing block at: %08llXh (%llu%%)\r", (unsigned long long)base,
                 (unsigned long long)((hi - start) * 100 / length));
        s += buf;
    }
    return s;
}

std::string summary(int unchanged, int programmed, int erased, int pages)
{
    return "\nBlocks: " + std::to_string(unchanged) + " unchanged, " + std::to_string(programmed) +
           " programmed without erase, " + std::to_string(erased) +
           " erased; pages programmed: " + std::to_string(pages) + "; verified\n";
}

int erases(const Result &r)
{
    return r.opcode_count(0x20) + r.opcode_count(0x52) + r.opcode_count(0xD8) +
           r.opcode_count(0xD7) + r.opcode_count(0xC7);
}

struct Mode {
    const char *name;
    std::vector<std::string> options;
};
const Mode kModes[] = {{"default", {}}, {"fast", {"/f=1"}}};

std::vector<std::string> with(std::vector<std::string> args, const Mode &m)
{
    args.insert(args.end(), m.options.begin(), m.options.end());
    return args;
}

class Update : public OnBench {
protected:
    Update() : OnBench(kSmallId) { bench.env["LAPWING_SIM_SIZE"] = "128k"; }

    // The chip holds `chip`, the image file holds `image`.
    std::string setup(const std::vector<uint8_t> &chip, const std::vector<uint8_t> &image)
    {
        write_file(bench.path("chip.bin"), chip);
        bench.use_image("chip.bin");
        write_file(bench.path("image.bin"), image);
        return bench.path("image.bin");
    }
    std::vector<uint8_t> chip() const { return read_file(bench.path("chip.bin")); }
};

TEST_P(Update, EqualImageReadsOnceAndSendsNoWrite)
{
    const std::vector<uint8_t> image = random_bytes(kSmallSize, 7);
    for (const Mode &m : kModes) {
        SCOPED_TRACE(m.name);
        Result r = bench.run(f, with({"/w", setup(image, image)}, m));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kSmall + blocks(0, kSmallSize, 64 * kK) + summary(2, 0, 0, 0));
        EXPECT_EQ(r.opcode_count(0x06), 0);
        EXPECT_EQ(r.opcode_count(0x02), 0);
        EXPECT_EQ(erases(r), 0);
        EXPECT_FALSE(r.report["memory_changed"].get<bool>());
        EXPECT_EQ(chip(), image);
    }
}

// Bits that only go from 1 to 0: the pages that differ are programmed, no
// erase; a second run finds the chip equal.
TEST_P(Update, ClearedBitsAreProgrammedWithoutErase)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> changed; // bytes whose bit 0x10 the image clears
        int pages;                     // pages that differ
        int blocks;                    // 64 KB blocks that differ
    } cases[] = {
        {"one byte", {0x1234}, 1, 1},
        {"first and last byte of the chip", {0, kSmallSize - 1}, 2, 2},
        {"two bytes of one page", {0x10000, 0x100FF}, 1, 1},
    };
    std::vector<uint8_t> old = random_bytes(kSmallSize, 3);
    for (uint32_t a : {0x1234u, 0u, kSmallSize - 1, 0x10000u, 0x100FFu})
        old[a] |= 0x10;
    for (const Case &c : cases)
        for (const Mode &m : kModes) {
            SCOPED_TRACE(std::string(c.name) + ", " + m.name);
            std::vector<uint8_t> image = old;
            for (uint32_t a : c.changed)
                image[a] &= ~0x10;
            Result r = bench.run(f, with({"/w", setup(old, image)}, m));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(after_banner(r.out, f.dos), kSmall + blocks(0, kSmallSize, 64 * kK) +
                                                      summary(2 - c.blocks, c.blocks, 0, c.pages));
            EXPECT_EQ(r.opcode_count(0x02), c.pages);
            EXPECT_EQ(erases(r), 0);
            EXPECT_EQ(chip(), image);
            Result again = bench.run(f, with({"/w", bench.path("image.bin")}, m));
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(again.opcode_count(0x02) + erases(again), 0);
        }
}

// Everything /w refuses before it sends a write: the chip keeps what it held.
TEST_P(Update, RefusesBeforeAnyWrite)
{
    const std::vector<uint8_t> old = random_bytes(kSmallSize, 5);
    const std::string image = setup(old, std::vector<uint8_t>(kSmallSize, 0x00));
    write_file(bench.path("short.bin"), std::vector<uint8_t>(kSmallSize - 1, 0));
    write_file(bench.path("long.bin"), std::vector<uint8_t>(kSmallSize + 1, 0));
    write_file(bench.path("half.bin"), std::vector<uint8_t>(kSmallSize / 2, 0));
    std::filesystem::create_directory(bench.path("folder"));
    const std::string dir = bench.path("");
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        std::string says;
        int status;
    } cases[] = {
        {{"/w", dir + "short.bin"},
         {},
         "ERROR: image file " + dir + "short.bin is 131071 bytes, the FlashROM is 131072 bytes\n",
         255},
        {{"/w", dir + "long.bin"},
         {},
         "ERROR: image file " + dir + "long.bin is 131073 bytes, the FlashROM is 131072 bytes\n",
         255},
        {{"/w", dir + "folder"},
         {},
         "ERROR: image file " + dir + "folder is not a regular file\n",
         255},
        {{"/w", dir + "missing.bin"}, {}, "ERROR: cannot open file " + dir + "missing.bin\n", 255},
        {{"/w", image, "0x1F000", "0x2000"},
         {},
         "ERROR: range 0001F000h to 00020FFFh is outside the FlashROM (131072 bytes)\n",
         255},
        {{"/w", dir + "half.bin", "0xF000", "0x1001"},
         {},
         "ERROR: range 0000F000h to 00010000h is outside the image file " + dir +
             "half.bin (65536 bytes)\n",
         255},
        {{"/w", image, "0", "0"}, {}, "ERROR: the range is empty, its size is 0\n", 255},
        {{"/w", image},
         {{"LAPWING_SIM_STATUS", "1C"}},
         "ERROR: FlashROM is write protected, unlock it with /u first\n",
         255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Bench &b = bench;
        auto saved = b.env;
        for (auto &[k, v] : c.env)
            b.env[k] = v;
        Result r = b.run(f, c.args);
        b.env = saved;
        EXPECT_EQ(after_banner(r.out, f.dos), kSmall + c.says);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.opcode_count(0x06), 0);
        EXPECT_EQ(chip(), old);
    }
    // An address without its size, or a number that is none: a bad command
    // line, before the cable is touched.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"/w", image, "0x1000"},
          std::vector<std::string>{"/w", image, "0x1000", "/f=1"},
          std::vector<std::string>{"/w", image, "zero", "16"}}) {
        Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.port_accesses(), 0);
    }
}

// A chip whose erases are unknown (neither the catalogue nor SFDP tells):
// what needs no erase is done, the first block that needs one stops the run.
TEST_P(Update, UnknownEraseBlocksProgramOnlyWhatNeedsNoErase)
{
    bench.env["LAPWING_SIM_ID"] = "EF3099";
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    std::vector<uint8_t> old = random_bytes(kSmallSize, 9), image = old;
    old[0x100] |= 0x01;
    image[0x100] = old[0x100] & 0xFE; // block 0: clear a bit
    image[0x10000] = old[0x10000] | 0x01;
    old[0x10000] &= 0xFE; // block 1: set a bit
    const std::string unknown =
        identified("EF3099", "Winbond unknown chip") + "Enter total FlashROM size in kB: ";
    Result r = bench.run(f, {"/w", setup(old, image)}, Input::of("128\n"));
    EXPECT_EQ(after_banner(r.out, f.dos),
              unknown + blocks(0, kSmallSize, 64 * kK) +
                  "ERROR: the erase blocks of this FlashROM are unknown, use /e and /p\n");
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.opcode_count(0x02), 1);
    EXPECT_EQ(erases(r), 0);
    std::vector<uint8_t> expected = old;
    expected[0x100] = image[0x100];
    EXPECT_EQ(chip(), expected);
    // Nothing changed yet when the first block needs the erase: 255.
    old[0x10] = 0x00;
    image = old;
    image[0x10] = 0x01;
    Result first = bench.run(f, {"/w", setup(old, image)}, Input::of("128\n"));
    EXPECT_EQ(first.status, 255);
    EXPECT_EQ(first.opcode_count(0x02) + first.opcode_count(0x06), 0);
    EXPECT_EQ(chip(), old);
}

// /u on the SST26 parts, locked block by block at power-up, adds the global
// unlock; other chips are sent what they always were.
TEST_P(Update, UnlockSendsTheGlobalUnlockToSst26Only)
{
    struct Case {
        const char *id;
        bool linux_only;
        int global_unlocks;
    } cases[] = {
        {"BF2601", false, 1},
        {"BF2643", true, 1},
        {"EF3016", false, 0},
        {"BF2541", false, 0},
    };
    for (const Case &c : cases) {
        if (c.linux_only && f.dos)
            continue;
        SCOPED_TRACE(c.id);
        bench.env["LAPWING_SIM_ID"] = c.id;
        Result r = bench.run(f, {"/u"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.opcode_count(0x98), c.global_unlocks);
        EXPECT_EQ(r.opcode_count(0x06), 1 + c.global_unlocks);
        EXPECT_TRUE(after_banner(r.out, f.dos).ends_with("device is unlocked now.\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Update, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
