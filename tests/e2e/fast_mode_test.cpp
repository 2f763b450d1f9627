// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The fast mode (/f=1) against the default one, on both programs: the
// option's checks, the same signals on the cable (sigrok's decode and the
// VCD's sequence of line levels), fewer port accesses, blank pages and bytes
// left out, page pacing by the busy bit, and every job giving the same
// output, exit status and chip in both modes.
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024, kM = 1024 * 1024;

std::vector<std::string> with(std::vector<std::string> args, const char *option)
{
    args.push_back(option);
    return args;
}

class FastOption : public OnBench {};

TEST_P(FastOption, ZeroOrOneIsAcceptedWhereverTheOtherOptionsAre)
{
    write_file(bench.path("image.bin"), random_bytes(4 * kM, 5));
    struct Case {
        std::vector<std::string> args;
        int status;
        bool fast; // fewer accesses per clocked bit than the default 4 or 7
    };
    std::vector<Case> cases = {
        {{"/i", "/f=1"}, 0, true},
        {{"/i", "/F=1"}, 0, true},
        {{"/i", "/f=0"}, 0, false},
        {{"/i", "/f=1", "/f=0"}, 0, false}, // a later option overrides an earlier one
        {{"/i", "/f=0", "/f=1"}, 0, true},
        {{"/i", "/l=0x378", "/f=1", "/d=0"}, 0, true},
        {{"/r", "0", "16", "/f=1"}, 0, true},
        {{"/r", "/f=1", "16"}, 1, false}, // the /r address, not an option
        {{"/u", "/f=1"}, 0, true},
        {{"/v", "image.bin", "/f=1"}, 254, true},
    };
    if (f.dos)
        cases.push_back({{"/t", "0", "1", "41", "/f=1"}, 0, true});
    for (const auto &c : cases) {
        Result r = bench.run(f, c.args);
        std::string shown;
        for (auto &a : c.args)
            shown += a + " ";
        EXPECT_EQ(r.status, c.status) << shown << "\n" << r.out;
        const double per_bit = double(r.port_accesses()) / r.report["clocks"].get<double>();
        if (r.report["clocks"].get<int>() > 0) {
            EXPECT_EQ(per_bit < 3.5, c.fast) << shown << per_bit;
        }
    }
}

TEST_P(FastOption, AnythingButZeroOrOneIsRefusedBeforeAnyPortAccess)
{
    std::vector<std::string> bad = {"/f=2",  "/f=01", "/f=1x",   "/f=-1",  "/f= 1",
                                    "/f=on", "/fast", "/f=true", "/F=0x1", "/f=1 "};
    if (f.dos) {
        // The DOS program skips only empty arguments, so these are read too.
        bad.push_back("/f=");
        bad.push_back("/f");
        bad.push_back("/f1");
    }
    for (const auto &opt : bad) {
        Result r = bench.run(f, {"/i", opt});
        EXPECT_EQ(r.status, 1) << opt;
        EXPECT_NE(r.out.find("\nERROR: invalid fast mode in '" + opt + "', "), std::string::npos)
            << opt << ":\n"
            << r.out;
        EXPECT_EQ(r.port_accesses(), 0) << opt;
    }
}

TEST_P(FastOption, ShortArgumentsAreSkippedOnLinux)
{
    if (f.dos)
        GTEST_SKIP() << "the DOS program reads every non-empty argument";
    for (const char *opt : {"/f=", "/f", "/fx"}) {
        Result r = bench.run(f, {"/r", "0", "16", opt});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_EQ(r.port_count("port_reads", "0x379"), r.report["clocks"].get<int>()) << opt;
    }
}

