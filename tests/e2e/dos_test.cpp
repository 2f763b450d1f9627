// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The DOS program on the bench, command for command: its two byte-wise
// commands (/s programs a file one byte per page-program command, /t a
// counting pattern), and each way it differs from the Linux program, shown
// by running the same command on both.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "harness.h"

using namespace lapwing_test;

namespace {

// One BIOS timer tick: 65536 cycles of the 1193182 Hz timer.
constexpr double kTickNs = 65536e9 / 1193182;

// The two lines identification prints for the W25X32 that both programs know.
const std::string kConnected =
    "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
    "FlashROM JEDEC ID, type: EF3016h\n"
    "Winbond W25X32 (4MB)\n";

std::set<std::string> opcodes(const Result &r)
{
    std::set<std::string> s;
    for (auto &[op, c] : r.report["opcodes"].items())
        s.insert(op);
    return s;
}

std::string hex2(unsigned v)
{
    char b[4];
    snprintf(b, sizeof b, "%02x", v & 0xFF);
    return b;
}

// The chip's memory as the bench left it in the image file; an image the run
// never changed is not written, and the chip then is as it started: erased.
std::vector<uint8_t> chip(const Bench &bench, size_t size = 4u << 20)
{
    if (!file_exists(bench.path("chip.bin")))
        return std::vector<uint8_t>(size, 0xFF);
    return read_file(bench.path("chip.bin"));
}

class Dos : public ::testing::Test {
protected:
    Dos()
    {
        bench.env["LAPWING_SIM_ID"] = "EF3016"; // a W25X32, known to both programs
        bench.use_image("chip.bin");
    }
    // What the program prints for a command line it does not take.
    std::string usage(const Flavour &f) const { return after_banner(bench.run(f, {}).out, f.dos); }

