#include "harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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

Result Bench::run(const std::string &bin, const std::vector<std::string> &args,
                  const Input &input) const
{
    const std::string out_path = path(".stdout"), err_path = path(".stderr"),
                      in_path = path(".stdin"), report_path = path(".report.json"),
                      log_path = path(".log");
    unlink(report_path.c_str());
    unlink(log_path.c_str());
    {
        std::ofstream in(in_path, std::ios::binary | std::ios::trunc);
        in << input.text;
    }

    // A clean environment: only the bench's settings and what a shell needs.
    std::map<std::string, std::string> vars = env;
    vars["PATH"] = "/usr/bin:/bin";
    vars["LAPWING_SIM_REPORT"] = report_path;
    if (keep_log)
        vars["LAPWING_SIM_LOG"] = log_path;
    for (const char *pass : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char *v = getenv(pass))
            vars[pass] = v;
    std::vector<std::string> env_strings;
    for (auto &[k, v] : vars)
        env_strings.push_back(k + "=" + v);
    std::vector<char *> envp;
    for (auto &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argv_strings{bin};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argv_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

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
    int rc = posix_spawn(&pid, bin.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0)
        throw std::runtime_error("cannot start " + bin + ": " + strerror(rc));
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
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