INSTANTIATE_TEST_SUITE_P(, FastOption, ::testing::ValuesIn(all_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// The cable: the same signals in both modes.

// The VCD's line levels without their times: one "cs sck mosi miso" state
// per change, repeated states merged.
std::vector<std::string> level_sequence(const std::string &vcd)
{
    std::ifstream in(vcd);
    std::map<char, char> level = {{'c', 'x'}, {'k', 'x'}, {'o', 'x'}, {'i', 'x'}};
    std::vector<std::string> states;
    auto flush = [&] {
        std::string s = {level['c'], level['k'], level['o'], level['i']};
        if (s.find('x') == std::string::npos && (states.empty() || states.back() != s))
            states.push_back(s);
    };
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            body = line.rfind("$enddefinitions", 0) == 0;
            continue;
        }
        if (line.empty() || line[0] == '$')
            continue;
        if (line[0] == '#') {
            flush();
            continue;
        }
        if (line.size() == 2 && (line[0] == '0' || line[0] == '1') && level.count(line[1]))
            level[line[1]] = line[0];
    }
    flush();
    return states;
}

// What the chip takes from the line states: each CS# edge (with SCK) and,
// at each rising SCK edge, the state of every line. The fast mode moves MOSI in the
// write that lowers SCK or CS#, so the states between differ; these do not.
std::vector<std::string> clocked_states(const std::vector<std::string> &states)
{
    std::vector<std::string> clocked;
    for (size_t i = 1; i < states.size(); i++) {
        const std::string &was = states[i - 1], &is = states[i];
        if (was[1] == '0' && is[1] == '1')
            clocked.push_back(is);
        else if (was[0] != is[0])
            clocked.push_back(is.substr(0, 2)); // MOSI may take its first bit with CS#
    }
    return clocked;
}

class FastWire : public OnBench {
protected:
    FastWire() : OnBench("EF3099") {} // not catalogued: /p asks for its size (1 kB, 4 pages)
};

TEST_P(FastWire, SameBytesAndClockedLevelsOnTheCableInBothModes)
{
    if (!have_sigrok())
        GTEST_SKIP() << "sigrok-cli is not installed (tools/deps.sh installs it)";
    // Writes that finish at once, so that both modes read the status the
    // same number of times (with a real page time the fast mode polls more).
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    bench.env["LAPWING_SIM_STATUS"] = "1C";
    bench.env["LAPWING_SIM_PAGE_US"] = "0";
    bench.env["LAPWING_SIM_BYTE_US"] = "0";
    bench.env["LAPWING_SIM_WRSR_MS"] = "0";
    bench.env["LAPWING_SIM_DATA"] = "15";
    const std::vector<uint8_t> chip = random_bytes(128 * kK, 11);
    write_file(bench.path("image.bin"), random_bytes(kK, 12));
    bench.env["LAPWING_SIM_IMAGE"] = bench.path("chip.bin");
    bench.env["LAPWING_SIM_TRACE"] = bench.path("trace.vcd");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/i"}, {"/r", "0x1234", "40"}, {"/p", "image.bin"}, {"/u"}}) {
        std::map<bool, std::vector<std::string>> mosi, miso, levels;
        std::map<bool, Result> result;
        // /p refuses a protected chip; /u has bits to clear.
        bench.env["LAPWING_SIM_STATUS"] = args[0] == "/p" ? "00" : "1C";
        for (bool fast : {false, true}) {
            write_file(bench.path("chip.bin"), chip);
            Result r = bench.run(f, fast ? with(args, "/f=1") : args, Input::of("1\n"));
            EXPECT_EQ(r.report["mode0_violations"], 0) << args[0] << fast;
            EXPECT_EQ(r.report["low_bits_changed"], 0) << args[0] << fast;
            mosi[fast] = sigrok_transfers(bench.path("trace.vcd"), "mosi-transfer");
            miso[fast] = sigrok_transfers(bench.path("trace.vcd"), "miso-transfer");
            levels[fast] = clocked_states(level_sequence(bench.path("trace.vcd")));
            result[fast] = r;
        }
        ASSERT_EQ(result[false].status, 0) << args[0] << result[false].out;
        EXPECT_EQ(result[true].status, 0) << args[0];
        EXPECT_EQ(result[true].out, result[false].out) << args[0];
        ASSERT_GE(mosi[false].size(), 2u) << args[0];
        EXPECT_EQ(mosi[true], mosi[false]) << args[0];
        EXPECT_EQ(miso[true], miso[false]) << args[0];
        ASSERT_GT(levels[false].size(), 100u) << args[0];
        EXPECT_TRUE(levels[true] == levels[false])
            << args[0] << ": " << levels[true].size() << " clocked states, default "
            << levels[false].size();
        // Fewer accesses for the same signals.
        EXPECT_LT(result[true].port_accesses() * 10, result[false].port_accesses() * 9) << args[0];
    }
}

