// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// lapwing_benchmarks: runs the benchmark families of cases.h with Google
// Benchmark and prints one short table of the figures (the library's usual
// flags work; --benchmark_out=file.json keeps every run in full).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "cases.h"
#include "null_port.h"

namespace {

constexpr int kLinkRepetitions = 5;
constexpr int kRunRepetitions = 3;
// The fast mode table shows modelled time only, which does not vary.
constexpr int kModeRepetitions = 1;

// Targets.
constexpr double kMaxOverheadNsPerBit = 40;
constexpr double kMaxDumpRatio = 1.01;
// The fast mode, modelled time as a share of the default mode's.
constexpr double kMaxFastDumpRatioLinux = 0.76;
constexpr double kMaxFastDumpRatioDos = 0.45;
constexpr double kMaxFastProgramRatioLinux = 0.55; // random image
constexpr double kMaxFastProgramRatioDos = 0.33;
// The fast mode against the least any program can take over the cable.
constexpr double kMaxFastReadBound = 1.01;    // /d, /v
constexpr double kMaxFastProgramBound = 1.05; // /p, with the chip's busy times
// The DOS /s: each byte's write disable (18 of its some 160 accesses), which
// the byte sequence keeps and the bound does not need, comes on top.
constexpr double kMaxFastByteProgramBound = 1.15;
constexpr double kMaxFastHalfProgramRatio = 0.45; // image half 0xFF
constexpr double kMaxFastHalfSlowRatio = 0.55;    // DOS /s, image half 0xFF
constexpr double kMaxDelayOvershootUs = 5;
constexpr double kMaxDumpWallS = 10;
constexpr double kPageProgramUs = 700;
// Dual-output reads (the dual cable), modelled time against the one-line
// bound of the same job: two bits a clock, the header's cost on top.
constexpr double kMaxDualReadBound = 0.52; // the bench's page program time (LAPWING_SIM_PAGE_US)

using Run = benchmark::BenchmarkReporter::Run;

struct Samples {
    std::vector<Run> runs;
    std::string error;

    bool ok() const { return error.empty() && !runs.empty(); }
    double counter(const char *name) const
    {
        auto it = runs.back().counters.find(name);
        return it == runs.back().counters.end() ? 0.0 : double(it->second);
    }
    // Median and best (smallest) over the repetitions of a counter, or of
    // the wall time per iteration in seconds when name is null.
    std::pair<double, double> median_best(const char *name) const
    {
        std::vector<double> v;
        for (const Run &r : runs) {
            if (name) {
                auto it = r.counters.find(name);
                v.push_back(it == r.counters.end() ? 0.0 : double(it->second));
            } else {
                v.push_back(r.real_accumulated_time / double(r.iterations));
            }
        }
        std::sort(v.begin(), v.end());
        return {v[v.size() / 2], v.front()};
    }
};

class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context &context) override
    {
        cpus_ = context.cpu_info.num_cpus;
        ghz_ = context.cpu_info.cycles_per_second / 1e9;
        std::fprintf(stderr, "lapwing_benchmarks: running (about two minutes)...\n");
        return true;
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string &name = r.run_name.function_name;
            if (!samples_.count(name))
                order_.push_back(name);
            Samples &s = samples_[name];
            if (r.error_occurred)
                s.error = r.error_message;
            else
                s.runs.push_back(r);
        }
    }

    void Finalize() override
    {
        std::printf(
            "lapwing benchmarks (host: %d CPUs, %.2f GHz); time figures are the median\n"
            "of the repetitions, the best one in brackets.\n",
            cpus_, ghz_);
        link_table();
        cable_table();
        delay_table();
        host_row();
        run_table();
        mode_table();
        syscall_table();
        update_table();
        dual_table();
        targets();
        cable_targets();
        mode_targets();
        dual_targets();
    }

