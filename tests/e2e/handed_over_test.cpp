// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The process as a shell or a script hands it over: standard streams that
// are closed, signals that are set to be ignored, limits. Whatever it gets,
// a job leaves the backup, the chip and the cable as its message says.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

// The run of `f` with `args`, started through the shell: `before` runs
// first (a trap, a limit), then the program with `redirections` applied
// (">&-" closes standard output).
Result run_through_shell(const Bench &bench, const Flavour &f, const std::string &redirections,
                         const std::vector<std::string> &args, const std::string &before = "",
                         const Input &input = {})
{
    std::vector<std::string> sh = {"-c", before + " exec \"$0\" \"$@\" " + redirections, f.bin};
    sh.insert(sh.end(), args.begin(), args.end());
    return bench.run("/bin/sh", sh, input);
}

// The names in the bench's folder that the test did not put there.
std::vector<std::string> left_over(const Bench &bench, const std::vector<std::string> &expected)
{
    std::vector<std::string> extra;
    DIR *d = opendir(bench.dir().c_str());
    if (!d)
        return {"<no folder>"};
    while (const dirent *e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name[0] == '.' ||
            std::find(expected.begin(), expected.end(), name) != expected.end())
            continue;
        extra.push_back(name);
    }
    closedir(d);
    return extra;
}

class ClosedStreams : public OnBench {};

// A closed standard stream is opened onto the null device before anything
// else: the dump file never takes its number, so neither the banner nor a
// progress line gets into the backup.
TEST_P(ClosedStreams, DumpAndProgramGetOnlyTheChipAndTheImage)
{
    bench.keep_log = false; // the bench's log would take the closed number before the program runs
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    bench.env["LAPWING_SIM_ID"] = "C22011";
    bench.use_image("chip.bin");
    struct Case {
        const char *closed; // the shell's redirections
        bool output_seen;
    };
    const Case cases[] = {
        {">&-", false}, {"2>&-", true}, {"<&-", true}, {"<&- >&- 2>&-", false}, {">&- 2>&-", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closed);
        const std::vector<uint8_t> chip = random_bytes(128 * kK, 3);
        write_file(bench.path("chip.bin"), chip);
        write_file(bench.path("backup.bin"), random_bytes(128 * kK, 4));
        Result d = run_through_shell(bench, f, c.closed, {"/d", "backup.bin"});
        EXPECT_EQ(d.status, 0) << d.out;
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == chip) << "the backup is not the chip";
        EXPECT_EQ(d.report["cs_low_at_exit"], false);

        // A new backup, where there was none.
        unlink(bench.path("new.bin").c_str());
        Result n = run_through_shell(bench, f, c.closed, {"/d", "new.bin"});
        EXPECT_EQ(n.status, 0) << n.out;
        EXPECT_TRUE(read_file(bench.path("new.bin")) == chip) << "the new backup is not the chip";

        // Programming reads only the image.
        write_file(bench.path("chip.bin"), std::vector<uint8_t>(128 * kK, 0xFF));
        const std::vector<uint8_t> image = random_bytes(128 * kK, 5);
        write_file(bench.path("image.bin"), image);
        Result p = run_through_shell(bench, f, c.closed, {"/p", "image.bin"});
        EXPECT_EQ(p.status, 0) << p.out;
        EXPECT_TRUE(read_file(bench.path("chip.bin")) == image) << "the chip is not the image";

        for (const Result *r : {&d, &n, &p}) {
            if (c.output_seen) {
                EXPECT_EQ(after_banner(r->out, f.dos).substr(0, 24), "SPI connected to LPT por");
            } else {
                EXPECT_EQ(r->out, "");
            }
            EXPECT_EQ(r->err, "");
        }
        EXPECT_EQ(left_over(bench, {"chip.bin", "backup.bin", "new.bin", "image.bin"}),
                  std::vector<std::string>{});
    }
}

// Where a closed standard error went: while the program waits for the
// size of a chip the catalogue does not know, it holds the null device at
// number 2 (a file opened later would take that number otherwise).
TEST_P(ClosedStreams, ClosedStandardErrorHoldsTheNullDevice)
{
    bench.keep_log = false;
    bench.env["LAPWING_SIM_ID"] = "EF3099";
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" 2>&-", f.bin, "/d", "backup.bin"};
    auto run = bench.start("/bin/sh", sh, Input::held());
    ASSERT_TRUE(run->wait_for("Enter total FlashROM size in kB: ")) << run->out();
    char target[256] = {};
    const std::string link = "/proc/" + std::to_string(run->pid()) + "/fd/2";
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << link;
    EXPECT_STREQ(target, "/dev/null");
    run->signal(SIGTERM);
    Result r = run->finish();
    EXPECT_EQ(r.status, 254) << r.out;
}

