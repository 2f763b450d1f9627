// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The real DOS program under DOSBox, where nothing answers at the port,
// against the DOS program on the bench without a port: every command line
// that needs no chip prints the same and ends with the same status.
#include "dosbox.h"
#include "harness.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace lapwing_dos;
using lapwing_test::Bench;
using lapwing_test::Result;

namespace {

#define SKIP_WITHOUT_DOS()                                                                         \
    do {                                                                                           \
        const std::string why = why_not_runnable();                                                \
        if (!why.empty())                                                                          \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

// Files the command lines name: an image the size of a small chip's page,
// and nothing called NONE.BIN.
void make_files(const std::string &dir)
{
    lapwing_test::write_file(dir + "/IMG.BIN", lapwing_test::random_bytes(300, 32));
}

// clang-format off
const std::vector<std::vector<std::string>> kNoPortLines = {
    // Questions answered without the port, and the usage.
    {"--help"}, {"--version"}, {"--chips"}, {"--wiring"}, {}, {"/x"}, {"/?"}, {"--help", "/i"},
    {"i"},
    // Each command with good, missing and bad arguments.
    {"/i"}, {"-i"}, {"xi"}, {"/I"}, {"/i", "extra"},
    {"/r"}, {"/r", "0"}, {"/r", "0", "16"}, {"/r", "0x100", "0x20"}, {"/r", "x", "16"},
    {"/r", "0", "y"}, {"/r", "0", "0x100001"}, {"/r", "-1", "16"}, {"/r", "0", "0"},
    {"/r", "0", "1k"}, {"/r", "010", "8"},
    {"/d"}, {"/d", "DUMP.BIN"}, {"/d", "IMG.BIN"},
    {"/p"}, {"/p", "IMG.BIN"}, {"/p", "NONE.BIN"},
    {"/v"}, {"/v", "IMG.BIN"}, {"/v", "NONE.BIN"},
    {"/e"}, {"/u"}, {"/c"},
    {"/w"}, {"/w", "IMG.BIN"}, {"/w", "NONE.BIN"}, {"/w", "IMG.BIN", "0", "x"},
    {"/w", "IMG.BIN", "0x1000", "0x1000"},
    {"/t"}, {"/t", "0", "3"}, {"/t", "0", "3", "41"}, {"/t", "x", "3", "41"},
    {"/t", "0", "y", "41"}, {"/t", "0", "3", "zz"},
    {"/s"}, {"/s", "NONE.BIN"}, {"/s", "IMG.BIN"},
    // Options: good, bad, misplaced.
    {"/i", "/l=0x278"}, {"/i", "/l=278"}, {"/i", "/l=zz"}, {"/i", "/l=0x10000"},
    {"/i", "/d=5"}, {"/i", "/d=20000"}, {"/i", "/d=x"}, {"/i", "/d=-1"},
    {"/i", "/f=1"}, {"/i", "/f=0"}, {"/i", "/f=2"}, {"/i", "/d="}, {"/i", "/f="},
    {"/i", "/l="}, {"/i", "/q=1"}, {"/i", "/l=0x378", "/d=1", "/f=1"}, {"/i", "/x"},
    {"/d=5", "/i"}, {"/i=", "/l=0x278"}, {"/e=1"}, {"/r", "0", "16", "/l=bad"},
    {"/c", "/f=1"}, {"/t", "0", "3", "41", "/f=1"}, {"/s", "IMG.BIN", "/f=1"},
};
// clang-format on

std::string slurp_file(const std::string &path)
{
    const std::vector<uint8_t> bytes = lapwing_test::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string joined(const std::vector<std::string> &args)
{
    std::string s;
    for (const std::string &a : args)
        s += (s.empty() ? "" : " ") + a;
    return s.empty() ? "(no arguments)" : s;
}

TEST(DosBox, NoPortCommandLinesAsOnTheBench)
{
    SKIP_WITHOUT_DOS();
    Bench dos, sim;
    sim.env["LAPWING_SIM_WIRING"] = "no-port";
    make_files(dos.dir());
    make_files(sim.dir());
    std::vector<Command> batch;
    for (const auto &args : kNoPortLines)
        batch.push_back(Command{.args = args, .env = {}, .out = {}, .in = {}});
    const std::vector<Outcome> got = run_batch(dos.dir(), batch);
    ASSERT_EQ(got.size(), kNoPortLines.size());
    for (size_t i = 0; i < kNoPortLines.size(); i++) {
        const Result want = sim.run(LAPWING_DOS_SIM_BIN, kNoPortLines[i]);
        EXPECT_EQ(got[i].status, want.status) << joined(kNoPortLines[i]) << "\n" << got[i].out;
        EXPECT_EQ(comparable(got[i].out, true), comparable(want.out, false))
            << joined(kNoPortLines[i]);
    }
}

} // namespace

namespace {

// A dump into the file standard output goes to is refused before the chip
// is read, however the two name it, and with output appended as well. (A
// second handle on the file reads its length as 0 until standard output's
// own handle has been asked for it: DOSBox commits a handle's length on a
// seek.)
TEST(DosBox, DumpIntoTheFileStandardOutputGoesToIsRefused)
{
    SKIP_WITHOUT_DOS();
    Bench dos;
    struct Form {
        std::string target, out;
        bool append;
    };
    const std::vector<Form> forms = {{"dump.bin", "dump.bin", false},
                                     {"DUMP.BIN", "dump.bin", false},
                                     {"C:\\DUMP.BIN", "DUMP.BIN", false},
                                     {"DUMP.BIN", "DUMP.BIN", true}};
    for (const Form &form : forms) {
        std::vector<Command> batch;
        if (form.append) // something there before the messages
            batch.push_back(Command{.args = {"--version"}, .env = {}, .out = "DUMP.BIN", .in = {}});
        batch.push_back(Command{.args = {"/d", form.target},
                                .env = {},
                                .out = form.out,
                                .in = {},
                                .append = form.append});
        const std::vector<Outcome> got = run_batch(dos.dir(), batch);
        const std::string printed = comparable(slurp_file(dos.path("DUMP.BIN")), true);
        EXPECT_EQ(got.back().status, 255) << form.target << " > " << form.out << "\n" << printed;
        EXPECT_EQ(printed, std::string(form.append ? "lapwing 1.0.0\n" : "") +
                               "\nKestrel 1.4\nCompiled by GCC\nERROR: dump file " + form.target +
                               " is the standard output, the messages would be mixed into the "
                               "image\n")
            << form.target;
        std::remove(dos.path("DUMP.BIN").c_str());
    }
}

} // namespace

namespace {

// What the real program says about a name before it reads the chip: a DOS
// device is no dump file and no image, and without long names (as under
// DOSBox) a name DOS cannot hold is refused at once, not after the whole
// chip has been read. The rest of each line: after the build line.
TEST(DosBox, DeviceNamesAndNamesDosCannotHoldAreRefusedFirst)
{
    SKIP_WITHOUT_DOS();
    const std::string not_83 = ": not a DOS file name (up to 8 characters, a dot and up to 3)\n";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"/d", "NUL.BIN"}, "ERROR: dump file NUL.BIN is the DOS device NUL, not a file\n"},
        {{"/d", "LPT1"}, "ERROR: dump file LPT1 is the DOS device LPT1, not a file\n"},
        {{"/d", "prn"}, "ERROR: dump file prn is the DOS device PRN, not a file\n"},
        {{"/d", "C:\\CON"}, "ERROR: dump file C:\\CON is the DOS device CON, not a file\n"},
        {{"/d", "aux.txt"}, "ERROR: dump file aux.txt is the DOS device AUX, not a file\n"},
        {{"/d", "COM2"}, "ERROR: dump file COM2 is the DOS device COM2, not a file\n"},
        {{"/d", "CLOCK$"}, "ERROR: dump file CLOCK$ is the DOS device CLOCK$, not a file\n"},
        {{"/s", "LPT1"}, "ERROR: image file LPT1 is the DOS device LPT1, not a file\n"},
        {{"/s", "nul.bin"}, "ERROR: image file nul.bin is the DOS device NUL, not a file\n"},
        {{"/d", "my.dump.bin"}, "ERROR: cannot create file my.dump.bin" + not_83},
        {{"/d", "LONGNAME1.BIN"}, "ERROR: cannot create file LONGNAME1.BIN" + not_83},
        {{"/d", "A.LONG"}, "ERROR: cannot create file A.LONG" + not_83},
        {{"/d", "A[1].BIN"}, "ERROR: cannot create file A[1].BIN" + not_83},
    };
    Bench dos;
    std::vector<Command> batch;
    for (const auto &c : cases)
        batch.push_back(Command{.args = c.first, .env = {}, .out = {}, .in = {}});
    const std::vector<Outcome> got = run_batch(dos.dir(), batch);
    for (size_t i = 0; i < cases.size(); i++) {
        const std::string out = comparable(got[i].out, true);
        const std::string build_line = "Compiled by GCC\n";
        const size_t at = out.find(build_line);
        EXPECT_EQ(got[i].status, 255) << joined(cases[i].first) << "\n" << out;
        EXPECT_EQ(at == std::string::npos ? out : out.substr(at + build_line.size()),
                  cases[i].second);
    }
}

} // namespace
