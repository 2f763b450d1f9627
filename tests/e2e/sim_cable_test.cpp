// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The bench's cable (LAPWING_SIM_CABLE) under the whole programs: the own
// cable by name, as a pin map (the bench's general path) and as the dual
// cable give every run exactly as the default; a cable whose held line the
// program does not hold answers nothing; a bad value stops the run.
#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr size_t kChip = 128 * 1024; // C22011, Macronix MX25L1005, known to both programs

class SimCable : public OnBench {
public:
    SimCable() : OnBench("C22011") {}
};

struct Outcome {
    Result r;
    std::vector<uint8_t> chip, dump;
};

// One command on a chip of `chip_bytes`, image.bin holding `image`, the
// bench's cable `cable` (empty: not set).
Outcome run_on(const Flavour &f, const std::string &cable, const std::vector<std::string> &args,
               const std::vector<uint8_t> &chip_bytes, const std::vector<uint8_t> &image)
{
    Bench b;
    b.env["LAPWING_SIM_ID"] = "C22011";
    if (!cable.empty())
        b.env["LAPWING_SIM_CABLE"] = cable;
    write_file(b.path("chip.bin"), chip_bytes);
    b.use_image("chip.bin");
    write_file(b.path("image.bin"), image);
    Outcome run;
    run.r = b.run(f, args);
    run.chip = read_file(b.path("chip.bin"));
    if (file_exists(b.path("dump.bin")))
        run.dump = read_file(b.path("dump.bin"));
    return run;
}

TEST_P(SimCable, OwnByNameAsAMapAndAsDualRunsAsTheDefault)
{
    const std::vector<uint8_t> image = random_bytes(kChip, 34);
    const std::vector<uint8_t> erased(kChip, 0xFF);
    const std::vector<std::vector<std::string>> commands = {
        {"/i"}, {"/p", "image.bin"}, {"/v", "image.bin"}, {"/d", "dump.bin"}};
    for (const auto &args : commands) {
        const std::vector<uint8_t> &start = args[0] == "/p" ? erased : image;
        const Outcome want = run_on(f, "", args, start, image);
        ASSERT_EQ(want.r.status, 0) << args[0] << ": " << want.r.out;
        EXPECT_EQ(want.r.report["held_lines_ok"], true);
        EXPECT_EQ(want.r.report["io0_contention_clocks"], 0);
        for (const char *cable : {"own", "cs:7,sck:8,mosi:9,miso:10", "dual"}) {
            const Outcome got = run_on(f, cable, args, start, image);
            const std::string what = args[0] + " on " + cable;
            EXPECT_EQ(got.r.status, want.r.status) << what;
            EXPECT_EQ(got.r.out, want.r.out) << what;
            EXPECT_EQ(got.r.report, want.r.report) << what;
            EXPECT_EQ(got.r.log_text, want.r.log_text) << what;
            EXPECT_TRUE(got.chip == want.chip) << what;
            EXPECT_TRUE(got.dump == want.dump) << what;
        }
    }
}

// The own cable's pins with a buffer enable on pin 6 that the program (on its
// own cable) leaves low: every transaction runs with the line off its level,
// and the chip answers nothing.
TEST_P(SimCable, HeldLineNotHeldAnswersNothing)
{
    const std::vector<uint8_t> image = random_bytes(kChip, 35);
    const Outcome held = run_on(f, "cs:7,sck:8,mosi:9,miso:10,lo:6", {"/i"}, image, image);
    EXPECT_EQ(held.r.status, 0) << held.r.out;
    EXPECT_NE(held.r.out.find("JEDEC ID, type: C22011h"), std::string::npos) << held.r.out;
    EXPECT_EQ(held.r.report["held_lines_ok"], true);
    const Outcome off = run_on(f, "cs:7,sck:8,mosi:9,miso:10,hi:6", {"/i"}, image, image);
    EXPECT_NE(off.r.out.find("JEDEC ID, type: FFFFFFh"), std::string::npos) << off.r.out;
    EXPECT_EQ(off.r.report["held_lines_ok"], false);
    EXPECT_GT(off.r.report["transactions"].get<int>(), 0);
    for (const LogLine &line : off.r.log)
        EXPECT_EQ(line.miso.find_first_not_of('f'), std::string::npos) << "MISO floats high";
}

TEST_P(SimCable, BadCableStopsTheRunBeforeItStarts)
{
    for (const char *cable : {"parallel", "cs:7,sck:8,mosi:9", "cs:7,sck:8,mosi:9,miso:9"}) {
        const Outcome r = run_on(f, cable, {"/i"}, {}, {});
        EXPECT_EQ(r.r.status, 2) << cable;
        EXPECT_EQ(r.r.out, "") << cable;
        EXPECT_EQ(r.r.err,
                  std::string("lapwing-sim: bad LAPWING_SIM_CABLE value '") + cable + "'\n");
    }
}

INSTANTIATE_TEST_SUITE_P(, SimCable, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
