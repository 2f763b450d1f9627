// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include "harness.h"

#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace lapwing_test {

std::vector<Flavour> linux_flavours()
{
    return {{"linux", LAPWING_SIM_BIN, false}};
}
std::vector<Flavour> dos_flavours()
{
    return {{"dos", LAPWING_DOS_SIM_BIN, true}};
}
std::vector<Flavour> all_flavours()
{
    auto v = linux_flavours();
    auto d = dos_flavours();
    v.insert(v.end(), d.begin(), d.end());
    return v;
}
Flavour ppdev_flavour()
{
    return {"ppdev", LAPWING_PPDEV_SIM_BIN, false};
}
std::string real_binary()
{
    return LAPWING_BIN;
}

std::string flavour_name(const ::testing::TestParamInfo<Flavour> &info)
{
    return info.param.name;
}

int Result::opcode_count(int opcode) const
{
    char key[8];
    snprintf(key, sizeof key, "0x%02x", (unsigned)opcode);
    if (report.is_null() || !report.contains("opcodes") || !report["opcodes"].contains(key))
        return 0;
    return report["opcodes"][key].get<int>();
}

int Result::port_count(const char *kind, const char *port) const
{
    if (!report.contains(kind) || !report[kind].contains(port))
        return 0;
    return report[kind][port].get<int>();
}

int Result::port_accesses() const
{
    int n = 0;
    for (const char *kind : {"port_reads", "port_writes"})
        if (report.contains(kind))
            for (auto &[port, count] : report[kind].items())
                n += count.get<int>();
    return n;
}

Bench::Bench()
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/lapwing-e2e-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
}

Bench::~Bench()
{
    if (!getenv("LAPWING_KEEP_TEST_FILES")) {
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0) {}
    }
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

SpawnRequest Bench::prepare(const std::string &bin, const std::vector<std::string> &args) const
{
    const std::string report_path = path(".report.json"), log_path = path(".log");
    unlink(report_path.c_str());
    unlink(log_path.c_str());

    // A clean environment: only the bench's settings and what a shell needs.
    std::map<std::string, std::string> vars = env;
    vars["PATH"] = "/usr/bin:/bin";
    vars["LAPWING_SIM_REPORT"] = report_path;
    if (keep_log)
        vars["LAPWING_SIM_LOG"] = log_path;
    for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(pass))
            vars[pass] = v;
    SpawnRequest s;
    for (auto &[k, v] : vars)
        s.env.push_back(k + "=" + v);
    s.argv = {bin};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.err_path = path(".stderr");
    s.dir = dir_;
    s.seconds = kRunSeconds;
    return s;
}

void Bench::collect(Result &r) const
{
    r.err = slurp(path(".stderr"));
    const std::string report_path = path(".report.json"), log_path = path(".log");
    if (file_exists(report_path)) {
        std::string text = slurp(report_path);
        r.report = nlohmann::json::parse(text);
    }
    if (file_exists(log_path)) {
        r.log_text = slurp(log_path);
        std::istringstream in(r.log_text);
        LogLine l;
        while (in >> l.start_ns >> l.end_ns >> l.clocks >> l.mosi >> l.miso)
            r.log.push_back(l);
    }
}

// Every run is bounded: kRunSeconds of time, and no file it writes may grow
// past file_size_limit (a run that tries is ended by SIGXFSZ), so that a
// program gone wrong fails its test instead of hanging the suite or
// filling the disk.
static void check_end(const Ended &e, const std::string &bin, uint64_t limit)
{
    if (e.timed_out)
        ADD_FAILURE() << bin << " did not end in time: killed";
    if (e.signal == SIGXFSZ)
        ADD_FAILURE() << bin << " wrote a file past the harness's limit of " << limit
                      << " bytes: ended";
}

