// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Whole programs on the bench: settings from the environment at start-up,
// outputs at exit, the Linux port layer and the DOS runtime layer.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <sstream>

#include "bench.h"
#include "spawn.h"
#include "wire.h"

namespace {

struct Outcome {
    int status = -1; // exit status, or -1 when it did not exit normally
    int signal = 0;  // the signal that ended it, if one did
    std::string out, err;
    double seconds = 0;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// A signal sent to the program from outside, `after_ms` after it has
// printed its first line (by then the bench is set up).
struct Kill {
    int signal = 0; // 0: none
    int after_ms = 0;
};

// Runs `program` with `args` in the current environment minus every
// LAPWING_SIM_* variable, plus `env`, with the signals `ignored` ignored from
// the start (as nohup or a shell would leave them).
Outcome run(const char *program, const std::vector<std::string> &args, const Env &env,
            const std::vector<int> &ignored = {}, Kill kill_it = {}, const std::string &input = "")
{
    TempFile out("probe.out"), err("probe.err"), in("probe.in");
    in.write(std::vector<uint8_t>(input.begin(), input.end()));
    SpawnRequest request;
    request.argv = {program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = environment_without("LAPWING_SIM_");
    for (const auto &[k, v] : env)
        request.env.push_back(k + "=" + v);
    request.in_path = in.path();
    request.out_path = out.path();
    request.err_path = err.path();
    request.ignored = ignored;
    request.seconds = 60;
    request.file_size = 128u << 20; // the probe that runs until a signal traces ~340 MB/s

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawn_program(request);
    if (kill_it.signal) {
        for (int i = 0; i < 10000 && out.text().find('\n') == std::string::npos; ++i)
            ::usleep(1000);
        ::usleep(static_cast<useconds_t>(kill_it.after_ms) * 1000);
        ::kill(pid, kill_it.signal);
    }
    const Ended e = wait_for(pid, request.seconds);
    EXPECT_FALSE(e.timed_out) << program << " hung";
    Outcome r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = e.status;
    r.signal = e.signal;
    r.out = out.text();
    r.err = err.text();
    return r;
}

bool contains(const std::string &s, const std::string &part)
{
    return s.find(part) != std::string::npos;
}

struct BadSetting {
    const char *program;
    const char *var;
    const char *value;
    friend void PrintTo(const BadSetting &c, std::ostream *os)
    {
        *os << (c.program == std::string(PROBE_DOS) ? "dos " : "linux ") << c.var << "=" << c.value;
    }
};

class BadSettingAtStart : public ::testing::TestWithParam<BadSetting> {};

TEST_P(BadSettingAtStart, StopsBeforeMainWithStatusTwo)
{
    TempFile report("bad.json");
    const Outcome r =
        run(GetParam().program, {"id", "raw"},
            {{GetParam().var, GetParam().value}, {"LAPWING_SIM_REPORT", report.path()}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("lapwing-sim: bad ") + GetParam().var + " value '" +
                         GetParam().value + "'\n");
    EXPECT_EQ(report.text(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BadSettingAtStart,
    ::testing::Values(BadSetting{PROBE_LINUX, "LAPWING_SIM_SIZE", "4x"},
                      BadSetting{PROBE_LINUX, "LAPWING_SIM_FAULT", "no-wel,bogus"},
                      BadSetting{PROBE_LINUX, "LAPWING_SIM_IMAGE", "/"},
                      BadSetting{PROBE_DOS, "LAPWING_SIM_IO_NS", "fast"},
                      BadSetting{PROBE_LINUX, "LAPWING_SIM_SFDP", "file:/nonexistent/sfdp.bin"},
                      BadSetting{PROBE_DOS, "LAPWING_SIM_LOG", "/nonexistent-dir/x.log"}));

TEST(LinuxProgram, TalksToTheChipAndReportsAtExit)
{
    TempFile report("linux.json"), log("linux.log");
    for (const char *ending : {"return", "exit:0"}) {
        const Outcome r =
            run(PROBE_LINUX, {"access", "id", "clock", "sleep:1500000", "clock", ending},
                {{"LAPWING_SIM_ID", "c22017"},
                 {"LAPWING_SIM_REPORT", report.path()},
                 {"LAPWING_SIM_LOG", log.path()}});
        EXPECT_EQ(r.status, 0) << ending << ": " << r.err;
        // 3 setup accesses and 130 for the ID read: 133 us of port time.
        EXPECT_EQ(r.out, "access 0\nid c22017\nclock 0\nclock 1500\n") << ending;
        const std::string j = report.text();
        EXPECT_TRUE(contains(j, "\"transactions\": 1,")) << j;
        EXPECT_TRUE(contains(j, "\"opcodes\": {\"0x9f\": 1},")) << j;
        EXPECT_TRUE(contains(
            j, "\"sleep_calls\": 1,\n  \"sleep_us\": 1500000,\n  \"virtual_ns\": 1500133000,"))
            << j;
        EXPECT_EQ(log.text(), "4000 133000 32 9f000000 ffc22017\n");
    }
}

struct AccessCase {
    const char *name;
    const char *program;
    std::vector<std::string> args;
    const char *iopl;
    const char *out;
    const char *access; // in the report
    friend void PrintTo(const AccessCase &c, std::ostream *os) { *os << c.name; }
};

class Access : public ::testing::TestWithParam<AccessCase> {};

TEST_P(Access, ReportedAsTheProgramReachedThePort)
{
    TempFile report("access.json");
    const Outcome r =
        run(GetParam().program, GetParam().args,
            {{"LAPWING_SIM_IOPL", GetParam().iopl}, {"LAPWING_SIM_REPORT", report.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, GetParam().out);
    const std::string j = report.text();
    EXPECT_TRUE(contains(j, std::string("\"addr4_at_exit\": false,\n  \"ear_at_exit\": \"0x00\",\n"
                                        "  \"access\": \"") +
                                GetParam().access +
                                "\",\n  \"claimed_at_exit\": false,\n  \"ioctls\": {},\n"
                                "  \"control_register\": \"0x0c\",\n"
                                "  \"held_lines_ok\": true,\n"
                                "  \"io0_contention_clocks\": 0\n}"))
        << j;
}

INSTANTIATE_TEST_SUITE_P(
    Programs, Access,
    ::testing::Values(
        AccessCase{"iopl", PROBE_LINUX, {"access"}, "allow", "access 0\n", "iopl"},
        AccessCase{"iopl_denied", PROBE_LINUX, {"access"}, "deny", "access -1\n", "none"},
        AccessCase{"no_access_step", PROBE_LINUX, {"id"}, "allow", "id ef4016\n", "none"},
        AccessCase{"dos", PROBE_DOS, {"raw"}, "allow", "raw 0\n", "dos"}),
    [](const auto &info) { return std::string(info.param.name); });

// A signal that ends the program still leaves the image, the log and the
// report behind, and the program still ends by that signal.
class EndingSignal : public ::testing::TestWithParam<const char *> {};

TEST_P(EndingSignal, OutputsWrittenAndTheSignalEndsTheProgram)
{
    TempFile image("signal.bin"), report("signal.json"), log("signal.log"), trace("signal.vcd");
    const Outcome r = run(PROBE_LINUX, {"program:2:5a", std::string("raise:") + GetParam(), "id"},
                          {{"LAPWING_SIM_IMAGE", image.path()},
                           {"LAPWING_SIM_SIZE", "1k"},
                           {"LAPWING_SIM_REPORT", report.path()},
                           {"LAPWING_SIM_LOG", log.path()},
                           {"LAPWING_SIM_TRACE", trace.path()}});
    const std::map<std::string, int> numbers{
        {"INT", SIGINT}, {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"PIPE", SIGPIPE}};
    EXPECT_EQ(r.signal, numbers.at(GetParam()));
    std::string want(1024, '\xFF');
    want[2] = 0x5A;
    EXPECT_EQ(image.text(), want);
    const std::string j = report.text();
    EXPECT_TRUE(contains(j, "\"memory_changed\": true,")) << j;
    EXPECT_TRUE(contains(j, "\"opcodes\": {\"0x06\": 1, \"0x02\": 1, \"0x05\": 1},")) << j;
    EXPECT_FALSE(contains(j, "\"0x9f\"")) << "the run went on after the signal:\n" << j;
    const std::string l = log.text();
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 3) << "wren, program, status:\n" << l;
    // The trace is closed with its end-of-run time stamp.
    const std::string t = trace.text();
    const size_t last = t.rfind('\n', t.size() - 2);
    EXPECT_TRUE(last != std::string::npos && t[last + 1] == '#') << t;
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal, ::testing::Values("INT", "TERM", "HUP", "PIPE"),
                         [](const auto &info) { return std::string(info.param); });

// Sent from outside, the signal lands anywhere in the port loop: the
// outputs still agree with each other and end with whole lines.
TEST(LinuxProgram, SignalFromOutsideLeavesConsistentOutputs)
{
    for (int after_ms : {20, 35, 50, 65, 80}) {
        TempFile report("killed.json"), log("killed.log"), trace("killed.vcd");
        const Outcome r = run(PROBE_LINUX, {"forever"},
                              {{"LAPWING_SIM_REPORT", report.path()},
                               {"LAPWING_SIM_LOG", log.path()},
                               {"LAPWING_SIM_TRACE", trace.path()}},
                              {}, Kill{SIGTERM, after_ms});
        EXPECT_EQ(r.signal, SIGTERM);
        const std::string j = report.text();
        ASSERT_GT(j.size(), 2u);
        EXPECT_EQ(j.substr(j.size() - 2), "}\n") << j;
        const size_t at = j.find("\"transactions\": ");
        ASSERT_NE(at, std::string::npos) << j;
        const long transactions = std::stol(j.substr(at + 16));
        EXPECT_GT(transactions, 2) << "the probe ran for a while";
        // Every transaction that ended has its line; one still open has none.
        const bool open = contains(j, "\"cs_low_at_exit\": true");
        const std::string l = log.text();
        EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), transactions - (open ? 1 : 0)) << j;
        EXPECT_TRUE(l.empty() || l.back() == '\n');
        // The trace: header, then time stamps and value changes, whole lines.
        const std::string t = trace.text();
        const size_t body = t.find("$end\n", t.find("$dumpvars"));
        ASSERT_NE(body, std::string::npos);
        std::istringstream in(t.substr(body + 5));
        std::string line;
        int bad = 0;
        while (std::getline(in, line)) {
            const bool stamp = line.size() > 1 && line[0] == '#' &&
                               line.find_first_not_of("0123456789", 1) == std::string::npos;
            const bool value = line.size() == 2 && (line[0] == '0' || line[0] == '1') &&
                               std::string("ckoi").find(line[1]) != std::string::npos;
            bad += !(stamp || value);
        }
        EXPECT_EQ(bad, 0) << "after " << after_ms << " ms";
        EXPECT_EQ(t.back(), '\n');
    }
}

// LAPWING_SIM_SIGNAL: the bench cuts the run short at an exact point, and
// the program's own handler, if it has one, decides what follows.
struct SentSignal {
    const char *name;
    const char *program;
    const char *setting;
    std::vector<std::string> args;
    const char *out;
    int signal;          // that ended the program; 0: it exited with status 0
    const char *opcodes; // in the report
};

class BenchSendsSignal : public ::testing::TestWithParam<SentSignal> {};

TEST_P(BenchSendsSignal, AtThatPoint)
{
    TempFile report("sent.json"), log("sent.log");
    const SentSignal &c = GetParam();
    const Outcome r = run(c.program, c.args,
                          {{"LAPWING_SIM_SIGNAL", c.setting},
                           {"LAPWING_SIM_REPORT", report.path()},
                           {"LAPWING_SIM_LOG", log.path()}},
                          {}, {}, "42\n");
    EXPECT_EQ(r.signal, c.signal);
    EXPECT_EQ(r.status, c.signal ? -1 : 0);
    EXPECT_EQ(r.out, c.out);
    const std::string j = report.text();
    EXPECT_TRUE(contains(j, std::string("\"opcodes\": ") + c.opcodes + ",")) << j;
    // Every transaction the report counts ended, and has its line.
    const size_t at = j.find("\"transactions\": ");
    ASSERT_NE(at, std::string::npos) << j;
    const std::string l = log.text();
    EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), std::stol(j.substr(at + 16))) << l;
    EXPECT_TRUE(contains(j, "\"cs_low_at_exit\": false,")) << j;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, BenchSendsSignal,
    ::testing::Values(SentSignal{"after_first",
                                 PROBE_LINUX,
                                 "1:TERM",
                                 {"id", "read", "id"},
                                 "",
                                 SIGTERM,
                                 "{\"0x9f\": 1}"},
                      SentSignal{"after_third",
                                 PROBE_LINUX,
                                 "3:HUP",
                                 {"id", "program:2:5a", "id"},
                                 "id ef4016\n",
                                 SIGHUP,
                                 "{\"0x9f\": 1, \"0x06\": 1, \"0x02\": 1}"},
                      // The power cut: the report and the log as at any exit.
                      SentSignal{"killed",
                                 PROBE_LINUX,
                                 "3:KILL",
                                 {"catch:INT", "id", "program:2:5a", "id"},
                                 "id ef4016\n",
                                 SIGKILL,
                                 "{\"0x9f\": 1, \"0x06\": 1, \"0x02\": 1}"},
                      SentSignal{"caught",
                                 PROBE_LINUX,
                                 "2:INT",
                                 {"catch:INT", "id", "caught", "id", "caught", "id", "caught"},
                                 "id ef4016\ncaught 0\nid ef4016\ncaught 1\nid ef4016\ncaught 1\n",
                                 0,
                                 "{\"0x9f\": 3}"},
                      SentSignal{"never_reached",
                                 PROBE_LINUX,
                                 "2:INT",
                                 {"id", "read"},
                                 "id ef4016\nread 42\n",
                                 0,
                                 "{\"0x9f\": 1}"},
                      SentSignal{"on_input",
                                 PROBE_LINUX,
                                 "input:INT",
                                 {"id", "id", "read", "id"},
                                 "id ef4016\nid ef4016\n",
                                 SIGINT,
                                 "{\"0x9f\": 2}"},
                      SentSignal{"on_input_caught",
                                 PROBE_LINUX,
                                 "input:TERM",
                                 {"catch:TERM", "id", "caught", "read", "caught", "read"},
                                 "id ef4016\ncaught 0\nread 42\ncaught 1\nread none\n",
                                 0,
                                 "{\"0x9f\": 1}"},
                      SentSignal{"on_input_never_read",
                                 PROBE_LINUX,
                                 "input:INT",
                                 {"id"},
                                 "id ef4016\n",
                                 0,
                                 "{\"0x9f\": 1}"},
                      SentSignal{"dos_after_first",
                                 PROBE_DOS,
                                 "1:TERM",
                                 {"status", "status"},
                                 "",
                                 SIGTERM,
                                 "{\"0x05\": 1}"},
                      SentSignal{"dos_on_input",
                                 PROBE_DOS,
                                 "input:HUP",
                                 {"status", "read", "status"},
                                 "status 00\n",
                                 SIGHUP,
                                 "{\"0x05\": 1}"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LinuxProgram, ItsOwnSignalHandlerWinsAndItsExitFinishes)
{
    TempFile report("handled.json");
    const Outcome r =
        run(PROBE_LINUX, {"catch:INT", "catch:TERM", "raise:INT", "raise:TERM", "id", "caught"},
            {{"LAPWING_SIM_REPORT", report.path()}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "id ef4016\ncaught 2\n");
    EXPECT_TRUE(contains(report.text(), "\"opcodes\": {\"0x9f\": 1},")) << report.text();
}

TEST(LinuxProgram, IgnoredSignalsStayIgnored)
{
    // Ignored by the program itself, or already when it started (nohup).
    TempFile report("ignored.json");
    const Outcome r = run(PROBE_LINUX, {"ignore:PIPE", "raise:PIPE", "raise:HUP", "id"},
                          {{"LAPWING_SIM_REPORT", report.path()}}, {SIGHUP});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "id ef4016\n");
    EXPECT_TRUE(contains(report.text(), "\"opcodes\": {\"0x9f\": 1},")) << report.text();
}

TEST(LinuxProgram, ImageKeepsWhatTheProgramWrote)
{
    TempFile image("process.bin");
    image.write({0xFF, 0xFF, 0xFF});
    const Env env{{"LAPWING_SIM_IMAGE", image.path()}, {"LAPWING_SIM_SIZE", "1k"}};
    EXPECT_EQ(run(PROBE_LINUX, {"program:2:5a"}, env).status, 0);
    std::string want(1024, '\xFF');
    want[2] = 0x5A;
    EXPECT_EQ(image.text(), want);
    EXPECT_EQ(run(PROBE_LINUX, {"program:2:0f"}, env).status, 0);
    want[2] = 0x0A;
    EXPECT_EQ(image.text(), want);
}

TEST(DosProgram, UsleepFollowsBiosTicksWithoutRealWaiting)
{
    TempFile report("dos.json");
    const Outcome r =
        run(PROBE_DOS,
            {"usleep:11263", "raw", "usleep:11264", "raw", "usleep:20000000", "raw", "status"},
            {{"LAPWING_SIM_IO_NS", "0"},
             {"LAPWING_SIM_REPORT", report.path()},
             {"LAPWING_SIM_STATUS", "1c"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "raw 0\nraw 1\nraw 365\nstatus 1c\n");
    EXPECT_LT(r.seconds, 5.0) << "the host's usleep ran";
    const std::string j = report.text();
    EXPECT_TRUE(contains(j, "\"sleep_calls\": 3,\n  \"sleep_us\": 20022527,\n  \"virtual_ns\": " +
                                std::to_string(bios_tick_edge_ns(365)) + ","))
        << j;
    EXPECT_TRUE(contains(j, "\"mode0_violations\": 0,")) << j;
}

TEST(DosProgram, BiosClockStartsAtTheSettingAndWrapsAtMidnight)
{
    // 11264 us is the shortest wait that lasts one tick.
    const Outcome r = run(PROBE_DOS, {"raw", "usleep:11264", "raw", "usleep:11264", "raw"},
                          {{"LAPWING_SIM_IO_NS", "0"}, {"LAPWING_SIM_BIOS_TICK", "0x1800ae"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "raw 1573038\nraw 1573039\nraw 0\n");
}

} // namespace
