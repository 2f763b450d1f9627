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
    int n = 0;
    for (int op : {0x20, 0x52, 0xD8, 0xD7, 0xC7, 0x21, 0x5C, 0xDC})
        n += r.opcode_count(op);
    return n;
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
// unlock; other chips are sent what they always were. The bench's chip does
// not know 0x98: the latch its write enable set is cleared.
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
        EXPECT_EQ(r.opcode_count(0x04), c.global_unlocks);
        EXPECT_EQ(r.report["status_register"].get<std::string>(), "0x00");
        EXPECT_TRUE(after_banner(r.out, f.dos).ends_with("device is unlocked now.\n"));
    }
}

// Chips of both catalogues with each kind of erase the bench models.
struct EraseChip {
    const char *id, *size, *erase; // LAPWING_SIM_ID, _SIZE, _ERASE
    uint32_t bytes;
    std::string label;
    int smallest;           // the opcode of the smallest erase
    uint32_t smallest_size; // and its size
};
const EraseChip kEraseChips[] = {
    {"C22011", "128k", "20:4k,d8:64k", 128 * kK, "Macronix MX25L1005 (128kB)", 0x20, 4 * kK},
    {"202012", "256k", "d8:64k", 256 * kK, "ST Microelectronic M25P20 (256kB)", 0xD8, 64 * kK},
    {"202011", "128k", "d8:32k", 128 * kK, "ST Microelectronic M25P10 (128kB)", 0xD8, 32 * kK},
};

class UpdateErase : public Update {
protected:
    void use(const EraseChip &c)
    {
        bench.env["LAPWING_SIM_ID"] = c.id;
        bench.env["LAPWING_SIM_SIZE"] = c.size;
        bench.env["LAPWING_SIM_ERASE"] = c.erase;
    }
};

// A bit that must go from 0 to 1: one erase, of the smallest size, and the
// pages it erased programmed again; a random image: every block erased;
// a second run sends nothing.
TEST_P(UpdateErase, ErasesOnlyWhatMustBeErased)
{
    for (const EraseChip &c : kEraseChips)
        for (const Mode &m : kModes) {
            SCOPED_TRACE(std::string(c.id) + ", " + m.name);
            use(c);
            const uint32_t window = 64 * kK, windows = c.bytes / window;
            std::vector<uint8_t> old = random_bytes(c.bytes, 11), image = old;
            old[0x12345] = 0x00;
            image[0x12345] = 0x80;
            Result r = bench.run(f, with({"/w", setup(old, image)}, m));
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(after_banner(r.out, f.dos),
                      identified(c.id, c.label) + blocks(0, c.bytes, window) +
                          summary(int(windows) - 1, 0, 1, int(c.smallest_size / 256)));
            EXPECT_EQ(r.opcode_count(c.smallest), 1);
            EXPECT_EQ(erases(r), 1);
            EXPECT_EQ(r.opcode_count(0x02), int(c.smallest_size / 256));
            EXPECT_EQ(chip(), image);
            Result again = bench.run(f, with({"/w", bench.path("image.bin")}, m));
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(again.opcode_count(0x02) + erases(again), 0);

            const std::vector<uint8_t> other = random_bytes(c.bytes, 12);
            Result all = bench.run(f, with({"/w", setup(image, other)}, m));
            EXPECT_EQ(all.status, 0);
            EXPECT_TRUE(after_banner(all.out, f.dos)
                            .ends_with(summary(0, 0, int(windows), int(c.bytes / 256))));
            // One erase of each block, none twice: the largest erase there is.
            const uint32_t largest = c.smallest == 0x20 ? 64 * kK : c.smallest_size;
            EXPECT_EQ(erases(all), int(c.bytes / largest));
            EXPECT_EQ(chip(), other);
        }
}

