// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The real DOS program with a chip: lwsim.exe is its objects with the
// bench in place of the port, so that the extender's own C library and DOS
// (DOSBox) run the files, the streams, the size prompt and the settings
// (SET in the batch file). Row by row it must do what the DOS program on the
// bench does: the same output and status, chip, dump files and report.
#include "dosbox.h"
#include "harness.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

using namespace lapwing_dos;
using lapwing_test::Bench;
using lapwing_test::Input;
using lapwing_test::random_bytes;
using lapwing_test::Result;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kK = 1024;

// One command on a chip. In names, '#' stands for the row's number, so that
// the rows of one batch keep to files of their own (the chip is C#.BIN).
struct Row {
    const char *what;
    std::map<std::string, std::string> settings;
    std::vector<std::string> args;
    std::string input;                   // typed at the size prompt ("" none)
    std::map<std::string, Bytes> before; // files there first ("C#.BIN": the chip)
    std::vector<std::string> after;      // files compared afterwards (beside the chip)
    uint64_t sparse = 0;                 // size of H#.BIN, a file with no data
};

const Bytes kImage = random_bytes(128 * kK, 1);
const Bytes kOther = random_bytes(128 * kK, 2);
const std::map<std::string, std::string> kSmall = {{"LAPWING_SIM_ID", "C22011"},
                                                   {"LAPWING_SIM_SIZE", "128k"}};

std::map<std::string, std::string> small(std::map<std::string, std::string> more)
{
    more.insert(kSmall.begin(), kSmall.end());
    return more;
}

// A chip over 16 MB that the DOS catalogue does not know, sized from its
// SFDP table, entering 4-byte mode with B7h.
const std::map<std::string, std::string> kBig = {{"LAPWING_SIM_ID", "EF4019"},
                                                 {"LAPWING_SIM_SIZE", "32M"},
                                                 {"LAPWING_SIM_SFDP", "basic"},
                                                 {"LAPWING_SIM_ADDR4", "b7"}};