Result Bench::run_request(const std::string &bin, const std::vector<std::string> &args,
                          const Input &input, uint64_t file_size, bool ignore_sigxfsz) const
{
    const std::string out_path = path(".stdout"), in_path = path(".stdin");
    {
        std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
        in << input.text;
    }
    SpawnRequest sp = prepare(bin, args);
    sp.close_stdin = input.kind == Input::Closed;
    sp.in_path = in_path;
    sp.out_path = out_path;
    sp.file_size = file_size;
    sp.ignore_sigxfsz = ignore_sigxfsz;
    const Ended e = run_program(sp);
    check_end(e, bin, file_size);
    Result r;
    r.status = e.status;
    r.signal = e.signal;
    r.out = slurp(out_path);
    collect(r);
    return r;
}

Result Bench::run(const std::string &bin, const std::vector<std::string> &args,
                  const Input &input) const
{
    return run_request(bin, args, input, file_size_limit, false);
}

Result Bench::run_limited(const Flavour &f, const std::vector<std::string> &args,
                          uint64_t file_size_limit) const
{
    return run_request(f.bin, args, {}, file_size_limit, true);
}

std::unique_ptr<Running> Bench::start(const std::string &bin, const std::vector<std::string> &args,
                                      const Input &input) const
{
    const std::string in_path = path(".stdin");
    {
        std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
        in << input.text;
    }
    SpawnRequest sp = prepare(bin, args);
    int out_pipe[2], in_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (input.kind == Input::Held && pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    sp.close_stdin = input.kind == Input::Closed;
    if (input.kind == Input::Held)
        sp.in_fd = in_pipe[0];
    else
        sp.in_path = in_path;
    sp.out_fd = out_pipe[1];
    sp.file_size = file_size_limit;
    pid_t pid;
    try {
        pid = spawn_program(sp);
    } catch (...) {
        for (int fd : {out_pipe[0], out_pipe[1], in_pipe[0], in_pipe[1]})
            if (fd >= 0)
                close(fd);
        throw;
    }
    close(out_pipe[1]);
    if (in_pipe[0] >= 0)
        close(in_pipe[0]);
    return std::unique_ptr<Running>(new Running(*this, pid, out_pipe[0], in_pipe[1]));
}

Running::Running(const Bench &bench, int pid, int out_fd, int in_fd)
    : bench_(bench), pid_(pid), out_fd_(out_fd), in_fd_(in_fd)
{}

Running::~Running()
{
    if (!done_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0)
        close(out_fd_);
    if (in_fd_ >= 0)
        close(in_fd_);
}

bool Running::read_some(int timeout_ms)
{
    if (out_fd_ < 0)
        return false;
    pollfd p{out_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    char buf[65536];
    ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
        close(out_fd_);
        out_fd_ = -1;
        return false;
    }
    out_.append(buf, (size_t)n);
    return true;
}

bool Running::wait_for(const std::string &text, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || out_fd_ < 0)
            return false;
        read_some((int)left);
    }
    return true;
}

void Running::signal(int sig)
{
    kill(pid_, sig);
}

bool Running::wait_stopped(int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Looked at, not reaped: an end is for finish() to collect.
        siginfo_t info = {};
        if (waitid(P_PID, (id_t)pid_, &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_)
            return info.si_code == CLD_STOPPED;
        if (std::chrono::steady_clock::now() > end)
            return false;
        // Its output is read meanwhile, so that it never waits on a full pipe.
        if (!read_some(10))
            usleep(1000);
    }
}

void Running::close_output()
{
    if (out_fd_ >= 0)
        close(out_fd_);
    out_fd_ = -1;
}

Result Running::finish()
{
    // A program that does not end within two minutes has hung: end it, so
    // that the test fails instead of the suite stopping.
    auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int wstatus = 0;
    bool hung = false;
    for (;;) {
        while (out_fd_ >= 0 && read_some(100)) {}
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus, 0);
            hung = true;
            break;
        }
        if (out_fd_ < 0)
            usleep(10000);
    }
    while (out_fd_ >= 0 && read_some(0)) {}
    Ended e;
    e.timed_out = hung;
    e.signal = WIFSIGNALED(wstatus) && !hung ? WTERMSIG(wstatus) : 0;
    check_end(e, "the program", bench_.file_size_limit);
    done_ = true;
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    r.out = out_;
    bench_.collect(r);
    return r;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::string s = slurp(path);
    return {s.begin(), s.end()};
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

