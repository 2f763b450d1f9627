// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The whole-chip commands end to end: /d (dump), /p (program) and /v
// (verify), with the size prompt for chips the catalogue does not know, the
// round trip through erase, program, verify and dump for every chip size of
// the catalogue, and what each of them does when the file, the answer or the
// chip is not what it should be.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "harness.h"

using namespace lapwing_test;
using nlohmann::json;

namespace {

constexpr uint32_t kK = 1024, kM = 1024 * 1024;

// Both programs know the Macronix 128 kB part; cheap to read and write whole.
const char *const kSmallId = "C22011";
const uint32_t kSmallSize = 128 * kK;
const std::string kSmall = identified(kSmallId, "Macronix MX25L1005 (128kB)");

// A Winbond chip neither catalogue holds: the whole-chip commands ask for its size.
const std::string kUnknown = identified("EF3099", "Winbond unknown chip");
const std::string kPrompt = "Enter total FlashROM size in kB: ";
const std::string kBadSize =
    "ERROR: invalid FlashROM size, expected a number of kB from 1 to 262144\n";

// The progress lines of a loop over `total` bytes in steps of `unit`, as
// far as the step at `stop` (inclusive); each shows its address and the share
// done once that step is through. `clamp`: the last step ends at `total`.
std::string progress(const char *what, uint64_t total, uint64_t unit, bool clamp = false,
                     uint64_t stop = UINT64_MAX)
{
    std::string s;
    char buf[64];
    for (uint64_t a = 0; a < total && a <= stop; a += unit) {
        uint64_t done = clamp ? std::min(a + unit, total) : a + unit;
        snprintf(buf, sizeof buf, "%s%08llXh (%llu%%)\r", what, (unsigned long long)a,
                 (unsigned long long)(done * 100 / total));
        s += buf;
    }
    return s;
}

std::string reading(uint64_t total)
{
    return progress("Reading sector at: ", total, 4096);
}
std::string programming(uint64_t total, uint64_t stop = UINT64_MAX)
{
    return progress("Programming page at: ", total, 256, false, stop);
}
std::string verifying(uint64_t length)
{
    return progress("Verifying sector at: ", length, 4096, true);
}

std::string verify_failed(const std::vector<uint8_t> &chip, const std::vector<uint8_t> &file)
{
    size_t count = 0, first = 0;
    for (size_t i = 0; i < file.size(); i++)
        if (chip[i] != file[i] && count++ == 0)
            first = i;
    if (count == 0)
        return "<no difference>";
    char buf[128];
    snprintf(buf, sizeof buf,
             "ERROR: verify failed: %zu bytes differ, first at %08zXh (chip %02Xh, file %02Xh)\n",
             count, first, (unsigned)chip[first], (unsigned)file[first]);
    return buf;
}

std::string verify_ok(size_t n)
{
    return "Verify OK: " + std::to_string(n) + " bytes match\n";
}

// Nothing but the ID read went over the wire.
bool only_identified(const Result &r)
{
    return r.report["opcodes"] == json{{"0x9f", 1}};
}

// A chip the catalogue does not know: the ID read and one read of its
// parameters (a chip without them answers all 0xFF), nothing else.
bool only_identified_and_probed(const Result &r)
{
    return r.report["opcodes"] == json{{"0x9f", 1}, {"0x5a", 1}};
}

// ---------------------------------------------------------------------------
// Round trip for each chip size: the chip starts full of old data, is erased,
// programmed with a random image, verified, and dumped back. The chip memory
// the bench keeps must hold the image too.

struct SizeCase {
    const char *id;
    const char *label;
    uint32_t size;
    const char *name;
};

const SizeCase kSizes[] = {
    {"373010", "AMIC A25L512 (64kB)", 64 * kK, "64k"}, // only the Linux catalogue has a 64 kB part
    {"202011", "ST Microelectronic M25P10 (128kB)", 128 * kK, "128k"},
    {"EF3012", "Winbond W25X20 (256kB)", 256 * kK, "256k"},
    {"C22013", "Macronix MX25L4005 (512kB)", 512 * kK, "512k"},
    {"EF3014", "Winbond W25X80 (1MB)", 1 * kM, "1M"},
    {"202015", "ST Microelectronic M25P16 (2MB)", 2 * kM, "2M"},
    {"C22016", "Macronix MX25L3205 (4MB)", 4 * kM, "4M"},
    {"EF3017", "Winbond W25X64 (8MB)", 8 * kM, "8M"},
    {"202018", "ST Microelectronic M25P128 (16MB)", 16 * kM, "16M"},
};

struct RoundTripCase {
    Flavour f;
    SizeCase c;
    bool read_back; // /v and /d; the DOS program is slow, and only programs the two largest
};

std::vector<RoundTripCase> round_trip_cases()
{
    std::vector<RoundTripCase> v;
    for (const auto &f : all_flavours())
        for (const auto &c : kSizes) {
            if (f.dos && c.size == 64 * kK)
                continue;
            v.push_back({f, c, !f.dos || c.size <= 4 * kM});
        }
    return v;
}

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.f.name << " " << c.c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, EraseProgramVerifyDumpGivesTheImageBack)
{
    const auto &[f, c, read_back] = GetParam();
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = c.id;
    bench.env["LAPWING_SIM_SIZE"] = std::to_string(c.size);
    bench.use_image("chip.bin");
    write_file(bench.path("chip.bin"), random_bytes(c.size, c.size ^ 0x5a5a));
    const auto image = random_bytes(c.size, c.size);
    write_file(bench.path("image.bin"), image);
    const std::string id = identified(c.id, c.label);

    Result r = bench.run(f, {"/e"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(after_banner(r.out, f.dos),
              id + "Status = 02h, WE bit is enabled\nPlease wait... done.\n");

    r = bench.run(f, {"/p", "image.bin"});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
    EXPECT_EQ(after_banner(r.out, f.dos), id + programming(c.size) + "\n");
    EXPECT_EQ(r.opcode_count(0x02), (int)(c.size / 256));
    EXPECT_EQ(r.report["busy_at_exit"], false)
        << "the program ended before the last page was written";

    EXPECT_TRUE(read_file(bench.path("chip.bin")) == image) << "chip memory differs from the image";
    if (!read_back)
        return;

    r = bench.run(f, {"/v", "image.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos), id + verifying(c.size) + "\n" + verify_ok(c.size));
    EXPECT_EQ(r.report["memory_changed"], false);

    r = bench.run(f, {"/d", "dump.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos), id + reading(c.size) + "\n");
    EXPECT_TRUE(read_file(bench.path("dump.bin")) == image) << "dump differs from the image";

    if (c.size == 1 * kM) {
        // Written out once by hand: 4096 * 100 / 1 MB is 0%, the last is 100%.
        EXPECT_EQ(
            r.out.find("Reading sector at: 00000000h (0%)\rReading sector at: 00001000h (0%)\r"),
            r.out.size() - reading(c.size).size() - 1);
        EXPECT_TRUE(r.out.ends_with("\rReading sector at: 000FF000h (100%)\r\n"));
    }
}

INSTANTIATE_TEST_SUITE_P(, RoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase> &i) {
                             return i.param.f.name + "_" + i.param.c.name;
                         });

// ---------------------------------------------------------------------------
// The size prompt, for a chip the catalogue does not know.

class SizePrompt : public OnBench {
protected:
    SizePrompt() : OnBench("EF3099") {} // a Winbond chip missing from the catalogue
};

struct Answer {
    Input in;
    uint32_t kb;
    const char *shown; // for messages
};

// The typed size becomes the chip size: a file one byte longer than it is
// refused with both sizes, before anything is read.
TEST_P(SizePrompt, TypedSizeBecomesTheChipSize)
{
    std::vector<Answer> answers = {
        {Input::of("512\n"), 512, "512"},       {Input::of("0x200\n"), 512, "0x200"},
        {Input::of("01000\n"), 512, "01000"},   {Input::of("1\n"), 1, "1"},
        {Input::of("16384\n"), 16384, "16384"}, {Input::of("262144\n"), 262144, "262144"},
    };
    if (f.dos) {
        answers.push_back({Input::of("\n\n512\n"), 512, "blank lines, 512"});
        answers.push_back({Input::of("  \n\t0x10"), 16, "white space, 0x10, no newline"});
    } else {
        answers.push_back({Input::of("  512  \n"), 512, "spaces around 512"});
        answers.push_back({Input::of("\t0x10\r\n"), 16, "tab, 0x10, CR LF"});
        answers.push_back({Input::of("64"), 64, "64 without newline"});
    }
    for (const auto &a : answers) {
        const uint64_t bytes = uint64_t(a.kb) * 1024;
        write_file(bench.path("big.bin"), {});
        std::filesystem::resize_file(bench.path("big.bin"), bytes + 1);
        Result r = bench.run(f, {"/v", "big.bin"}, a.in);
        EXPECT_EQ(r.status, 255) << a.shown;
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kUnknown + kPrompt + "ERROR: image file big.bin is " + std::to_string(bytes + 1) +
                      " bytes, longer than the FlashROM (" + std::to_string(bytes) + " bytes)\n")
            << a.shown;
        EXPECT_TRUE(only_identified_and_probed(r)) << a.shown;
    }
}

TEST_P(SizePrompt, RefusedAnswerStopsBeforeTheFileIsTouched)
{
    std::vector<Answer> answers = {
        {Input::of(""), 0, "no input"},
        {Input::closed(), 0, "standard input closed"},
        {Input::of("abc\n"), 0, "abc"},
        {Input::of("0\n"), 0, "0"},
        {Input::of("-5\n"), 0, "-5"},
        {Input::of("262145\n"), 0, "262145"},
        {Input::of("0x40001\n"), 0, "0x40001"},
        {Input::of("99999999999\n"), 0, "99999999999"},
        {Input::of("4194304\n"), 0, "4194304 (x1024 wraps to 0)"},
        // a number followed by more words is not that number
        {Input::of("4 MB\n"), 0, "4 MB"},
        {Input::of("512 kB\n"), 0, "512 kB"},
        {Input::of("512 512\n"), 0, "two numbers"},
        {Input::of("64 x"), 0, "64 x, no newline"},
    };
    if (f.dos) {
        answers.push_back({Input::of("\n\n\n"), 0, "blank lines only"});
    } else {
        answers.push_back({Input::of("\n512\n"), 0, "empty line"});
    }
    for (const auto &a : answers) {
        Result r = bench.run(f, {"/d", "out.bin"}, a.in);
        EXPECT_EQ(r.status, 255) << a.shown;
        EXPECT_EQ(after_banner(r.out, f.dos), kUnknown + kPrompt + kBadSize) << a.shown;
        EXPECT_TRUE(only_identified_and_probed(r)) << a.shown << ": " << r.report["opcodes"];
        EXPECT_FALSE(file_exists(bench.path("out.bin"))) << a.shown;

        // Program and verify refuse before opening the (missing) file.
        for (const char *cmd : {"/p", "/v"}) {
            r = bench.run(f, {cmd, "missing.bin"}, a.in);
            EXPECT_EQ(r.status, 255) << cmd << " " << a.shown;
            EXPECT_EQ(after_banner(r.out, f.dos), kUnknown + kPrompt + kBadSize)
                << cmd << " " << a.shown;
            EXPECT_TRUE(only_identified_and_probed(r)) << cmd << " " << a.shown;
        }
    }
}

TEST_P(SizePrompt, DumpOfTypedSizeReadsThatMuchFromAddressZero)
{
    bench.env["LAPWING_SIM_SIZE"] = "1M";
    bench.use_image("chip.bin");
    const auto memory = random_bytes(kM, 7);
    write_file(bench.path("chip.bin"), memory);
    for (const char *answer : {"512\n", "0x200\n"}) {
        Result r = bench.run(f, {"/d", "out.bin"}, Input::of(answer));
        EXPECT_EQ(r.status, 0) << answer;
        EXPECT_EQ(after_banner(r.out, f.dos), kUnknown + kPrompt + reading(512 * kK) + "\n")
            << answer;
        auto dumped = read_file(bench.path("out.bin"));
        EXPECT_EQ(dumped.size(), 512 * kK) << answer;
        EXPECT_TRUE(std::equal(dumped.begin(), dumped.end(), memory.begin())) << answer;
    }
}

// 5 kB is not a whole number of sectors: the dump writes two whole sectors
// and the last progress line shows more than 100%.
TEST_P(SizePrompt, SizeNotAMultipleOfTheSector)
{
    bench.use_image("chip.bin");
    const auto memory = random_bytes(16 * kK, 9);
    write_file(bench.path("chip.bin"), memory);
    Result r = bench.run(f, {"/d", "out.bin"}, Input::of("5\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos),
              kUnknown + kPrompt +
                  "Reading sector at: 00000000h (80%)\rReading sector at: 00001000h (160%)\r\n");
    auto dumped = read_file(bench.path("out.bin"));
    ASSERT_EQ(dumped.size(), 8192u);
    EXPECT_TRUE(std::equal(dumped.begin(), dumped.end(), memory.begin()));

    // Program a 5 kB image over the erased start (20 whole pages), then verify it.
    std::vector<uint8_t> erased(16 * kK, 0xFF);
    write_file(bench.path("chip.bin"), erased);
    const auto image = random_bytes(5 * kK, 10);
    write_file(bench.path("image.bin"), image);
    r = bench.run(f, {"/p", "image.bin"}, Input::of("5\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(after_banner(r.out, f.dos), kUnknown + kPrompt + programming(5 * kK) + "\n");
    EXPECT_TRUE(r.out.ends_with("Programming page at: 00001300h (100%)\r\n"));
    r = bench.run(f, {"/v", "image.bin"}, Input::of("5\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(after_banner(r.out, f.dos), kUnknown + kPrompt +
                                              "Verifying sector at: 00000000h (80%)\r"
                                              "Verifying sector at: 00001000h (100%)\r\n" +
                                              verify_ok(5 * kK));
    auto chip = read_file(bench.path("chip.bin"));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.begin()));
    EXPECT_TRUE(
        std::all_of(chip.begin() + 5 * kK, chip.end(), [](uint8_t b) { return b == 0xFF; }));
}

INSTANTIATE_TEST_SUITE_P(, SizePrompt, ::testing::ValuesIn(all_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// Images that do not fit, files that cannot be used, chips that do not answer.

class WholeChip : public ::testing::TestWithParam<Flavour> {
protected:
    WholeChip()
    {
        bench.env["LAPWING_SIM_ID"] = kSmallId;
        bench.env["LAPWING_SIM_SIZE"] = std::to_string(kSmallSize);
        bench.use_image("chip.bin");
    }
    std::vector<uint8_t> chip() const { return read_file(bench.path("chip.bin")); }
    Bench bench;
    const Flavour &f = GetParam();
};

// Pages before the first short one are programmed, the short one is not.
TEST_P(WholeChip, ShortImageProgramsWholePagesThenFails)
{
    struct Case {
        size_t length;
        unsigned failing_page;
    };
    for (const Case c : {Case{256, 1}, Case{300, 1}, Case{0, 0}, Case{1024 + 255, 4}}) {
        std::filesystem::remove(bench.path("chip.bin"));
        const auto image = random_bytes(c.length, (uint32_t)c.length);
        write_file(bench.path("image.bin"), image);
        Result r = bench.run(f, {"/p", "image.bin"});
        EXPECT_EQ(r.status, 254) << c.length;
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kSmall + programming(kSmallSize, c.failing_page * 256) +
                      "ERROR: cannot read page " + std::to_string(c.failing_page) + " from file\n")
            << c.length;
        EXPECT_EQ(r.opcode_count(0x02), (int)c.failing_page) << c.length;
        std::vector<uint8_t> expected(kSmallSize, 0xFF);
        std::copy(image.begin(), image.begin() + c.failing_page * 256, expected.begin());
        if (c.failing_page == 0)
            EXPECT_EQ(r.report["memory_changed"], false);
        else
            EXPECT_TRUE(chip() == expected) << c.length;
    }
}

TEST_P(WholeChip, ImageLongerThanTheChipIsRefusedBeforeAnythingIsSent)
{
    const auto memory = random_bytes(kSmallSize, 3);
    write_file(bench.path("chip.bin"), memory);
    for (size_t length : {kSmallSize + 1, 2 * kSmallSize}) {
        write_file(bench.path("big.bin"), std::vector<uint8_t>(length, 0x00));
        for (const char *cmd : {"/p", "/v"}) {
            Result r = bench.run(f, {cmd, "big.bin"});
            EXPECT_EQ(r.status, 255) << cmd << " " << length;
            EXPECT_EQ(after_banner(r.out, f.dos),
                      kSmall + "ERROR: image file big.bin is " + std::to_string(length) +
                          " bytes, longer than the FlashROM (131072 bytes)\n")
                << cmd;
            EXPECT_TRUE(only_identified(r)) << cmd << " " << r.report["opcodes"];
            EXPECT_EQ(r.report["memory_changed"], false);
        }
    }
    EXPECT_TRUE(chip() == memory);
}

TEST_P(WholeChip, FileThatCannotBeUsedStopsBeforeTheChipIsTouched)
{
    mkdir(bench.path("folder").c_str(), 0755);
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"/p", "missing.bin"}, "ERROR: cannot open file missing.bin\n"},
        {{"/v", "missing.bin"}, "ERROR: cannot open file missing.bin\n"},
        {{"/p", "folder"}, "ERROR: image file folder is not a regular file\n"},
        {{"/v", "folder"}, "ERROR: image file folder is not a regular file\n"},
        {{"/d", "nowhere/out.bin"}, "ERROR: cannot create file nowhere/out.bin\n"},
        {{"/d", "folder"}, "ERROR: cannot create file folder\n"},
    };
    for (const auto &c : cases) {
        Result r = bench.run(f, c.args);
        EXPECT_EQ(r.status, 255) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(after_banner(r.out, f.dos), kSmall + c.error);
        EXPECT_TRUE(only_identified(r)) << c.args[0] << " " << c.args[1];
    }
    EXPECT_FALSE(file_exists(bench.path("nowhere")));
}

// A full disk: the dump must not end as if the file were written.
TEST_P(WholeChip, DumpIntoAFullDeviceFails)
{
    Result r = bench.run(f, {"/d", "/dev/full"});
    EXPECT_EQ(r.status, 254);
    auto out = lines(after_banner(r.out, f.dos));
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out.back() == "ERROR: cannot write file /dev/full" ||
                out.back().ends_with("\rERROR: cannot write sector 0 to file"))
        << out.back();
}

// The chip programs every page but never finishes the last one sent: the
// run must not say it is done, and names that page (in fast mode, blank
// pages at the end are not sent, so the last page sent is an earlier one).
TEST_P(WholeChip, LastPageThatNeverFinishesIsNamed)
{
    struct Case {
        const char *stuck_after; // page programs that finish
        size_t blank_tail;       // pages of 0xFF at the end of the image
        bool fast;
        unsigned named;
    };
    for (const Case c :
         {Case{"511", 0, false, 511}, Case{"511", 0, true, 511}, Case{"499", 12, true, 499}}) {
        SCOPED_TRACE(std::string(c.stuck_after) + (c.fast ? " fast" : ""));
        std::filesystem::remove(bench.path("chip.bin"));
        bench.env["LAPWING_SIM_FAULT"] = std::string("stuck-busy-after=") + c.stuck_after;
        auto image = random_bytes(kSmallSize, 21);
        std::fill(image.end() - (long)(c.blank_tail * 256), image.end(), 0xFF);
        write_file(bench.path("image.bin"), image);
        std::vector<std::string> args = {"/p", "image.bin"};
        if (c.fast)
            args.push_back("/f=1");
        Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 254);
        auto out = lines(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_TRUE(out.back().ends_with("\rERROR: FlashROM still busy after the last page, page " +
                                         std::to_string(c.named) + " not finished"))
            << out.back().substr(out.back().size() > 120 ? out.back().size() - 120 : 0);
        EXPECT_EQ(r.report["busy_at_exit"], true);
    }
    bench.env.erase("LAPWING_SIM_FAULT");
}

// Pages slower than the pause after each: each page waits for the one before,
// and the program ends only when the last one is written.
TEST_P(WholeChip, SlowPagesAreAllWritten)
{
    bench.env["LAPWING_SIM_PAGE_US"] = "4000";
    std::filesystem::remove(bench.path("chip.bin"));
    const auto image = random_bytes(kSmallSize, 11);
    write_file(bench.path("image.bin"), image);
    Result r = bench.run(f, {"/p", "image.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos), kSmall + programming(kSmallSize) + "\n");
    EXPECT_EQ(r.report["busy_at_exit"], false);
    EXPECT_TRUE(chip() == image);
}

// A chip that stays busy after its first page: the second page is not sent
// into it, and the run fails.
TEST_P(WholeChip, ChipStillBusyBeforeAPageStopsProgramming)
{
    bench.env["LAPWING_SIM_FAULT"] = "stuck-busy";
    std::filesystem::remove(bench.path("chip.bin"));
    write_file(bench.path("image.bin"), random_bytes(4 * kK, 12));
    Result r = bench.run(f, {"/p", "image.bin"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(after_banner(r.out, f.dos),
              kSmall + programming(kSmallSize, 256) +
                  "ERROR: FlashROM still busy, page 1 not programmed\n");
    EXPECT_EQ(r.opcode_count(0x02), 1);
    EXPECT_EQ(r.opcode_count(0x06), 1);
    EXPECT_GE(r.report["virtual_ns"].get<uint64_t>(), 1'000'000'000u)
        << "gave up before its 1 s bound";
}

// ---------------------------------------------------------------------------
// Verify: what it finds when the chip does not hold the file.

// Programming only clears bits: over a chip never erased the result is the
// AND of old and new. /p cannot see it; /v must.
TEST_P(WholeChip, VerifyFindsAChipThatWasNotErased)
{
    const auto old = random_bytes(kSmallSize, 21);
    write_file(bench.path("chip.bin"), old);
    const auto image = random_bytes(kSmallSize, 22);
    write_file(bench.path("image.bin"), image);
    Result r = bench.run(f, {"/p", "image.bin"});
    ASSERT_EQ(r.status, 0);

    std::vector<uint8_t> anded(kSmallSize);
    for (size_t i = 0; i < anded.size(); i++)
        anded[i] = old[i] & image[i];
    ASSERT_TRUE(chip() == anded);
    r = bench.run(f, {"/v", "image.bin"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(after_banner(r.out, f.dos),
              kSmall + verifying(kSmallSize) + "\n" + verify_failed(anded, image));
    EXPECT_EQ(r.report["memory_changed"], false);
}

// Page programs that did not take: /p stops at the first page that did not
// (a latch that never sets before its page program is sent, a page ignored
// or only partly written once the chip is ready again), sends write disable
// and fails; /v finds every page that did not take.
TEST_P(WholeChip, ProgramAndVerifyFindPagesThatDidNotTake)
{
    const auto image = random_bytes(kSmallSize, 23);
    write_file(bench.path("image.bin"), image);
    std::vector<uint8_t> first_byte(kSmallSize, 0xFF); // a byte-program-only chip
    first_byte[0] = image[0];
    const std::vector<uint8_t> nothing(kSmallSize, 0xFF);
    char ignored[120];
    snprintf(ignored, sizeof ignored,
             "ERROR: FlashROM did not program page 0, 000000FFh reads FFh, the file has %02Xh\n",
             (unsigned)image[255]);
    struct Case {
        const char *setting, *value;
        const std::vector<uint8_t> &chip;
        int page_programs;
        std::string says;
    };
    const Case cases[] = {
        {"LAPWING_SIM_PROGRAM_UNIT", "1", first_byte, 1, ignored},
        {"LAPWING_SIM_FAULT", "no-program", nothing, 1, ignored},
        {"LAPWING_SIM_FAULT", "no-wel", nothing, 0,
         "ERROR: FlashROM write enable failed (status 00h), page 0 not programmed\n"},
    };
    for (const auto &c : cases) {
        Bench b;
        b.env = bench.env;
        b.env[c.setting] = c.value;
        write_file(b.path("image.bin"), image);
        b.use_image("chip.bin");
        Result r = b.run(f, {"/p", "image.bin"});
        EXPECT_EQ(r.status, 254) << c.value;
        EXPECT_TRUE(r.out.ends_with(c.says)) << c.value << r.out;
        EXPECT_EQ(r.opcode_count(0x02), c.page_programs) << c.value;
        EXPECT_EQ(r.report["status_register"], "0x00") << c.value;
        if (c.chip == nothing)
            EXPECT_FALSE(file_exists(b.path("chip.bin"))) << c.value;
        else
            EXPECT_TRUE(read_file(b.path("chip.bin")) == c.chip) << c.value;

        r = b.run(f, {"/v", "image.bin"});
        EXPECT_EQ(r.status, 254) << c.value;
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kSmall + verifying(kSmallSize) + "\n" + verify_failed(c.chip, image))
            << c.value;
    }
}

// A short image: /p stops at the first page the file does not hold whole,
// after its write enable, and clears the latch again before it ends.
TEST_P(WholeChip, FailedProgramLeavesTheLatchClear)
{
    write_file(bench.path("short.bin"), random_bytes(1000, 26));
    Result r = bench.run(f, {"/p", "short.bin"});
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(r.out.ends_with("ERROR: cannot read page 3 from file\n")) << r.out;
    EXPECT_EQ(r.report["status_register"], "0x00");
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back().mosi, "04");
}

// A file shorter than the chip is compared over its own length, its
// partial last sector included.
TEST_P(WholeChip, VerifyComparesAShortFileToItsLastByte)
{
    const auto memory = random_bytes(kSmallSize, 24);
    write_file(bench.path("chip.bin"), memory);
    std::vector<uint8_t> file(memory.begin(), memory.begin() + 5000);
    write_file(bench.path("same.bin"), file);
    Result r = bench.run(f, {"/v", "same.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        after_banner(r.out, f.dos),
        kSmall + "Verifying sector at: 00000000h (81%)\rVerifying sector at: 00001000h (100%)\r\n" +
            verify_ok(5000));

    file.back() ^= 0x01;
    write_file(bench.path("last.bin"), file);
    r = bench.run(f, {"/v", "last.bin"});
    EXPECT_EQ(r.status, 254);
    char expected[128];
    snprintf(expected, sizeof expected,
             "ERROR: verify failed: 1 bytes differ, first at 00001387h (chip %02Xh, file %02Xh)\n",
             (unsigned)memory[4999], (unsigned)file[4999]);
    EXPECT_EQ(
        after_banner(r.out, f.dos),
        kSmall + "Verifying sector at: 00000000h (81%)\rVerifying sector at: 00001000h (100%)\r\n" +
            expected);
}

// Erase leaves all 0xFF; an erase that did nothing is caught by /e's look
// at a sample of the chip, and by /v. The sample: the first and the last
// page and pages spread between, so that a chip whose only unerased bytes
// are at its end or in its middle is caught too.
TEST_P(WholeChip, EraseThatDidNotTakeIsFound)
{
    bench.env["LAPWING_SIM_FAULT"] = "no-erase";
    const std::vector<uint8_t> erased(kSmallSize, 0xFF);
    write_file(bench.path("erased.bin"), erased);
    struct Case {
        size_t at; // the one byte that is not blank; kSmallSize: random memory
        uint32_t first;
    };
    const Case cases[] = {{kSmallSize, 0}, {kSmallSize - 1, kSmallSize - 1}, {0x8000, 0x8000}};
    for (const Case &c : cases) {
        std::vector<uint8_t> memory = erased;
        if (c.at == kSmallSize)
            memory = random_bytes(kSmallSize, 25);
        else
            memory[c.at] = 0x7E;
        write_file(bench.path("chip.bin"), memory);
        Result r = bench.run(f, {"/e"});
        EXPECT_EQ(r.status, 254) << r.out;
        char says[100];
        snprintf(says, sizeof says,
                 "Please wait... failed.\nERROR: chip erase did not take, %08Xh is not blank\n",
                 c.first);
        EXPECT_TRUE(r.out.ends_with(says)) << r.out;
        EXPECT_EQ(r.report["status_register"], "0x00");
        r = bench.run(f, {"/v", "erased.bin"});
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kSmall + verifying(kSmallSize) + "\n" + verify_failed(memory, erased));
    }
}

INSTANTIATE_TEST_SUITE_P(, WholeChip, ::testing::ValuesIn(all_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// Nothing on the cable: every ID byte reads all ones (or all zeros). The
// commands that change or copy the chip stop right after identification.

class NoChipAnswers : public ::testing::TestWithParam<Flavour> {};

TEST_P(NoChipAnswers, WholeChipCommandsStopAfterIdentification)
{
    const Flavour &f = GetParam();
    Bench bench;
    write_file(bench.path("image.bin"), random_bytes(4096, 31));
    const std::vector<std::vector<std::string>> commands = {
        {"/d", "out.bin"}, {"/p", "image.bin"}, {"/v", "image.bin"}, {"/e"}, {"/u"}};
    for (const char *id : {"none", "000000"}) {
        bench.env["LAPWING_SIM_ID"] = id;
        for (const auto &args : commands) {
            Result r = bench.run(f, args, Input::of("512\n"));
            const std::string what = std::string(id) + " " + args[0];
            EXPECT_EQ(r.status, 255) << what;
            auto out = lines(after_banner(r.out, f.dos));
            ASSERT_EQ(out.size(), 4u) << what << ":\n" << r.out;
            EXPECT_TRUE(out[0].starts_with("SPI connected to LPT port")) << what;
            EXPECT_TRUE(out[1].starts_with("FlashROM JEDEC ID, type: ")) << what;
            EXPECT_EQ(out[2], "Unknown manufacturer") << what;
            EXPECT_EQ(out[3],
                      "ERROR: no FlashROM answers, check the cable, its power and the /l= port")
                << what;
            EXPECT_TRUE(r.out.ends_with("port\n")) << what;
            EXPECT_TRUE(only_identified(r)) << what << " " << r.report["opcodes"];
            EXPECT_EQ(r.report["transactions"], 1) << what;
            EXPECT_FALSE(file_exists(bench.path("out.bin"))) << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, NoChipAnswers, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
