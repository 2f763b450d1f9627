// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Dual-output reads on the dual cable (/a=dual, the bench wired the same):
// dumps and verifies byte for byte as on one line for every size and way
// of addressing, both modes, both programs, with the contention the series
// resistor takes reported; a chip without the read, or whose samples cannot
// show a fault, reads on one line as before; a missing IO0 wire or a chip
// that ignores the command is caught by /c, /d and /v, and no dump is left.
#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kM = 1024 * 1024;

// Whether this build's program takes the dual cable (/a=) and its bench
// wires it: then /c has its sixth step.
bool dual_known(const Flavour &f)
{
    Bench b;
    b.env["LAPWING_SIM_CABLE"] = "dual";
    const Result r = b.run(f, {"/c", "/a=dual"});
    return r.out.find("\n6. IO0 (pin 12)") != std::string::npos;
}

#define SKIP_WITHOUT_DUAL(f)                                                                       \
    if (!dual_known(f))                                                                            \
    GTEST_SKIP() << "no dual cable in this build"

// The text of a run without its progress lines (they differ in nothing but
// could be long).
std::string lines_of(const std::string &out)
{
    std::string s;
    for (char c : out)
        s += c == '\r' ? '\n' : c;
    return s;
}

// The transactions of a run other than those whose first byte is `skip`.
std::vector<std::string> wire_without(const Result &r, const std::string &skip)
{
    std::vector<std::string> w;
    for (const LogLine &l : r.log)
        if (l.mosi.compare(0, 2, skip) != 0)
            w.push_back(l.mosi + " " + l.miso);
    return w;
}

struct Chip {
    const char *name;
    const char *id;
    uint32_t size;
    const char *sfdp, *addr4, *ear;
    int opcode; // the dual-output read the job must send
};

// Every size and way of addressing: 3 address bytes (a catalogued chip, its
// read found in its SFDP tables), 0xB7 mode (with and without an extended
// address register), and the 4-byte commands (0x3C).
const Chip kChips[] = {
    {"4M", "EF3016", 4 * kM, "basic", "b7", "none", 0x3B},
    {"32M_mode", "EF40F9", 32 * kM, "basic", "b7", "none", 0x3B},
    {"32M_mode_ear", "EF40F9", 32 * kM, "basic", "b7", "plain", 0x3B},
    {"32M_opcodes", "EF40F9", 32 * kM, "4bait", "opcodes", "none", 0x3C},
};

void wire(Bench &b, const Chip &c, bool dual_chip, const char *cable)
{
    b.env["LAPWING_SIM_ID"] = c.id;
    b.env["LAPWING_SIM_SIZE"] = std::to_string(c.size / kM) + "M";
    b.env["LAPWING_SIM_SFDP"] = c.sfdp;
    b.env["LAPWING_SIM_ADDR4"] = c.addr4;
    b.env["LAPWING_SIM_EAR"] = c.ear;
    b.env["LAPWING_SIM_DUAL"] = dual_chip ? "yes" : "no";
    b.env["LAPWING_SIM_CABLE"] = cable;
}

struct TripCase {
    Flavour f;
    Chip chip;
    bool fast;
};

std::vector<TripCase> trip_cases()
{
    std::vector<TripCase> v;
    for (const Flavour &f : all_flavours())
        for (const Chip &c : kChips)
            for (bool fast : {false, true})
                // 32 MB in the default mode once per way of addressing.
                if (fast || c.size <= 4 * kM || (!f.dos && c.ear[0] == 'n'))
                    v.push_back({f, c, fast});
    return v;
}

class DualTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(DualTrip, DumpAndVerifyAsOnOneLine)
{
    const TripCase &t = GetParam();
    SKIP_WITHOUT_DUAL(t.f);
    const std::vector<uint8_t> image = random_bytes(t.chip.size, t.chip.size / kM);
    const std::string mode = t.fast ? "/f=1" : "/f=0";
    Bench one, two;
    for (Bench *b : {&one, &two}) {
        write_file(b->path("chip.bin"), image);
        b->use_image("chip.bin");
        b->keep_log = true;
    }
    wire(one, t.chip, true, "own");
    wire(two, t.chip, true, "dual");
    const Result d1 = one.run(t.f, {"/d", one.path("d.bin"), mode});
    const Result d2 = two.run(t.f, {"/d", two.path("d.bin"), mode, "/a=dual"});
    ASSERT_EQ(d2.status, 0) << d2.out;
    EXPECT_EQ(d1.status, 0) << d1.out;
    EXPECT_EQ(read_file(two.path("d.bin")), image);
    EXPECT_EQ(lines_of(d2.out), lines_of(d1.out));
    // The bulk went through the dual-output read; 0x03 (0x13) only for
    // the samples.
    EXPECT_GE(d2.opcode_count(t.chip.opcode), int(t.chip.size / 4096));
    EXPECT_LE(d2.opcode_count(0x03) + d2.opcode_count(0x13), 8);
    EXPECT_EQ(d2.report["mode0_violations"], 0);
    // The chip drives IO0 high against MOSI held low: through the series
    // resistor, about half the data clocks, and never outside them.
    const uint64_t contention = d2.report["io0_contention_clocks"].get<uint64_t>();
    EXPECT_GT(contention, uint64_t(t.chip.size) * 4 / 3);
    EXPECT_LT(contention, uint64_t(t.chip.size) * 4 * 2 / 3);
    EXPECT_EQ(d1.report["io0_contention_clocks"], 0);
    // Half the clocks of the one-line dump, give or take the headers.
    EXPECT_LT(d2.report["clocks"].get<uint64_t>(), d1.report["clocks"].get<uint64_t>() * 52 / 100);