INSTANTIATE_TEST_SUITE_P(, ClosedStreams, ::testing::ValuesIn(all_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// Signals as the program finds them.

class InheritedSignals : public OnBench {
protected:
    InheritedSignals() : OnBench("C22011") // 128 kB, in both catalogues
    {
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        bench.keep_log = false;
    }
};

// A signal ignored when the program starts (nohup ignores SIGHUP, a script
// starts a job with & ignoring SIGINT) stays ignored: it neither ends the
// job nor stops a wait. The bench sends the signal after a chosen
// transaction, or when the program asks for its answer.
TEST_P(InheritedSignals, SignalIgnoredAtStartStaysIgnored)
{
    struct Case {
        const char *what;
        const char *ignored; // the shell's trap
        const char *signal;  // LAPWING_SIM_SIGNAL
        std::vector<std::string> args;
        int status;
        const char *says; // the last line, from its last carriage return
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"nohup",                        "HUP",      "300:HUP",   {"/p", "image.bin"},  0,   ""},
        {"a job started with &",         "INT QUIT", "300:INT",   {"/p", "image.bin"},  0,   ""},
        {"TERM",                         "TERM",     "10:TERM",   {"/d", "backup.bin"}, 0,   ""},
        {"size question",                "HUP",      "input:HUP", {"/d", "backup.bin"}, 0,   ""},
        {"another signal still ends it", "HUP",      "300:INT",   {"/p", "image.bin"},  254,
         "ERROR: interrupted, "},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = random_bytes(128 * kK, 8);
        write_file(bench.path("chip.bin"), std::vector<uint8_t>(128 * kK, 0xFF));
        write_file(bench.path("image.bin"), image);
        write_file(bench.path("backup.bin"), {'o', 'l', 'd'});
        bench.env["LAPWING_SIM_SIGNAL"] = c.signal;
        const bool ask = std::string(c.signal).rfind("input", 0) == 0;
        bench.env["LAPWING_SIM_ID"] = ask ? "EF3099" : "C22011"; // EF3099: the size question
        Result r = run_through_shell(bench, f, "", c.args,
                                     std::string("trap '' ") + c.ignored + ";", Input::of("128\n"));
        EXPECT_EQ(r.status, c.status) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        const auto l = lines(r.out);
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.back().substr(l.back().rfind('\r') + 1).rfind(c.says, 0), 0u) << l.back();
        if (c.status != 0)
            continue;
        if (c.args[0] == "/p") {
            EXPECT_TRUE(read_file(bench.path("chip.bin")) == image) << "not every page programmed";
        } else {
            EXPECT_TRUE(read_file(bench.path("backup.bin")) == std::vector<uint8_t>(128 * kK, 0xFF))
                << "the dump is not the chip";
        }
    }
}

// A file size limit (ulimit -f) ends neither the program nor its cleanup by
// SIGXFSZ: the write past the limit fails, and the dump says so and leaves
// the old backup and no temporary file.
TEST_P(InheritedSignals, FileSizeLimitFailsTheWriteInstead)
{
    const std::vector<uint8_t> chip = random_bytes(128 * kK, 9);
    write_file(bench.path("chip.bin"), chip);
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "over a backup" : "a new file");
        unlink(bench.path("backup.bin").c_str());
        if (old)
            write_file(bench.path("backup.bin"), {'o', 'l', 'd'});
        // 40 blocks of 512 bytes: five sectors and some.
        Result r = run_through_shell(bench, f, "", {"/d", "backup.bin"}, "ulimit -f 40;");
        EXPECT_EQ(r.status, 254) << "ended by a signal (-1) or some other way";
        const auto l = lines(r.out);
        ASSERT_FALSE(l.empty());
        EXPECT_EQ(l.back().substr(l.back().rfind('\r') + 1),
                  "ERROR: cannot write sector 5 to file");
        if (old) {
            EXPECT_TRUE(read_file(bench.path("backup.bin")) ==
                        std::vector<uint8_t>({'o', 'l', 'd'}));
        } else {
            EXPECT_FALSE(file_exists(bench.path("backup.bin")));
        }
        EXPECT_EQ(left_over(bench, {"chip.bin", "backup.bin"}), std::vector<std::string>{});
        EXPECT_EQ(r.report["cs_low_at_exit"], false);
    }
}

INSTANTIATE_TEST_SUITE_P(, InheritedSignals, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
