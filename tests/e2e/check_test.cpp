// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The cable check (/c) end to end, on both programs, in the default and the
// fast mode: a sound bench passes every step; each fault of the port, the
// cable or the chip is named by the step that finds it, and no step says
// "OK" about what is wrong. Whatever the bench, the check sends nothing but
// the ID read, the status read, write enable and write disable, leaves the
// latch clear, and keeps data bits 0 to 4.
#include <regex>
#include <set>

#include "harness.h"

using namespace lapwing_test;

namespace {

struct Mode {
    Flavour f;
    bool fast;
};

std::vector<Mode> modes()
{
    std::vector<Mode> m;
    for (const Flavour &f : all_flavours())
        for (bool fast : {false, true})
            m.push_back({f, fast});
    return m;
}

void PrintTo(const Mode &m, std::ostream *os)
{
    *os << m.f.name << (m.fast ? " /f=1" : "");
}

std::string mode_name(const ::testing::TestParamInfo<Mode> &info)
{
    return info.param.f.name + (info.param.fast ? "_fast" : "_default");
}

const char *const kAllOk =
    "Checking the port, the cable and the FlashROM (nothing is written to the chip)\n"
    "1. Port at 378h: the data register reads back SCK and MOSI as driven: OK\n"
    "2. MISO (pin 10) with the chip deselected: reads high: OK\n"
    "3. JEDEC ID (32 reads): EF3016h every time, Winbond W25X32 (4MB): OK\n"
    "4. Commands: write enable sets the latch (status 02h), write disable clears it (00h): OK\n"
    "5. Timing margin: every read agrees with no extra delay: OK\n"
    "All 5 steps OK: the port, the cable and the FlashROM are ready\n";

class Check : public ::testing::TestWithParam<Mode> {
protected:
    Check() { bench.env["LAPWING_SIM_ID"] = "EF3016"; } // W25X32, in both catalogues

    Result run(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"/c"};
        if (m.fast)
            args.push_back("/f=1");
        args.insert(args.end(), extra.begin(), extra.end());
        return bench.run(m.f, args);
    }

    // The five step lines and the summary, in order.
    std::vector<std::string> step_lines(const Result &r)
    {
        std::vector<std::string> all = lines(after_banner(r.out, m.f.dos));
        std::vector<std::string> steps;
        for (const std::string &l : all)
            if (l.size() > 3 && l[0] >= '1' && l[0] <= '5' && l[1] == '.' && l[2] == ' ')
                steps.push_back(l);
        return steps;
    }

    // What the bench saw, whatever the check found: only the commands that
    // read or that set and clear the latch, write enable always followed by
    // write disable, the cable idle and in mode 0, bits 0 to 4 kept.
    void expect_harmless(const Result &r, const std::string &what)
    {
        const std::set<std::string> allowed = {"0x9f", "0x05", "0x06", "0x04"};
        for (const auto &[opcode, count] : r.report["opcodes"].items())
            EXPECT_TRUE(allowed.count(opcode)) << what << ": sent " << opcode;
        EXPECT_LE(r.opcode_count(0x06), 1) << what;
        EXPECT_EQ(r.opcode_count(0x06), r.opcode_count(0x04)) << what;
        if (!r.log.empty() && r.opcode_count(0x06) == 1) {
            // The last command with an effect is the write disable.
            auto last = std::find_if(r.log.rbegin(), r.log.rend(), [](const LogLine &l) {
                return l.mosi.rfind("06", 0) == 0 || l.mosi.rfind("04", 0) == 0;
            });
            ASSERT_NE(last, r.log.rend()) << what;
            EXPECT_EQ(last->mosi.substr(0, 2), "04") << what;
        }
        EXPECT_EQ(r.report["memory_changed"], false) << what;
        EXPECT_EQ(r.report["low_bits_changed"], 0) << what;
        EXPECT_EQ(r.report["mode0_violations"], 0) << what;
        EXPECT_EQ(r.report["cs_low_at_exit"], false) << what;
    }

    Bench bench;
    const Mode &m = GetParam();
};

// ---------------------------------------------------------------------------
// A sound bench

TEST_P(Check, SoundBenchPassesEveryStep)
{
    Result r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, m.f.dos), kAllOk);
    expect_harmless(r, "sound bench");
    EXPECT_EQ(r.report["status_register"], "0x00");
    EXPECT_EQ(r.report["stray_accesses"], 0);
}