TEST_P(FastWire, AccessesPerBitOfADump)
{
    bench.env["LAPWING_SIM_ID"] = "EF3016";
    Result r = bench.run(f, {"/r", "0", "4096", "/f=1"});
    ASSERT_EQ(r.status, 0);
    const int clocks = r.report["clocks"];
    // The data register is read once, by the program of either platform.
    EXPECT_EQ(r.port_count("port_reads", "0x378"), 1);
    // SCK up, the MISO sample and SCK down for each bit read (MOSI stays
    // low); the opcode and address bytes are not sampled.
    const int header_bits = 4 * 8 + 8; // read command and the JEDEC ID opcode
    const int status_reads = r.port_count("port_reads", "0x379");
    EXPECT_LE(status_reads, clocks - header_bits);
    EXPECT_GE(status_reads, clocks - header_bits - 16);
    EXPECT_LT(double(r.port_accesses()) / clocks, 3.01);
    EXPECT_EQ(r.report["sleep_calls"], 0);
}

// What the fast mode samples: only the bytes that carry an answer. An SFDP
// read's opcode, three address bytes and dummy byte are sent without a MISO
// read, as are the opcodes of the ID and status reads; the default mode
// samples every bit.
TEST_P(FastWire, SfdpReadSamplesNeitherItsAddressNorItsDummyByte)
{
    const std::map<std::string, int> unsampled_bits = {{"9f", 8}, {"05", 8}, {"5a", 40}};
    struct Case {
        const char *sfdp, *size;
        int sfdp_reads; // at least
    };
    const Case cases[] = {{"basic", "32M", 2}, {"4bait", "32M", 3}, {"basic", "4M", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.sfdp) + " " + c.size);
        bench.env["LAPWING_SIM_SFDP"] = c.sfdp;
        bench.env["LAPWING_SIM_SIZE"] = c.size;
        for (bool fast : {false, true}) {
            Result r = bench.run(f, fast ? std::vector<std::string>{"/i", "/f=1"}
                                         : std::vector<std::string>{"/i"});
            ASSERT_EQ(r.status, 0) << r.out;
            EXPECT_NE(r.out.find("FlashROM size from SFDP: "), std::string::npos) << r.out;
            EXPECT_GE(r.opcode_count(0x5A), c.sfdp_reads);
            int expected = 0;
            for (const LogLine &l : r.log) {
                const std::string opcode = l.mosi.substr(0, 2);
                ASSERT_TRUE(unsampled_bits.count(opcode)) << "opcode " << opcode;
                expected += int(l.clocks) - (fast ? unsampled_bits.at(opcode) : 0);
            }
            EXPECT_EQ(r.port_count("port_reads", "0x379"), expected) << "fast " << fast;
        }
    }
}

TEST_P(FastWire, DelayIsStillRequestedForEveryPhaseAndChipSelectEdge)
{
    bench.env["LAPWING_SIM_ID"] = "EF3016";
    Result r = bench.run(f, {"/i", "/d=3", "/f=1"});
    ASSERT_EQ(r.status, 0);
    const int clocks = r.report["clocks"], transactions = r.report["transactions"];
    EXPECT_EQ(r.report["sleep_calls"], 2 * clocks + 2 * transactions);
    EXPECT_EQ(r.report["sleep_us"], 3 * (2 * clocks + 2 * transactions));
}

