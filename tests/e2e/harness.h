// End-to-end harness: runs a lapwing binary on the bench with chosen settings
// and collects what a user and the bench see: exit status, standard output,
// the transaction log, the JSON report and any files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lapwing_test {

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
    enum Kind { Empty, Text, Closed } kind = Empty;
    std::string text;
    static Input of(std::string t) { return {Text, std::move(t)}; }
    static Input closed() { return {Closed, {}}; }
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

    Result run(const std::string &bin, const std::vector<std::string> &args,
               const Input &input = {}) const;
    Result run(const Flavour &f, const std::vector<std::string> &args,
               const Input &input = {}) const
    {
        return run(f.bin, args, input);
    }

    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    const std::string &dir() const { return dir_; }

    // Use file `name` as the chip's memory (LAPWING_SIM_IMAGE).
    void use_image(const std::string &name) { env["LAPWING_SIM_IMAGE"] = path(name); }

private:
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
};

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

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
