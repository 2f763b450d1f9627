// Whole programs on the bench: settings from the environment at start-up,
// outputs at exit, the Linux port layer and the DOS runtime layer.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "bench.h"
#include "wire.h"

extern char **environ;

namespace {

struct Outcome {
    int status = -1; // exit status, or -1 when it did not exit normally
    std::string out, err;
    double seconds = 0;
};

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs `program` with `args` in the current environment minus every
// LAPWING_SIM_* variable, plus `env`.
Outcome run(const char *program, const std::vector<std::string> &args, const Env &env)
{
    TempFile out("probe.out"), err("probe.err");
    std::vector<std::string> vars;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, "LAPWING_SIM_", 12) != 0)
            vars.push_back(*e);
    for (const auto &[k, v] : env)
        vars.push_back(k + "=" + v);
    std::vector<char *> envp, argv{const_cast<char *>(program)};
    for (auto &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_copy = args;
    for (auto &a : arg_copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        execve(program, argv.data(), envp.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    Outcome r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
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

TEST(LinuxProgram, AccessRefusedWhenIoplDenied)
{
    const Outcome r = run(PROBE_LINUX, {"access"}, {{"LAPWING_SIM_IOPL", "deny"}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "access -1\n");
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

} // namespace