    const Result v2 = two.run(t.f, {"/v", two.path("d.bin"), mode, "/a=dual"});
    EXPECT_EQ(v2.status, 0) << v2.out;
    EXPECT_NE(v2.out.find("Verify OK"), std::string::npos) << v2.out;
    EXPECT_GE(v2.opcode_count(t.chip.opcode), int(t.chip.size / 4096));
}

std::string trip_name(const ::testing::TestParamInfo<TripCase> &i)
{
    return i.param.f.name + "_" + i.param.chip.name + (i.param.fast ? "_fast" : "_plain");
}

INSTANTIATE_TEST_SUITE_P(, DualTrip, ::testing::ValuesIn(trip_cases()), trip_name);

class Dual : public ::testing::TestWithParam<Flavour> {
protected:
    const Flavour &f = GetParam();
    Bench bench;
    std::vector<uint8_t> image = random_bytes(4 * kM, 7);

    void chip(bool dual_chip, const char *cable)
    {
        write_file(bench.path("chip.bin"), image);
        bench.use_image("chip.bin");
        wire(bench, kChips[0], dual_chip, cable);
    }
};

// A chip without the read: the same output and the same reads as on the
// program's own cable (the one look at its SFDP tables aside), and no IO0
// contention. /r and /w of an equal image likewise.
TEST_P(Dual, ChipWithoutTheReadReadsOnOneLine)
{
    SKIP_WITHOUT_DUAL(f);
    for (const std::vector<std::string> &job : {std::vector<std::string>{"/d", "d.bin"},
                                                {"/v", "chip.bin"},
                                                {"/r", "0x1000", "64"},
                                                {"/w", "chip.bin"}}) {
        SCOPED_TRACE(job[0]);
        std::vector<std::string> args = job;
        if (args.size() == 2)
            args[1] = bench.path(args[1] == "chip.bin" ? "image.bin" : args[1]);
        write_file(bench.path("image.bin"), image);
        chip(false, "own");
        const Result own = bench.run(f, args);
        chip(false, "dual");
        args.push_back("/a=dual");
        const Result dual = bench.run(f, args);
        EXPECT_EQ(dual.status, own.status);
        EXPECT_EQ(lines_of(dual.out), lines_of(own.out));
        EXPECT_EQ(wire_without(dual, "5a"), wire_without(own, "5a"));
        EXPECT_EQ(dual.opcode_count(0x3B), 0);
        EXPECT_EQ(dual.report["io0_contention_clocks"], 0);
    }
}

