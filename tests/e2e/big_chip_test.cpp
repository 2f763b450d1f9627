// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chips the catalogue does not know, sized from their SFDP parameters, and
// chips over 16 MB: the whole-chip round trip with 4-byte addresses, the
// commands on the wire for each way of addressing, 4-byte address mode left
// on every way out, /r across the 16 MB line, SFDP tables not to trust, and
// chips up to 16 MB that see none of it.
#include <csignal>
#include <cstdio>
#include <regex>
#include <set>
#include <filesystem>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kM = 1024 * 1024;

// A Winbond ID of a device code no catalogue row holds (the W25Q256FV/JV,
// EF4019, has a row).
const char *const kBigId = "EF40F9";
const std::string kUnknown =
    "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
    "FlashROM JEDEC ID, type: EF40F9h\n"
    "Winbond unknown chip\n";
const std::string kPrompt = "Enter total FlashROM size in kB: ";

std::string from_sfdp(uint32_t size)
{
    return "FlashROM size from SFDP: " + std::to_string(size / 1024) + " kB\n";
}

// How the chip is sized and which 4-byte addressing the bench gives it.
struct Sizing {
    const char *sfdp;  // LAPWING_SIM_SFDP
    const char *addr4; // LAPWING_SIM_ADDR4
    bool mode;         // the program must use 4-byte address mode (else 0x13/0x12)
};

void big_chip(Bench &b, uint32_t size, const Sizing &s)
{
    b.env["LAPWING_SIM_ID"] = kBigId;
    b.env["LAPWING_SIM_SIZE"] = std::to_string(size / kM) + "M";
    b.env["LAPWING_SIM_SFDP"] = s.sfdp;
    b.env["LAPWING_SIM_ADDR4"] = s.addr4;
}

bool sized_by_sfdp(const Sizing &s)
{
    return std::string(s.sfdp) != "none";
}

// What a whole-chip command prints before its job, and what it reads.
std::string sized(uint32_t size, const Sizing &s)
{
    return kUnknown + (sized_by_sfdp(s) ? from_sfdp(size) : kPrompt);
}
Input answer(uint32_t size, const Sizing &s)
{
    return sized_by_sfdp(s) ? Input{} : Input::of(std::to_string(size / 1024) + "\n");
}

// ---------------------------------------------------------------------------
// Round trip: a chip full of old data is erased and programmed with a random
// image; a chip holding the image is verified and dumped back; each run
// leaves the chip in 3-byte mode.
// Each program through the size answer and through SFDP, with the mode and
// with the 4-byte commands; a 32 MB round trip takes some 15 s (Linux) to
// 22 s (DOS) on the bench (95 s and 127 s in the sanitizer build), so the
// 64 MB chip is tried once, and each trip runs as two tests. (Every sizing
// and addressing is on the wire in EachAddressingOnTheWire below.)

struct TripCase {
    Flavour f;
    uint32_t size;
    Sizing s;
    std::string name;
    bool reading; // the second half: /v and /d of a chip holding the image
};

std::vector<TripCase> trip_cases()
{
    const Flavour lx = linux_flavours()[0], dos = dos_flavours()[0];
    // clang-format off
    const TripCase chips[] = {
        {lx,  32 * kM, {"4bait", "opcodes", false}, "linux_32M_4bait_opcodes", false},
        {lx,  32 * kM, {"none",  "all",     true},  "linux_32M_answer_all", false},
        {dos, 32 * kM, {"basic", "opcodes", false}, "dos_32M_sfdp_opcodes", false},
        {dos, 32 * kM, {"none",  "wren-b7", true},  "dos_32M_answer_wren_b7", false},
        {lx,  64 * kM, {"basic", "b7",      true},  "linux_64M_sfdp_b7", false},
    };
    // clang-format on
    // Each in two halves that run side by side: erase and program, then
    // verify and dump of the image the first half leaves.
    std::vector<TripCase> v;
    for (TripCase c : chips) {
        c.name += "_write";
        v.push_back(c);
        c.name.replace(c.name.size() - 5, 5, "read");
        c.reading = true;
        v.push_back(c);
    }
    return v;
}

void PrintTo(const TripCase &c, std::ostream *os)
{
    *os << c.name;
}

class BigRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(BigRoundTrip, EraseProgramVerifyDumpWithFourByteAddresses)
{
    const auto &[f, size, s, name, reading] = GetParam();
    Bench bench;
    big_chip(bench, size, s);
    bench.keep_log = false; // hundreds of thousands of transactions
    bench.use_image("chip.bin");
    const auto image = random_bytes(size, size);
    write_file(bench.path("chip.bin"), reading ? image : random_bytes(size, 99));
    write_file(bench.path("image.bin"), image);

