// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// End-to-end harness: runs a lapwing binary on the bench with chosen settings
// and collects what a user and the bench see: exit status, standard output,
// the transaction log, the JSON report and any files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

struct SpawnRequest;

namespace lapwing_test {

// Bounds of every run: seconds of wall time (and of processor time), and
// the default size limit of each file it writes (Bench::file_size_limit).
// The largest files the suite makes come with its largest chip, 64 MB: the
// image, and the 71 MB transaction log of programming it whole. A run
// writes at most seven files (output, errors, report, log, image, dump,
// trace), so six runs at once can never hold more than about 5 GB.
constexpr unsigned kRunSeconds = 600;
constexpr uint64_t kFileSizeLimit = 128u << 20;

// One program under test.
struct Flavour {
    std::string name; // "linux" or "dos", used in test names
    std::string bin;  // path of the bench binary
    bool dos;
};

std::vector<Flavour> linux_flavours(); // build/lapwing-sim of this build
std::vector<Flavour> dos_flavours();   // build/lapwing-dos-sim of this build
std::vector<Flavour> all_flavours();
// build/lapwing-ppdev-sim: the Linux program with its real port layer over
// the bench's kernel, where iopl(3) is always refused (not in all_flavours).
Flavour ppdev_flavour();
std::string real_binary(); // build/lapwing (real port access)

std::string flavour_name(const ::testing::TestParamInfo<Flavour> &info);

struct LogLine {
    uint64_t start_ns = 0, end_ns = 0;
    uint32_t clocks = 0;
    std::string mosi, miso; // lower-case hex, "-" when no whole byte
};

struct Result {
    int status = -1;       // exit status as the shell sees it (0..255), -1 if signalled
    int signal = 0;        // the signal that ended it, 0 if it exited
    std::string out;       // standard output
    std::string err;       // standard error
    nlohmann::json report; // bench report (null when none was written)
    std::vector<LogLine> log;

    // Count of transactions whose first byte is this opcode.
    int opcode_count(int opcode) const;
    // Reads or writes ("port_reads", "port_writes") of one port, e.g. "0x378".
    int port_count(const char *kind, const char *port) const;
    // All port reads and writes together.
    int port_accesses() const;
    std::string log_text;
};

// What to feed standard input.
struct Input {
    enum Kind { Empty, Text, Closed, Held } kind = Empty;
    std::string text;
    static Input of(std::string t) { return {Text, std::move(t)}; }
    static Input closed() { return {Closed, {}}; }
    // A pipe kept open with nothing written (background runs only): a
    // read waits until the run ends.
    static Input held() { return {Held, {}}; }
};

class Bench;

// A run in the background: its standard output comes through a pipe and is
// read as it arrives, so that a test can act on what the program has shown
// so far (send it a signal, change its files).
class Running {
public:
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
    ~Running();

    // Read standard output until it holds `text` (true), or the program
    // closed it or `timeout_ms` went by (false).
    bool wait_for(const std::string &text, int timeout_ms = 60000);
    void signal(int sig);
    // Wait until the program has stopped (LAPWING_SIM_SIGNAL=N:STOP): true
    // then; false when it ended instead or `timeout_ms` went by. Go on with
    // signal(SIGCONT).
    bool wait_stopped(int timeout_ms = 60000);
    // Stop reading standard output: the program's next write finds the pipe
    // closed.
    void close_output();
    // Wait for the end and collect everything as Bench::run does.
    Result finish();

    const std::string &out() const { return out_; }
    int pid() const { return pid_; }

private:
    friend class Bench;
    Running(const Bench &bench, int pid, int out_fd, int in_fd);
    bool read_some(int timeout_ms);
    const Bench &bench_;
    int pid_, out_fd_, in_fd_;
    std::string out_;
    bool done_ = false;
};

// A scratch directory and the bench settings for one test.
class Bench {
public:
    Bench();
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    std::map<std::string, std::string> env; // LAPWING_SIM_* settings
    bool keep_log = true;                   // set LAPWING_SIM_LOG
    // The largest file a run may write (its image, dump, log, trace and
    // output each); past it the run ends by SIGXFSZ and its test fails.
    uint64_t file_size_limit = kFileSizeLimit;