INSTANTIATE_TEST_SUITE_P(, FastWire, ::testing::ValuesIn(all_flavours()), flavour_name);

// ---------------------------------------------------------------------------
// The jobs: same output, exit status and chip in both modes.

// Two benches with the same settings and the same chip, one per mode.
struct Twin {
    Bench plain, fast;
    void set(const std::string &k, const std::string &v)
    {
        plain.env[k] = v;
        fast.env[k] = v;
    }
    void chip(const std::vector<uint8_t> &memory)
    {
        for (Bench *b : {&plain, &fast}) {
            b->use_image("chip.bin");
            write_file(b->path("chip.bin"), memory);
        }
    }
    void file(const std::string &name, const std::vector<uint8_t> &bytes)
    {
        write_file(plain.path(name), bytes);
        write_file(fast.path(name), bytes);
    }
    std::pair<Result, Result> run(const Flavour &f, const std::vector<std::string> &args,
                                  const Input &in = {})
    {
        return {plain.run(f, args, in), fast.run(f, with(args, "/f=1"), in)};
    }
};

// Half the pages of 0xFF, the others random: what a BIOS image with free
// space looks like.
std::vector<uint8_t> half_blank(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v = random_bytes(n, seed);
    for (size_t page = 0; page < n / 256; page++)
        if ((page * 2654435761u >> 7) & 1)
            std::fill(v.begin() + long(page * 256), v.begin() + long(page * 256 + 256), 0xFF);
    return v;
}

int non_blank_pages(const std::vector<uint8_t> &v)
{
    int n = 0;
    for (size_t a = 0; a < v.size(); a += 256)
        n += std::any_of(v.begin() + long(a), v.begin() + long(a + 256),
                         [](uint8_t b) { return b != 0xFF; });
    return n;
}

class FastJob : public ::testing::TestWithParam<Flavour> {
protected:
    Twin twin;
    const Flavour &f = GetParam();
};

TEST_P(FastJob, EveryCommandPrintsAndEndsAsInTheDefaultMode)
{
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.set("LAPWING_SIM_STATUS", "1C");
    twin.chip(random_bytes(128 * kK, 51));
    twin.file("image.bin", random_bytes(128 * kK, 52));
    std::vector<std::vector<std::string>> commands = {{"/i"},
                                                      {"/r", "0x100", "300"},
                                                      {"/v", "image.bin"},
                                                      {"/e"},
                                                      {"/u"},
                                                      {"/e"},
                                                      {"/p", "image.bin"},
                                                      {"/v", "image.bin"},
                                                      {"/d", "dump.bin"}};
    if (f.dos)
        commands.push_back({"/t", "0x20000", "3", "fe"});
    for (const auto &args : commands) {
        auto [plain, fast] = twin.run(f, args);
        EXPECT_EQ(fast.status, plain.status) << args[0];
        EXPECT_EQ(fast.out, plain.out) << args[0];
        EXPECT_TRUE(read_file(twin.fast.path("chip.bin")) == read_file(twin.plain.path("chip.bin")))
            << args[0];
        EXPECT_LT(fast.port_accesses(), plain.port_accesses()) << args[0];
    }
    EXPECT_TRUE(read_file(twin.fast.path("dump.bin")) == read_file(twin.plain.path("dump.bin")));
}