    // Each job enters the mode once and leaves it once, or uses the 4-byte
    // commands alone; every run ends with the chip in 3-byte mode.
    auto addressed = [&](const Result &r, const char *what, int read4, int program4) {
        SCOPED_TRACE(what);
        EXPECT_EQ(r.report["addr4_at_exit"], false);
        EXPECT_EQ(r.opcode_count(0xB7), s.mode ? 1 : 0);
        EXPECT_EQ(r.opcode_count(0xE9), s.mode ? 1 : 0);
        EXPECT_EQ(r.opcode_count(0x13), s.mode ? 0 : read4);
        EXPECT_EQ(r.opcode_count(0x12), s.mode ? 0 : program4);
        // In the mode, two more reads: the chip's start, before and after 0xB7.
        EXPECT_EQ(r.opcode_count(0x03), s.mode ? read4 + 2 : 0);
        EXPECT_EQ(r.opcode_count(0x02), s.mode ? program4 : 0);
    };

    Result r;
    if (!reading) {
        r = bench.run(f, {"/e"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kUnknown + "Status = 02h, WE bit is enabled\nPlease wait... done.\n");
        // The erase takes no address; the size of a chip the catalogue does
        // not know is not looked for, so its check reads the first page alone.
        EXPECT_EQ(r.opcode_count(0xB7) + r.opcode_count(0xE9), 0);
        EXPECT_EQ(r.opcode_count(0x03), 1);
        EXPECT_EQ(r.report["addr4_at_exit"], false);

        r = bench.run(f, {"/p", "image.bin"}, answer(size, s));
        ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
        EXPECT_TRUE(after_banner(r.out, f.dos).starts_with(sized(size, s) + "Programming page at"));
        // Each page's last byte read back.
        addressed(r, "/p", (int)(size / 256), (int)(size / 256));
        EXPECT_TRUE(read_file(bench.path("chip.bin")) == image)
            << "chip memory differs from the image";
        return;
    }

    r = bench.run(f, {"/v", "image.bin"}, answer(size, s));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.ends_with("\nVerify OK: " + std::to_string(size) + " bytes match\n"));
    addressed(r, "/v", (int)(size / 4096), 0);

    r = bench.run(f, {"/d", "dump.bin"}, answer(size, s));
    EXPECT_EQ(r.status, 0);
    char last[64];
    snprintf(last, sizeof last, "\rReading sector at: %08Xh (100%%)\r\n", size - 4096);
    EXPECT_TRUE(r.out.ends_with(last));
    addressed(r, "/d", (int)(size / 4096), 0);
    EXPECT_TRUE(read_file(bench.path("dump.bin")) == image) << "dump differs from the image";
}

