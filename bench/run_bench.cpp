// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Whole runs on the bench: the Linux and DOS programs (built for the bench)
// dump and program a 4 MB and a 16 MB chip as separate processes. Wall time
// is measured here; the bench's report gives the modelled time (virtual_ns)
// and the port accesses, whose count times the access time is the bound a
// program that does nothing but access the port would reach.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "spawn.h"

namespace {

namespace fs = std::filesystem;

struct Chip {
    const char *size; // LAPWING_SIM_SIZE
    const char *id;   // known to both programs
    uint32_t bytes;
};

constexpr Chip kChips[] = {
    {"4M", "202016", 4u << 20},   // M25P32
    {"16M", "202018", 16u << 20}, // M25P128
};

constexpr uint64_t kIoNs = 1000; // the bench's default port access time

const fs::path &work_dir()
{
    static const fs::path dir = [] {
        std::string templ = (fs::temp_directory_path() / "lapwing-bench-XXXXXX").string();
        if (!mkdtemp(templ.data()))
            std::abort();
        return fs::path(templ);
    }();
    return dir;
}

// Removes the directory at exit; holds its own copy of the name, since the
// static in work_dir() may be gone by then.
struct WorkDirCleanup {
    fs::path dir;
    ~WorkDirCleanup()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// An image for /p: every byte value, not all 0xFF, so every page programs.
fs::path image_for(const Chip &chip)
{
    const fs::path path = work_dir() / (std::string("image-") + chip.size + ".bin");
    if (!fs::exists(path)) {
        std::vector<char> data(chip.bytes);
        for (uint32_t i = 0; i < chip.bytes; ++i)
            data[i] = static_cast<char>((i >> 8) ^ (i * 13u));
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    }
    return path;
}

// Runs the program with the bench settings added to the environment,
// standard output to /dev/null. Returns the exit status, or -1.
int run(const std::string &program, const std::vector<std::string> &args,
        const std::vector<std::string> &settings)
{
    SpawnRequest request;
    request.argv = {program};
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    request.env = settings;
    const std::vector<std::string> rest = environment_without("LAPWING_SIM_");
    request.env.insert(request.env.end(), rest.begin(), rest.end());
    request.err_fd = 2;
    request.seconds = 600; // a 16 MB chip takes a few seconds
    try {
        const Ended e = run_program(request);
        return e.timed_out ? -1 : e.status;
    } catch (const std::exception &) {
        return -1;
    }
}

// The program run once per iteration and timed, each run after `before`
// (a fresh chip, say) and with the last report removed. Returns the last
// run's report, or null once a run failed or left none (the state then says
// which).
nlohmann::json timed_runs(benchmark::State &state, const std::string &program,
                          const std::vector<std::string> &args,
                          const std::vector<std::string> &settings, const fs::path &report,
                          const std::function<void()> &before = {})
{
    nlohmann::json r;
    for (auto _ : state) {
        std::error_code ec;
        fs::remove(report, ec);
        if (before)
            before();
        const auto start = std::chrono::steady_clock::now();
        const int status = run(program, args, settings);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (status != 0) {
            state.SkipWithError(("exit status " + std::to_string(status)).c_str());
            return nullptr;
        }
        std::ifstream in(report);
        r = nlohmann::json::parse(in, nullptr, false);
        if (r.is_discarded()) {
            state.SkipWithError("no report");
            return nullptr;
        }
    }
    return r;
}

uint64_t sum_of(const nlohmann::json &ports)
{
    uint64_t n = 0;
    for (const auto &[port, count] : ports.items())
        n += count.get<uint64_t>();
    return n;
}

void whole_run(benchmark::State &state, std::string program, char command, Chip chip)
{
    static const WorkDirCleanup cleanup{work_dir()};
    const fs::path report = work_dir() / "report.json";
    const fs::path file = command == 'p' ? image_for(chip) : work_dir() / "dump.bin";
    const std::vector<std::string> settings = {
        std::string("LAPWING_SIM_ID=") + chip.id,
        std::string("LAPWING_SIM_SIZE=") + chip.size,
        "LAPWING_SIM_REPORT=" + report.string(),
    };
    nlohmann::json r =
        timed_runs(state, program, {std::string("/") + command, file.string()}, settings, report);
    if (r.is_null())
        return;
    // The run did its job: the whole chip went through.
    const uint64_t bytes = command == 'd' ? uint64_t(fs::file_size(file)) : chip.bytes;
    const uint64_t expected_clocks_min = uint64_t(chip.bytes) * 8;
    if (bytes != chip.bytes || r["clocks"].get<uint64_t>() < expected_clocks_min ||
        r["mode0_violations"].get<uint64_t>() != 0 ||
        (command == 'p' && !r["memory_changed"].get<bool>())) {
        state.SkipWithError("the run did not go through the whole chip");
        return;
    }
    const uint64_t accesses = sum_of(r["port_reads"]) + sum_of(r["port_writes"]);
    const double modelled = double(r["virtual_ns"].get<uint64_t>()) / 1e9;
    // The run's own port time; what the modelled time holds beyond it is
    // waiting (the pauses after pages, the sleeps).
    const double port = double(accesses * kIoNs) / 1e9;
    state.counters["modelled_s"] = modelled;
    state.counters["port_s"] = port;
    state.counters["waits_s"] = modelled - port;
    state.counters["accesses_per_bit"] = double(accesses) / double(r["clocks"].get<uint64_t>());
    state.counters["sleep_s"] = double(r["sleep_us"].get<uint64_t>()) / 1e6;
    state.counters["clocks"] = double(r["clocks"].get<uint64_t>());
}

// ---- the fast mode beside the default one --------------------------------

enum class Content { Random, HalfBlank };

// A random image (fixed seed), or the same with every other 4 kB of 0xFF:
// the free space of a BIOS image.
fs::path image_of(uint32_t bytes, Content content)
{
    const std::string name = std::string(content == Content::Random ? "random-" : "half-") +
                             std::to_string(bytes) + ".bin";
    const fs::path path = work_dir() / name;
    if (!fs::exists(path)) {
        std::mt19937 rng(bytes);
        std::vector<char> data(bytes);
        for (uint32_t i = 0; i < bytes; ++i)
            data[i] = static_cast<char>(rng());
        if (content == Content::HalfBlank)
            for (uint32_t i = 0; i < bytes; ++i)
                if ((i >> 12) & 1)
                    data[i] = static_cast<char>(0xFF);
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    }
    return path;
}

bool same_file(const fs::path &a, const fs::path &b)
{
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    return std::equal(std::istreambuf_iterator<char>(fa), std::istreambuf_iterator<char>(),
                      std::istreambuf_iterator<char>(fb), std::istreambuf_iterator<char>());
}

// The least any program can spend on a job over this cable, from the SPI
// protocol: each bit sent costs 2 port accesses (SCK up, then SCK down with
// the next bit on MOSI), each bit read 3 (SCK up, the status read, SCK
// down), each transaction 2 (CS# down and up). The chip's busy time after a
// write runs while the status read that finds it ready is clocked: only
// what is left of it once that read has sampled its last bit comes on top
// (a bound that added it whole would be beaten by a program whose poll
// overlaps a short busy time, as the fast /s's does).
struct Protocol {
    uint64_t sent = 0, read = 0, transactions = 0;
    std::vector<double> busy_us; // each write's, followed by its status read
    double seconds(uint64_t io_ns) const
    {
        // The status read up to its last sample: CS# down, 8 bits sent, 8
        // read but for the last bit's SCK down.
        const double overlap_us = double(1 + 2 * 8 + 3 * 8 - 1) * double(io_ns) / 1e3;
        double waits_us = 0;
        for (double busy : busy_us)
            waits_us += std::max(0.0, busy - overlap_us);
        return double(2 * sent + 3 * read + 2 * transactions) * double(io_ns) / 1e9 +
               waits_us / 1e6;
    }
};

constexpr double kPageUs = 700; // LAPWING_SIM_PAGE_US, the bench's default
constexpr double kByteUs = 30;  // LAPWING_SIM_BYTE_US

// What a job needs of the protocol: /d and /v one read command and the
// whole chip's data; /p, per page that is not all 0xFF (programming can
// only clear bits), a write enable, the page program and one status read
// that finds the chip ready after its page time (what the read does not
// overlap of it); /s the same per byte that is not 0xFF, with the byte
// program time.
Protocol protocol_of(char command, const std::vector<uint8_t> &image)
{
    Protocol p;
    const uint64_t address_bits = image.size() > (16u << 20) ? 32 : 24;
    if (command == 'd' || command == 'v') {
        p.sent = 8 + address_bits;
        p.read = uint64_t(image.size()) * 8;
        p.transactions = 1;
        return p;
    }
    const size_t unit = command == 'p' ? 256 : 1;
    for (size_t at = 0; at < image.size(); at += unit) {
        const size_t n = std::min(unit, image.size() - at);
        if (std::all_of(image.begin() + long(at), image.begin() + long(at + n),
                        [](uint8_t b) { return b == 0xFF; }))
            continue;
        p.sent += 8 + (8 + address_bits + 8 * n) + 8; // WREN, PP, RDSR
        p.read += 8;                                  // the status that says ready
        p.transactions += 3;
        p.busy_us.push_back(command == 'p' ? kPageUs : kByteUs);
    }
    return p;
}

std::vector<uint8_t> bytes_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct ModeJob {
    char command; // 'd', 'v', 'p' or 's'
    Content content;
    bool fast;
};

// One job in one mode: /d and /v of a chip that holds the image, /p and /s
// of the image onto an erased chip, which must hold it afterwards.
void mode_run(benchmark::State &state, std::string program, ModeJob job, Chip chip)
{
    static const WorkDirCleanup cleanup{work_dir()};
    const fs::path report = work_dir() / "report.json";
    const fs::path image = image_of(chip.bytes, job.content);
    const fs::path scratch_chip = work_dir() / "chip.bin";
    const fs::path dump = work_dir() / "dump.bin";
    const bool writes = job.command == 'p' || job.command == 's';
    const std::vector<std::string> settings = {
        std::string("LAPWING_SIM_ID=") + chip.id,
        std::string("LAPWING_SIM_SIZE=") + chip.size,
        "LAPWING_SIM_REPORT=" + report.string(),
        "LAPWING_SIM_IMAGE=" + (writes ? scratch_chip : image).string(),
    };
    std::vector<std::string> args = {std::string("/") + job.command,
                                     (job.command == 'd' ? dump : image).string()};
    if (job.fast)
        args.push_back("/f=1");
    nlohmann::json r = timed_runs(state, program, args, settings, report, [&] {
        std::error_code ec;
        fs::remove(scratch_chip, ec); // an erased chip
    });
    if (r.is_null())
        return;
    if (r["mode0_violations"].get<uint64_t>() != 0 || (writes && !same_file(scratch_chip, image)) ||
        (job.command == 'd' && !same_file(dump, image))) {
        state.SkipWithError("the job did not go through the whole chip");
        return;
    }
    const uint64_t accesses = sum_of(r["port_reads"]) + sum_of(r["port_writes"]);
    const double modelled = double(r["virtual_ns"].get<uint64_t>()) / 1e9;
    const double bound = protocol_of(job.command, bytes_of(image)).seconds(kIoNs);
    state.counters["modelled_s"] = modelled;
    state.counters["bound_s"] = bound;
    state.counters["accesses"] = double(accesses);
    state.counters["ratio"] = modelled / bound;
    state.counters["accesses_per_bit"] = double(accesses) / double(r["clocks"].get<uint64_t>());
}

// ---- /w beside /e + /p + /v -----------------------------------------------

// A 16 MB chip with 4 KB, 32 KB and 64 KB erases (W25Q128BV), fast mode.
constexpr Chip kUpdateChip = {"16M", "EF4018", 16u << 20};
constexpr uint32_t kBlock = 64u << 10;

enum class Change { None, FivePercent, All };

struct UpdateCase {
    Change change;
    // At most this times the job's bound (an equal image: times /v's
    // modelled time).
    double target;
};

// ---- the bound of /w ------------------------------------------------------
//
// The least any /w that reads back what it changed can spend, computed from
// the old contents and the image alone (never from a run): the chip's
// erases with the bench's busy times for them (LAPWING_SIM_ERASE_TIMES'
// defaults), its page program time, and the cable's cost per bit of
// Protocol. Per 64 KB block, the cheapest of the covers its erases allow,
// knowing both contents beforehand: a part that is not erased is read once
// (it must be compared), and its pages that differ (only bits to clear) are
// programmed and read back; an erased part is not read before (an oracle
// knows it must go), is erased (write enable, the erase command, one status
// read that finds it done after the erase time), its pages that are not all
// 0xFF are programmed, and all of it is read back. One read command per
// block. What a real /w spends above it is what it cannot know beforehand
// (the reads that show an erase is needed) and its own checks.
struct EraseKind {
    uint32_t size;
    double busy_us;
};
constexpr EraseKind kUpdateErases[] = {{4u << 10, 45000}, {32u << 10, 120000}, {64u << 10, 150000}};
constexpr uint32_t kPage = 256;

struct UpdateBound {
    const std::vector<uint8_t> &old, &image;
    Protocol p;