// Which erase covers the sectors that need one on a chip with 4 KB, 32 KB
// and 64 KB erases: sectors where few need it, a block where many do.
TEST_P(UpdateErase, CoverOfLeastTimeForTheSectorsThatNeedIt)
{
    bench.env["LAPWING_SIM_ID"] = "BF2541"; // SST25VF016B: 0x20 4K, 0x52 32K, 0xD8 64K
    bench.env["LAPWING_SIM_SIZE"] = "2M";
    const uint32_t size = 2 * 1024 * kK;
    struct Case {
        const char *what;
        std::vector<uint32_t> sectors; // of the block at 0x40000 that need an erase
        int e20, e52, ed8;
    } cases[] = {
        {"one sector", {3}, 1, 0, 0},
        {"two sectors", {0, 15}, 2, 0, 0},
        {"a half block", {8, 9, 10, 11, 12, 13, 14, 15}, 0, 1, 0},
        {"a whole block", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 0, 0, 1},
    };
    const std::vector<uint8_t> base = random_bytes(size, 61);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> old = base, image = base;
        for (uint32_t s : c.sectors) {
            old[0x40000 + s * 4096 + 100] = 0x00;
            image[0x40000 + s * 4096 + 100] = 0xA5;
        }
        Result r = bench.run(f, {"/w", setup(old, image), "/f=1"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.opcode_count(0x20), c.e20);
        EXPECT_EQ(r.opcode_count(0x52), c.e52);
        EXPECT_EQ(r.opcode_count(0xD8), c.ed8);
        EXPECT_TRUE(chip() == image);
    }
}

// A range: every byte outside it is kept, in the blocks it covers in part
// too, whatever has to be erased inside.
TEST_P(UpdateErase, RangeKeepsEveryByteOutside)
{
    struct Range {
        uint32_t start, size;
    } ranges[] = {{0x0F00, 0x10200}, {0x1FFFF, 1}, {0, 0x10000}, {0x10001, 0xFFFF}};
    for (const EraseChip &c : kEraseChips)
        for (const Range &g : ranges)
            for (const Mode &m : kModes) {
                SCOPED_TRACE(std::string(c.id) + ", " + std::to_string(g.start) + "+" +
                             std::to_string(g.size) + ", " + m.name);
                use(c);
                const std::vector<uint8_t> old = random_bytes(c.bytes, 21);
                const std::vector<uint8_t> image = random_bytes(c.bytes, 22);
                Result r = bench.run(f, with({"/w", setup(old, image), std::to_string(g.start),
                                              std::to_string(g.size)},
                                             m));
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(
                    after_banner(r.out, f.dos)
                        .starts_with(identified(c.id, c.label) + blocks(g.start, g.size, 64 * kK)))
                    << r.out;
                std::vector<uint8_t> expected = old;
                std::copy(image.begin() + g.start, image.begin() + g.start + g.size,
                          expected.begin() + g.start);
                EXPECT_TRUE(chip() == expected);
            }
}