INSTANTIATE_TEST_SUITE_P(, BigRoundTrip, ::testing::ValuesIn(trip_cases()),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// The commands on the wire, one short job each: a verify of one sector and
// a program that stops at its second page (the image is one page and a
// bit). The mode is entered with write enable, 0xB7, write disable before
// the job and left, once a status read shows the chip ready, with write
// enable, 0xE9, write disable after it.

class BigOnBench : public ::testing::TestWithParam<Flavour> {
protected:
    const Flavour &f = GetParam();
};

std::vector<std::string> mosi_of(const Result &r)
{
    std::vector<std::string> v;
    for (const LogLine &l : r.log)
        v.push_back(l.mosi);
    return v;
}

TEST_P(BigOnBench, EachAddressingOnTheWire)
{
    struct Row {
        Sizing s;
        const char *read;    // the verify's read, its header and first data byte
        const char *program; // the first page program's header and first data byte
    };
    // clang-format off
    const Row rows[] = {
        {{"basic", "b7",      true},  "030000000000", "020000000041"},
        {{"basic", "wren-b7", true},  "030000000000", "020000000041"},
        {{"basic", "opcodes", false}, "130000000000", "120000000041"},
        {{"4bait", "all",     false}, "130000000000", "120000000041"},
        {{"4bait", "b7",      true},  "030000000000", "020000000041"},
        {{"none",  "all",     true},  "030000000000", "020000000041"},
    };
    // clang-format on
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.s.sfdp) + " " + row.s.addr4);
        Bench bench;
        big_chip(bench, 32 * kM, row.s);
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), std::vector<uint8_t>(4096, 0xFF));
        write_file(bench.path("sector.bin"), std::vector<uint8_t>(4096, 0xFF));
        write_file(bench.path("short.bin"), std::vector<uint8_t>(300, 0x41));

        Result r = bench.run(f, {"/v", "sector.bin"}, answer(32 * kM, row.s));
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(after_banner(r.out, f.dos), sized(32 * kM, row.s) +
                                                  "Verifying sector at: 00000000h (100%)\r\n" +
                                                  "Verify OK: 4096 bytes match\n");
        std::vector<std::string> sent = mosi_of(r);
        // The ID, the SFDP reads, then the job.
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[0].substr(0, 2), "9f");
        size_t at = 1;
        while (at < sent.size() && sent[at].starts_with("5a"))
            at++;
        // The header alone; with the basic table; with the 4BAIT's header
        // and its two DWORDs too. Parameters that are there are read twice
        // (and used only when both reads agree).
        const std::string sfdp = row.s.sfdp;
        EXPECT_EQ(at - 1, sfdp == "none" ? 1u : sfdp == "basic" ? 2u * 2 : 2u * 4);
        std::vector<std::string> job(sent.begin() + (long)at, sent.end());
        for (std::string &m : job)
            m = m.substr(0, 12);
        // In the mode: the start of the chip read with 3 address bytes and
        // again with 4, to see that the chip took the mode.
        const std::vector<std::string> expected =
            row.s.mode
                ? std::vector<std::string>{"030000000000", "06",   "b7", "04", "030000000000",
                                           row.read,       "0500", "06", "e9", "04"}
                : std::vector<std::string>{row.read};
        EXPECT_EQ(job, expected);
        if (row.s.mode) {
            EXPECT_EQ(r.log[at].clocks, 8u * (4 + 64));
            EXPECT_EQ(r.log[at + 4].clocks, 8u * (5 + 64));
        }
        EXPECT_EQ(r.log[at + (row.s.mode ? 5 : 0)].clocks, 8u * (5 + 4096));
        EXPECT_EQ(r.report["addr4_at_exit"], false);

        // A failed job leaves the mode too.
        r = bench.run(f, {"/p", "short.bin"}, answer(32 * kM, row.s));
        EXPECT_EQ(r.status, 254);
        EXPECT_TRUE(r.out.ends_with("ERROR: cannot read page 1 from file\n")) << r.out;
        sent = mosi_of(r);
        bool found = false;
        for (const std::string &m : sent)
            found |= m.substr(0, 12) == row.program;
        EXPECT_TRUE(found) << "no page program " << row.program;
        if (row.s.mode) {
            ASSERT_GE(sent.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
                      (std::vector<std::string>{"06", "e9", "04"}));
        }
        EXPECT_EQ(r.report["addr4_at_exit"], false);
    }
}