// Chips and settings a working cable may come with: every step still OK.
TEST_P(Check, SoundBenchesWithOtherChipsAndSettingsPass)
{
    struct Case {
        const char *name;
        std::map<std::string, std::string> env;
        std::vector<std::string> args;
        const char *id_line_linux; // step 3's finding
        const char *id_line_dos;
    };
    const Case cases[] = {
        {"continuation codes",
         {{"LAPWING_SIM_ID", "7F9D7E00"}},
         {},
         "7F9D7E00h every time, PMC Pm25LV040 (512kB): OK",
         "7F9D7Eh every time, a maker not in the catalogue: OK"},
        {"chip the catalogue lacks",
         {{"LAPWING_SIM_ID", "EF4016"}},
         {},
         "EF4016h every time, Winbond W25Q32BV (4MB): OK",
         "EF4016h every time, Winbond, a chip not in the catalogue: OK"},
        {"maker the catalogue lacks",
         {{"LAPWING_SIM_ID", "C86017"}},
         {},
         "C86017h every time, a maker not in the catalogue: OK",
         "C86017h every time, a maker not in the catalogue: OK"},
        // The status register is only read: its protection stays set.
        {"protection bits set",
         {{"LAPWING_SIM_STATUS", "9C"}},
         {},
         "EF3016h every time, Winbond W25X32 (4MB): OK",
         "EF3016h every time, Winbond W25X32 (4MB): OK"},
        {"other port, a clock delay, bits 0 to 4 set",
         {{"LAPWING_SIM_PORT", "0x278"}, {"LAPWING_SIM_DATA", "15"}},
         {"/l=0x278", "/d=3"},
         "EF3016h every time, Winbond W25X32 (4MB): OK",
         "EF3016h every time, Winbond W25X32 (4MB): OK"},
    };
    for (const Case &c : cases) {
        for (const auto &[k, v] : c.env)
            bench.env[k] = v;
        Result r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.out;
        std::vector<std::string> steps = step_lines(r);
        ASSERT_EQ(steps.size(), 5u) << c.name << "\n" << r.out;
        for (const std::string &l : steps)
            EXPECT_TRUE(l.size() > 4 && l.compare(l.size() - 4, 4, ": OK") == 0)
                << c.name << ": " << l;
        EXPECT_NE(steps[2].find(m.f.dos ? c.id_line_dos : c.id_line_linux), std::string::npos)
            << c.name << ": " << steps[2];
        EXPECT_NE(r.out.find("All 5 steps OK"), std::string::npos) << c.name;
        expect_harmless(r, c.name);
        EXPECT_EQ(r.report["stray_accesses"], 0) << c.name;
        const bool protected_chip = c.env.count("LAPWING_SIM_STATUS") > 0;
        EXPECT_EQ(r.report["status_register"], protected_chip ? "0x9c" : "0x00") << c.name;
        if (protected_chip) {
            EXPECT_NE(steps[3].find("(status 9Eh), write disable clears it (9Ch)"),
                      std::string::npos)
                << steps[3];
        }
        bench.env.erase("LAPWING_SIM_PORT");
        bench.env.erase("LAPWING_SIM_DATA");
        bench.env.erase("LAPWING_SIM_STATUS");
        bench.env["LAPWING_SIM_ID"] = "EF3016";
    }
}

// ---------------------------------------------------------------------------
// Faults: each one named by its step

// One bench fault and the five step lines it must give: "OK" for a line
// that ends in ": OK", "-" for a step not run, otherwise text the line holds
// (and then it must not end in OK).
struct Fault {
    const char *name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    int first_failed;
    std::vector<std::string> steps;
};

