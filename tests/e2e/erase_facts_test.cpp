// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The catalogue's erase facts on the bench: an ID that a boot-sector part
// shares gets no erase /w could misuse, and an erase the datasheets confirm
// is used.
#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

int erases_sent(const Result &r)
{
    int n = 0;
    for (int op : {0x20, 0x52, 0xD7, 0xD8, 0xC7, 0x60})
        n += r.opcode_count(op);
    return n;
}

class EraseFacts : public ::testing::TestWithParam<Flavour> {
protected:
    const Flavour &f = GetParam();
};

// 1C2015 is the EN25P16 and the boot-sector EN25B16, whose 0xD8 erases one
// of its small sectors at one end; the bench's chip models that by a 0xD8
// of 32 KB. /w knows no erase for the ID: a block that needs one is refused
// before anything is sent, the chip as it was.
TEST_P(EraseFacts, IdSharedWithABootSectorPartHasNoErase)
{
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = "1C2015";
    bench.env["LAPWING_SIM_SIZE"] = "2M";
    bench.env["LAPWING_SIM_ERASE"] = "d8:32k";
    std::vector<uint8_t> old = random_bytes(2048 * kK, 3);
    std::vector<uint8_t> image = old;
    for (uint32_t i = 0; i < 4 * kK; i++)
        image[i] = (uint8_t)~old[i];
    write_file(bench.path("chip.bin"), old);
    write_file(bench.path("image.bin"), image);
    bench.use_image("chip.bin");
    Result r = bench.run(f, {"/w", bench.path("image.bin"), "0", "0x1000"});
    EXPECT_EQ(r.status, 255) << r.out;
    EXPECT_TRUE(
        r.out.ends_with("ERROR: the erase blocks of this FlashROM are unknown, use /e and /p\n"))
        << r.out;
    EXPECT_EQ(erases_sent(r), 0);
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == old);
}

// The A25L512 is one 64 KB block of 4 KB sectors: an image that differs
// everywhere takes one 0xD8 instead of sixteen 0x20.
TEST_P(EraseFacts, OneBlockEraseRewritesTheA25L512)
{
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = "373010";
    bench.env["LAPWING_SIM_SIZE"] = "64k";
    bench.env["LAPWING_SIM_ERASE"] = "20:4k,d8:64k";
    const std::vector<uint8_t> old = random_bytes(64 * kK, 4);
    std::vector<uint8_t> image(old.size());
    for (size_t i = 0; i < old.size(); i++)
        image[i] = (uint8_t)~old[i];
    write_file(bench.path("chip.bin"), old);
    write_file(bench.path("image.bin"), image);
    bench.use_image("chip.bin");
    Result r = bench.run(f, {"/w", bench.path("image.bin")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.opcode_count(0xD8), 1);
    EXPECT_EQ(erases_sent(r), 1);
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == image);
}

// Both chips are in the Linux program's catalogue only.
INSTANTIATE_TEST_SUITE_P(, EraseFacts, ::testing::ValuesIn(linux_flavours()), flavour_name);

} // namespace