    // Pages of [from, from + n) that differ, and whether a bit must go
    // from 0 to 1 in any of them.
    struct Look {
        uint64_t differ = 0, not_blank = 0;
        bool needs_erase = false;
    };
    Look look(uint32_t from, uint32_t n) const
    {
        Look l;
        for (uint32_t page = from; page < from + n; page += kPage) {
            bool differ = false, blank = true;
            for (uint32_t i = page; i < page + kPage; ++i) {
                differ = differ || old[i] != image[i];
                blank = blank && image[i] == 0xFF;
                l.needs_erase = l.needs_erase || (image[i] & ~old[i]) != 0;
            }
            l.differ += differ;
            l.not_blank += !blank;
        }
        return l;
    }
    static Protocol pages(uint64_t n)
    {
        Protocol q;
        q.sent = n * (8 + (8 + 24 + 8 * kPage) + 8); // WREN, PP, RDSR
        q.read = n * 8;
        q.transactions = n * 3;
        q.busy_us.assign(n, kPageUs);
        return q;
    }
    static Protocol plus(Protocol a, const Protocol &b)
    {
        a.sent += b.sent;
        a.read += b.read;
        a.transactions += b.transactions;
        a.busy_us.insert(a.busy_us.end(), b.busy_us.begin(), b.busy_us.end());
        return a;
    }
    // The cheapest way to bring [from, from + n) to the image with erases
    // of kUpdateErases[level] and smaller.
    Protocol cover(int level, uint32_t from, uint32_t n) const
    {
        const Look l = look(from, n);
        Protocol best;
        bool have = false;
        auto consider = [&](const Protocol &q) {
            if (!have || q.seconds(kIoNs) < best.seconds(kIoNs))
                best = q;
            have = true;
        };
        if (!l.needs_erase) { // read it, program and read back what differs
            Protocol q = pages(l.differ);
            q.read += uint64_t(n) * 8 + l.differ * kPage * 8;
            consider(q);
        }
        if (kUpdateErases[level].size == n) { // erase it whole
            Protocol q = pages(l.not_blank);
            q.sent += 8 + (8 + 24) + 8; // WREN, the erase, RDSR
            q.read += 8 + uint64_t(n) * 8;
            q.transactions += 3;
            q.busy_us.push_back(kUpdateErases[level].busy_us);
            consider(q);
        }
        if (level > 0) { // each block of the next smaller size on its own
            const uint32_t step = kUpdateErases[level - 1].size;
            Protocol q;
            for (uint32_t at = from; at < from + n; at += step)
                q = plus(q, cover(level - 1, at, step));
            consider(q);
        }
        return best;
    }
    double seconds()
    {
        const int top = int(std::size(kUpdateErases)) - 1;
        for (uint32_t at = 0; at < image.size(); at += kBlock) {
            p = plus(p, cover(top, at, kBlock));
            p.sent += 8 + 24; // the read command
            p.transactions += 1;
        }
        return p.seconds(kIoNs);
    }
};

// The chip's old contents, and the image: equal, with every 20th 64 KB
// block (5 %) from another random image, or wholly that other image.
fs::path update_image(Change change)
{
    const fs::path old = image_of(kUpdateChip.bytes, Content::Random);
    if (change == Change::None)
        return old;
    const fs::path path = work_dir() / (change == Change::All ? "update-all.bin" : "update-5.bin");
    if (!fs::exists(path)) {
        std::mt19937 rng(12345);
        std::vector<char> data(kUpdateChip.bytes);
        std::ifstream(old, std::ios::binary).read(data.data(), std::streamsize(data.size()));
        for (uint32_t i = 0; i < kUpdateChip.bytes; ++i)
            if (change == Change::All || (i / kBlock) % 20 == 0)
                data[i] = static_cast<char>(rng());
        std::ofstream(path, std::ios::binary).write(data.data(), std::streamsize(data.size()));
    }
    return path;
}

// One run on the bench; its report, or null when it failed.
nlohmann::json bench_run(const std::vector<std::string> &args, const fs::path &chip_file,
                         const fs::path &log)
{
    const fs::path report = work_dir() / "report.json";
    std::error_code ec;
    fs::remove(report, ec);
    std::vector<std::string> settings = {
        std::string("LAPWING_SIM_ID=") + kUpdateChip.id,
        std::string("LAPWING_SIM_SIZE=") + kUpdateChip.size,
        "LAPWING_SIM_REPORT=" + report.string(),
        "LAPWING_SIM_IMAGE=" + chip_file.string(),
    };
    if (!log.empty())
        settings.push_back("LAPWING_SIM_LOG=" + log.string());
    if (run(LAPWING_SIM_BIN, args, settings) != 0)
        return nullptr;
    std::ifstream in(report);
    nlohmann::json r = nlohmann::json::parse(in, nullptr, false);
    return r.is_discarded() ? nlohmann::json() : r;
}

// The most erases any 64 KB block got, from the transaction log.
int most_erases_per_block(const fs::path &log)
{
    std::map<uint32_t, int> per_block;
    std::ifstream in(log);
    std::string start, end, clocks, mosi, miso;
    while (in >> start >> end >> clocks >> mosi >> miso) {
        const std::string op = mosi.substr(0, 2);
        if ((op != "20" && op != "52" && op != "d8") || mosi.size() < 8)
            continue;
        per_block[uint32_t(std::stoul(mosi.substr(2, 6), nullptr, 16)) / kBlock]++;
    }
    int most = 0;
    for (const auto &[block, n] : per_block)
        most = std::max(most, n);
    return most;
}

double seconds(const nlohmann::json &r)
{
    return double(r["virtual_ns"].get<uint64_t>()) / 1e9;
}

// /w of the image onto a chip that holds the old contents, against /v
// (an equal image) or /e, /p and /v of the same image.
void update_run(benchmark::State &state, UpdateCase c)
{
    static const WorkDirCleanup cleanup{work_dir()};
    const fs::path old = image_of(kUpdateChip.bytes, Content::Random);
    const fs::path image = update_image(c.change);
    const fs::path chip = work_dir() / "chip.bin", log = work_dir() / "update.log";
    const std::string f1 = "/f=1";
    nlohmann::json w;
    for (auto _ : state) {
        fs::copy_file(old, chip, fs::copy_options::overwrite_existing);
        const auto start = std::chrono::steady_clock::now();
        w = bench_run({"/w", image.string(), f1}, chip, log);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (w.is_null() || !same_file(chip, image)) {
            state.SkipWithError("/w did not bring the chip to the image");
            return;
        }
    }
    double reference = 0;
    if (c.change == Change::None) {
        nlohmann::json v = bench_run({"/v", image.string(), f1}, chip, {});
        if (v.is_null()) {
            state.SkipWithError("/v failed");
            return;
        }
        reference = seconds(v);
    } else {
        fs::copy_file(old, chip, fs::copy_options::overwrite_existing);
        for (const char *command : {"/e", "/p", "/v"}) {
            nlohmann::json r = bench_run({command, image.string(), f1}, chip, {});
            if (r.is_null()) {
                state.SkipWithError((std::string(command) + " failed").c_str());
                return;
            }
            reference += seconds(r);
        }
    }
    const std::vector<uint8_t> old_bytes = bytes_of(old), image_bytes = bytes_of(image);
    const double bound = UpdateBound{old_bytes, image_bytes, {}}.seconds();
    state.counters["modelled_s"] = seconds(w);
    state.counters["reference_s"] = reference;
    state.counters["bound_s"] = bound;
    // An equal image is judged against /v, the others against their bound.
    const double against = c.change == Change::None ? reference : bound;
    state.counters["ratio"] = seconds(w) / against;
    state.counters["target"] = c.target;
    state.counters["against_v"] = c.change == Change::None;
    state.counters["erases_per_block"] = most_erases_per_block(log);
    std::error_code ec;
    fs::remove(log, ec);
}

// ---- dual-output reads on the dual cable ----------------------------------

// A chip with the dual-output reads, on the dual cable (/a=dual): 16 MB
// catalogued in both programs (its read found in its SFDP tables), 256 MB by its SFDP
// tables only, with the 4-byte commands (0x3C).
struct DualChip {
    Chip chip;
    const char *sfdp, *addr4;
};

// /d or /v (fast mode) on the dual cable, or /w of an equal image; the
// ratio is against the one-line bound of the same job (/w: of /v).
void dual_run(benchmark::State &state, std::string program, char command, DualChip c)
{
    static const WorkDirCleanup cleanup{work_dir()};
    const fs::path report = work_dir() / "report.json";
    const fs::path image = image_of(c.chip.bytes, Content::Random);
    const fs::path scratch_chip = work_dir() / "dual-chip.bin";
    const fs::path dump = work_dir() / "dump.bin";
    const std::vector<std::string> settings = {
        std::string("LAPWING_SIM_ID=") + c.chip.id,
        std::string("LAPWING_SIM_SIZE=") + c.chip.size,
        std::string("LAPWING_SIM_SFDP=") + c.sfdp,
        std::string("LAPWING_SIM_ADDR4=") + c.addr4,
        "LAPWING_SIM_DUAL=yes",
        "LAPWING_SIM_CABLE=dual",
        "LAPWING_SIM_REPORT=" + report.string(),
        "LAPWING_SIM_IMAGE=" + (command == 'w' ? scratch_chip : image).string(),
    };
    const std::vector<std::string> args = {
        std::string("/") + command, (command == 'd' ? dump : image).string(), "/f=1", "/a=dual"};
    nlohmann::json r = timed_runs(state, program, args, settings, report, [&] {
        if (command == 'w')
            fs::copy_file(image, scratch_chip, fs::copy_options::overwrite_existing);
    });
    if (r.is_null())
        return;
    if (r["mode0_violations"].get<uint64_t>() != 0 || (command == 'd' && !same_file(dump, image)) ||
        (command == 'w' && !same_file(scratch_chip, image))) {
        state.SkipWithError("the job did not go through the whole chip");
        return;
    }
    const double modelled = double(r["virtual_ns"].get<uint64_t>()) / 1e9;
    const double bound =
        protocol_of(command == 'w' ? 'v' : command, bytes_of(image)).seconds(kIoNs);
    state.counters["modelled_s"] = modelled;
    state.counters["bound_s"] = bound;
    state.counters["ratio"] = modelled / bound;
    state.counters["io0_contention_clocks"] = double(r["io0_contention_clocks"].get<uint64_t>());
    state.counters["accesses_per_clock"] =
        double(sum_of(r["port_reads"]) + sum_of(r["port_writes"])) /
        double(r["clocks"].get<uint64_t>());
}

} // namespace

void register_modes(int repetitions)
{
    const std::pair<const char *, const char *> programs[] = {
        {"lapwing-sim", LAPWING_SIM_BIN},
        {"lapwing-dos-sim", LAPWING_DOS_SIM_BIN},
    };
    struct What {
        const char *name;
        char command;
        Content content;
    };
    const What whole[] = {{"d", 'd', Content::Random},
                          {"v", 'v', Content::Random},
                          {"p", 'p', Content::Random},
                          {"p-half", 'p', Content::HalfBlank}};
    auto add = [&](const std::string &program, const char *name, const What &w, const Chip &chip) {
        for (bool fast : {false, true}) {
            const std::string label = std::string("mode/") + name + "/" + w.name + "/" + chip.size +
                                      (fast ? "/f1" : "/f0");
            benchmark::RegisterBenchmark(label.c_str(), mode_run, program,
                                         ModeJob{w.command, w.content, fast}, chip)
                ->Iterations(1)
                ->Repetitions(repetitions)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    };
    for (const auto &[name, path] : programs)
        for (const What &w : whole)
            for (const Chip &chip : kChips)
                add(path, name, w, chip);
    // The DOS program's byte-wise /s, over a 1 MB image.
    const Chip one_mb = {"1M", "202014", 1u << 20};
    for (const What &w : {What{"s", 's', Content::Random}, What{"s-half", 's', Content::HalfBlank}})
        add(LAPWING_DOS_SIM_BIN, "lapwing-dos-sim", w, one_mb);
}

void register_updates(int repetitions)
{
    const std::pair<const char *, UpdateCase> cases[] = {
        {"update/equal/16M", {Change::None, 1.001}},
        {"update/5pct/16M", {Change::FivePercent, 1.02}},
        {"update/all/16M", {Change::All, 1.10}},
    };
    for (const auto &[label, c] : cases)
        benchmark::RegisterBenchmark(label, update_run, c)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

void register_runs(int repetitions)
{
    const std::pair<const char *, const char *> programs[] = {
        {"lapwing-sim", LAPWING_SIM_BIN},
        {"lapwing-dos-sim", LAPWING_DOS_SIM_BIN},
    };
    for (const auto &[name, path] : programs)
        for (char command : {'d', 'p'})
            for (const Chip &chip : kChips) {
                const std::string label =
                    std::string("run/") + name + "/" + command + "/" + chip.size;
                benchmark::RegisterBenchmark(label.c_str(), whole_run, std::string(path), command,
                                             chip)
                    ->Iterations(1)
                    ->Repetitions(repetitions)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
}

void register_duals(int repetitions)
{
    const std::pair<const char *, const char *> programs[] = {
        {"lapwing-sim", LAPWING_SIM_BIN},
        {"lapwing-dos-sim", LAPWING_DOS_SIM_BIN},
    };
    const DualChip chips[] = {
        {{"16M", "202018", 16u << 20}, "basic", "b7"},        // M25P128, as mode/ runs it
        {{"256M", "EF4022", 256u << 20}, "4bait", "opcodes"}, // by its SFDP tables
    };
    auto add = [&](const std::string &label, const char *path, char command, const DualChip &c) {
        benchmark::RegisterBenchmark(label.c_str(), dual_run, std::string(path), command, c)
            ->Iterations(1)
            ->Repetitions(repetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (const auto &[name, path] : programs)
        for (char command : {'d', 'v'})
            for (const DualChip &c : chips)
                add(std::string("dual/") + name + "/" + command + "/" + c.chip.size, path, command,
                    c);
    add("dual/lapwing-sim/w-equal/16M", LAPWING_SIM_BIN, 'w', chips[0]);
}