std::vector<Row> rows()
{
    return {
        {"identify", {{"LAPWING_SIM_ID", "EF3016"}}, {"/i"}, "", {}, {}},
        {"identify a protected chip", small({{"LAPWING_SIM_STATUS", "9C"}}), {"/i"}, "", {}, {}},
        {"read", small({}), {"/r", "0x100", "64"}, "", {{"C#.BIN", kImage}}, {}},
        {"read at the end", small({}), {"/r", "0x1FFF0", "16"}, "", {{"C#.BIN", kImage}}, {}},
        {"read a bad size", small({}), {"/r", "0", "0x100001"}, "", {}, {}},
        {"dump", small({}), {"/d", "D#.BIN"}, "", {{"C#.BIN", kImage}}, {"D#.BIN"}},
        {"dump over a backup",
         small({}),
         {"/d", "D#.BIN"},
         "",
         {{"C#.BIN", kImage}, {"D#.BIN", random_bytes(5000, 3)}},
         {"D#.BIN"}},
        {"program", small({}), {"/p", "P#.BIN"}, "", {{"P#.BIN", kImage}}, {}},
        {"program a short image",
         small({}),
         {"/p", "P#.BIN"},
         "",
         {{"P#.BIN", random_bytes(1000, 4)}},
         {}},
        {"program fast", small({}), {"/p", "P#.BIN", "/f=1"}, "", {{"P#.BIN", kImage}}, {}},
        {"program a protected chip",
         small({{"LAPWING_SIM_STATUS", "1C"}}),
         {"/p", "P#.BIN"},
         "",
         {{"P#.BIN", kImage}},
         {}},
        {"program, no WEL",
         small({{"LAPWING_SIM_FAULT", "no-wel"}}),
         {"/p", "P#.BIN"},
         "",
         {{"P#.BIN", kImage}},
         {}},
        {"program, no page takes",
         small({{"LAPWING_SIM_FAULT", "no-program"}}),
         {"/p", "P#.BIN"},
         "",
         {{"P#.BIN", kImage}},
         {}},
        {"program, stuck busy",
         small({{"LAPWING_SIM_FAULT", "stuck-busy-after=3"}}),
         {"/p", "P#.BIN"},
         "",
         {{"P#.BIN", kImage}},
         {}},
        {"program an image too long",
         small({}),
         {"/p", "P#.BIN"},
         "",
         {{"P#.BIN", random_bytes(128 * kK + 1, 5)}},
         {}},
        {"program a missing image", small({}), {"/p", "NONE.BIN"}, "", {}, {}},
        {"program an image of 4 GB - 1", small({}), {"/p", "H#.BIN"}, "", {}, {}, 0xFFFFFFFFull},
        {"verify", small({}), {"/v", "P#.BIN"}, "", {{"C#.BIN", kImage}, {"P#.BIN", kImage}}, {}},
        {"verify a different chip",
         small({}),
         {"/v", "P#.BIN"},
         "",
         {{"C#.BIN", kOther}, {"P#.BIN", kImage}},
         {}},
        {"update",
         small({{"LAPWING_SIM_ERASE", "20:4k,52:32k,d8:64k"}}),
         {"/w", "P#.BIN"},
         "",
         {{"C#.BIN", kOther}, {"P#.BIN", kImage}},
         {}},
        {"erase", small({}), {"/e"}, "", {{"C#.BIN", kImage}}, {}},
        {"erase, stuck busy",
         small({{"LAPWING_SIM_FAULT", "stuck-busy"}}),
         {"/e"},
         "",
         {{"C#.BIN", kImage}},
         {}},
        {"erase, nothing erased",
         small({{"LAPWING_SIM_FAULT", "no-erase"}}),
         {"/e"},
         "",
         {{"C#.BIN", kImage}},
         {}},
        {"unlock", small({{"LAPWING_SIM_STATUS", "1C"}}), {"/u"}, "", {}, {}},
        {"unlock with WP# low",
         small({{"LAPWING_SIM_STATUS", "9C"}, {"LAPWING_SIM_WP", "low"}}),
         {"/u"},
         "",
         {},
         {}},
        {"check", small({}), {"/c"}, "", {}, {}},
        {"check, MISO open", small({{"LAPWING_SIM_WIRING", "miso-open"}}), {"/c"}, "", {}, {}},
        {"byte-wise program",
         small({}),
         {"/s", "S#.BIN"},
         "",
         {{"S#.BIN", random_bytes(3000, 6)}},
         {}},
        {"byte-wise program fast",
         small({}),
         {"/s", "S#.BIN", "/f=1"},
         "",
         {{"S#.BIN", random_bytes(3000, 7)}},
         {}},
        {"test pattern", small({}), {"/t", "0x100", "300", "41"}, "", {}, {}},
        {"size prompt",
         {{"LAPWING_SIM_ID", "123456"}, {"LAPWING_SIM_SIZE", "128k"}},
         {"/d", "D#.BIN"},
         "128\n",
         {{"C#.BIN", kImage}},
         {"D#.BIN"}},
        {"size prompt after blank lines",
         {{"LAPWING_SIM_ID", "123456"}, {"LAPWING_SIM_SIZE", "128k"}},
         {"/p", "P#.BIN"},
         "\n\n  0x80\n",
         {{"P#.BIN", kImage}},
         {}},
        {"size prompt, not a number",
         {{"LAPWING_SIM_ID", "123456"}, {"LAPWING_SIM_SIZE", "128k"}},
         {"/d", "D#.BIN"},
         "4 MB\n",
         {},
         {"D#.BIN"}},
        {"size prompt, nothing typed",
         {{"LAPWING_SIM_ID", "123456"}, {"LAPWING_SIM_SIZE", "128k"}},
         {"/e"},
         "",
         {},
         {}},
        // Other cables: a held line and MISO on the control and BUSY pins,
        // a map with every output on the control register, the dual cable.
        {"dump on the ByteBlasterMV",
         small({{"LAPWING_SIM_CABLE", "byteblastermv"}}),
         {"/d", "D#.BIN", "/a=byteblastermv"},
         "",
         {{"C#.BIN", kImage}},
         {"D#.BIN"}},
        {"update on a control-register map",
         small({{"LAPWING_SIM_CABLE", "cs:17,sck:1,mosi:14,miso:11,lo:16"}}),
         {"/w", "P#.BIN", "0x1000", "0x2000", "/a=cs:17,sck:1,mosi:14,miso:11,lo:16", "/f=1"},
         "",
         {{"C#.BIN", kImage}, {"P#.BIN", kOther}},
         {}},
        {"check on the STK200",
         small({{"LAPWING_SIM_CABLE", "stk200"}}),
         {"/c", "/a=stk200"},
         "",
         {},
         {}},
        {"dual-output dump",
         small({{"LAPWING_SIM_CABLE", "dual"},
                {"LAPWING_SIM_DUAL", "yes"},
                {"LAPWING_SIM_SFDP", "basic"}}),
         {"/d", "D#.BIN", "/a=dual", "/f=1"},
         "",
         {{"C#.BIN", kImage}},
         {"D#.BIN"}},
        {"over 16 MB: identify", kBig, {"/i"}, "", {}, {}},
        {"over 16 MB: read across the line",
         kBig,
         {"/r", "0xFFFFF8", "16"},
         "",
         {{"C#.BIN", random_bytes(32 * kK * kK, 8)}},
         {}},
        {"over 16 MB: program past the line",
         kBig,
         {"/w", "P#.BIN", "0x1000000", "0x2000"},
         "",
         {{"P#.BIN", random_bytes(32 * kK * kK, 9)}},
         {}},
    };
}