// /w of an equal image and /r read through IO0 on the dual cable.
TEST_P(Dual, UpdateAndListingReadThroughIo0)
{
    SKIP_WITHOUT_DUAL(f);
    write_file(bench.path("image.bin"), image);
    chip(true, "own");
    const Result own_w = bench.run(f, {"/w", bench.path("image.bin"), "/f=1"});
    const Result own_r = bench.run(f, {"/r", "0x1234", "300"});
    chip(true, "dual");
    const Result w = bench.run(f, {"/w", bench.path("image.bin"), "/f=1", "/a=dual"});
    EXPECT_EQ(w.status, 0) << w.out;
    EXPECT_EQ(lines_of(w.out), lines_of(own_w.out));
    EXPECT_GE(w.opcode_count(0x3B), 64);
    EXPECT_EQ(read_file(bench.path("chip.bin")), image);
    const Result r = bench.run(f, {"/r", "0x1234", "300", "/a=dual"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, own_r.out);
    EXPECT_GE(r.opcode_count(0x3B), 1);
}

// The bench on the own cable with the program told /a=dual: no IO0 wire.
// /c names the pin at step 6; /d and /v refuse with an ERROR before their
// first block, and /d leaves no file.
TEST_P(Dual, MissingIo0WireIsCaught)
{
    SKIP_WITHOUT_DUAL(f);
    chip(true, "own");
    const Result c = bench.run(f, {"/c", "/a=dual"});
    EXPECT_NE(c.status, 0);
    EXPECT_NE(c.out.find("6. IO0 (pin 12): does not follow MOSI (pin 9) with the chip "
                         "deselected: check its wire to the chip's DI (IO0)"),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("ERROR: the check failed at step 6"), std::string::npos);
    const std::string error =
        "ERROR: MOSI (pin 9) does not come back on IO0 (pin 12 of the "
        "dual cable): check its wire to the chip's DI, nothing was read "
        "or written\n";
    const Result d = bench.run(f, {"/d", bench.path("d.bin"), "/a=dual"});
    EXPECT_EQ(d.status, 254);
    EXPECT_NE(d.out.find(error), std::string::npos) << d.out;
    EXPECT_FALSE(file_exists(bench.path("d.bin")));
    EXPECT_EQ(d.opcode_count(0x3B) + d.opcode_count(0x03), 0);
    write_file(bench.path("image.bin"), image);
    const Result v = bench.run(f, {"/v", bench.path("image.bin"), "/a=dual"});
    EXPECT_EQ(v.status, 254);
    EXPECT_NE(v.out.find(error), std::string::npos) << v.out;
    EXPECT_EQ(v.out.find("Verify OK"), std::string::npos);
    // With the wire there, the same check passes.
    chip(true, "dual");
    const Result ok = bench.run(f, {"/c", "/a=dual"});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("6. IO0 (pin 12): follows MOSI with the chip deselected, and the "
                          "chip's data reads the same through 0x3B (dual output) as through "
                          "0x03: OK\nAll 6 steps OK"),
              std::string::npos)
        << ok.out;
}

// A chip whose tables declare the read but that ignores 0x3B: IO0 follows
// MOSI (held low), DO floats high. The sample read both ways disagrees:
// /d and /c name the pin and the first address that differs.
TEST_P(Dual, ChipThatIgnoresTheReadIsCaughtBySamples)
{
    SKIP_WITHOUT_DUAL(f);
    // A JESD216 header, the basic table's parameter header, 9 DWORDs: 4 MB,
    // 3-byte addresses, the 1-1-2 read 0x3B with 8 dummy clocks.
    std::vector<uint8_t> sfdp = {'S', 'F', 'D', 'P', 6, 1, 0, 0xFF, 0, 6, 1, 9, 0x10, 0, 0, 0xFF};
    const uint32_t dwords[9] = {0xFFF920E5, 4 * kM * 8 - 1, 0xFFFFFFFF, 0x00003B08, 0xFFFFFFFF,
                                0xFFFFFFFF, 0xFFFFFFFF,     0xFFFFFFFF, 0xFFFFFFFF};
    for (uint32_t d : dwords)
        for (int i = 0; i < 4; i++)
            sfdp.push_back(uint8_t(d >> (8 * i)));
    write_file(bench.path("sfdp.bin"), sfdp);
    chip(false, "dual");
    bench.env["LAPWING_SIM_SFDP"] = "file:" + bench.path("sfdp.bin");
    char expected[160];
    std::snprintf(expected, sizeof expected,
                  "ERROR: FlashROM reads %02Xh at 00000000h on MISO alone, %02Xh with IO0 (pin 12 "
                  "of the dual cable)",
                  image[0], (image[0] & 0xAA) | 0xAA);
    const Result d = bench.run(f, {"/d", bench.path("d.bin"), "/a=dual"});
    EXPECT_EQ(d.status, 254);
    EXPECT_NE(d.out.find(expected), std::string::npos) << d.out;
    EXPECT_FALSE(file_exists(bench.path("d.bin")));
    const Result c = bench.run(f, {"/c", "/a=dual"});
    EXPECT_NE(c.status, 0);
    EXPECT_NE(c.out.find("6. IO0 (pin 12): reads AAh at 00000000h through 0x3B"), std::string::npos)
        << c.out;
}

// A chip whose samples hold one level in bits 0, 2, 4 and 6 everywhere
// (all 0xAA) cannot show a fault on IO0: read on one line, said once.
TEST_P(Dual, SamplesThatCannotShowAFaultKeepOneLine)
{
    SKIP_WITHOUT_DUAL(f);
    image.assign(image.size(), 0xAA);
    chip(true, "dual");
    const Result d = bench.run(f, {"/d", bench.path("d.bin"), "/a=dual", "/f=1"});
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(d.out.find("Reading on one line: the FlashROM's samples cannot show a fault on IO0 "
                         "(pin 12)\n"),
              std::string::npos)
        << d.out;
    EXPECT_EQ(read_file(bench.path("d.bin")), image);
    EXPECT_EQ(d.opcode_count(0x3B), 3);
}

INSTANTIATE_TEST_SUITE_P(, Dual, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