    Result run(const std::string &bin, const std::vector<std::string> &args,
               const Input &input = {}) const;
    Result run(const Flavour &f, const std::vector<std::string> &args,
               const Input &input = {}) const
    {
        return run(f.bin, args, input);
    }

    // Start a run in the background (standard error and the bench's files as
    // for run()).
    std::unique_ptr<Running> start(const std::string &bin, const std::vector<std::string> &args,
                                   const Input &input = {}) const;
    std::unique_ptr<Running> start(const Flavour &f, const std::vector<std::string> &args,
                                   const Input &input = {}) const
    {
        return start(f.bin, args, input);
    }

    // Run with a file size limit (bytes) of its own on what the program
    // writes; SIGXFSZ is ignored so that a write past it fails instead of
    // ending the program.
    Result run_limited(const Flavour &f, const std::vector<std::string> &args,
                       uint64_t file_size_limit) const;

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

    // Use file `name` as the chip's memory (LAPWING_SIM_IMAGE).
    void use_image(const std::string &name) { env["LAPWING_SIM_IMAGE"] = path(name); }

private:
    friend class Running;
    SpawnRequest prepare(const std::string &bin, const std::vector<std::string> &args) const;
    Result run_request(const std::string &bin, const std::vector<std::string> &args,
                       const Input &input, uint64_t file_size, bool ignore_sigxfsz) const;
    void collect(Result &r) const;
    std::string dir_;
};

// A test run on each program of this build, with a bench of its own. The
// chip defaults to a W25X32 (EF3016), known to both programs' catalogues.
class OnBench : public ::testing::TestWithParam<Flavour> {
protected:
    explicit OnBench(const char *id = "EF3016")
    {
        if (id)
            bench.env["LAPWING_SIM_ID"] = id;
    }
    Bench bench;
    const Flavour &f = GetParam();

    // The chip holds `chip`, the image file image.bin holds `image`: the
    // image's path. (Defined below, with read_file and write_file.)
    std::string setup(const std::vector<uint8_t> &chip, const std::vector<uint8_t> &image);
    // What the chip holds now (after a run).
    std::vector<uint8_t> chip() const;
};

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);

inline std::string OnBench::setup(const std::vector<uint8_t> &chip,
                                  const std::vector<uint8_t> &image)
{
    write_file(bench.path("chip.bin"), chip);
    bench.use_image("chip.bin");
    write_file(bench.path("image.bin"), image);
    return bench.path("image.bin");
}

inline std::vector<uint8_t> OnBench::chip() const
{
    return read_file(bench.path("chip.bin"));
}
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// The /r listing of `bytes`, labelled from `label`, as the programs print it:
// address, 16 pairs with a gap before the ninth, the bytes as characters
// (control characters as spaces).
std::string listing(const std::vector<uint8_t> &bytes, uint32_t label);

// sigrok-cli's SPI decode of a VCD trace (signals cs, sck, mosi, miso; mode
// 0, CS# active low): one entry per transaction, the bytes of `which`
// ("mosi-transfer" or "miso-transfer") in lower-case hex.
bool have_sigrok();
std::vector<std::string> sigrok_transfers(const std::string &vcd, const char *which);

// The lines identification prints at the default port and delay: the
// cable, the JEDEC ID as the program shows it (hex digits, without the "h")
// and the chip's label.
std::string identified(const std::string &id, const std::string &label);

// Split output into lines at '\n' (a trailing partial line is kept).
std::vector<std::string> lines(const std::string &text);

// The banner lines every run prints first, for this flavour.
std::string banner_regex(bool dos);

// What a run printed after its banner, or "<no banner>" when the output does
// not start with this flavour's banner.
std::string after_banner(const std::string &out, bool dos);

} // namespace lapwing_test

namespace lapwing_test {
inline void PrintTo(const Flavour &f, std::ostream *os)
{
    *os << f.name << " (" << f.bin << ")";
}
} // namespace lapwing_test