std::string numbered(const std::string &name, size_t i)
{
    char n[4];
    std::snprintf(n, sizeof n, "%02u", unsigned(i));
    return std::regex_replace(name, std::regex("#"), n);
}

void write_bytes(const std::string &path, const Bytes &bytes)
{
    lapwing_test::write_file(path, bytes);
}

std::string slurp(const std::string &path)
{
    const Bytes b = lapwing_test::read_file(path);
    return std::string(b.begin(), b.end());
}

void put_files(const Row &row, size_t i, const std::string &dir)
{
    for (auto &[name, bytes] : row.before)
        write_bytes(dir + "/" + numbered(name, i), bytes);
    if (row.sparse) {
        const std::string huge = dir + "/" + numbered("H#.BIN", i);
        {
            std::ofstream touch(huge);
        }
        ASSERT_EQ(truncate(huge.c_str(), off_t(row.sparse)), 0);
    }
}

// The rows of the chip over 16 MB, or the others: two batches that can run
// side by side.
std::vector<Row> rows_over_16mb(bool big)
{
    std::vector<Row> picked;
    for (const Row &row : rows())
        if ((row.settings == kBig) == big)
            picked.push_back(row);
    return picked;
}

void run_rows(const std::vector<Row> &table)
{
    Bench dos;
    std::vector<Command> batch;
    for (size_t i = 0; i < table.size(); i++) {
        const Row &row = table[i];
        put_files(row, i, dos.dir());
        Command c;
        c.program = "LWSIM.EXE";
        for (const std::string &a : row.args)
            c.args.push_back(numbered(a, i));
        c.env.assign(row.settings.begin(), row.settings.end());
        c.env.push_back({"LAPWING_SIM_IMAGE", numbered("C#.BIN", i)});
        c.env.push_back({"LAPWING_SIM_REPORT", numbered("R#.JSN", i)});
        if (!row.input.empty() || row.what == std::string("size prompt, nothing typed")) {
            c.in = numbered("I#.TXT", i);
            std::ofstream(dos.path(c.in), std::ios::binary)
                << std::regex_replace(row.input, std::regex("\n"), "\r\n");
        }
        batch.push_back(c);
    }
    const std::vector<Outcome> got = run_batch(dos.dir(), batch, 600);
    for (size_t i = 0; i < table.size(); i++) {
        const Row &row = table[i];
        SCOPED_TRACE(row.what);
        Bench sim;
        sim.keep_log = false;
        put_files(row, i, sim.dir());
        for (auto &[k, v] : row.settings)
            sim.env[k] = v;
        sim.use_image(numbered("C#.BIN", i));
        std::vector<std::string> args;
        for (const std::string &a : row.args)
            args.push_back(numbered(a, i));
        const Result want = sim.run(LAPWING_DOS_SIM_BIN, args,
                                    batch[i].in.empty() ? Input{} : Input::of(row.input));
        EXPECT_EQ(got[i].status, want.status);
        // The extender's fstat fails for that image: its length is read another way.
        if (row.sparse) {
            EXPECT_NE(got[i].out.find("is 4294967295 bytes, longer than the FlashROM"),
                      std::string::npos);
        }
        EXPECT_EQ(comparable(got[i].out, true), comparable(want.out, false));
        const std::string report = slurp(dos.path(numbered("R#.JSN", i)));
        EXPECT_EQ(report.empty() ? nlohmann::json() : nlohmann::json::parse(report), want.report);
        std::vector<std::string> files = row.after;
        files.push_back("C#.BIN");
        for (const std::string &f : files) {
            const std::string name = numbered(f, i);
            EXPECT_EQ(std::filesystem::exists(dos.path(name)),
                      std::filesystem::exists(sim.path(name)))
                << name;
            EXPECT_TRUE(lapwing_test::read_file(dos.path(name)) ==
                        lapwing_test::read_file(sim.path(name)))
                << name << " differs";
        }
    }
}

TEST(DosBoxChip, RoundTripsAsOnTheBench)
{
    const std::string why = why_no_chip_build();
    if (!why.empty())
        GTEST_SKIP() << why;
    run_rows(rows_over_16mb(false));
}

TEST(DosBoxChip, ChipOver16MBAsOnTheBench)
{
    const std::string why = why_no_chip_build();
    if (!why.empty())
        GTEST_SKIP() << why;
    run_rows(rows_over_16mb(true));
}

} // namespace