// Every way a job on a chip in 4-byte address mode can end, the chip leaves
// it; a job refused before it starts never enters it.
TEST_P(BigOnBench, FourByteModeIsLeftOnEveryWayOut)
{
    struct Row {
        const char *what;
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char *says; // in the run's last line (after any progress line)
        bool entered;
        bool left; // addr4_at_exit false
    };
    const Row rows[] = {
        {"verify finds a difference",
         {"/v", "sector.bin"},
         {},
         254,
         "ERROR: verify failed: 1 bytes differ, first at 00000010h (chip FFh, file 00h)",
         true,
         true},
        {"dump onto a full disk", {"/d", "/dev/full"}, {}, 254, "ERROR: cannot write", true, true},
        {"image longer than the chip",
         {"/p", "huge.bin"},
         {},
         255,
         "ERROR: image file huge.bin is 33554433 bytes, longer than the FlashROM (33554432 bytes)",
         false,
         true},
        {"block too large for the buffer",
         {"/r", "0", "99997"},
         {},
         255,
         "ERROR: block read size (99997B) exceeds SPI read buffer (100000B)",
         false,
         true},
        // A chip that never finishes a page ignores 0xE9 as well: the user is
        // told, as the chip only leaves the mode at power-off.
        {"chip stuck busy after a page",
         {"/p", "pages.bin"},
         {{"LAPWING_SIM_FAULT", "stuck-busy-after=1"}},
         254,
         "ERROR: FlashROM still busy, it may stay in 4-byte address mode until powered off",
         true,
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Bench bench;
        big_chip(bench, 32 * kM, {"basic", "wren-b7", true});
        for (const auto &[k, v] : row.env)
            bench.env[k] = v;
        std::vector<uint8_t> sector(4096, 0xFF);
        sector[16] = 0x00;
        write_file(bench.path("sector.bin"), sector);
        write_file(bench.path("pages.bin"), std::vector<uint8_t>(1024, 0x00));
        write_file(bench.path("huge.bin"), {});
        std::filesystem::resize_file(bench.path("huge.bin"), 32 * kM + 1);

        Result r = bench.run(f, row.args);
        EXPECT_EQ(r.status, row.status) << r.out;
        const auto printed = lines(r.out);
        ASSERT_FALSE(printed.empty());
        EXPECT_NE(printed.back().find(row.says), std::string::npos) << printed.back();
        EXPECT_EQ(r.opcode_count(0xB7), row.entered ? 1 : 0);
        EXPECT_EQ(r.opcode_count(0xE9), row.entered ? 1 : 0);
        EXPECT_EQ(r.report["addr4_at_exit"], !row.left);
    }
}

// A job cut short by a signal leaves 4-byte address mode on its way out,
// after the page under way, and before the line that says where it stopped.
TEST_P(BigOnBench, InterruptedJobLeavesFourByteMode)
{
    struct Row {
        std::vector<std::string> args;
        const char *wait_for;
        int sig;
        const char *says;
    };
    const Row rows[] = {
        {{"/p", "image.bin"},
         "Programming page at: 00010000h",
         SIGINT,
         "ERROR: interrupted, ([0-9]+) of 131072 pages programmed"},
        {{"/d", "dump.bin"},
         "Reading sector at: 00100000h",
         SIGTERM,
         "ERROR: interrupted, dump not finished, no file dump.bin made"},
        {{"/v", "image.bin"},
         "Verifying sector at: 00100000h",
         SIGHUP,
         "ERROR: interrupted, verify not finished, [0-9]+ of 33554432 bytes compared"},
        {{"/p", "image.bin"},
         "Programming page at: 00010000h",
         SIGQUIT,
         "ERROR: interrupted, ([0-9]+) of 131072 pages programmed"},
        {{"/d", "dump.bin"},
         "Reading sector at: 00100000h",
         SIGUSR1,
         "ERROR: interrupted, dump not finished, no file dump.bin made"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args[0]);
        Bench bench;
        big_chip(bench, 32 * kM, {"basic", "wren-b7", true});
        write_file(bench.path("image.bin"), random_bytes(32 * kM, 3));
        auto run = bench.start(f, row.args);
        ASSERT_TRUE(run->wait_for(row.wait_for)) << run->out();
        run->signal(row.sig);
        Result r = run->finish();
        EXPECT_EQ(r.status, 254);
        const auto printed = lines(r.out);
        ASSERT_FALSE(printed.empty());
        const std::string last = printed.back().substr(printed.back().rfind('\r') + 1);
        EXPECT_TRUE(std::regex_match(last, std::regex(row.says))) << last;
        EXPECT_EQ(r.opcode_count(0xB7), 1);
        EXPECT_EQ(r.opcode_count(0xE9), 1);
        EXPECT_EQ(r.report["addr4_at_exit"], false);
        EXPECT_EQ(r.report["busy_at_exit"], false);
        const std::vector<std::string> sent = mosi_of(r);
        ASSERT_GE(sent.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
                  (std::vector<std::string>{"06", "e9", "04"}));
    }
}

// /r on a chip over 16 MB reads the addresses given, across the 16 MB line
// and past it, also a block as large as the buffer takes (its last byte
// comes in a read of its own); on a chip of 16 MB the addresses wrap there.
TEST_P(BigOnBench, BlockReadAcrossThe16MBLine)
{
    struct Row {
        uint32_t size;
        const char *address;
        uint32_t count;
        uint32_t first; // chip address of the first byte listed
    };
    const Row rows[] = {
        {32 * kM, "0xFFFFF8", 16, 0xFFFFF8},
        {32 * kM, "0x1000000", 20, 0x1000000},
        {32 * kM, "0x1FFFFF0", 16, 0x1FFFFF0},
        {32 * kM, "0xFFFF00", 99996, 0xFFFF00},
        {32 * kM, "0x2000010", 4, 0x10}, // the chip wraps at its size
        {16 * kM, "0xFFFFF8", 16, 0xFFFFF8},
        {16 * kM, "0x1000008", 8, 0x8}, // 24 bits, as on every chip up to 16 MB
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.size / kM) + "M " + row.address);
        Bench bench;
        big_chip(bench, row.size, {"basic", "all", false});
        const auto image = random_bytes(row.size, 5);
        write_file(bench.path("chip.bin"), image);
        bench.use_image("chip.bin");
        Result r = bench.run(f, {"/r", row.address, std::to_string(row.count)});
        EXPECT_EQ(r.status, 0);
        std::vector<uint8_t> expected(row.count);
        for (uint32_t k = 0; k < row.count; k++)
            expected[k] = image[(row.first + k) % row.size];
        const uint32_t label = (uint32_t)std::stoul(row.address, nullptr, 16);
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kUnknown + from_sfdp(row.size) + listing(expected, label));
        const bool big = row.size > 16 * kM;
        EXPECT_EQ(r.opcode_count(0x13), big ? (row.count == 99996 ? 2 : 1) : 0);
        EXPECT_EQ(r.opcode_count(0x03), big ? 0 : 1);
        EXPECT_EQ(r.report["addr4_at_exit"], false);
    }
}