// The net under the erase facts: a chip whose 0x20 erases 64 KB where the
// catalogue says 4 KB loses nothing here, since the whole chip's window was
// read before the erase; the run says what it wrote back.
TEST_P(UpdateErase, AnEraseThatTakesMoreIsWrittenBack)
{
    bench.env["LAPWING_SIM_ERASE"] = "20:64k,d8:64k";
    std::vector<uint8_t> old = random_bytes(kSmallSize, 31), image = old;
    old[0x12345] = 0x00;
    image[0x12345] = 0x80;
    Result r = bench.run(f, {"/w", setup(old, image)});
    EXPECT_EQ(r.status, 0);
    uint32_t beyond = 0;
    for (uint32_t a = 0x10000; a < 0x20000; a++)
        beyond += (a < 0x12000 || a >= 0x13000) && old[a] != 0xFF;
    const std::string out = after_banner(r.out, f.dos);
    EXPECT_NE(out.find("Erasing in the block at 00010000h took " + std::to_string(beyond) +
                       " bytes more than meant, they are written back\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(r.opcode_count(0x20), 1);
    EXPECT_EQ(erases(r), 1);
    EXPECT_EQ(chip(), image);
}

// A chip that does not do what it is told: 254, the message says where, and
// the write-enable latch is left clear (where the chip is not stuck busy).
TEST_P(UpdateErase, FaultsOfTheChipEndInAnError)
{
    std::vector<uint8_t> old = random_bytes(kSmallSize, 41);
    old[0x12000] = 0x00; // the first byte of the sector that must be erased
    old[0x1234] = 0xF0;
    std::vector<uint8_t> needs_erase = old, needs_program = old;
    needs_erase[0x12000] = 0x01;
    needs_program[0x1234] = 0x70; // a bit cleared
    struct Case {
        const char *fault;
        const std::vector<uint8_t> *image;
        std::string says;
        // The chip's erases (null: the bench's usual set). An erase it does
        // not have is an unknown opcode, which leaves the latch set. (A
        // chip with only some of them: the others are tried, update_net_test.)
        const char *erase = nullptr;
    } cases[] = {
        {"no-erase", &needs_erase, "ERROR: erase failed at 00012000h\n"},
        {"stuck-busy", &needs_erase, "ERROR: FlashROM still busy after the erase at 00012000h\n"},
        {"no-program", &needs_program, "ERROR: verify failed at 00001234h\n"},
        {"no-wel", &needs_erase, "ERROR: erase failed at 00012000h\n"},
        {"no-wel", &needs_program, "ERROR: verify failed at 00001234h\n"},
        {"stuck-busy", &needs_program, "ERROR: FlashROM still busy, page 18 not finished\n"},
        {"none", &needs_erase, "ERROR: erase failed at 00012000h\n", "none"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault + c.says);
        if (std::string(c.fault) == "none")
            bench.env.erase("LAPWING_SIM_FAULT");
        else
            bench.env["LAPWING_SIM_FAULT"] = c.fault;
        if (c.erase)
            bench.env["LAPWING_SIM_ERASE"] = c.erase;
        else
            bench.env.erase("LAPWING_SIM_ERASE");
        Result r = bench.run(f, {"/w", setup(old, *c.image)});
        EXPECT_EQ(r.status, 254);
        EXPECT_TRUE(after_banner(r.out, f.dos).ends_with(c.says)) << r.out;
        if (r.report["busy_at_exit"] == false) {
            EXPECT_EQ(r.report["status_register"].get<std::string>(), "0x00");
        }
    }
}

// Cut short at any point: the block being changed is finished first, the
// run ends with 254, and a second /w brings the chip to the image.
TEST_P(UpdateErase, InterruptedRunIsFinishedByTheNext)
{
    const std::vector<uint8_t> old = random_bytes(kSmallSize, 51);
    const std::vector<uint8_t> image = random_bytes(kSmallSize, 52);
    for (int after : {5, 20, 300, 700}) {
        SCOPED_TRACE(after);
        bench.env["LAPWING_SIM_SIGNAL"] = std::to_string(after) + ":INT";
        Result r = bench.run(f, {"/w", setup(old, image)});
        bench.env.erase("LAPWING_SIM_SIGNAL");
        EXPECT_EQ(r.status, 254);
        EXPECT_NE(r.out.find("ERROR: interrupted, "), std::string::npos) << r.out;
        const std::vector<uint8_t> half = chip();
        // Each block is either as it was or as the image has it.
        for (uint32_t b = 0; b < kSmallSize; b += 64 * kK) {
            const bool was =
                std::equal(half.begin() + b, half.begin() + b + 64 * kK, old.begin() + b);
            const bool now =
                std::equal(half.begin() + b, half.begin() + b + 64 * kK, image.begin() + b);
            EXPECT_TRUE(was || now) << "block " << b;
        }
        Result again = bench.run(f, {"/w", bench.path("image.bin")});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(chip(), image);
    }
}

// A chip over 16 MB the catalogue does not know: its size and its erases
// from SFDP, 4-byte addresses by the 4-byte commands or in 4-byte mode. The
// block with a bit to set is blank but for it: one 64 KB erase is cheaper
// than reading the rest of it for a 4 KB one.
TEST_P(UpdateErase, ChipOver16MegabytesTakesFourByteAddresses)
{
    const uint32_t size = 32 * 1024 * kK;
    struct Case {
        const char *addr4;
        int erase_opcode;
    } cases[] = {{"opcodes", 0xDC}, {"b7", 0xD8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr4);
        bench.env["LAPWING_SIM_ID"] = "EF40F9";
        bench.env["LAPWING_SIM_SIZE"] = "32M";
        bench.env["LAPWING_SIM_SFDP"] = "basic";
        bench.env["LAPWING_SIM_ADDR4"] = c.addr4;
        std::vector<uint8_t> old(size, 0xFF);
        old[0x1800000] = 0x00;
        std::vector<uint8_t> image = old;
        image[0x1800000] = 0x55; // needs an erase
        image[size - 1] = 0x12;  // a bit cleared only
        image[0xFFFFFF] = 0x34;  // the last byte 3 address bytes reach
        Result r = bench.run(f, {"/w", setup(old, image), "/f=1"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(r.out.ends_with(summary(509, 2, 1, 3))) << r.out;
        EXPECT_EQ(r.opcode_count(c.erase_opcode), 1);
        EXPECT_EQ(erases(r), 1);
        EXPECT_FALSE(r.report["addr4_at_exit"].get<bool>());
        EXPECT_TRUE(chip() == image);
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, UpdateErase, ::testing::ValuesIn(all_flavours()), flavour_name);

INSTANTIATE_TEST_SUITE_P(Programs, Update, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