bool file_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = (uint8_t)gen();
    return v;
}

// The listing as a user reads it: address from the given label, 16 pairs
// with a gap before the ninth, then the bytes as characters (control
// characters as spaces, everything else as it is).
std::string listing(const std::vector<uint8_t> &bytes, uint32_t label)
{
    std::string out;
    char buf[16];
    for (size_t i = 0; i < bytes.size(); i += 16) {
        snprintf(buf, sizeof buf, "%06X: ", static_cast<unsigned>(label + i));
        out += buf;
        for (size_t j = 0; j < 16; j++) {
            if (j == 0 || j == 8)
                out += ' ';
            if (i + j < bytes.size()) {
                snprintf(buf, sizeof buf, "%02X ", static_cast<unsigned>(bytes[i + j]));
                out += buf;
            } else {
                out += "   ";
            }
        }
        out += ' ';
        for (size_t j = i; j < i + 16 && j < bytes.size(); j++)
            out += bytes[j] < 0x20 ? ' ' : static_cast<char>(bytes[j]);
        out += '\n';
    }
    return out;
}

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> v;
    std::string cur;
    for (char c : text) {
        if (c == '\n') {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty())
        v.push_back(cur);
    return v;
}

// sigrok-cli on PATH, or "" when there is none.
static std::string sigrok_path()
{
    const char *path = getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string p = (dir.empty() ? "." : dir) + "/sigrok-cli";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

bool have_sigrok()
{
    return !sigrok_path().empty();
}

std::vector<std::string> sigrok_transfers(const std::string &vcd, const char *which)
{
    // Through a file rather than a pipe, so that the decoder's run is
    // bounded like the programs'.
    const std::string out_path = vcd + ".decoded";
    SpawnRequest s;
    s.argv = {sigrok_path(),
              "-I",
              "vcd",
              "-i",
              vcd,
              "-P",
              "spi:clk=sck:mosi=mosi:miso=miso:cs=cs:cs_polarity=active-low:cpol=0:cpha=0",
              "-A",
              std::string("spi=") + which};
    s.env = environment_without("LAPWING_SIM_");
    s.out_path = out_path;
    s.err_path = out_path + ".err";
    s.seconds = kRunSeconds;
    s.file_size = 64u << 20;
    const Ended e = run_program(s);
    check_end(e, "sigrok-cli", s.file_size);
    std::istringstream in(slurp(out_path));
    std::vector<std::string> transfers;
    const std::string prefix = "spi-1: ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) != 0)
            continue;
        std::string hex;
        for (char c : line.substr(prefix.size()))
            if (isxdigit((unsigned char)c))
                hex += (char)tolower((unsigned char)c);
        if (!hex.empty())
            transfers.push_back(hex);
    }
    return transfers;
}

std::string banner_regex(bool dos)
{
    std::string b = dos ? "\nKestrel 1\\.4\n" : "\nKestrel 1\\.9c\n";
    b += "Compiled by GCC [^\n]+ at [0-9]{2}:[0-9]{2}:[0-9]{2}, [A-Z][a-z]{2} [ 0-9][0-9] "
         "[0-9]{4}\n";
    if (!dos)
        b += "\\(GNU/Linux compatability\\)\n\n";
    return b;
}

std::string identified(const std::string &id, const std::string &label)
{
    return "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
           "FlashROM JEDEC ID, type: " +
           id + "h\n" + label + "\n";
}

std::string after_banner(const std::string &out, bool dos)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(banner_regex(dos)),
                           std::regex_constants::match_continuous))
        return "<no banner>";
    return m.suffix().str();
}

} // namespace lapwing_test
