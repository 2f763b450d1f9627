// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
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

void Bench::prepare(const std::string &bin, const std::vector<std::string> &args, Spawn &s) const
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
    for (auto &[k, v] : vars)
        s.env_strings.push_back(k + "=" + v);
    for (auto &e : s.env_strings)
        s.envp.push_back(e.data());
    s.envp.push_back(nullptr);

    s.argv_strings = {bin};
    s.argv_strings.insert(s.argv_strings.end(), args.begin(), args.end());
    for (auto &a : s.argv_strings)
        s.argv.push_back(a.data());
    s.argv.push_back(nullptr);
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

Result Bench::run(const std::string &bin, const std::vector<std::string> &args,
                  const Input &input) const
{
    const std::string out_path = path(".stdout"), err_path = path(".stderr"),
                      in_path = path(".stdin");
    {
        std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
        in << input.text;
    }
    Spawn sp;
    prepare(bin, args, sp);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input.kind == Input::Closed)
        posix_spawn_file_actions_addclose(&fa, 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());

    Result r;
    pid_t pid;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, sp.argv.data(), sp.envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + bin + ": " + strerror(rc));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out_path);
    collect(r);
    return r;
}

Result Bench::run_limited(const Flavour &f, const std::vector<std::string> &args,
                          uint64_t file_size_limit) const
{
    // The limit and the ignored signal are inherited by the program; they
    // are set in this process only for the moment of the spawn.
    static std::mutex spawn_lock;
    std::lock_guard<std::mutex> hold(spawn_lock);
    rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit lim = old;
    lim.rlim_cur = file_size_limit;
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &lim);
    Result r;
    try {
        r = run(f, args);
    } catch (...) {
        setrlimit(RLIMIT_FSIZE, &old);
        ::signal(SIGXFSZ, old_handler);
        throw;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
    return r;
}

std::unique_ptr<Running> Bench::start(const std::string &bin, const std::vector<std::string> &args,
                                      const Input &input) const
{
    const std::string err_path = path(".stderr"), in_path = path(".stdin");
    {
        std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
        in << input.text;
    }
    Spawn sp;
    prepare(bin, args, sp);
    int out_pipe[2], in_pipe[2] = {-1, -1};
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    if (input.kind == Input::Held && pipe2(in_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (input.kind == Input::Closed)
        posix_spawn_file_actions_addclose(&fa, 0);
    else if (input.kind == Input::Held)
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&fa, dir_.c_str());
    pid_t pid;
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, sp.argv.data(), sp.envp.data());
    posix_spawn_file_actions_destroy(&fa);
    close(out_pipe[1]);
    if (in_pipe[0] >= 0)
        close(in_pipe[0]);
    if (rc != 0) {
        close(out_pipe[0]);
        if (in_pipe[1] >= 0)
            close(in_pipe[1]);
        throw std::runtime_error("cannot start " + bin + ": " + strerror(rc));
    }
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
    for (;;) {
        while (out_fd_ >= 0 && read_some(100)) {}
        if (waitpid(pid_, &wstatus, WNOHANG) == pid_)
            break;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &wstatus, 0);
            break;
        }
        if (out_fd_ < 0)
            usleep(10000);
    }
    while (out_fd_ >= 0 && read_some(0)) {}
    done_ = true;
    if (in_fd_ >= 0) {
        close(in_fd_);
        in_fd_ = -1;
    }
    Result r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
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

std::string banner_regex(bool dos)
{
    std::string b = dos ? "\nKestrel 1\\.4\n" : "\nKestrel 1\\.9c\n";
    b += "Compiled by GCC [^\n]+ at [0-9]{2}:[0-9]{2}:[0-9]{2}, [A-Z][a-z]{2} [ 0-9][0-9] "
         "[0-9]{4}\n";
    if (!dos)
        b += "\\(GNU/Linux compatability\\)\n\n";
    return b;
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