// The faults the chip and the port settings give.
std::vector<Fault> chip_faults()
{
    return {
        {"no chip",
         {{"LAPWING_SIM_ID", "none"}},
         {},
         3,
         {"OK", "OK", "FFFFFFh, no chip answers: check the chip's 3.3 V supply, CS# (pin 7)", "-",
          "-"}},
        {"DO low in every ID bit",
         {{"LAPWING_SIM_ID", "000000"}},
         {},
         3,
         {"OK", "OK", "000000h, DO (pin 10) is held low", "-", "-"}},
        {"no port at the /l= address",
         {},
         {"/l=0x278"},
         1,
         {"no parallel port answers at 278h (wrote 3Fh, read back FFh): enable the port in the "
          "BIOS setup",
          "-", "-", "-", "-"}},
        {"write enable never sets the latch",
         {{"LAPWING_SIM_FAULT", "no-wel"}},
         {},
         4,
         {"OK", "OK", "OK", "write enable leaves the latch clear (status 00h)", "OK"}},
        // 66h lacks the odd parity of maker codes, and so does every code it
        // could be one bit out of step with but B3h and CDh, which no maker has.
        {"an ID no chip sends",
         {{"LAPWING_SIM_ID", "664455"}},
         {},
         3,
         {"OK", "OK", "664455h every time, which no chip sends", "-", "-"}},
        // EF3016 read one bit late (the bit before it first) and one bit early.
        {"ID one bit late",
         {{"LAPWING_SIM_ID", "F7980B7F"}},
         {},
         3,
         {"OK", "OK", "EF3016h (Winbond W25X32 (4MB)) one bit out of step", "-", "-"}},
        {"ID one bit early",
         {{"LAPWING_SIM_ID", "DE602DFF"}},
         {},
         3,
         {"OK", "OK", "EF3016h (Winbond W25X32 (4MB)) one bit out of step", "-", "-"}},
        // EF4016 read one bit early, as a chip that shifts on the rising edge
        // gives it: DE802Dh, whose maker code lacks the odd parity of JEDEC
        // codes. The DOS program's catalogue does not hold the chip: the
        // parity of the shifted maker code tells it all the same.
        {"ID one bit early, chip not in every catalogue",
         {{"LAPWING_SIM_ID", "EF4016"}, {"LAPWING_SIM_WIRING", "early-do"}},
         {},
         3,
         {"OK", "OK",
          "DE802Dh every time, EF4016h (Winbond W25Q32BV (4MB)) one bit out of step|"
          "DE802Dh every time, EF4016h (Winbond, a chip not in the catalogue) one bit out of step",
          "-", "-"}},
        {"ID one bit early, maker not in the catalogue",
         {{"LAPWING_SIM_ID", "123456"}},
         {},
         3,
         {"OK", "OK",
          "123456h every time, 891A2Bh (Intel, a chip not in the catalogue) one bit "
          "out of step",
          "-", "-"}},
    };
}

bool ends_ok(const std::string &line)
{
    return line.size() > 4 && line.compare(line.size() - 4, 4, ": OK") == 0;
}

// Whether a step's line is what `want` allows: alternatives split by '|'.
bool line_matches(const std::string &line, const std::string &want)
{
    size_t from = 0;
    for (;;) {
        size_t bar = want.find('|', from);
        const std::string alt = want.substr(from, bar == std::string::npos ? bar : bar - from);
        if (alt == "OK"  ? ends_ok(line)
            : alt == "-" ? line.find(": not checked (step ") != std::string::npos
                         : !ends_ok(line) && line.find(alt) != std::string::npos)
            return true;
        if (bar == std::string::npos)
            return false;
        from = bar + 1;
    }
}

void expect_diagnosis(const Fault &c, const Result &r, const std::vector<std::string> &steps)
{
    EXPECT_EQ(r.status, 254) << c.name << "\n" << r.out;
    ASSERT_EQ(steps.size(), 5u) << c.name << "\n" << r.out;
    int first_failed = 0;
    for (size_t i = 0; i < 5; i++) {
        EXPECT_TRUE(line_matches(steps[i], c.steps[i]))
            << c.name << ": step " << i + 1 << " wants " << c.steps[i] << "\n  " << steps[i];
        if (!first_failed && !ends_ok(steps[i]))
            first_failed = (int)i + 1;
    }
    if (c.first_failed) {
        EXPECT_EQ(first_failed, c.first_failed) << c.name << "\n" << r.out;
    }
    EXPECT_NE(r.out.find("ERROR: the check failed at step " + std::to_string(first_failed) +
                         ": fix what it says, then run /c again\n"),
              std::string::npos)
        << c.name << "\n"
        << r.out;
    EXPECT_EQ(r.out.find("All 5 steps OK"), std::string::npos) << c.name;
}

TEST_P(Check, ChipAndPortFaultsAreNamedByTheirStep)
{
    for (const Fault &c : chip_faults()) {
        Bench b;
        b.env["LAPWING_SIM_ID"] = "EF3016";
        for (const auto &[k, v] : c.env)
            b.env[k] = v;
        std::vector<std::string> args = {"/c"};
        if (m.fast)
            args.push_back("/f=1");
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = b.run(m.f, args);
        expect_diagnosis(c, r, step_lines(r));
        expect_harmless(r, c.name);
    }
}