// Programming a page of 0xFF leaves the chip as it was, whatever it holds:
// the fast mode does not send it, and the chip ends the same.
TEST_P(FastJob, BlankPagesAreNotSentAndTheChipEndsTheSame)
{
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.chip(random_bytes(128 * kK, 21)); // not erased: skipped pages keep old data
    const std::vector<uint8_t> image = half_blank(128 * kK, 22);
    twin.file("image.bin", image);
    auto [plain, fast] = twin.run(f, {"/p", "image.bin"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(fast.status, 0);
    EXPECT_EQ(fast.out, plain.out); // the progress line moves through every page
    EXPECT_EQ(plain.opcode_count(0x02), 512);
    const int sent = non_blank_pages(image);
    ASSERT_GT(sent, 150);
    ASSERT_LT(sent, 360);
    EXPECT_EQ(fast.opcode_count(0x02), sent);
    EXPECT_EQ(fast.opcode_count(0x06), sent);
    EXPECT_TRUE(read_file(twin.fast.path("chip.bin")) == read_file(twin.plain.path("chip.bin")));
    EXPECT_EQ(fast.report["busy_at_exit"], false);
    // Paced by the busy bit: no 1 ms pause after each page.
    EXPECT_EQ(fast.report["sleep_calls"], 0);
    EXPECT_LT(fast.report["virtual_ns"].get<double>(),
              0.5 * plain.report["virtual_ns"].get<double>());
}

// While a page programs, the fast mode polls with further status bytes of
// one status read: as many status reads whatever the page time, and the
// polls show as clocks, 8 a poll.
TEST_P(FastJob, PagePollsAreStatusBytesOfOneRead)
{
    const std::vector<uint8_t> image = random_bytes(128 * kK, 23);
    std::map<std::string, Result> runs;
    for (const char *page_us : {"0", "700"}) {
        Bench b;
        b.env["LAPWING_SIM_ID"] = "C22011";
        b.env["LAPWING_SIM_SIZE"] = "128k";
        b.env["LAPWING_SIM_PAGE_US"] = page_us;
        b.use_image("chip.bin");
        write_file(b.path("image.bin"), image);
        runs[page_us] = b.run(f, {"/p", "image.bin", "/f=1"});
        const Result &r = runs[page_us];
        ASSERT_EQ(r.status, 0) << page_us << r.out;
        EXPECT_EQ(r.report["mode0_violations"], 0) << page_us;
        EXPECT_EQ(r.report["busy_at_exit"], false) << page_us;
        EXPECT_TRUE(read_file(b.path("chip.bin")) == image) << page_us;
    }
    const Result &quick = runs["0"], &paced = runs["700"];
    EXPECT_EQ(paced.opcode_count(0x05), quick.opcode_count(0x05));
    const int extra = paced.report["clocks"].get<int>() - quick.report["clocks"].get<int>();
    // Each page's 700 us is some 29 polls of 24 accesses at 1 us.
    EXPECT_GT(extra, 512 * 8 * 20);
    EXPECT_EQ(extra % 8, 0);
}

// A page is blank only when all of its 256 bytes are 0xFF: one other byte,
// wherever it is in the page, gets the page sent.
TEST_P(FastJob, PageWithOneByteThatIsNotFFIsSent)
{
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.chip(std::vector<uint8_t>(128 * kK, 0xFF));
    struct Case {
        const char *where;
        size_t offset;
    };
    const Case cases[] = {
        {"first", 0}, {"second", 1}, {"middle", 128}, {"next to last", 254}, {"last", 255}};
    std::vector<uint8_t> image(128 * kK, 0xFF);
    // Each kind in turn, a blank page between two of them.
    int pages = 0;
    for (size_t page = 0; page < image.size() / 256; page += 2, pages++)
        image[page * 256 + cases[pages % std::size(cases)].offset] = uint8_t(page / 2 & 0x7F);
    twin.file("image.bin", image);
    auto [plain, fast] = twin.run(f, {"/p", "image.bin"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(fast.status, 0);
    EXPECT_EQ(fast.out, plain.out);
    EXPECT_EQ(fast.opcode_count(0x02), pages);
    const std::vector<uint8_t> chip = read_file(twin.fast.path("chip.bin"));
    ASSERT_EQ(chip.size(), image.size());
    for (size_t page = 0; page < image.size() / 256; page += 2) {
        const size_t at = page * 256 + cases[page / 2 % std::size(cases)].offset;
        EXPECT_EQ(chip[at], image[at])
            << "page " << page << ", the " << cases[page / 2 % std::size(cases)].where << " byte";
    }
    EXPECT_TRUE(chip == image);
}

TEST_P(FastJob, ByteWiseProgramSkipsBytesOfFF)
{
    if (!f.dos)
        GTEST_SKIP() << "/s is a command of the DOS program";
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.chip(random_bytes(128 * kK, 31));
    std::vector<uint8_t> image = random_bytes(3000, 32);
    for (size_t i = 0; i < image.size(); i += 3)
        image[i] = 0xFF;
    twin.file("image.bin", image);
    auto [plain, fast] = twin.run(f, {"/s", "image.bin"});
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(fast.status, 0);
    EXPECT_EQ(fast.out, plain.out);
    const int ff = (int)std::count(image.begin(), image.end(), 0xFF);
    EXPECT_EQ(plain.opcode_count(0x02), 3000);
    EXPECT_EQ(fast.opcode_count(0x02), 3000 - ff);
    EXPECT_EQ(fast.opcode_count(0x04), 3000 - ff);
    EXPECT_TRUE(read_file(twin.fast.path("chip.bin")) == read_file(twin.plain.path("chip.bin")));
}

// A chip that stays busy after its first page: both modes give up on the
// second page after the same bound, with the same message.
TEST_P(FastJob, StuckBusyChipFailsWithinTheSameBound)
{
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.set("LAPWING_SIM_FAULT", "stuck-busy-after=3");
    twin.chip(std::vector<uint8_t>(128 * kK, 0xFF));
    twin.file("image.bin", random_bytes(128 * kK, 41));
    auto [plain, fast] = twin.run(f, {"/p", "image.bin"});
    EXPECT_EQ(plain.status, 254);
    EXPECT_EQ(fast.status, 254);
    EXPECT_EQ(fast.out, plain.out);
    EXPECT_NE(fast.out.find("ERROR: FlashROM still busy, page 4 not programmed"), std::string::npos)
        << fast.out;
    EXPECT_EQ(fast.opcode_count(0x02), 4);
    // The wait lasts the 1 s bound in both, and not much more.
    const double plain_s = plain.report["virtual_ns"].get<double>() / 1e9;
    const double fast_s = fast.report["virtual_ns"].get<double>() / 1e9;
    EXPECT_GE(fast_s, 1.0);
    EXPECT_LT(fast_s, 1.1);
    EXPECT_GE(plain_s, 1.0);
    EXPECT_LT(plain_s, 1.1);
}

TEST_P(FastJob, StuckBusyAfterTheLastPageIsReported)
{
    twin.set("LAPWING_SIM_ID", "EF3099");
    twin.set("LAPWING_SIM_FAULT", "stuck-busy-after=3");
    twin.chip(std::vector<uint8_t>(4 * kM, 0xFF));
    twin.file("image.bin", random_bytes(kK, 42));
    auto [plain, fast] = twin.run(f, {"/p", "image.bin"}, Input::of("1\n"));
    EXPECT_EQ(plain.status, 254);
    EXPECT_EQ(fast.status, 254);
    EXPECT_EQ(fast.out, plain.out);
    EXPECT_NE(fast.out.find("ERROR: FlashROM still busy after the last page, page 3 not finished"),
              std::string::npos)
        << fast.out;
}

// An image shorter than the chip: the fast mode reads each page before it
// waits for the one sent last, so the job stops with that page still
// programming. It waits for it before the write disable, which a busy chip
// would ignore: both modes end with the chip ready and the latch clear, and
// the same interrupted run says how many pages are programmed once they are.
TEST_P(FastJob, ShortImageEndsWithTheLastPageFinished)
{
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.chip(std::vector<uint8_t>(128 * kK, 0xFF));
    twin.file("image.bin", random_bytes(1000, 43));
    auto [plain, fast] = twin.run(f, {"/p", "image.bin"});
    for (const Result *r : {&plain, &fast}) {
        EXPECT_EQ(r->status, 254) << r->out;
        EXPECT_NE(r->out.find("ERROR: cannot read page 3 from file"), std::string::npos) << r->out;
        EXPECT_EQ(r->report["status_register"], "0x00") << r->out;
        EXPECT_EQ(r->report["busy_at_exit"], false);
        ASSERT_FALSE(r->log.empty());
        EXPECT_EQ(r->log.back().mosi, "04");
    }
    // A signal right after the third page is sent.
    twin.set("LAPWING_SIM_SIGNAL", "13:INT");
    twin.file("image.bin", random_bytes(128 * kK, 44));
    std::tie(plain, fast) = twin.run(f, {"/p", "image.bin"});
    EXPECT_EQ(fast.status, 254) << fast.out;
    EXPECT_EQ(fast.opcode_count(0x02), 3) << fast.out;
    EXPECT_TRUE(fast.out.ends_with("ERROR: interrupted, 3 of 512 pages programmed\n")) << fast.out;
    EXPECT_EQ(fast.report["busy_at_exit"], false);
    EXPECT_EQ(fast.report["status_register"], "0x00");
}

// A chip whose page program changes nothing: /p finds the first page it
// ignored and stops there, /v finds them too, in both modes alike.
TEST_P(FastJob, IgnoredPagesFailProgramAndVerify)
{
    twin.set("LAPWING_SIM_ID", "C22011");
    twin.set("LAPWING_SIM_SIZE", "128k");
    twin.set("LAPWING_SIM_FAULT", "no-program");
    twin.chip(std::vector<uint8_t>(128 * kK, 0xFF));
    twin.file("image.bin", half_blank(128 * kK, 43));
    auto [plain, fast] = twin.run(f, {"/p", "image.bin"});
    EXPECT_EQ(plain.status, 254);
    EXPECT_EQ(fast.status, 254);
    EXPECT_EQ(fast.out.substr(fast.out.rfind('\r') + 1),
              plain.out.substr(plain.out.rfind('\r') + 1));
    EXPECT_NE(fast.out.find("ERROR: FlashROM did not program page "), std::string::npos)
        << fast.out;
    auto [plain_v, fast_v] = twin.run(f, {"/v", "image.bin"});
    EXPECT_EQ(plain_v.status, 254);
    EXPECT_EQ(fast_v.status, 254);
    EXPECT_EQ(fast_v.out, plain_v.out);
    EXPECT_NE(fast_v.out.find("ERROR: verify failed: "), std::string::npos);
}

// A chip over 16 MB, sized from its SFDP table or by the answer, with the
// 4-byte commands or 4-byte address mode: the same jobs in both modes.
TEST_P(FastJob, ChipOver16MBWithFourByteAddresses)
{
    twin.set("LAPWING_SIM_ID", "EF4099");
    twin.set("LAPWING_SIM_SIZE", "32M");
    twin.set("LAPWING_SIM_SFDP", f.dos ? "none" : "4bait");
    twin.set("LAPWING_SIM_ADDR4", f.dos ? "wren-b7" : "opcodes");
    for (Bench *b : {&twin.plain, &twin.fast})
        b->keep_log = false;
    const Input answer = f.dos ? Input::of("32768\n") : Input{};
    twin.chip(std::vector<uint8_t>(32 * kM, 0xFF));
    const std::vector<uint8_t> image = half_blank(32 * kM, 61);
    twin.file("image.bin", image);
    // Across the 16 MB line where the size is known; /r has no size prompt,
    // and a chip of unknown size is not read above it.
    const std::string read_at = f.dos ? "0xFFFFF0" : "0xFFFFF8";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/p", "image.bin"}, {"/r", read_at, "16"}, {"/d", "dump.bin"}}) {
        auto [plain, fast] = twin.run(f, args, answer);
        ASSERT_EQ(plain.status, 0) << args[0] << plain.out.substr(0, 600);
        EXPECT_EQ(fast.status, 0) << args[0];
        EXPECT_EQ(fast.out, plain.out) << args[0];
        EXPECT_EQ(fast.report["addr4_at_exit"], false) << args[0];
        EXPECT_EQ(fast.report["mode0_violations"], 0) << args[0];
    }
    EXPECT_TRUE(read_file(twin.fast.path("chip.bin")) == image);
    EXPECT_TRUE(read_file(twin.fast.path("dump.bin")) == image);
    EXPECT_TRUE(read_file(twin.plain.path("dump.bin")) == image);
}

INSTANTIATE_TEST_SUITE_P(, FastJob, ::testing::ValuesIn(all_flavours()), flavour_name);

// Unlock, erase, program, verify and dump in fast mode, for every chip size
// of the catalogues, on both programs: the same output as the default
// mode's, and the image back.
struct SizeCase {
    const char *id;
    uint32_t size;
    const char *name;
};

const SizeCase kSizes[] = {
    {"373010", 64 * kK, "64k"}, // only the Linux catalogue has a 64 kB part
    {"202011", 128 * kK, "128k"}, {"EF3012", 256 * kK, "256k"}, {"C22013", 512 * kK, "512k"},
    {"EF3014", 1 * kM, "1M"},     {"202015", 2 * kM, "2M"},     {"C22016", 4 * kM, "4M"},
    {"EF3017", 8 * kM, "8M"},     {"202018", 16 * kM, "16M"},
};

struct RoundTripCase {
    Flavour f;
    SizeCase c;
};

std::vector<RoundTripCase> round_trip_cases()
{
    std::vector<RoundTripCase> v;
    for (const auto &f : all_flavours())
        for (const auto &c : kSizes)
            if (!f.dos || c.size != 64 * kK)
                v.push_back({f, c});
    return v;
}

void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.f.name << " " << c.c.name;
}

class FastRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FastRoundTrip, UnlockEraseProgramVerifyDumpGiveTheImageBack)
{
    const auto &[f, c] = GetParam();
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = c.id;
    bench.env["LAPWING_SIM_SIZE"] = std::to_string(c.size);
    bench.use_image("chip.bin");
    write_file(bench.path("chip.bin"), random_bytes(c.size, c.size ^ 0x5a5a));
    const auto image = half_blank(c.size, c.size);
    write_file(bench.path("image.bin"), image);
    const std::vector<std::vector<std::string>> steps = {
        {"/u"}, {"/e"}, {"/p", "image.bin"}, {"/v", "image.bin"}, {"/d", "dump.bin"}};
    for (const auto &step : steps) {
        Result r = bench.run(f, with(step, "/f=1"));
        ASSERT_EQ(r.status, 0) << step[0] << "\n"
                               << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
        EXPECT_EQ(r.report["mode0_violations"], 0) << step[0];
        EXPECT_EQ(r.report["busy_at_exit"], false) << step[0];
        if (step[0] == "/p") {
            EXPECT_EQ(r.opcode_count(0x02), non_blank_pages(image));
        }
        if (step[0] == "/v") {
            EXPECT_NE(r.out.find("Verify OK: " + std::to_string(c.size) + " bytes match"),
                      std::string::npos);
        }
    }
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == image) << "chip memory differs from the image";
    EXPECT_TRUE(read_file(bench.path("dump.bin")) == image) << "dump differs from the image";
}

INSTANTIATE_TEST_SUITE_P(, FastRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const ::testing::TestParamInfo<RoundTripCase> &i) {
                             return i.param.f.name + "_" + i.param.c.name;
                         });

} // namespace
