// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /w as a user depends on it, through the command line and the bench only:
// a chip whose only erase is 256 KB, the erases a ranged write chooses
// (exactly the sectors that need one, nothing past them), an erase that
// did nothing caught before any page goes on top of old data, and a signal
// during the last block.
#include <cstdio>
#include <set>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

// The erases sent: opcode and address, from the transaction log.
std::multiset<std::string> erase_commands(const Result &r)
{
    std::multiset<std::string> s;
    for (const LogLine &l : r.log) {
        const std::string op = l.mosi.substr(0, 2);
        if ((op == "20" || op == "52" || op == "d8") && l.clocks == 32)
            s.insert(l.mosi.substr(0, 8));
    }
    return s;
}

class UpdateOnBench : public ::testing::TestWithParam<Flavour> {
protected:
    // A chip missing from both catalogues: its erases come from its SFDP
    // table, which lists those of LAPWING_SIM_ERASE.
    UpdateOnBench()
    {
        bench.env["LAPWING_SIM_ID"] = "9D7014";
        bench.env["LAPWING_SIM_SIZE"] = "1M";
        bench.env["LAPWING_SIM_SFDP"] = "basic";
        bench.use_image("chip.bin");
    }
    Bench bench;
    const Flavour &f = GetParam();
    const std::vector<uint8_t> old = random_bytes(1024 * kK, 71);
};

// 256 KB is the largest erase a window takes, and it is taken: a chip whose
// only erase is 256 KB gets it for a change that needs one.
TEST_P(UpdateOnBench, OnlyEraseOf256KBIsUsed)
{
    bench.env["LAPWING_SIM_ERASE"] = "d8:256k";
    std::vector<uint8_t> image = old;
    image[0x40000 + 5] = 0xFF;
    image[0x40000 + 6] = 0xFF;
    write_file(bench.path("chip.bin"), old);
    write_file(bench.path("image.bin"), image);
    Result r = bench.run(f, {"/w", bench.path("image.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(erase_commands(r), (std::multiset<std::string>{"d8040000"})) << r.out;
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == image);
}

// Changes that each need an erase in one 4 KB sector, some at the edge of a
// 32 KB block, of a 64 KB window and of the range: each sector is erased
// with 0x20 once, on its own (the cheapest cover), nothing else is erased
// (no block past the one planned), nothing outside the range changes and
// every byte inside it is the image's.
TEST_P(UpdateOnBench, RangedWriteErasesExactlyTheSectorsThatNeedIt)
{
    const std::vector<uint8_t> image = random_bytes(1024 * kK, 72);
    std::vector<uint8_t> chip = old;
    const uint32_t start = 0x30000, length = 0x40000; // windows 3 to 6
    // Inside the range the chip holds the image but for a byte of these
    // sectors, where a bit must go from 0 to 1.
    for (uint32_t i = start; i < start + length; i++)
        chip[i] = image[i];
    // Side by side across a 32 KB line (0x37000, 0x38000) and a window's
    // (0x3F000, 0x40000), at the range's ends, and alone.
    const std::vector<uint32_t> sectors = {0x30000, 0x37000, 0x38000, 0x3F000,
                                           0x40000, 0x55000, 0x6F000};
    for (uint32_t s : sectors) {
        const uint32_t at = s + 0x123;
        chip[at] = uint8_t(image[at] & 0x0F);
        if (chip[at] == image[at])
            chip[at] = 0x00, chip[at + 1] = 0x00;
    }
    write_file(bench.path("chip.bin"), chip);
    write_file(bench.path("image.bin"), image);
    Result r = bench.run(f, {"/w", bench.path("image.bin"), "0x30000", "0x40000"});
    EXPECT_EQ(r.status, 0) << r.out;
    std::multiset<std::string> want;
    for (uint32_t s : sectors) {
        char cmd[16];
        snprintf(cmd, sizeof cmd, "20%06x", s);
        want.insert(cmd);
    }
    EXPECT_EQ(erase_commands(r), want) << r.out;
    const std::vector<uint8_t> now = read_file(bench.path("chip.bin"));
    ASSERT_EQ(now.size(), chip.size());
    for (uint32_t i = 0; i < now.size(); i++) {
        const uint8_t expected = i >= start && i < start + length ? image[i] : chip[i];
        ASSERT_EQ(now[i], expected) << "at " << std::hex << i;
    }
}

// An erase that did nothing (the chip ignores it): the read of the window
// after the erase finds the sector not blank; the erase is sent once more
// there and the chip's larger erases are tried, and when none takes the run
// stops, naming the sector's first byte that is not FFh, before any page
// program goes on top of what the sector still holds.
TEST_P(UpdateOnBench, EraseThatDidNothingIsCaughtBeforeAnyPage)
{
    bench.env["LAPWING_SIM_FAULT"] = "no-erase";
    std::vector<uint8_t> chip = old;
    chip[0x12000] = 0x5A; // not FFh: the first byte the check finds
    std::vector<uint8_t> image = chip;
    image[0x12345] = uint8_t(chip[0x12345] | 0x80);
    chip[0x12345] = uint8_t(chip[0x12345] & 0x7F);
    write_file(bench.path("chip.bin"), chip);
    write_file(bench.path("image.bin"), image);
    Result r = bench.run(f, {"/w", bench.path("image.bin")});
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_NE(r.out.find("ERROR: erase failed at 00012000h\n"), std::string::npos) << r.out;
    EXPECT_EQ(erase_commands(r),
              (std::multiset<std::string>{"20012000", "20012000", "52010000", "d8010000"}))
        << r.out;
    EXPECT_EQ(r.opcode_count(0x02), 0);
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == chip);
}

// A signal during the last block: the block is finished, then the run
// stops and says so, whatever transaction of that block it came after.
TEST_P(UpdateOnBench, SignalDuringTheLastBlockIsNotLost)
{
    std::vector<uint8_t> image = old;
    image[0xF0010] = uint8_t(old[0xF0010] ^ 0xFF); // the last 64 KB block
    write_file(bench.path("chip.bin"), old);
    write_file(bench.path("image.bin"), image);
    const Result whole = bench.run(f, {"/w", bench.path("image.bin")});
    ASSERT_EQ(whole.status, 0) << whole.out;
    const size_t last = whole.log.size();
    for (size_t at : {last - 2, last - 1, last}) {
        SCOPED_TRACE("after transaction " + std::to_string(at) + " of " + std::to_string(last));
        write_file(bench.path("chip.bin"), old);
        bench.env["LAPWING_SIM_SIGNAL"] = std::to_string(at) + ":INT";
        Result r = bench.run(f, {"/w", bench.path("image.bin")});
        bench.env.erase("LAPWING_SIM_SIGNAL");
        EXPECT_EQ(r.status, 254) << r.out;
        EXPECT_TRUE(
            r.out.ends_with("ERROR: interrupted, the block at 000F0000h was finished "
                            "first, the FlashROM is written up to 00100000h; run /w "
                            "again to finish\n"))
            << r.out;
        EXPECT_TRUE(read_file(bench.path("chip.bin")) == image);
    }
}

INSTANTIATE_TEST_SUITE_P(, UpdateOnBench, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