    Bench bench;
    const Flavour dos = dos_flavours()[0];
    const Flavour linux = linux_flavours()[0];
};

// ---- DOS device names --------------------------------------------------------------------

// DOS finds its devices by name in every folder and whatever the extension:
// a dump to NUL.BIN would be thrown away, one to LPT1 or PRN sent down the
// port the cable is on, and an image read from CON would wait for the
// keyboard. Neither a dump nor an image goes to a device by its name; to the
// Linux program they are ordinary names.
TEST_F(Dos, DeviceNamesAreNeitherDumpFileNorImage)
{
    struct Case {
        const char *command, *name, *device;
    };
    // clang-format off
    const Case cases[] = {
        {"/d", "NUL.BIN", "NUL"}, {"/d", "LPT1", "LPT1"},     {"/d", "prn", "PRN"},
        {"/d", "sub/Con.txt", "CON"}, {"/d", "AUX", "AUX"},   {"/d", "com4.bin", "COM4"},
        {"/d", "CLOCK$", "CLOCK$"},   {"/p", "LPT2.BIN", "LPT2"}, {"/v", "con", "CON"},
        {"/s", "LPT3", "LPT3"},       {"/p", "nul", "NUL"},
    };
    // clang-format on
    for (const Case &c : cases) {
        Result r = bench.run(dos, {c.command, c.name});
        const bool dump = std::string(c.command) == "/d";
        EXPECT_EQ(r.status, 255) << c.command << " " << c.name;
        EXPECT_EQ(lines(r.out).back(), std::string("ERROR: ") + (dump ? "dump" : "image") +
                                           " file " + c.name + " is the DOS device " + c.device +
                                           ", not a file")
            << c.command << " " << c.name;
        if (dump) {
            EXPECT_EQ(r.port_accesses(), 0) << c.name;
        }
        EXPECT_EQ(r.report["memory_changed"], false) << c.command << " " << c.name;
    }
    // Names that only begin like a device are files.
    for (const char *name : {"LPT1X.BIN", "NULL", "COM5", "CONS.BIN"}) {
        Result r = bench.run(dos, {"/d", name});
        EXPECT_EQ(r.status, 0) << name << r.out;
        EXPECT_TRUE(file_exists(bench.path(name))) << name;
    }
    Result r = bench.run(linux, {"/d", "LPT1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(bench.path("LPT1")).size(), 4u << 20);
}

// ---- /t start count pattern -------------------------------------------------------------

struct PatternCase {
    std::vector<std::string> args;
    const char *start_line;
    uint32_t address;             // where the first byte goes
    std::vector<uint8_t> written; // bytes at address, address + 1, ...
};

TEST_F(Dos, TestPatternCountsUpFromItsFirstValue)
{
    const PatternCase cases[] = {
        {{"0x100", "3", "41"}, "Starting at 256 for 3 bytes set to 41", 0x100, {0x41, 0x42, 0x43}},
        // The byte is the low half of a 16-bit counter.
        {{"0", "2", "1ff"}, "Starting at 0 for 2 bytes set to 1ff", 0, {0xFF, 0x00}},
        {{"16", "3", "0xfffe"}, "Starting at 16 for 3 bytes set to fffe", 16, {0xFE, 0xFF, 0x00}},
        {{"020", "2", "123ff"}, "Starting at 16 for 2 bytes set to 23ff", 16, {0xFF, 0x00}},
        {{"0x100", "0", "41"}, "Starting at 256 for 0 bytes set to 41", 0x100, {}},
        // Start and count are shown signed, as they always were: an address
        // at 2^31 and above shows as negative (and lands at its low 24 bits).
        {{"0x80000000", "1", "41"}, "Starting at -2147483648 for 1 bytes set to 41", 0, {0x41}},
        {{"0xFFFFFFFF", "1", "7"}, "Starting at -1 for 1 bytes set to 07", 0x3FFFFF, {0x07}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.start_line);
        unlink(bench.path("chip.bin").c_str());
        std::vector<std::string> args = {"/t"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = bench.run(dos, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r.out, true),
                  kConnected + c.start_line + "\n" + std::string(c.written.size(), '.') + "\n");
        std::vector<uint8_t> expected(4u << 20, 0xFF);
        for (size_t i = 0; i < c.written.size(); i++)
            expected[c.address + i] = c.written[i];
        EXPECT_TRUE(chip(bench) == expected);
        EXPECT_EQ(r.opcode_count(0x02), (int)c.written.size());
    }
}

// Each byte: write enable, a 5-byte page program, write disable, and a 1 ms
// pause that the DOS sleep does not wait for; the busy bit is never read.
TEST_F(Dos, TestPatternSendsThreeTransactionsPerByteAndNeverPolls)
{
    Result r = bench.run(dos, {"/t", "0x1234fe", "3", "41"});
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.log.size(), 1u + 3 * 3) << r.log_text;
    EXPECT_EQ(r.log[0].clocks, 32u);
    EXPECT_EQ(r.log[0].mosi, "9f000000");
    const uint32_t address = 0x1234fe;
    for (unsigned k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const LogLine &wren = r.log[1 + 3 * k], &pp = r.log[2 + 3 * k], &wrdi = r.log[3 + 3 * k];
        EXPECT_EQ(wren.clocks, 8u);
        EXPECT_EQ(wren.mosi, "06");
        EXPECT_EQ(pp.clocks, 40u);
        const uint32_t a = address + k;
        EXPECT_EQ(pp.mosi, "02" + hex2(a >> 16) + hex2(a >> 8) + hex2(a) + hex2(0x41 + k));
        EXPECT_EQ(wrdi.clocks, 8u);
        EXPECT_EQ(wrdi.mosi, "04");
    }
    EXPECT_EQ(opcodes(r), (std::set<std::string>{"0x9f", "0x06", "0x02", "0x04"}));
    EXPECT_EQ(r.report["sleep_calls"], 3);
    EXPECT_EQ(r.report["sleep_us"], 3000);
    // Only the port accesses take time.
    EXPECT_EQ(r.report["virtual_ns"].get<uint64_t>(), 1000ull * r.port_accesses());
    EXPECT_EQ(r.report["mode0_violations"], 0);
    EXPECT_EQ(r.report["cs_low_at_exit"], false);
    const std::vector<uint8_t> mem = chip(bench);
    EXPECT_EQ(mem[address], 0x41);
    EXPECT_EQ(mem[address + 2], 0x43);
}

TEST_F(Dos, TestPatternRefusesArgumentsThatAreNotNumbers)
{
    struct Case {
        std::string start, count, pattern;
        const char *what; // the argument the message names
    };
    const Case cases[] = {
        {"x100", "3", "41", "start address"},
        {"", "3", "41", "start address"},
        {"0x1g", "3", "41", "start address"},
        {"0x100000000", "3", "41", "start address"},
        {"0", "three", "41", "byte count"},
        {"0", "-", "41", "byte count"},
        {"0", "3", "4g", "pattern"},
        {"0", "3", "0x", "pattern"},
        {"0", "3", "", "pattern"},
    };
    for (const auto &c : cases) {
        const std::string bad = c.what == std::string("start address") ? c.start
                                : c.what == std::string("byte count")  ? c.count
                                                                       : c.pattern;
        SCOPED_TRACE(c.start + " " + c.count + " " + c.pattern);
        Result r = bench.run(dos, {"/t", c.start, c.count, c.pattern});
        EXPECT_EQ(r.status, 1);
        const std::string out = after_banner(r.out, true);
        EXPECT_EQ(out.rfind(std::string("ERROR: invalid ") + c.what + " '" + bad + "'", 0), 0u)
            << out;
        EXPECT_EQ(lines(out).size(), 1u) << out;
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_FALSE(file_exists(bench.path("chip.bin")));
    }
}

TEST_F(Dos, TestPatternStopsWhenNoChipAnswers)
{
    bench.env["LAPWING_SIM_ID"] = "none";
    Result r = bench.run(dos, {"/t", "0", "3", "41"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, true),
              "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
              "FlashROM JEDEC ID, type: FFFFFFh\n"
              "Unknown manufacturer\n"
              "ERROR: no FlashROM answers, check the cable, its power and the /l= port\n");
    EXPECT_EQ(opcodes(r), (std::set<std::string>{"0x9f"}));
}

// ---- /s filename -------------------------------------------------------------------------

TEST_F(Dos, SlowProgramWritesTheFileByteByByteWithAddressLinesAndDots)
{
    const std::vector<uint8_t> file = random_bytes(2 * 32768 + 3 * 1024, 5);
    write_file(bench.path("f.bin"), file);
    const std::string name = bench.path("f.bin");
    for (const char *command : {"/s", "/S"}) {
        SCOPED_TRACE(command);
        unlink(bench.path("chip.bin").c_str());
        Result r = bench.run(dos, {command, name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(after_banner(r.out, true), "Programming with " + name + "\n" + "\n0 " +
                                                 std::string(32, '.') + "\n8000 " +
                                                 std::string(32, '.') + "\n10000 ...\n");
        std::vector<uint8_t> expected(4u << 20, 0xFF);
        std::copy(file.begin(), file.end(), expected.begin());
        EXPECT_TRUE(chip(bench) == expected);
        // No identification, no polling: three transactions per byte.
        EXPECT_EQ(opcodes(r), (std::set<std::string>{"0x06", "0x02", "0x04"}));
        EXPECT_EQ(r.opcode_count(0x02), (int)file.size());
        EXPECT_EQ(r.report["transactions"], 3 * (int)file.size());
        EXPECT_EQ(r.report["sleep_calls"], (int)file.size());
        EXPECT_EQ(r.report["virtual_ns"].get<uint64_t>(), 1000ull * r.port_accesses());
    }
}

// Fast /s waits for the chip after the last byte too: a slow byte program
// is finished before the run says it is done, and a chip that stays busy
// there is reported.
TEST_F(Dos, FastSlowProgramWaitsForTheLastByte)
{
    const std::vector<uint8_t> file = {0x11, 0x22, 0x33, 0x44};
    write_file(bench.path("f.bin"), file);
    bench.env["LAPWING_SIM_BYTE_US"] = "5000";
    Result r = bench.run(dos, {"/s", bench.path("f.bin"), "/f=1"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.report["busy_at_exit"], false);
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back().mosi.substr(0, 2), "05") << "the last transaction: a status read";
    EXPECT_GE(r.report["virtual_ns"].get<uint64_t>(), 4 * 5000000ull);
    std::vector<uint8_t> expected(4u << 20, 0xFF);
    std::copy(file.begin(), file.end(), expected.begin());
    EXPECT_TRUE(chip(bench) == expected);

    bench.env["LAPWING_SIM_FAULT"] = "stuck-busy-after=3";
    unlink(bench.path("chip.bin").c_str());
    r = bench.run(dos, {"/s", bench.path("f.bin"), "/f=1"});
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_TRUE(r.out.ends_with(
        "\nERROR: FlashROM still busy after the last byte, it may not have finished\n"))
        << r.out;
}

TEST_F(Dos, SlowProgramOfAnEmptyMissingOrUnreadableFile)
{
    write_file(bench.path("empty.bin"), {});
    mkdir(bench.path("folder").c_str(), 0755);
    struct Case {
        std::string name;
        std::string out;
        int status;
    };
    const std::string empty = bench.path("empty.bin"), missing = bench.path("missing.bin"),
                      folder = bench.path("folder");
    const Case cases[] = {
        {empty, "Programming with " + empty + "\n\n", 0},
        {missing, "ERROR: cannot open file " + missing + "\n", 255},
        // The file's end ends the job: a folder or a device has none.
        {folder, "ERROR: image file " + folder + " is not a regular file\n", 255},
        {"/dev/zero", "ERROR: image file /dev/zero is not a regular file\n", 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = bench.run(dos, {"/s", c.name});
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(after_banner(r.out, true), c.out);
        EXPECT_EQ(r.report["transactions"], 0);
        EXPECT_FALSE(file_exists(bench.path("chip.bin")));
    }
}

// A chip whose page program writes only the first byte: /s programs it
// right; /p does not, and says so at the first page, as /v does.
TEST_F(Dos, SlowProgramSuitsAByteProgramOnlyChipWherePageProgramFails)
{
    bench.env["LAPWING_SIM_ID"] = "C22011"; // MX25L1005, 128 kB
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    bench.env["LAPWING_SIM_PROGRAM_UNIT"] = "1";
    const std::vector<uint8_t> file = random_bytes(128 * 1024, 11);
    write_file(bench.path("f.bin"), file);
    const std::string name = bench.path("f.bin");

    Result s = bench.run(dos, {"/s", name});
    ASSERT_EQ(s.status, 0) << s.out;
    Result v = bench.run(dos, {"/v", name});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("\nVerify OK: 131072 bytes match\n"), std::string::npos) << v.out;
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == file);

    unlink(bench.path("chip.bin").c_str());
    Result p = bench.run(dos, {"/p", name});
    // /p reads back the last byte of each page that is not 0xFF once the
    // chip is ready again: the first page already shows it did not take.
    EXPECT_EQ(p.status, 254) << p.out;
    size_t last = 255;
    while (file[last] == 0xFF)
        last--;
    char line[120];
    snprintf(line, sizeof line,
             "ERROR: FlashROM did not program page 0, %08zXh reads FFh, the file has %02Xh\n", last,
             (unsigned)file[last]);
    EXPECT_TRUE(p.out.ends_with(line)) << line << p.out;
    EXPECT_EQ(p.opcode_count(0x02), 1);
    // Only the first byte of that page is written.
    std::vector<uint8_t> chip(file.size(), 0xFF);
    chip[0] = file[0];
    EXPECT_TRUE(read_file(bench.path("chip.bin")) == chip);
    v = bench.run(dos, {"/v", name});
    EXPECT_EQ(v.status, 254);
    EXPECT_NE(v.out.find("ERROR: verify failed: "), std::string::npos) << v.out;
}

// ---- command lines that take neither command ---------------------------------------------

TEST_F(Dos, ByteWiseCommandsWithTooFewArgumentsShowUsage)
{
    const std::string text = usage(dos);
    ASSERT_EQ(text.rfind("SYNTAX: lapwing /i|r|d|e|p", 0), 0u) << text;
    for (auto args : std::vector<std::vector<std::string>>{
             {"/s"}, {"/S"}, {"/t"}, {"/t", "0"}, {"/t", "0", "1"}, {"/T", "0x100", "3"}}) {
        SCOPED_TRACE(args[0] + " and " + std::to_string(args.size() - 1) + " arguments");
        Result r = bench.run(dos, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(after_banner(r.out, true), text);
        EXPECT_EQ(r.port_accesses(), 0);
    }
}

TEST_F(Dos, LinuxProgramHasNoByteWiseCommands)
{
    write_file(bench.path("f.bin"), random_bytes(300, 3));
    const std::string text = usage(linux);
    ASSERT_EQ(text.rfind("SYNTAX: lapwing /i|r|d|e|p", 0), 0u) << text;
    for (auto args : std::vector<std::vector<std::string>>{{"/s", bench.path("f.bin")},
                                                           {"/S", bench.path("f.bin"), "/d=0"},
                                                           {"/t", "0x100", "3", "41"},
                                                           {"/t", "0", "1", "41", "/l=0x378"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Result r = bench.run(linux, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(after_banner(r.out, false), text);
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_FALSE(file_exists(bench.path("chip.bin")));
    }
}

// ---- how the DOS program differs, the same command on both programs ----------------------

// No compatibility line and no access step: a bench that refuses the Linux
// access step changes nothing for the DOS program.
TEST_F(Dos, BannerAndNoAccessStep)
{
    bench.env["LAPWING_SIM_IOPL"] = "deny";
    Result d = bench.run(dos, {"/i"});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.out.rfind("\nKestrel 1.4\nCompiled by GCC ", 0), 0u) << d.out;
    EXPECT_EQ(after_banner(d.out, true).rfind(kConnected, 0), 0u) << d.out;
    EXPECT_EQ(d.out.find("compatability"), std::string::npos);

    Result l = bench.run(linux, {"/i"});
    EXPECT_EQ(l.status, 255);
    EXPECT_EQ(l.out.rfind("\nKestrel 1.9c\nCompiled by GCC ", 0), 0u) << l.out;
    EXPECT_EQ(after_banner(l.out, false),
              "\nERROR: failed to set iopl(3), it needs root privileges.\n"
              "ERROR: no parallel-port device on this bench\n");
}

// The cost of one more clocked bit, from two reads that differ only in
// length: the DOS program reads the data register before each of its three
// writes, the Linux program writes from its copy.
TEST_F(Dos, EveryClockedBitCostsSevenPortAccessesAgainstFour)
{
    for (const Flavour &f : {dos, linux}) {
        SCOPED_TRACE(f.name);
        Result a = bench.run(f, {"/r", "0", "256"}), b = bench.run(f, {"/r", "0", "1024"});
        ASSERT_EQ(a.status, 0);
        ASSERT_EQ(b.status, 0);
        ASSERT_EQ(a.report["transactions"], b.report["transactions"]);
        const int bits = b.report["clocks"].get<int>() - a.report["clocks"].get<int>();
        ASSERT_EQ(bits, 768 * 8);
        EXPECT_EQ(b.port_accesses() - a.port_accesses(), (f.dos ? 7 : 4) * bits);
        EXPECT_EQ(b.port_count("port_reads", "0x379") - a.port_count("port_reads", "0x379"), bits);
        if (f.dos)
            EXPECT_EQ(b.port_count("port_reads", "0x378"), b.port_count("port_writes", "0x378"));
        else
            EXPECT_EQ(b.port_count("port_reads", "0x378"), 1);
        EXPECT_EQ(b.report["low_bits_changed"], 0);
    }
}

// One 4-byte block: three ID bytes, no continuation codes, no parity.
TEST_F(Dos, IdIsOneFourByteReadWithoutContinuationCodes)
{
    bench.env["LAPWING_SIM_ID"] = "7F9D7E00"; // a PMC Pm25LV040
    Result d = bench.run(dos, {"/i"}), l = bench.run(linux, {"/i"});
    ASSERT_FALSE(d.log.empty());
    EXPECT_EQ(d.log[0].clocks, 32u);
    EXPECT_EQ(d.log[0].mosi, "9f000000");
    EXPECT_EQ(d.log[0].miso, "ff7f9d7e");
    EXPECT_NE(
        after_banner(d.out, true).find("FlashROM JEDEC ID, type: 7F9D7Eh\nUnknown manufacturer\n"),
        std::string::npos)
        << d.out;
    ASSERT_FALSE(l.log.empty());
    EXPECT_EQ(l.log[0].clocks, 40u);
    EXPECT_NE(after_banner(l.out, false)
                  .find("FlashROM JEDEC ID, type: 7F9D7E00h\nPMC Pm25LV040 (512kB)\n"),
              std::string::npos)
        << l.out;
}

TEST_F(Dos, SmallerCatalogueWithItsOwnLabel)
{
    struct Case {
        const char *id, *dos, *linux;
    };
    const Case cases[] = {
        {"BF80BF", "SST SST25VF080 (1MB)", "SST SST25VF080A (1MB)"},
        {"1C3115", "Unknown manufacturer", "EON EN25F16 (2MB)"},
        {"EF4016", "Winbond unknown chip", "Winbond W25Q32BV (4MB)"},
        {"1F4500", "Atmel unknown chip", "Atmel AT26DF081 (1MB)"},
        {"EF3016", "Winbond W25X32 (4MB)", "Winbond W25X32 (4MB)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        bench.env["LAPWING_SIM_ID"] = c.id;
        Result d = bench.run(dos, {"/i"}), l = bench.run(linux, {"/i"});
        const auto dl = lines(after_banner(d.out, true)), ll = lines(after_banner(l.out, false));
        ASSERT_GE(dl.size(), 3u);
        ASSERT_GE(ll.size(), 3u);
        EXPECT_EQ(dl[2], c.dos);
        EXPECT_EQ(ll[2], c.linux);
    }
}

TEST_F(Dos, StatusLegend)
{
    bench.env["LAPWING_SIM_STATUS"] = "9C";
    const std::string digits =
        "\n               1    0    0    1    1    1    0    0    \n"
        "Status register is protected, you will need to set WP# high\n";
    Result d = bench.run(dos, {"/i"}), l = bench.run(linux, {"/i"});
    EXPECT_EQ(after_banner(d.out, true),
              kConnected + "Status = 9Ch (BPL, AAI, BP3, BP2, BP1, BP0, WEL, BSY)" + digits);
    EXPECT_EQ(after_banner(l.out, false),
              kConnected + "Status = 9Ch (SRP, RES, TB , BP2, BP1, BP0, WEL, BSY)" + digits);
}

// The busy wait requests its 1 ms sleep before every poll, and the DOS sleep
// returns at once: the polls follow each other with nothing but port
// accesses between them. The Linux program sleeps after each busy poll.
TEST_F(Dos, BusyWaitSleepsBeforeEachPollAndPollsBackToBack)
{
    bench.env["LAPWING_SIM_ERASE_MS"] = "20";
    for (const Flavour &f : {dos, linux}) {
        SCOPED_TRACE(f.name);
        Result r = bench.run(f, {"/e"});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Please wait... done.\n"), std::string::npos);
        // The polls of the wait: the 0x05 transactions after the chip erase.
        std::vector<LogLine> polls;
        bool erased = false;
        for (const LogLine &l : r.log) {
            erased = erased || l.mosi == "c7";
            if (erased && l.mosi.rfind("05", 0) == 0)
                polls.push_back(l);
        }
        ASSERT_GE(polls.size(), 2u);
        EXPECT_EQ(polls.back().miso, "ff00");                   // the last finds the chip ready
        EXPECT_EQ(polls[polls.size() - 2].miso, "ff03");        // the one before still busy
        EXPECT_EQ(r.opcode_count(0x05), (int)polls.size() + 1); // and the write-enable check
        const int sleeps = r.report["sleep_calls"];
        EXPECT_EQ(r.report["sleep_us"], 1000 * sleeps);
        uint64_t widest = 0;
        for (size_t i = 1; i < polls.size(); i++)
            widest = std::max(widest, polls[i].start_ns - polls[i - 1].end_ns);
        if (f.dos) {
            EXPECT_EQ(sleeps, (int)polls.size());
            EXPECT_LT(widest, 10000u);
            EXPECT_EQ(r.report["virtual_ns"].get<uint64_t>(), 1000ull * r.port_accesses());
            // 20 ms of polling at 16 clocks each, all port time.
            EXPECT_GT(polls.size(), 100u);
        } else {
            EXPECT_EQ(sleeps, (int)polls.size() - 1);
            EXPECT_GE(widest, 1000000u);
        }
    }
}

// The size of a chip the catalogue does not know: the DOS program's
// formatted scan passes over blank lines, the Linux program takes the first
// line as the answer.
TEST_F(Dos, SizePromptSkipsBlankLines)
{
    bench.env["LAPWING_SIM_ID"] = "EF3099";
    bench.env["LAPWING_SIM_SIZE"] = "512k";
    const Input answer = Input::of("\n\n  512\n");
    Result d = bench.run(dos, {"/d", bench.path("dos.bin")}, answer);
    EXPECT_EQ(d.status, 0) << d.out;
    EXPECT_NE(
        d.out.find("Winbond unknown chip\nEnter total FlashROM size in kB: Reading sector at: "
                   "00000000h (0%)\r"),
        std::string::npos)
        << d.out;
    EXPECT_EQ(read_file(bench.path("dos.bin")).size(), 512u * 1024);

    Result l = bench.run(linux, {"/d", bench.path("linux.bin")}, answer);
    EXPECT_EQ(l.status, 255) << l.out;
    EXPECT_NE(l.out.find("Enter total FlashROM size in kB: ERROR: invalid FlashROM size"),
              std::string::npos)
        << l.out;
    EXPECT_FALSE(file_exists(bench.path("linux.bin")));
}

// The DOS program reads every argument but an empty one as a possible
// option; the Linux program skips those of three characters or fewer.
TEST_F(Dos, OnlyEmptyOptionArgumentsAreSkipped)
{
    for (const char *opt : {"/d=", "/l=", "/l", "/D"}) {
        SCOPED_TRACE(opt);
        Result d = bench.run(dos, {"/i", opt});
        EXPECT_EQ(d.status, 1);
        EXPECT_EQ(after_banner(d.out, true).rfind("ERROR: ", 0), 0u) << d.out;
        EXPECT_NE(d.out.find(std::string("'") + opt + "'"), std::string::npos) << d.out;
        EXPECT_EQ(d.port_accesses(), 0);
        Result l = bench.run(linux, {"/i", opt});
        EXPECT_EQ(l.status, 0) << l.out;
    }
    for (const Flavour &f : {dos, linux}) {
        Result r = bench.run(f, {"/i", "", "/d=2"});
        EXPECT_EQ(r.status, 0) << f.name;
        EXPECT_NE(r.out.find("SCK pulse width: t+2us\n"), std::string::npos) << f.name;
    }
}

// The DOS sleep counts 1/91 s units of whole 1024 us: a clock delay below
// 11264 us asks for no unit and returns at once; from 11264 on each wait
// ends at a BIOS timer tick edge (from time 0, the n-th wait at the n-th
// edge), and two edges from six units (66560 us) on.
TEST_F(Dos, SleepWaitsForWholeTimerTicks)
{
    Result base = bench.run(dos, {"/i"});
    ASSERT_EQ(base.status, 0);
    const uint64_t base_ns = base.report["virtual_ns"];
    EXPECT_EQ(base.report["sleep_calls"], 0);

    Result below = bench.run(dos, {"/i", "/d=11263"});
    const int waits = below.report["sleep_calls"];
    EXPECT_GT(waits, 0);
    EXPECT_EQ(below.report["sleep_us"], 11263ll * waits);
    EXPECT_EQ(below.report["virtual_ns"], base_ns);
    EXPECT_EQ(below.out, base.out.substr(0, base.out.find("t+0us")) + "t+11263us" +
                             base.out.substr(base.out.find("t+0us") + 5));

    struct Case {
        const char *option;
        int edges_per_wait;
    };
    for (const Case c : {Case{"/d=11264", 1}, Case{"/d=66559", 1}, Case{"/d=66560", 2}}) {
        SCOPED_TRACE(c.option);
        Result r = bench.run(dos, {"/i", c.option});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.report["sleep_calls"], waits);
        const double last_edge = std::ceil(kTickNs * c.edges_per_wait * waits);
        const uint64_t ns = r.report["virtual_ns"];
        EXPECT_GE(ns, (uint64_t)last_edge);
        EXPECT_LT(ns, (uint64_t)last_edge + base_ns);
    }

    // The Linux program sleeps for exactly what it asks.
    Result l0 = bench.run(linux, {"/i"}), l = bench.run(linux, {"/i", "/d=11263"});
    EXPECT_EQ(l.report["virtual_ns"].get<uint64_t>(),
              l0.report["virtual_ns"].get<uint64_t>() +
                  11263000ull * l.report["sleep_calls"].get<uint64_t>());
}

// The BIOS tick count starts again from 0 at midnight: a wait that spans it
// must not take the step back for a day gone by, or the erase would be given
// up at once.
TEST_F(Dos, WaitAcrossMidnightKeepsCounting)
{
    for (const char *tick : {"0x1800A0", "0x1800AF", "0"}) {
        SCOPED_TRACE(tick);
        bench.env["LAPWING_SIM_BIOS_TICK"] = tick;
        bench.env["LAPWING_SIM_ERASE_MS"] = "3000"; // 55 ticks: past midnight from both
        Result r = bench.run(dos, {"/e"});
        EXPECT_EQ(r.status, 0) << after_banner(r.out, true);
        EXPECT_NE(r.out.find("Please wait... done.\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.report["busy_at_exit"], false);
        EXPECT_GE(r.report["virtual_ns"].get<uint64_t>(), 3000000000ull);
    }
}

} // namespace