// An SFDP table that must not be trusted leaves the size to the question, as
// does a chip without SFDP; /i shows the SFDP size only for a valid table.
TEST_P(BigOnBench, UntrustedTableFallsBackToTheQuestion)
{
    struct Row {
        const char *sfdp;
        bool valid;
    };
    const Row rows[] = {
        {"none", false}, {"bad-signature", false}, {"truncated", false}, {"basic", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.sfdp);
        Bench bench;
        big_chip(bench, 4 * kM, {row.sfdp, "all", false});
        write_file(bench.path("empty.bin"), {});
        Result r = bench.run(f, {"/v", "empty.bin"}, Input::of("4096\n"));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r.out, f.dos), kUnknown + (row.valid ? from_sfdp(4 * kM) : kPrompt) +
                                                  "\nVerify OK: 0 bytes match\n");
        EXPECT_GE(r.opcode_count(0x5A), 1);

        r = bench.run(f, {"/i"});
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(after_banner(r.out, f.dos)
                        .starts_with(kUnknown + (row.valid ? from_sfdp(4 * kM) : "") + "Status = "))
            << r.out;
    }
}

// Up to 16 MB nothing changes: a catalogue chip (even one whose bench would
// answer every new command) is sent none of them by any command; a chip
// the catalogue does not know is sent 0x5A alone, and the three-byte
// commands.
TEST_P(BigOnBench, ChipsUpTo16MBSendNoneOfTheNewCommands)
{
    struct Row {
        const char *id;
        const char *sfdp;
        bool probed;
    };
    const Row rows[] = {
        {"202018", "4bait", false}, {"EF4018", "4bait", false}, {kBigId, "4bait", true}};
    for (const Row &row : rows) {
        if (f.dos && std::string(row.id) == "EF4018")
            continue; // not in the DOS program's catalogue
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = row.id;
        bench.env["LAPWING_SIM_SIZE"] = "16M";
        bench.env["LAPWING_SIM_SFDP"] = row.sfdp;
        bench.env["LAPWING_SIM_ADDR4"] = "all";
        bench.use_image("chip.bin");
        write_file(bench.path("page.bin"), std::vector<uint8_t>(256, 0x5A));
        const std::vector<std::vector<std::string>> commands = {
            {"/i"}, {"/r", "0xFFFF00", "512"}, {"/v", "page.bin"}, {"/p", "page.bin"}, {"/e"},
            {"/u"}};
        for (const auto &args : commands) {
            SCOPED_TRACE(std::string(row.id) + " " + args[0]);
            Result r = bench.run(f, args);
            for (int op : {0xB7, 0xE9, 0x13, 0x12})
                EXPECT_EQ(r.opcode_count(op), 0) << std::hex << op;
            EXPECT_EQ(r.opcode_count(0x5A) > 0, row.probed && args[0] != "/e" && args[0] != "/u");
            // Three address bytes: /p reads back the last byte of its page,
            // /e looks at a page every MB and the last one.
            std::set<std::string> reads = {args[0] == "/r" ? "ffff00" : "000000"};
            if (args[0] == "/p")
                reads = {"0000ff"};
            if (args[0] == "/e") {
                reads = {"ffff00"};
                for (int mb = 0; mb < 16; mb++) {
                    char at[8];
                    snprintf(at, sizeof at, "%02x0000", (unsigned)mb << 4);
                    reads.insert(at);
                }
            }
            for (const LogLine &l : r.log) {
                if (l.mosi.starts_with("02")) {
                    EXPECT_EQ(l.mosi.substr(2, 6), "000000");
                }
                if (l.mosi.starts_with("03")) {
                    EXPECT_TRUE(reads.count(l.mosi.substr(2, 6))) << l.mosi.substr(0, 8);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, BigOnBench, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