private:
    const Samples *find(const std::string &name) const
    {
        auto it = samples_.find(name);
        return it == samples_.end() ? nullptr : &it->second;
    }

    static void error_row(const char *label, const Samples &s)
    {
        std::printf("  %-46s FAILED: %s\n", label, s.error.empty() ? "no result" : s.error.c_str());
    }

    void link_table()
    {
        const Samples *linux_ = find("link/linux");
        const Samples *dos = find("link/dos");
        const Samples *ref = find("link/linux+usleep(0)");
        if (!linux_ && !dos && !ref)
            return;
        std::printf(
            "\nLink layer: program time per clocked bit, null port, /d=0 (%u-byte spi_rw_block)\n",
            kLinkBlock);
        std::printf("  %-46s %22s %14s\n", "", "ns/bit", "accesses/bit");
        auto row = [](const char *label, const Samples *s) {
            if (!s)
                return;
            if (!s->ok())
                return error_row(label, *s);
            auto [median, best] = s->median_best("bit_time");
            char figure[48];
            std::snprintf(figure, sizeof figure, "%.2f (%.2f)", median * 1e9, best * 1e9);
            std::printf("  %-46s %22s %14.3f\n", label, figure, s->counter("accesses_per_bit"));
        };
        row("Linux build", linux_);
        row("DOS build", dos);
        row("Linux build, fast mode", find("link/linux/fast"));
        row("DOS build, fast mode", find("link/dos/fast"));
        row("Linux build, fast mode, bits sent only", find("link/linux/fast-sent"));
        row("DOS build, fast mode, bits sent only", find("link/dos/fast-sent"));
        if (ref) {
            char label[80];
            std::snprintf(label, sizeof label, "Linux, usleep(0) around the edge (%u bytes)",
                          kReferenceBlock);
            row(label, ref);
        }
        if (linux_ && ref && linux_->ok() && ref->ok())
            std::printf("  %-46s %21.0fx\n", "ratio usleep(0) loop / Linux build",
                        ref->median_best("bit_time").first / linux_->median_best("bit_time").first);
    }

    // The cables by name, in the order they ran.
    std::vector<std::string> cable_names() const
    {
        std::vector<std::string> names;
        for (const std::string &name : order_) {
            if (name.rfind("cable/", 0) != 0 || name.size() < 14 ||
                name.compare(name.size() - 8, 8, "/f1/read") != 0)
                continue;
            names.push_back(name.substr(6, name.size() - 14));
        }
        return names;
    }

    void cable_table()
    {
        const std::vector<std::string> names = cable_names();
        if (names.empty())
            return;
        std::printf(
            "\nCables: port accesses per clocked bit, Linux build, null port (%u-byte blocks);\n"
            "the bound is the least the wiring allows in the fast mode (* SCK or MOSI on the\n"
            "control register)\n",
            kLinkBlock);
        std::printf("  %-30s %8s %8s %8s %8s %8s %8s\n", "", "f1 read", "bound", "f1 sent", "bound",
                    "f0 read", "f0 sent");
        for (const std::string &n : names) {
            const Samples *r1 = find("cable/" + n + "/f1/read"),
                          *w1 = find("cable/" + n + "/f1/write"),
                          *r0 = find("cable/" + n + "/f0/read"),
                          *w0 = find("cable/" + n + "/f0/write");
            if (!r1 || !w1 || !r0 || !w0 || !r1->ok() || !w1->ok() || !r0->ok() || !w0->ok()) {
                std::printf("  %-30s FAILED\n", n.c_str());
                continue;
            }
            const std::string label = n + (r1->counter("control") != 0 ? " *" : "");
            std::printf("  %-30s %8.3f %8.0f %8.3f %8.0f %8.3f %8.3f\n", label.c_str(),
                        r1->counter("accesses_per_bit"), r1->counter("bound"),
                        w1->counter("accesses_per_bit"), w1->counter("bound"),
                        r0->counter("accesses_per_bit"), w0->counter("accesses_per_bit"));
        }
    }

    void cable_targets()
    {
        char buf[160], label[120];
        for (const std::string &n : cable_names()) {
            for (const char *job : {"read", "write"}) {
                const Samples *s = find("cable/" + n + "/f1/" + job);
                if (!s || !s->ok())
                    continue;
                const double accesses = s->counter("accesses_per_bit"), bound = s->counter("bound");
                std::snprintf(buf, sizeof buf, "%.4f against %.0f", accesses, bound);
                std::snprintf(label, sizeof label, "%s /f=1 %s: accesses/bit <= %.0f", n.c_str(),
                              std::string(job) == "read" ? "read" : "sent", bound);
                verdict(label, accesses <= bound + 0.001, buf);
            }
        }
    }

    void delay_table()
    {
        bool any = false;
        for (uint32_t us : kDelays) {
            const Samples *s = find("delay/" + std::to_string(us));
            if (!s)
                continue;
            if (!any) {
                std::printf(
                    "\nClock delay: phase length with /d=d, port_sleep_us of the Linux program "
                    "(us)\n");
                std::printf("  %-8s %9s %9s %9s %9s %9s %10s\n", "d", "mean", "least", "99.9%",
                            "worst", "> d+5", "phases");
                any = true;
            }
            char label[16];
            std::snprintf(label, sizeof label, "%u", us);
            if (!s->ok()) {
                error_row(label, *s);
                continue;
            }
            char over[24];
            std::snprintf(over, sizeof over, "%.3f%%", s->counter("over_share") * 100);
            std::printf("  %-8s %9.2f %9.2f %9.2f %9.2f %9s %10.0f\n", label, s->counter("mean_us"),
                        s->counter("min_us"), s->counter("p999_us"), s->counter("worst_us"), over,
                        s->counter("phases"));
        }
    }

    void host_row()
    {
        const Samples *s = find("delay/host");
        if (!s)
            return;
        if (!s->ok())
            return error_row("host", *s);
        std::printf(
            "  host: a bare spin on the clock for %.1f s was interrupted %.0f times a second\n"
            "  for more than 5 us, at worst for %.2f us.\n",
            s->counter("spun_s"), s->counter("gaps_per_s"), s->counter("worst_us"));
    }

    void run_table()
    {
        bool any = false;
        for (const std::string &name : order_) {
            const Samples &s = samples_.at(name);
            if (name.rfind("run/", 0) != 0)
                continue;
            if (!any) {
                std::printf(
                    "\nWhole runs on the bench (1 us per port access; waits: the modelled "
                    "time\nbeyond the run's own port accesses)\n");
                std::printf("  %-26s %16s %11s %11s %8s\n", "", "wall s", "modelled s", "waits s",
                            "acc/bit");
                any = true;
            }
            const std::string label = run_label(name);
            if (!s.ok()) {
                error_row(label.c_str(), s);
                continue;
            }
            auto [median, best] = s.median_best(nullptr);
            std::printf("  %-26s %7.2f (%6.2f) %11.1f %11.1f %8.3f\n", label.c_str(), median, best,
                        s.counter("modelled_s"), s.counter("waits_s"),
                        s.counter("accesses_per_bit"));
        }
    }

    // "mode/lapwing-sim/p-half/16M" -> "lapwing-sim /p half-0xFF 16 MB"
    static std::string mode_label(const std::string &stem)
    {
        std::vector<std::string> parts;
        size_t from = 0;
        for (size_t at; (at = stem.find('/', from)) != std::string::npos; from = at + 1)
            parts.push_back(stem.substr(from, at - from));
        parts.push_back(stem.substr(from));
        if (parts.size() != 4)
            return stem;
        std::string job = parts[2], image = "random";
        if (job.size() > 5 && job.substr(job.size() - 5) == "-half") {
            job = job.substr(0, job.size() - 5);
            image = "half 0xFF";
        }
        std::string size = parts[3];
        if (!size.empty() && size.back() == 'M')
            size = size.substr(0, size.size() - 1) + " MB";
        return parts[1] + " /" + job + " " + size + (job == "d" ? "" : ", " + image);
    }

    // The pairs of mode/ runs, by their name without the /f0 or /f1.
    std::vector<std::string> mode_stems() const
    {
        std::vector<std::string> stems;
        for (const std::string &name : order_)
            if (name.rfind("mode/", 0) == 0 && name.size() > 3 &&
                name.compare(name.size() - 3, 3, "/f0") == 0)
                stems.push_back(name.substr(0, name.size() - 3));
        return stems;
    }

    void mode_table()
    {
        const std::vector<std::string> stems = mode_stems();
        if (stems.empty())
            return;
        std::printf(
            "\nFast mode (/f=1) beside the default mode (/f=0), modelled seconds on the "
            "bench's\nclock (1 us per port access), and the bound: the least any program can "
            "take over\nthis cable (2 accesses per bit sent, 3 per bit read, 2 per "
            "transaction, the\nchip's busy times beyond what the status read that ends "
            "each overlaps)\n");
        std::printf("  %-38s %8s %8s %8s %7s %7s %7s %7s\n", "", "/f=0 s", "/f=1 s", "bound s",
                    "f0/bnd", "f1/bnd", "f1/f0", "acc/bit");
        for (const std::string &stem : stems) {
            const Samples *plain = find(stem + "/f0"), *fast = find(stem + "/f1");
            const std::string label = mode_label(stem);
            if (!plain || !plain->ok())
                return error_row(label.c_str(), plain ? *plain : Samples{});
            if (!fast || !fast->ok())
                return error_row(label.c_str(), fast ? *fast : Samples{});
            const double f0 = plain->counter("modelled_s"), f1 = fast->counter("modelled_s");
            std::printf("  %-38s %8.1f %8.1f %8.1f %7.4f %7.4f %7.4f %7.3f\n", label.c_str(), f0,
                        f1, fast->counter("bound_s"), plain->counter("ratio"),
                        fast->counter("ratio"), f1 / f0, fast->counter("accesses_per_bit"));
        }
    }

    // The fast mode's targets: against the bound, and against the default
    // mode in this run.
    void mode_targets()
    {
        char buf[160], target[112];
        for (const std::string &stem : mode_stems()) {
            const Samples *plain = find(stem + "/f0"), *fast = find(stem + "/f1");
            if (!plain || !plain->ok() || !fast || !fast->ok())
                continue;
            const bool dos = stem.find("/lapwing-dos-sim/") != std::string::npos;
            const std::string job = stem.substr(stem.find('/', 5) + 1);
            const std::string what = job.substr(0, job.find('/'));
            const std::string label = mode_label(stem);
            // fast / bound
            double bound_limit = 0;
            if (what == "d" || what == "v")
                bound_limit = kMaxFastReadBound;
            else if (what == "p")
                bound_limit = kMaxFastProgramBound;
            else if (what == "s" && dos)
                bound_limit = kMaxFastByteProgramBound;
            if (bound_limit > 0) {
                std::snprintf(buf, sizeof buf, "%.4f", fast->counter("ratio"));
                std::snprintf(target, sizeof target, "%s: /f=1 <= %.2f x bound", label.c_str(),
                              bound_limit);
                verdict(target, fast->counter("ratio") <= bound_limit, buf);
            }
            // fast / default
            double limit = 0;
            if (what == "d")
                limit = dos ? kMaxFastDumpRatioDos : kMaxFastDumpRatioLinux;
            else if (what == "p")
                limit = dos ? kMaxFastProgramRatioDos : kMaxFastProgramRatioLinux;
            else if (what == "p-half")
                limit = kMaxFastHalfProgramRatio;
            else if (what == "s-half")
                limit = kMaxFastHalfSlowRatio;
            else
                continue;
            const double ratio = fast->counter("modelled_s") / plain->counter("modelled_s");
            std::snprintf(buf, sizeof buf, "%.4f", ratio);
            std::snprintf(target, sizeof target, "%s: /f=1 / /f=0 <= %.2f", label.c_str(), limit);
            verdict(target, ratio <= limit, buf);
        }
    }

    // /w on the 16 MB chip, as the README's table (markdown, verbatim):
    // each job's modelled time, what it is judged against (its bound, or /v
    // for an equal image), the ratio and the target, and /e + /p + /v of the
    // same image beside it.
    void update_table()
    {
        struct Job {
            const char *name, *what;
        } jobs[] = {{"update/equal/16M", "an equal image"},
                    {"update/5pct/16M", "an image with 5 % of the 64 kB blocks changed"},
                    {"update/all/16M", "a wholly different image"}};
        if (!find(jobs[0].name) && !find(jobs[1].name) && !find(jobs[2].name))
            return;
        std::printf(
            "\n/w of a 16 MB chip (4, 32 and 64 kB erases), fast mode, modelled time at "
            "1 us per\naccess, as the README's table shows it:\n\n");
        std::printf("| `/w` of | `/w` | against | ratio | target | `/e` + `/p` + `/v` |\n");
        std::printf("|---|---|---|---|---|---|\n");
        for (const Job &j : jobs) {
            const Samples *s = find(j.name);
            if (!s || !s->ok()) {
                std::printf("| %s | FAILED: %s | | | | |\n", j.what,
                            s && !s->error.empty() ? s->error.c_str() : "no result");
                continue;
            }
            const bool against_v = s->counter("against_v") != 0;
            const double w = s->counter("modelled_s"), ref = s->counter("reference_s");
            const std::string against =
                against_v ? "`/v` " + minutes(ref) : "its bound " + minutes(s->counter("bound_s"));
            const std::string beside =
                against_v ? "" : minutes(ref) + " (" + ratio_text(w / ref) + ")";
            std::printf("| %s | %s | %s | %s | at most %s | %s |\n", j.what, minutes(w).c_str(),
                        against.c_str(), ratio_text(s->counter("ratio")).c_str(),
                        target_text(s->counter("target")).c_str(), beside.c_str());
        }
    }

    // 1.001, 1.02, 1.10.
    static std::string target_text(double t)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.3f", t);
        std::string text = buf;
        if (text.back() == '0')
            text.pop_back();
        return text;
    }

    static std::string ratio_text(double r)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.4f", r);
        return buf;
    }

    void syscall_table()
    {
        const Samples *io = find("syscall/ioctl");
        const Samples *floor = find("syscall/getppid");
        if (!io && !floor)
            return;
        std::printf("\nSystem calls: the device route's cost per port access (ns)\n");
        auto row = [](const char *label, const Samples *s) {
            if (!s)
                return;
            if (!s->ok())
                return error_row(label, *s);
            auto [median, best] = s->median_best(nullptr);
            std::printf("  %-46s %10.1f (%.1f)\n", label, median * 1e9, best * 1e9);
        };
        row("ioctl on /dev/null (answers at once)", io);
        row("getppid (a bare system call)", floor);
        if (!io || !io->ok())
            return;
        // Each access is one ioctl around the port's own bus cycle (~1 us),
        // 4 accesses per bit.
        const double call_us = io->median_best(nullptr).first * 1e6;
        const double bit_us = 4 * (1 + call_us);
        std::printf(
            "  expected per bit: iopl route 4 x 1 us = 4.00 us (%.1f s per MB); device\n"
            "  route 4 x (1 us + %.2f us) = %.2f us (%.1f s per MB), at least\n",
            4 * 8388608e-6, call_us, bit_us, bit_us * 8388608e-6);
        hardware_table(call_us);
    }

    static std::string minutes(double s)
    {
        char buf[32];
        const long whole = std::lround(s);
        std::snprintf(buf, sizeof buf, "%ld min %02ld s", whole / 60, whole % 60);
        return buf;
    }

    // A 16 MB chip on real hardware, at 1 us per port access: the modelled
    // runs above, and for the device route each access with the ioctl
    // measured here on top.
    void hardware_table(double call_us)
    {
        struct Row {
            const char *label, *program;
            bool device;
        };
        const Row rows[] = {{"Linux program, iopl route", "lapwing-sim", false},
                            {"Linux program, device route (ppdev)", "lapwing-sim", true},
                            {"DOS program", "lapwing-dos-sim", false}};
        bool any = false;
        for (const Row &row : rows)
            for (const char *mode : {"f0", "f1"}) {
                const std::string stem = std::string("mode/") + row.program;
                const Samples *dump = find(stem + "/d/16M/" + mode);
                const Samples *program = find(stem + "/p/16M/" + mode);
                if (!dump || !dump->ok() || !program || !program->ok())
                    continue;
                if (!any) {
                    std::printf(
                        "\nReal hardware, 16 MB chip, 1 us per port access (device "
                        "route: + %.2f us\nper access, the ioctl above)\n",
                        call_us);
                    std::printf("  %-40s %9s %14s %14s\n", "", "us/bit", "16 MB dump", "16 MB /p");
                    any = true;
                }
                auto seconds = [&](const Samples *s) {
                    return s->counter("modelled_s") +
                           (row.device ? s->counter("accesses") * call_us * 1e-6 : 0);
                };
                const double per_bit = seconds(dump) / (16.0 * 8388608) * 1e6;
                char label[64];
                std::snprintf(label, sizeof label, "%s /f=%c", row.label, mode[1]);
                std::printf("  %-40s %9.2f %14s %14s\n", label, per_bit,
                            minutes(seconds(dump)).c_str(), minutes(seconds(program)).c_str());
            }
    }

    // "run/lapwing-sim/d/16M" -> "lapwing-sim /d 16 MB"
    static std::string run_label(const std::string &name)
    {
        std::vector<std::string> parts;
        size_t from = 0;
        for (size_t at; (at = name.find('/', from)) != std::string::npos; from = at + 1)
            parts.push_back(name.substr(from, at - from));
        parts.push_back(name.substr(from));
        if (parts.size() != 4)
            return name;
        std::string size = parts[3];
        if (!size.empty() && size.back() == 'M')
            size = size.substr(0, size.size() - 1) + " MB";
        return parts[1] + " /" + parts[2] + " " + size;
    }

    // "dual/lapwing-sim/w-equal/16M" -> "lapwing-sim /w-equal 16 MB"
    static std::string dual_label(const std::string &name)
    {
        const size_t a = name.find('/') + 1, b = name.find('/', a), c = name.find('/', b + 1);
        std::string size = name.substr(c + 1);
        if (!size.empty() && size.back() == 'M')
            size = size.substr(0, size.size() - 1) + " MB";
        return name.substr(a, b - a) + " /" + name.substr(b + 1, c - b - 1) + " " + size;
    }

    void dual_table()
    {
        bool any = false;
        for (const std::string &name : order_) {
            if (name.rfind("dual/", 0) != 0)
                continue;
            if (!any) {
                std::printf(
                    "\nDual-output reads on the dual cable (/a=dual, /f=1), modelled seconds "
                    "against\nthe one-line bound of the same job (/w of an equal image: of /v)\n");
                std::printf("  %-38s %9s %9s %7s %8s %12s\n", "", "dual s", "bound s", "ratio",
                            "acc/clk", "contention");
                any = true;
            }
            const Samples &s = samples_.at(name);
            const std::string label = dual_label(name);
            if (!s.ok()) {
                error_row(label.c_str(), s);
                continue;
            }
            std::printf("  %-38s %9.1f %9.1f %7.4f %8.3f %12.0f\n", label.c_str(),
                        s.counter("modelled_s"), s.counter("bound_s"), s.counter("ratio"),
                        s.counter("accesses_per_clock"), s.counter("io0_contention_clocks"));
        }
    }

    void dual_targets()
    {
        char buf[64], target[112];
        for (const std::string &name : order_) {
            const Samples &s = samples_.at(name);
            if (name.rfind("dual/", 0) != 0 || !s.ok())
                continue;
            std::snprintf(buf, sizeof buf, "%.4f", s.counter("ratio"));
            std::snprintf(target, sizeof target, "%s: dual <= %.2f x one-line bound",
                          dual_label(name).c_str(), kMaxDualReadBound);
            verdict(target, s.counter("ratio") <= kMaxDualReadBound, buf);
        }
    }

    void verdict(const char *what, bool met, const std::string &figure)
    {
        std::printf("  %-58s %-7s %s\n", what, met ? "met" : "NOT MET", figure.c_str());
    }

    void targets()
    {
        std::printf("\nTargets\n");
        char buf[160], label_buf[120];
        for (const char *name : {"link/linux", "link/dos"}) {
            const Samples *s = find(name);
            if (!s || !s->ok())
                continue;
            const double ns = s->median_best("bit_time").first * 1e9;
            std::snprintf(buf, sizeof buf, "%.2f ns/bit", ns);
            const bool is_linux = std::string(name) == "link/linux";
            verdict(is_linux ? "program overhead < 40 ns/bit, Linux build"
                             : "program overhead < 40 ns/bit, DOS build",
                    ns < kMaxOverheadNsPerBit, buf);
            // Three data writes and a status read per bit, and in the DOS
            // build a data read before each write; the block's CS# framing
            // is the only other access.
            const double expected = is_linux ? 4 : 7;
            const double accesses = s->counter("accesses_per_bit");
            std::snprintf(buf, sizeof buf, "%.4f accesses/bit", accesses);
            verdict(is_linux ? "port accesses per bit = 4, Linux build"
                             : "port accesses per bit = 7, DOS build",
                    accesses >= expected && accesses < expected + 0.001, buf);
        }
        bool delays = false, delays_met = true, least_met = true;
        std::string worst_case;
        double worst_over = -1e9, mean_over = -1e9;
        for (uint32_t us : kDelays) {
            if (us > 100)
                continue;
            const Samples *s = find("delay/" + std::to_string(us));
            if (!s || !s->ok())
                continue;
            delays = true;
            const double least = s->counter("min_us"), worst = s->counter("worst_us");
            if (least < us || worst > us + kMaxDelayOvershootUs)
                delays_met = false;
            if (least < us)
                least_met = false;
            mean_over = std::max(mean_over, s->counter("mean_us") - us);
            if (worst - us > worst_over) {
                worst_over = worst - us;
                std::snprintf(buf, sizeof buf, "worst overshoot %.2f us (d=%u)", worst_over, us);
                worst_case = buf;
            }
        }
        if (delays) {
            std::snprintf(buf, sizeof buf, "%s; mean at most d + %.2f us; %s",
                          least_met ? "no phase below d" : "a phase BELOW d", mean_over,
                          worst_case.c_str());
            verdict("/d= 1..100 us: every phase at least d, at most d + 5 us", delays_met, buf);
        }
        for (const std::string &name : order_) {
            const Samples &s = samples_.at(name);
            if (name.rfind("update/", 0) != 0 || !s.ok())
                continue;
            const bool against_v = s.counter("against_v") != 0;
            std::snprintf(
                buf, sizeof buf, "%.1f s against %.1f s, ratio %.4f", s.counter("modelled_s"),
                against_v ? s.counter("reference_s") : s.counter("bound_s"), s.counter("ratio"));
            std::snprintf(label_buf, sizeof label_buf, "%s: at most %s x %s", name.c_str(),
                          target_text(s.counter("target")).c_str(), against_v ? "/v" : "its bound");
            verdict(label_buf, s.counter("ratio") <= s.counter("target"), buf);
            std::snprintf(buf, sizeof buf, "%.0f", s.counter("erases_per_block"));
            std::snprintf(label_buf, sizeof label_buf, "%s: erases per 64 KB block <= 1",
                          name.c_str());
            verdict(label_buf, s.counter("erases_per_block") <= 1, buf);
        }
        for (const std::string &name : order_) {
            const Samples &s = samples_.at(name);
            if (name.rfind("run/", 0) != 0 || !s.ok())
                continue;
            const std::string label = run_label(name);
            const double ratio = s.counter("modelled_s") / s.counter("port_s");
            if (name.find("/d/") != std::string::npos) {
                std::snprintf(buf, sizeof buf, "%.1f s of waits, %.4f of the port time",
                              s.counter("waits_s"), ratio);
                verdict((label + ": waits within 1% of the port time").c_str(),
                        ratio <= kMaxDumpRatio, buf);
                if (name.find("/16M") != std::string::npos) {
                    const double wall = s.median_best(nullptr).first;
                    std::snprintf(buf, sizeof buf, "%.2f s", wall);
                    verdict((label + ": wall time < 10 s").c_str(), wall < kMaxDumpWallS, buf);
                }
            } else {
                // What the chip's page program time may add to the port time.
                const double pages = name.find("/16M") != std::string::npos ? 65536 : 16384;
                const double allowed = pages * kPageProgramUs * 1e-6;
                std::snprintf(buf, sizeof buf, "%.1f s of waits, the page time allows %.1f s%s",
                              s.counter("waits_s"), allowed,
                              s.counter("waits_s") > allowed
                                  ? ": 1 ms pause per page > 0.7 ms page time"
                                  : "");
                verdict((label + ": within the page program time").c_str(),
                        s.counter("waits_s") <= allowed, buf);
            }
        }
    }

    int cpus_ = 0;
    double ghz_ = 0;
    std::map<std::string, Samples> samples_;
    std::vector<std::string> order_; // as the runs came
};

} // namespace

int main(int argc, char **argv)
{
    // The null port waits as the Linux program does (both flavours).
    null_port_sleep = host_port_sleep_us;
    null_port_clock = host_port_clock_ms;
    register_link_linux(kLinkRepetitions);
    register_link_dos(kLinkRepetitions);
    register_cables();
    register_delays();
    register_runs(kRunRepetitions);
    register_modes(kModeRepetitions);
    register_syscalls(kLinkRepetitions);
    register_updates(kModeRepetitions);
    register_duals(kModeRepetitions);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter table;
    benchmark::RunSpecifiedBenchmarks(&table);
    benchmark::Shutdown();
    return 0;
}