// The faults of the cable and of the chip's supply. A noisy link flips
// MISO samples at random: the step that sees it first may be step 2 (an
// idle line that flickers) or step 3; either says the link is unreliable,
// and no /d= helps on the bench, whose noise does not depend on the clock.
std::vector<Fault> wiring_faults(bool dos)
{
    const std::string no_help =
        dos ? "cannot slow the clock by less than a BIOS tick" : "a slower clock does not help";
    const char *const no_answer = "FFFFFFh, no chip answers: check the chip's 3.3 V supply";
    const char *const held_low = "reads low: the chip's DO is held low";
    const char *const id_low = "000000h, DO (pin 10) is held low";
    auto wiring = [](const char *value) {
        return std::map<std::string, std::string>{{"LAPWING_SIM_WIRING", value}};
    };
    return {
        {"no port",
         wiring("no-port"),
         {},
         1,
         {"no parallel port answers at 378h (wrote 3Fh, read back FFh)", "-", "-", "-", "-"}},
        {"MISO open", wiring("miso-open"), {}, 3, {"OK", "OK", no_answer, "-", "-"}},
        {"MISO tied low", wiring("miso-low"), {}, 2, {"OK", held_low, id_low, "-", "-"}},
        {"no supply", wiring("no-power"), {}, 2, {"OK", held_low, id_low, "-", "-"}},
        {"SCK open", wiring("sck-open"), {}, 3, {"OK", "OK", no_answer, "-", "-"}},
        {"CS# open", wiring("cs-open"), {}, 3, {"OK", "OK", no_answer, "-", "-"}},
        {"SCK and MOSI swapped", wiring("swap-sck-mosi"), {}, 3, {"OK", "OK", no_answer, "-", "-"}},
        {"chip shifts early",
         wiring("early-do"),
         {},
         3,
         {"OK", "OK", "EF3016h (Winbond W25X32 (4MB)) one bit out of step", "-", "-"}},
        {"very noisy link",
         {{"LAPWING_SIM_WIRING", "noisy=0.3"}, {"LAPWING_SIM_SEED", "7"}},
         {},
         2,
         {"OK", "times in 16: the line picks up noise", "of them differ from the first", "-",
          no_help}},
        {"slightly noisy link",
         {{"LAPWING_SIM_WIRING", "noisy=0.01"}, {"LAPWING_SIM_SEED", "3"}},
         {},
         0,
         {"OK", "OK|times in 16: the line picks up noise", "of them differ from the first", "-",
          no_help}},
        {"noisy link, a clock delay given",
         {{"LAPWING_SIM_WIRING", "noisy=0.05"}},
         {"/d=20"},
         0,
         {"OK", "OK|times in 16: the line picks up noise", "of them differ from the first", "-",
          no_help}},
    };
}

TEST_P(Check, WiringFaultsAreNamedByTheirStep)
{
    for (const Fault &c : wiring_faults(m.f.dos)) {
        Bench b;
        b.env["LAPWING_SIM_ID"] = "EF3016";
        for (const auto &[k, v] : c.env)
            b.env[k] = v;
        std::vector<std::string> args = {"/c"};
        if (m.fast)
            args.push_back("/f=1");
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = b.run(m.f, args);
        EXPECT_EQ(r.err, "") << c.name;
        expect_diagnosis(c, r, step_lines(r));
        expect_harmless(r, c.name);
    }
}

