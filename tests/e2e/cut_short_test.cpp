// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Runs cut short and files that are not what they seem: a signal in the
// middle of a long job, a dump whose file cannot be finished, a dump into the
// program's own output, images that are devices, too big for a 32-bit
// offset, or growing while they are programmed. Whatever happens, the chip
// is left deselected with the cable idle, a backup already on disk is never
// lost, and the exit status and one ERROR line say what state things are in.
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "harness.h"

using namespace lapwing_test;
using nlohmann::json;

namespace {

constexpr uint32_t kK = 1024, kM = 1024 * 1024;

// The last thing shown on the last line (progress lines overwrite each other).
std::string last_line(const std::string &out)
{
    auto v = lines(out);
    if (v.empty())
        return "";
    std::string l = v.back();
    auto cr = l.rfind('\r');
    return cr == std::string::npos ? l : l.substr(cr + 1);
}

// Files the program may have left in the folder besides the test's own.
std::vector<std::string> temporaries(const std::string &dir)
{
    std::vector<std::string> v;
    for (auto &e : std::filesystem::directory_iterator(dir)) {
        std::string n = e.path().filename().string();
        if (n.size() == 12 && n.rfind("LW", 0) == 0 && n.ends_with(".TMP"))
            v.push_back(n);
    }
    return v;
}

// The cable as a run must leave it: chip deselected, clock low, MOSI low,
// data bits 0-4 as they were (the bench starts them at 0x15), SPI mode 0
// never broken.
void expect_idle_cable(const Result &r)
{
    ASSERT_FALSE(r.report.is_null()) << "no bench report";
    EXPECT_EQ(r.report["cs_low_at_exit"], false);
    EXPECT_EQ(r.report["mode0_violations"], 0);
    EXPECT_EQ(r.report["low_bits_changed"], 0);
    EXPECT_EQ(r.report["data_register"], "0x35") << "CS# high, SCK and MOSI low, 0x15 kept";
}

// ---------------------------------------------------------------------------
// Signals. Each case starts a long job, waits until the progress it shows
// says the job is under way (which needs standard output flushed as it goes),
// then sends the signal.

struct SignalCase {
    std::string name;
    bool dos_only = false;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string wait_for; // text on standard output that says the job is under way
    int sig;
    std::string says; // regex of the last line
    Input input = {};
};

std::vector<SignalCase> signal_cases()
{
    const std::map<std::string, std::string> chip16{{"LAPWING_SIM_ID", "202018"},
                                                    {"LAPWING_SIM_SIZE", "16M"}};
    const std::map<std::string, std::string> chip4{{"LAPWING_SIM_ID", "EF3016"},
                                                   {"LAPWING_SIM_SIZE", "4M"}};
    auto with = [](std::map<std::string, std::string> m, const char *k, const char *v) {
        m[k] = v;
        return m;
    };
    return {
        {"ProgramEarly_INT",
         false,
         {"/p", "image.bin"},
         chip4,
         "Programming page at: ",
         SIGINT,
         "ERROR: interrupted, ([0-9]+) of 16384 pages programmed"},
        {"ProgramLater_TERM",
         false,
         {"/p", "image.bin"},
         chip4,
         "Programming page at: 00040000h",
         SIGTERM,
         "ERROR: interrupted, ([0-9]+) of 16384 pages programmed"},
        {"ProgramHangup",
         false,
         {"/p", "image.bin"},
         chip4,
         "Programming page at: 00020000h",
         SIGHUP,
         "ERROR: interrupted, ([0-9]+) of 16384 pages programmed"},
        {"EraseWaiting_INT",
         false,
         {"/e"},
         with(chip4, "LAPWING_SIM_FAULT", "stuck-busy"),
         "Please wait...",
         SIGINT,
         "ERROR: interrupted, the FlashROM may still be erasing, erase it again with /e"},
        {"EraseWaiting_TERM",
         false,
         {"/e"},
         with(chip4, "LAPWING_SIM_FAULT", "stuck-busy"),
         "Please wait...",
         SIGTERM,
         "ERROR: interrupted, the FlashROM may still be erasing, erase it again with /e"},
        {"DumpOverBackup_INT",
         false,
         {"/d", "backup.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGINT,
         "ERROR: interrupted, dump not finished, backup\\.bin is unchanged"},
        {"DumpOverBackup_TERM",
         false,
         {"/d", "backup.bin"},
         chip16,
         "Reading sector at: ",
         SIGTERM,
         "ERROR: interrupted, dump not finished, backup\\.bin is unchanged"},
        {"DumpNew_INT",
         false,
         {"/d", "new.bin"},
         chip16,
         "Reading sector at: 00200000h",
         SIGINT,
         "ERROR: interrupted, dump not finished, no file new\\.bin made"},
        // Every other signal from outside that would end the program ends
        // the job the same way.
        {"DumpOverBackup_QUIT",
         false,
         {"/d", "backup.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGQUIT,
         "ERROR: interrupted, dump not finished, backup\\.bin is unchanged"},
        {"DumpNew_ALRM",
         false,
         {"/d", "new.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGALRM,
         "ERROR: interrupted, dump not finished, no file new\\.bin made"},
        {"ProgramLater_USR1",
         false,
         {"/p", "image.bin"},
         chip4,
         "Programming page at: 00020000h",
         SIGUSR1,
         "ERROR: interrupted, ([0-9]+) of 16384 pages programmed"},
        {"DumpOverBackup_USR2",
         false,
         {"/d", "backup.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGUSR2,
         "ERROR: interrupted, dump not finished, backup\\.bin is unchanged"},
        {"EraseWaiting_XCPU",
         false,
         {"/e"},
         with(chip4, "LAPWING_SIM_FAULT", "stuck-busy"),
         "Please wait...",
         SIGXCPU,
         "ERROR: interrupted, the FlashROM may still be erasing, erase it again with /e"},
        {"Verify_VTALRM",
         false,
         {"/v", "image.bin"},
         chip16,
         "Verifying sector at: 00100000h",
         SIGVTALRM,
         "ERROR: interrupted, verify not finished, ([0-9]+) of 16777216 bytes compared"},
        {"DumpOverBackup_PROF",
         false,
         {"/d", "backup.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGPROF,
         "ERROR: interrupted, dump not finished, backup\\.bin is unchanged"},
        {"ProgramLater_PWR",
         false,
         {"/p", "image.bin"},
         chip4,
         "Programming page at: 00020000h",
         SIGPWR,
         "ERROR: interrupted, ([0-9]+) of 16384 pages programmed"},
        {"DumpNew_IO",
         false,
         {"/d", "new.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGIO,
         "ERROR: interrupted, dump not finished, no file new\\.bin made"},
        {"DumpOverBackup_RTMIN",
         false,
         {"/d", "backup.bin"},
         chip16,
         "Reading sector at: 00100000h",
         SIGRTMIN,
         "ERROR: interrupted, dump not finished, backup\\.bin is unchanged"},
        {"SizePrompt_TERM",
         false,
         {"/d", "backup.bin"},
         with(chip4, "LAPWING_SIM_ID", "EF3099"),
         "Enter total FlashROM size in kB: ",
         SIGTERM,
         "ERROR: interrupted, the FlashROM was not changed",
         Input::held()},
        {"Verify_INT",
         false,
         {"/v", "image.bin"},
         chip16,
         "Verifying sector at: 00100000h",
         SIGINT,
         "ERROR: interrupted, verify not finished, ([0-9]+) of 16777216 bytes compared"},
        // A count at 2^31 shows as negative on the start line, as it always has.
        {"TestPattern_INT",
         true,
         {"/t", "0", "0x80000000", "41"},
         chip4,
         "Starting at 0 for -2147483648 bytes set to 41\n.",
         SIGINT,
         "ERROR: interrupted, ([0-9]+) of 2147483648 bytes programmed"},
        {"SlowProgram_TERM",
         true,
         {"/s", "image.bin"},
         chip4,
         "\n8000 ",
         SIGTERM,
         "ERROR: interrupted, ([0-9]+) bytes programmed"},
    };
}

struct SignalParam {
    Flavour f;
    SignalCase c;
};

std::vector<SignalParam> signal_params()
{
    std::vector<SignalParam> v;
    for (const auto &f : all_flavours())
        for (const auto &c : signal_cases())
            if (!c.dos_only || f.dos)
                v.push_back({f, c});
    return v;
}

void PrintTo(const SignalParam &p, std::ostream *os)
{
    *os << p.f.name << " " << p.c.name;
}

class Interrupted : public ::testing::TestWithParam<SignalParam> {
protected:
    Bench bench;
    const Flavour &f = GetParam().f;
    const SignalCase &c = GetParam().c;
};

TEST_P(Interrupted, FinishesTheTransactionIdlesTheCableAndSaysWhereItStopped)
{
    for (auto &[k, v] : c.env)
        bench.env[k] = v;
    bench.env["LAPWING_SIM_DATA"] = "15";
    const uint32_t size = c.env.at("LAPWING_SIM_SIZE") == "16M" ? 16 * kM : 4 * kM;
    const auto old_chip = random_bytes(size, 7);
    const auto image = random_bytes(size, 8);
    const std::vector<uint8_t> backup = {'o', 'l', 'd', '\n'};
    const bool program = c.args[0] == "/p" || c.args[0] == "/s";

    // The signal must land while the job runs; a wait on a chip that never
    // gets ready is over in a fraction of a second of wall time, so on a
    // loaded machine the signal can come too late. Such a run (it ended by
    // itself) is tried again from the start; it proves nothing either way.
    Result r;
    for (int attempt = 0;; attempt++) {
        write_file(bench.path("chip.bin"), program ? std::vector<uint8_t>(size, 0xFF) : old_chip);
        bench.use_image("chip.bin");
        write_file(bench.path("image.bin"), image);
        write_file(bench.path("backup.bin"), backup);

        auto run = bench.start(f, c.args, c.input);
        ASSERT_TRUE(run->wait_for(c.wait_for)) << "the job never showed: " << c.wait_for << "\n"
                                               << run->out();
        // Flushed as it goes: what has come ends where a line, a prompt or a
        // progress line does, not where a stdio buffer happened to fill.
        const char last = run->out().back();
        EXPECT_TRUE(last == '\r' || last == '.' || last == ' ') << "ends in '" << last << "'";
        run->signal(c.sig);
        r = run->finish();
        if (r.out.find("ERROR: interrupted, ") != std::string::npos || attempt == 4)
            break;
    }
    const std::string out = after_banner(r.out, f.dos);
    SCOPED_TRACE(out.substr(out.size() > 400 ? out.size() - 400 : 0));

    EXPECT_EQ(r.status, 254) << "the run ended some other way (-1: killed by the signal)";
    std::smatch m;
    const std::string said = last_line(out);
    ASSERT_TRUE(std::regex_match(said, m, std::regex(c.says))) << said;
    size_t said_at = out.find("ERROR: interrupted, ");
    EXPECT_EQ(out.find("ERROR: ", said_at + 1), std::string::npos) << "one ERROR line";
    EXPECT_EQ(r.err, "");
    expect_idle_cable(r);

    const auto chip = read_file(bench.path("chip.bin"));
    if (c.args[0] == "/p") {
        // Pages up to the one named are the image's; the rest is as it was.
        const size_t pages = std::stoul(m[1]);
        EXPECT_GT(pages, 0u);
        EXPECT_LT(pages, size / 256u);
        EXPECT_EQ(r.opcode_count(0x02), (int)pages);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + (long)pages * 256, chip.begin()));
        EXPECT_TRUE(std::all_of(chip.begin() + (long)pages * 256, chip.end(),
                                [](uint8_t b) { return b == 0xFF; }));
    } else if (c.args[0] == "/s" || c.args[0] == "/t") {
        const size_t bytes = std::stoul(m[1]);
        EXPECT_GT(bytes, 0u);
        EXPECT_EQ(r.opcode_count(0x02), (int)bytes);
    } else if (c.args[0] == "/e") {
        EXPECT_EQ(r.opcode_count(0xC7), 1);
    } else {
        EXPECT_TRUE(chip == old_chip);
        EXPECT_EQ(r.report["memory_changed"], false);
        for (int op : {0x01, 0x02, 0x06, 0xC7})
            EXPECT_EQ(r.opcode_count(op), 0) << op;
    }
    if (c.args[0] == "/d") {
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == backup) << "the old backup changed";
        EXPECT_FALSE(file_exists(bench.path("new.bin")));
        EXPECT_TRUE(temporaries(bench.dir()).empty()) << temporaries(bench.dir())[0];
    }
}

INSTANTIATE_TEST_SUITE_P(, Interrupted, ::testing::ValuesIn(signal_params()),
                         [](const ::testing::TestParamInfo<SignalParam> &i) {
                             return i.param.f.name + "_" + i.param.c.name;
                         });

// The same at exact points of a job, with no race against the job's pace:
// the bench sends the signal right after a chosen transaction, found in the
// log of the same job run once without it, or when the program asks for its
// answer.
class SignalAtAPoint : public ::testing::TestWithParam<Flavour> {
protected:
    SignalAtAPoint()
    {
        bench.env["LAPWING_SIM_ID"] = "C22011"; // 128 kB, in both catalogues
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.env["LAPWING_SIM_DATA"] = "15";
        bench.use_image("chip.bin");
    }
    // The number (from 1) of the transaction that is the `nth` (from 1) to
    // start with `opcode` (lower-case hex) after the `after`-th with `after_op`.
    static size_t transaction(const Result &r, const std::string &opcode, int nth = 1,
                              const std::string &after_op = "", int after = 0)
    {
        int seen_after = 0, seen = 0;
        for (size_t i = 0; i < r.log.size(); i++) {
            const std::string op = r.log[i].mosi.substr(0, 2);
            if (seen_after < after) {
                seen_after += op == after_op;
                continue;
            }
            if (op == opcode && ++seen == nth)
                return i + 1;
        }
        return 0;
    }
    Bench bench;
    const Flavour &f = GetParam();
    const std::vector<uint8_t> old_chip = random_bytes(128 * kK, 21);
    const std::vector<uint8_t> image = random_bytes(128 * kK, 22);
};

TEST_P(SignalAtAPoint, EachStopSaysWhatTheChipHolds)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool erased_chip; // the chip starts erased (for /p)
        // Where the signal comes, in the log of a run without it.
        std::string opcode;
        int nth;
        std::string after_op;
        int after;
        const char *sig;
        std::string says;
        int page_programs; // that the interrupted run sends
        // Pages that outlast the pause after them, so that the wait before
        // the next one polls a busy chip.
        bool slow_pages = false;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"/e: after the write enable, before 0xC7", {"/e"}, false, "06", 1, "", 0, "INT",
         "ERROR: interrupted, nothing erased", 0},
        {"/e: after 0xC7, in the wait", {"/e"}, false, "c7", 1, "", 0, "TERM",
         "ERROR: interrupted, the FlashROM may still be erasing, erase it again with /e", 0},
        {"/u: after the write enable, before 0x01", {"/u"}, false, "06", 1, "", 0, "HUP",
         "ERROR: interrupted, the status register was not written", 0},
        {"/p: after the 100th page", {"/p", "image.bin"}, true, "02", 100, "", 0, "HUP",
         "ERROR: interrupted, 100 of 512 pages programmed", 100},
        {"/p: in the wait after the 100th page", {"/p", "image.bin"}, true, "05", 1, "02", 100,
         "INT", "ERROR: interrupted, 100 of 512 pages programmed", 100, true},
        {"/p /f=1: after the 100th page", {"/p", "image.bin", "/f=1"}, true, "02", 100, "", 0,
         "TERM", "ERROR: interrupted, 100 of 512 pages programmed", 100, true},
        {"/p: in the wait after the last page", {"/p", "image.bin"}, true, "05", 1, "02", 512,
         "INT", "ERROR: interrupted, 512 of 512 pages programmed, the last may not have finished",
         512, true},
        {"/d: after the 10th sector", {"/d", "backup.bin"}, false, "03", 10, "", 0, "INT",
         "ERROR: interrupted, dump not finished, backup.bin is unchanged", 0},
        {"/v: after the 3rd sector", {"/v", "image.bin"}, false, "03", 3, "", 0, "HUP",
         "ERROR: interrupted, verify not finished, 12288 of 131072 bytes compared", 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> chip =
            c.erased_chip ? std::vector<uint8_t>(128 * kK, 0xFF) : old_chip;
        const std::vector<uint8_t> backup = {'o', 'l', 'd'};
        auto fresh = [&] {
            write_file(bench.path("chip.bin"), chip);
            write_file(bench.path("image.bin"), image);
            write_file(bench.path("backup.bin"), backup);
        };
        fresh();
        bench.env["LAPWING_SIM_PAGE_US"] = c.slow_pages ? "3000" : "700";
        bench.env.erase("LAPWING_SIM_SIGNAL");
        const Result whole = bench.run(f, c.args);
        const size_t at = transaction(whole, c.opcode, c.nth, c.after_op, c.after);
        ASSERT_GT(at, 0u) << "no such transaction in a run without the signal";

        fresh();
        bench.env["LAPWING_SIM_SIGNAL"] = std::to_string(at) + ":" + c.sig;
        Result r = bench.run(f, c.args);
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(last_line(r.out), c.says);
        expect_idle_cable(r);
        // Nothing may write the chip after the program (a chip still busy
        // keeps its latch until it is done).
        if (r.report["busy_at_exit"] == false) {
            EXPECT_EQ(std::stoul(r.report["status_register"].get<std::string>(), nullptr, 16) & 2,
                      0u)
                << "the write-enable latch left set";
        }
        EXPECT_EQ(r.opcode_count(0x01), 0);
        EXPECT_EQ(r.opcode_count(0x02), c.page_programs);
        EXPECT_EQ(r.opcode_count(0xC7), c.opcode == "c7" ? 1 : 0);
        const auto now = read_file(bench.path("chip.bin"));
        if (c.page_programs > 0) {
            const long done = long(c.page_programs) * 256;
            EXPECT_TRUE(std::equal(image.begin(), image.begin() + done, now.begin()));
            EXPECT_TRUE(
                std::all_of(now.begin() + done, now.end(), [](uint8_t b) { return b == 0xFF; }));
        } else if (c.opcode != "c7") {
            EXPECT_TRUE(now == chip) << "the chip changed";
        }
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == backup);
        EXPECT_TRUE(temporaries(bench.dir()).empty());
    }
    // The size question: the signal comes as the program waits for the answer.
    bench.env["LAPWING_SIM_ID"] = "EF3099";
    bench.env["LAPWING_SIM_SIGNAL"] = "input:TERM";
    for (const char *cmd : {"/d", "/p", "/v"}) {
        Result r = bench.run(f, {cmd, cmd[1] == 'd' ? "new.bin" : "image.bin"}, Input::of("128\n"));
        EXPECT_EQ(r.status, 254) << cmd;
        EXPECT_EQ(last_line(r.out), "ERROR: interrupted, the FlashROM was not changed") << cmd;
        EXPECT_EQ(r.opcode_count(0x03) + r.opcode_count(0x02) + r.opcode_count(0x06), 0) << cmd;
        EXPECT_FALSE(file_exists(bench.path("new.bin")));
        expect_idle_cable(r);
    }
}

// The reading commands stop too: a signal after any of their transactions
// ends the run before the next one, with the interrupted line and 254, and
// nothing listed after it. Also on a chip over 16 MB, whose read runs in
// 4-byte address mode: the mode is left first.
TEST_P(SignalAtAPoint, ReadingCommandsStopAfterAnyTransaction)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {{}, {"/i"}},
        {{}, {"/r", "0x100", "300"}},
        {{{"LAPWING_SIM_ID", "EF40F9"},
          {"LAPWING_SIM_SIZE", "32M"},
          {"LAPWING_SIM_SFDP", "basic"},
          {"LAPWING_SIM_ADDR4", "b7"}},
         {"/r", "0x1000000", "40"}},
    };
    write_file(bench.path("chip.bin"), old_chip);
    for (const Case &c : cases) {
        Bench b;
        b.env = bench.env;
        for (const auto &[k, v] : c.env)
            b.env[k] = v;
        b.env.erase("LAPWING_SIM_IMAGE");
        const Result whole = b.run(f, c.args);
        ASSERT_EQ(whole.status, 0) << whole.out;
        ASSERT_GE(whole.log.size(), 2u);
        for (size_t at = 1; at <= whole.log.size(); at++) {
            SCOPED_TRACE(c.args[0] + " " + std::to_string(c.env.size()) + " after transaction " +
                         std::to_string(at));
            b.env["LAPWING_SIM_SIGNAL"] = std::to_string(at) + ":INT";
            Result r = b.run(f, c.args);
            b.env.erase("LAPWING_SIM_SIGNAL");
            EXPECT_EQ(r.status, 254) << r.out;
            EXPECT_EQ(last_line(r.out), "ERROR: interrupted, the FlashROM was not changed");
            EXPECT_EQ(r.out.find("Status ="), std::string::npos) << r.out;
            EXPECT_LE(r.log.size(), whole.log.size());
            expect_idle_cable(r);
            EXPECT_EQ(r.report["addr4_at_exit"], false);
            EXPECT_EQ(r.report["status_register"], "0x00");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, SignalAtAPoint, ::testing::ValuesIn(all_flavours()), flavour_name);

// Whether process `pid` waits in a write to a full pipe or FIFO (what the
// kernel shows as its wait channel), within `timeout_ms`.
bool waits_to_write(int pid, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
        std::string channel;
        in >> channel;
        if (channel.find("pipe_write") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Standard output blocks (a paused terminal, a stalled session, a full
// pipe): the first signal ends the wait for it and the job, and a second
// one while the last line waits to be written does not cut that line.
TEST(BlockedOutput, SecondSignalDoesNotCutTheLastLine)
{
    for (const auto &f : all_flavours()) {
        SCOPED_TRACE(f.name);
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "202018"; // 16 MB: its progress lines fill a pipe
        bench.env["LAPWING_SIM_SIZE"] = "16M";
        bench.env["LAPWING_SIM_DATA"] = "15";
        bench.keep_log = false;
        write_file(bench.path("backup.bin"), {'o', 'l', 'd'});
        auto run = bench.start(f, {"/d", "backup.bin"}); // nothing read: the pipe fills
        ASSERT_TRUE(waits_to_write(run->pid(), 120000)) << "the output never blocked";
        run->signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(waits_to_write(run->pid(), 10000)) << "the last line did not wait";
        run->signal(SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Result r = run->finish();
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(lines(r.out).back(),
                  "ERROR: interrupted, dump not finished, backup.bin is unchanged")
            << "on a line of its own, after the progress line the first signal cut";
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == std::vector<uint8_t>({'o', 'l', 'd'}));
        EXPECT_TRUE(temporaries(bench.dir()).empty());
        expect_idle_cable(r);
    }
}

// A dump into a FIFO whose reader has stopped reading: the write waits, and
// a signal then ends the job as an interrupted one, not as a write error,
// with the sectors that did get through.
TEST(BlockedOutput, SignalDuringAWaitingDumpWriteIsAnInterruption)
{
    for (const auto &f : all_flavours()) {
        SCOPED_TRACE(f.name);
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "EF3016";
        bench.env["LAPWING_SIM_SIZE"] = "4M";
        bench.env["LAPWING_SIM_DATA"] = "15";
        const std::string fifo = bench.path("out.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        auto run = bench.start(f, {"/d", "out.fifo"});
        // Take a few sectors, then stop reading.
        size_t got = 0;
        char buf[4096];
        for (int waited = 0; got < 8 * 4096 && waited < 60000; waited++) {
            const ssize_t n = read(reader, buf, sizeof buf);
            if (n > 0)
                got += size_t(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_GE(got, 8u * 4096) << run->out();
        ASSERT_TRUE(waits_to_write(run->pid(), 60000)) << "the dump never waited";
        run->signal(SIGINT);
        // The write ends at the signal, before the reader frees room for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Everything that got through, up to the end of the file.
        fcntl(reader, F_SETFL, 0);
        for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
            got += size_t(n);
        close(reader);
        Result r = run->finish();
        EXPECT_EQ(r.status, 254);
        ASSERT_EQ(got % 4096, 0u);
        EXPECT_EQ(last_line(r.out),
                  "ERROR: interrupted, dump not finished, out.fifo holds the first " +
                      std::to_string(got / 4096) + " sectors");
        expect_idle_cable(r);
    }
}

// Whether process `pid` waits for a FIFO's other end to open, within
// `timeout_ms`.
bool waits_to_open(int pid, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
        std::string channel;
        in >> channel;
        if (channel.find("fifo_open") != std::string::npos ||
            channel.find("wait_for_partner") != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A dump into a FIFO nobody has opened yet: opening it waits for a reader,
// and a signal then is an interruption with nothing written, not a file
// that cannot be created.
TEST(BlockedOutput, SignalWhileADumpWaitsToOpenAFifo)
{
    for (const auto &f : all_flavours()) {
        SCOPED_TRACE(f.name);
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "C22011";
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.env["LAPWING_SIM_DATA"] = "15";
        const std::string fifo = bench.path("out.fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        auto run = bench.start(f, {"/d", "out.fifo"});
        ASSERT_TRUE(waits_to_open(run->pid(), 60000)) << "the dump never waited to open";
        run->signal(SIGINT);
        Result r = run->finish();
        EXPECT_EQ(r.status, 254) << r.out;
        EXPECT_EQ(last_line(r.out),
                  "ERROR: interrupted, dump not started, nothing written to out.fifo");
        EXPECT_EQ(r.opcode_count(0x03), 0);
        expect_idle_cable(r);
    }
}

// --chips with its output blocked (here a FIFO of one page nobody reads):
// a signal ends the wait and the list with the interrupted line, 254. A
// reader that stops early (`| head -c 10`) is no failure: 0, every time.
TEST(BlockedOutput, ChipListStopsAtASignalAndEndsWellWhenTheReaderLeaves)
{
    const Flavour f = linux_flavours()[0]; // the longer list: more than a page
    Bench bench;
    const std::string fifo = bench.path("list.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
    auto run = bench.start("/bin/sh", {"-c", "exec " + f.bin + " --chips > " + fifo});
    ASSERT_TRUE(waits_to_write(run->pid(), 60000)) << "the list never blocked";
    run->signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fcntl(reader, F_SETFL, 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;)
        got.append(buf, size_t(n));
    close(reader);
    Result r = run->finish();
    EXPECT_EQ(r.status, 254);
    EXPECT_TRUE(got.ends_with("\nERROR: interrupted, the list of chips is not complete\n"))
        << got.substr(got.size() > 200 ? got.size() - 200 : 0);
    EXPECT_EQ(got.find(" chips\n"), std::string::npos) << "the list's last line came";

    for (int i = 0; i < 20; i++) {
        Result h = bench.run("/bin/bash", {"-c", f.bin + " --chips | head -c 10; "
                                                         "exit ${PIPESTATUS[0]}"});
        EXPECT_EQ(h.status, 0) << "run " << i;
        EXPECT_EQ(h.out, "JEDEC ID  ");
    }
}

class OnSmallChip : public ::testing::TestWithParam<Flavour> {
protected:
    OnSmallChip()
    {
        bench.env["LAPWING_SIM_ID"] = "C22011"; // Macronix MX25L1005, 128 kB, both catalogues
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), memory);
    }
    const std::vector<uint8_t> memory = random_bytes(128 * kK, 11);
    Bench bench;
    const Flavour &f = GetParam();
};

// A closed output pipe ends neither a job nor the program: the job runs to
// its end and the exit status tells.
TEST_P(OnSmallChip, ClosedOutputPipeDoesNotStopTheJob)
{
    write_file(bench.path("chip.bin"), std::vector<uint8_t>(128 * kK, 0xFF));
    const auto image = random_bytes(128 * kK, 12);
    write_file(bench.path("image.bin"), image);
    auto run = bench.start(f, {"/p", "image.bin"});
    ASSERT_TRUE(run->wait_for("Programming page at: "));
    run->close_output(); // nobody reads the output any more
    Result r = run->finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == image);
    EXPECT_EQ(r.report["cs_low_at_exit"], false);
    EXPECT_EQ(r.report["mode0_violations"], 0);
}

// ---------------------------------------------------------------------------
// Dump files.

// A dump over an existing backup replaces it whole, keeps its permissions and
// leaves nothing else behind; a link is followed to the file it names.
TEST_P(OnSmallChip, DumpReplacesTheBackupOnlyWhenItIsComplete)
{
    write_file(bench.path("backup.bin"), {'o', 'l', 'd'});
    chmod(bench.path("backup.bin").c_str(), 0640);
    Result r = bench.run(f, {"/d", "backup.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(bench.path("backup.bin")) == memory);
    struct stat st;
    ASSERT_EQ(stat(bench.path("backup.bin").c_str(), &st), 0);
    if (!f.dos) { // DOS file systems have no permission bits
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }

    mkdir(bench.path("elsewhere").c_str(), 0755);
    write_file(bench.path("elsewhere/real.bin"), {'o', 'l', 'd'});
    ASSERT_EQ(symlink("elsewhere/real.bin", bench.path("link.bin").c_str()), 0);
    r = bench.run(f, {"/d", "link.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(lstat(bench.path("link.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_TRUE(read_file(bench.path("elsewhere/real.bin")) == memory);
    // A link to a device is written through, never replaced.
    ASSERT_EQ(symlink("/dev/null", bench.path("null.bin").c_str()), 0);
    r = bench.run(f, {"/d", "null.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(lstat(bench.path("null.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_TRUE(temporaries(bench.dir()).empty());
    EXPECT_TRUE(temporaries(bench.path("elsewhere")).empty());
}

// A dump file that cannot grow past a limit (the bench's report, a few
// hundred bytes, fits under every one here): the sector named is the first
// that is not wholly in the file, whether the write that fails is one in the
// loop or the flush at the end; the backup that was there stays, and no
// temporary file is left.
TEST_P(OnSmallChip, DumpThatCannotBeWrittenKeepsTheBackup)
{
    struct Case {
        uint64_t limit;
        unsigned sector;
    };
    const std::vector<uint8_t> backup = {'o', 'l', 'd', '\n'};
    for (const Case c : {Case{5 * 4096 + 100, 5}, Case{2 * 4096, 2}, Case{4096, 1},
                         // the last sector reaches the file only at the flush
                         Case{31 * 4096, 31}, Case{31 * 4096 + 4095, 31}}) {
        for (bool old : {true, false}) {
            SCOPED_TRACE("limit " + std::to_string(c.limit) +
                         (old ? ", old backup" : ", new file"));
            std::filesystem::remove(bench.path("backup.bin"));
            if (old)
                write_file(bench.path("backup.bin"), backup);
            Result r = bench.run_limited(f, {"/d", "backup.bin"}, c.limit);
            EXPECT_EQ(r.status, 254);
            EXPECT_EQ(last_line(r.out),
                      "ERROR: cannot write sector " + std::to_string(c.sector) + " to file");
            if (old)
                EXPECT_TRUE(read_file(bench.path("backup.bin")) == backup);
            else
                EXPECT_FALSE(file_exists(bench.path("backup.bin")));
            EXPECT_TRUE(temporaries(bench.dir()).empty());
            EXPECT_EQ(r.report["cs_low_at_exit"], false);
        }
    }
}

// Devices and FIFOs are written directly, as they always were.
TEST_P(OnSmallChip, DumpIntoADeviceOrAFifoWritesItDirectly)
{
    Result r = bench.run(f, {"/d", "/dev/null"});
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(mkfifo(bench.path("fifo").c_str(), 0644), 0);
    std::vector<uint8_t> got;
    std::thread reader([&] { got = read_file(bench.path("fifo")); });
    r = bench.run(f, {"/d", "fifo"});
    reader.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(got == memory);
    EXPECT_TRUE(temporaries(bench.dir()).empty());
}

// The program's own messages go to standard output: a dump there would hold
// them too, so it is refused before the cable is touched.
TEST_P(OnSmallChip, DumpIntoStandardOutputIsRefused)
{
    for (const char *target : {"/dev/stdout", ".stdout"}) { // .stdout: where run() sends it
        Result r = bench.run(f, {"/d", target});
        EXPECT_EQ(r.status, 255) << target;
        EXPECT_EQ(after_banner(r.out, f.dos),
                  std::string("ERROR: dump file ") + target +
                      " is the standard output, the messages would be mixed into the image\n");
        EXPECT_EQ(r.port_accesses(), 0) << target;
    }
}

// Standard output a pipe: /dev/stdout names the pipe itself, and the dump
// would go down it between the messages.
TEST_P(OnSmallChip, DumpIntoStandardOutputThatIsAPipeIsRefused)
{
    auto run = bench.start(f, {"/d", "/dev/stdout"});
    Result r = run->finish();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, f.dos),
              "ERROR: dump file /dev/stdout is the standard output, "
              "the messages would be mixed into the image\n");
    EXPECT_EQ(r.port_accesses(), 0);
}

// The DOS extender's inode numbers are made up (the bench's DOS runtime
// makes them up too), so the DOS program goes by what DOS says about the two
// handles: a disk file on the same drive with the same length as standard
// output. Another file of just that length cannot be told apart from it and
// is refused as well; one byte more and it is dumped over.
TEST_P(OnSmallChip, DosTellsTheDumpFileFromStandardOutputByItsLength)
{
    Result r = bench.run(f, {"/d", ".stdout"});
    ASSERT_EQ(r.status, 255);
    const size_t printed = r.out.size() - lines(r.out).back().size() - 1; // the banner
    for (size_t extra : {size_t{0}, size_t{1}}) {
        const std::vector<uint8_t> other(printed + extra, 0x5A);
        write_file(bench.path("other.bin"), other);
        r = bench.run(f, {"/d", "other.bin"});
        const bool refused = f.dos && extra == 0;
        EXPECT_EQ(r.status, refused ? 255 : 0) << extra << r.out;
        if (refused) {
            EXPECT_EQ(last_line(r.out),
                      "ERROR: dump file other.bin is the standard output, the "
                      "messages would be mixed into the image");
            EXPECT_TRUE(read_file(bench.path("other.bin")) == other);
            EXPECT_EQ(r.port_accesses(), 0);
        } else {
            EXPECT_TRUE(read_file(bench.path("other.bin")) == memory) << extra;
        }
    }
}

// ---------------------------------------------------------------------------
// Image files.

TEST_P(OnSmallChip, ImageMustBeARegularFile)
{
    mkdir(bench.path("folder").c_str(), 0755);
    for (const char *cmd : {"/p", "/v"})
        for (const char *image : {"/dev/zero", "/dev/null", "folder"}) {
            Result r = bench.run(f, {cmd, image});
            EXPECT_EQ(r.status, 255) << cmd << " " << image;
            EXPECT_EQ(last_line(r.out),
                      std::string("ERROR: image file ") + image + " is not a regular file");
            EXPECT_EQ(r.report["opcodes"], (json{{"0x9f", 1}})) << cmd << " " << image;
        }
}

// A FIFO is refused as a device is, without waiting in the open for a
// writer that never comes (and the DOS program's /s likewise).
TEST_P(OnSmallChip, FifoImageIsRefusedWithoutWaiting)
{
    ASSERT_EQ(mkfifo(bench.path("fifo").c_str(), 0644), 0);
    std::vector<std::string> commands = {"/p", "/v"};
    if (f.dos)
        commands.push_back("/s");
    for (const std::string &cmd : commands) {
        auto run = bench.start(f, {cmd, "fifo"});
        const std::string refused = "ERROR: image file fifo is not a regular file";
        const bool said = run->wait_for(refused, 20000);
        EXPECT_TRUE(said) << cmd << " still waits in the open: " << run->out();
        if (!said) {
            // Let the open go on, so that the run can end.
            const int writer = open(bench.path("fifo").c_str(), O_RDWR);
            Result r = run->finish();
            if (writer >= 0)
                close(writer);
            continue;
        }
        Result r = run->finish();
        EXPECT_EQ(r.status, 255) << cmd;
        EXPECT_EQ(last_line(r.out), refused) << cmd;
        EXPECT_EQ(r.report["memory_changed"], false) << cmd;
    }
}

// Its length is read in 64 bits on both builds: a 5 GB image is too long,
// not a file that cannot be opened.
TEST_P(OnSmallChip, ImageOverFourGigabytesIsTooLong)
{
    // The image is a sparse file of 5 GB: a file size limit (ulimit -f)
    // below that would end the test itself.
    constexpr uint64_t kHuge = 5ull << 30;
    struct rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(limit.rlim_cur) < kHuge)
        GTEST_SKIP() << "the file size limit (ulimit -f) is " << uint64_t(limit.rlim_cur)
                     << " bytes, below the 5 GB sparse image this test makes";
    {
        std::ofstream(bench.path("huge.bin"));
    }
    // 4 GB - 1, FAT32's largest file, whose 32-bit length is all ones: the
    // DOS extender's fstat fails for it.
    for (uint64_t size : {kHuge, uint64_t{0xFFFFFFFF}}) {
        ASSERT_EQ(truncate(bench.path("huge.bin").c_str(), (off_t)size), 0); // sparse
        for (const char *cmd : {"/p", "/v"}) {
            Result r = bench.run(f, {cmd, "huge.bin"});
            EXPECT_EQ(r.status, 255) << cmd << " " << size;
            EXPECT_EQ(last_line(r.out), "ERROR: image file huge.bin is " + std::to_string(size) +
                                            " bytes, longer than the FlashROM (131072 bytes)");
            EXPECT_EQ(r.report["opcodes"], (json{{"0x9f", 1}})) << cmd;
        }
    }
}

// Block protection: page programs would be ignored, so /p refuses the chip
// as /e does, before any write enable.
TEST_P(OnSmallChip, ProgramOfAProtectedChipIsRefused)
{
    write_file(bench.path("image.bin"), random_bytes(128 * kK, 13));
    for (const char *status : {"04", "08", "10", "20", "3C", "9C"}) {
        bench.env["LAPWING_SIM_STATUS"] = status;
        Result r = bench.run(f, {"/p", "image.bin"});
        EXPECT_EQ(r.status, 255) << status;
        EXPECT_EQ(last_line(r.out), "ERROR: FlashROM is write protected, unlock it with /u first")
            << status;
        EXPECT_EQ(r.opcode_count(0x06), 0) << status;
        EXPECT_EQ(r.opcode_count(0x02), 0) << status;
    }
    // Bits 6 and 7 guard no memory.
    bench.env["LAPWING_SIM_STATUS"] = "C0";
    write_file(bench.path("chip.bin"), std::vector<uint8_t>(128 * kK, 0xFF));
    Result r = bench.run(f, {"/p", "image.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
}

// An image that grows while it is programmed: its tail is not in the chip,
// and the run says so.
TEST(GrowingImage, TailWrittenDuringProgrammingIsReported)
{
    for (const auto &f : all_flavours()) {
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "202016"; // ST M25P32, 4 MB, both catalogues
        bench.env["LAPWING_SIM_SIZE"] = "4M";
        bench.use_image("chip.bin");
        const auto image = random_bytes(4 * kM, 14);
        write_file(bench.path("image.bin"), image);
        auto run = bench.start(f, {"/p", "image.bin"});
        ASSERT_TRUE(run->wait_for("Programming page at: 00001000h")) << run->out();
        {
            std::ofstream more(bench.path("image.bin"), std::ios::binary | std::ios::app);
            more << "tail";
        }
        Result r = run->finish();
        EXPECT_EQ(r.status, 254) << f.name;
        EXPECT_EQ(last_line(r.out),
                  "ERROR: image file image.bin grew while it was programmed, "
                  "only its first 4194304 bytes are in the FlashROM")
            << f.name;
        EXPECT_TRUE(read_file(bench.path("chip.bin")) == image) << f.name;
    }
}

// The same for /v: a tail written while it runs was not compared, and a
// "Verify OK" would vouch for a file that is not the one on disk.
TEST(GrowingImage, TailWrittenDuringVerifyIsReported)
{
    for (const auto &f : all_flavours()) {
        SCOPED_TRACE(f.name);
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "202016"; // ST M25P32, 4 MB, both catalogues
        bench.env["LAPWING_SIM_SIZE"] = "4M";
        bench.use_image("chip.bin");
        bench.keep_log = false;
        const auto image = random_bytes(4 * kM, 15);
        write_file(bench.path("chip.bin"), image);
        struct Case {
            const char *what;
            size_t length; // of the image when /v starts
        };
        for (const Case &c : {Case{"past the chip's size", 4 * kM}, Case{"within it", 2 * kM}}) {
            SCOPED_TRACE(c.what);
            write_file(bench.path("image.bin"),
                       std::vector<uint8_t>(image.begin(), image.begin() + long(c.length)));
            auto run = bench.start(f, {"/v", "image.bin"});
            ASSERT_TRUE(run->wait_for("Verifying sector at: 00001000h")) << run->out();
            kill(run->pid(), SIGSTOP); // the tail comes before the last sector is read
            {
                std::ofstream more(bench.path("image.bin"), std::ios::binary | std::ios::app);
                more.write(reinterpret_cast<const char *>(image.data()), 4096);
            }
            kill(run->pid(), SIGCONT);
            Result r = run->finish();
            EXPECT_EQ(r.status, 254);
            EXPECT_EQ(last_line(r.out),
                      "ERROR: image file image.bin grew while it was verified, "
                      "only its first " +
                          std::to_string(c.length) + " bytes were compared");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, OnSmallChip, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