// A link with rare noise (one MISO sample in 2000 flipped), at seeds where
// it hits just one step: a single low sample of the 16 of step 2, one of
// step 4's repeated status reads, or only step 5's reads. Each fails its
// step, and the check fails at it.
TEST(CheckNoise, ARareFlipFailsTheStepItHits)
{
    struct Case {
        const char *what;
        unsigned linux_seed, dos_seed;
        int step;
        std::string says;
    };
    const Case cases[] = {
        {"one low sample in 16", 14, 14, 2, "reads low 1 times in 16: the line picks up noise"},
        {"an unsteady status", 43, 5, 4, "the status reads disagree"},
        {"step 5 alone", 103, 12, 5, "reads disagree now and then with no extra delay"},
    };
    for (const Flavour &f : all_flavours()) {
        for (const Case &c : cases) {
            SCOPED_TRACE(f.name + ": " + c.what);
            Bench b;
            b.env["LAPWING_SIM_ID"] = "EF3016";
            b.env["LAPWING_SIM_WIRING"] = "noisy=0.0005";
            b.env["LAPWING_SIM_SEED"] = std::to_string(f.dos ? c.dos_seed : c.linux_seed);
            Result r = b.run(f, {"/c"});
            EXPECT_EQ(r.status, 254) << r.out;
            std::vector<std::string> steps;
            for (const std::string &l : lines(r.out))
                if (l.size() > 3 && l[0] >= '1' && l[0] <= '5' && l[1] == '.' && l[2] == ' ')
                    steps.push_back(l);
            ASSERT_EQ(steps.size(), 5u) << r.out;
            for (int i = 0; i < c.step - 1; i++)
                EXPECT_TRUE(ends_ok(steps[size_t(i)])) << steps[size_t(i)];
            EXPECT_NE(steps[size_t(c.step - 1)].find(c.says), std::string::npos)
                << steps[size_t(c.step - 1)];
            EXPECT_FALSE(ends_ok(steps[size_t(c.step - 1)]));
            EXPECT_NE(r.out.find("ERROR: the check failed at step " + std::to_string(c.step) + ":"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(r.out.find("All 5 steps OK"), std::string::npos);
            EXPECT_EQ(r.report["status_register"], "0x00");
        }
    }
}

// ---------------------------------------------------------------------------
// Cut short, and the exit status

// However the run is cut short, the latch is not left set: a signal is
// acted on between reads and between steps, never between write enable and
// write disable.
TEST_P(Check, InterruptedCheckLeavesTheLatchClear)
{
    // 32 ID reads, 4 status reads, write enable (the 37th transaction), 4
    // status reads, write disable (the 42nd), 4 status reads, then step 5.
    for (int after : {1, 20, 36, 37, 38, 41, 42, 50}) {
        bench.env["LAPWING_SIM_SIGNAL"] = std::to_string(after) + ":INT";
        Result r = run();
        const std::string what = "signal after transaction " + std::to_string(after);
        EXPECT_EQ(r.status, 254) << what << "\n" << r.out;
        EXPECT_NE(r.out.find("ERROR: interrupted, the FlashROM was not changed\n"),
                  std::string::npos)
            << what << "\n"
            << r.out;
        EXPECT_EQ(r.out.find("All 5 steps OK"), std::string::npos) << what;
        EXPECT_EQ(r.report["status_register"], "0x00") << what << ": latch left set";
        expect_harmless(r, what);
    }
}

TEST_P(Check, OptionErrorsAreTheUsualOnes)
{
    Result r = run({"/d=x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR: invalid delay in '/d=x'"), std::string::npos) << r.out;
    EXPECT_EQ(r.report["transactions"], 0);
}

INSTANTIATE_TEST_SUITE_P(, Check, ::testing::ValuesIn(modes()), mode_name);

// Without port access the check does not start: the usual access error.
TEST(CheckAccess, RefusedAccessEndsTheRunWith255)
{
    Bench bench;
    bench.env["LAPWING_SIM_IOPL"] = "deny";
    Result r = bench.run(linux_flavours()[0], {"/c"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, false),
              "\nERROR: failed to set iopl(3), it needs root privileges.\n"
              "ERROR: no parallel-port device on this bench\n");
    EXPECT_EQ(r.port_accesses(), 0);
}

// The Linux program through the kernel's parallel-port device: the data
// register is read back through the device too.
TEST(CheckAccess, DeviceRouteChecksThePortToo)
{
    struct Case {
        const char *bases; // what the kernel lists
        const char *port;  // where the bench's port answers
        int status;
        const char *step1;
    };
    const Case cases[] = {
        {"0x378", "0x378", 0,
         "1. Port at 378h: the data register reads back SCK and MOSI as "
         "driven: OK"},
        {"0x378", "0x278", 254, "1. Port at 378h: no parallel port answers at 378h"},
    };
    for (const Case &c : cases) {
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "EF3016";
        bench.env["LAPWING_SIM_PPDEV_BASES"] = c.bases;
        bench.env["LAPWING_SIM_PORT"] = c.port;
        Result r = bench.run(ppdev_flavour(), {"/c"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.step1), std::string::npos) << r.out;
        EXPECT_EQ(r.report["access"], "ppdev");
        EXPECT_EQ(r.report["claimed_at_exit"], false);
    }
}

} // namespace
