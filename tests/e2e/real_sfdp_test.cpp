// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chips that answer with the SFDP space a real chip of their kind publishes
// (tests/fixtures/sfdp/, through LAPWING_SIM_SFDP=file:): each is sized by
// its own table and addressed the way the table declares. The 32 MB chips
// round-trip /p, /v and /d; the 128 MB and 256 MB chips, too large to
// round-trip on the bench in reasonable time, show their top and the 16 MB
// lines with /r, each read on the wire in the declared form. A table that
// contradicts itself is not trusted, and nothing above 16 MB is read on its
// word.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kM = 1024 * 1024;

std::string fixture(const std::string &name)
{
    return std::string(LAPWING_SFDP_FIXTURES) + "/" + name + ".sfdp";
}

// A real chip on the bench: its ID and size, its SFDP space, and the 4-byte
// addressing and extended address register the chip itself has.
struct Chip {
    const char *name; // the fixture
    const char *id;
    const char *maker; // the line the programs print for an unknown chip
    uint32_t size;
    const char *addr4; // LAPWING_SIM_ADDR4
    const char *ear;   // LAPWING_SIM_EAR
    bool mode;         // the program must use 0xB7 (else the 4-byte commands)
};

// clang-format off
const Chip kMx25l12835f = {"mx25l12835f", "C22018", "Macronix unknown chip",           16 * kM,  "all",     "none",  false};
const Chip kId257018    = {"id257018",    "257018", "Unknown manufacturer",            16 * kM,  "all",     "none",  false};
// Micron's parts take 0xB7 after a write enable and have the register.
const Chip kN25q256a    = {"n25q256a",    "20BA19", "ST Microelectronic unknown chip", 32 * kM,  "wren-b7", "plain", true};
const Chip kMt25qu256a  = {"mt25qu256a",  "20BB19", "ST Microelectronic unknown chip", 32 * kM,  "all",     "plain", false};
const Chip kW25q256jvm  = {"w25q256jvm",  "EF7019", "Winbond unknown chip",            32 * kM,  "all",     "plain", false};
const Chip kN25q00      = {"n25q00",      "20BA21", "ST Microelectronic unknown chip", 128 * kM, "all",     "plain", false};
const Chip kW25h02nw    = {"w25h02nw",    "EFA022", "Winbond unknown chip",            256 * kM, "all",     "none",  false};
// clang-format on

void put_chip(Bench &b, const Chip &c)
{
    b.env["LAPWING_SIM_ID"] = c.id;
    b.env["LAPWING_SIM_SIZE"] = std::to_string(c.size / kM) + "M";
    b.env["LAPWING_SIM_SFDP"] = "file:" + fixture(c.name);
    b.env["LAPWING_SIM_ADDR4"] = c.addr4;
    b.env["LAPWING_SIM_EAR"] = c.ear;
}

// What every run on the chip prints before its job.
std::string sized(const Chip &c)
{
    return std::string(
               "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: "
               "t+0us\nFlashROM JEDEC ID, type: ") +
           c.id + "h\n" + c.maker + "\nFlashROM size from SFDP: " + std::to_string(c.size / 1024) +
           " kB\n";
}

// Random bytes at a few places of an otherwise blank chip: (offset, bytes).
using Patches = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

Patches patches(const std::vector<uint32_t> &at, uint32_t length, uint32_t seed)
{
    Patches p;
    for (uint32_t a : at)
        p.push_back({a, random_bytes(length, seed++)});
    return p;
}

// A file of `size` bytes, 0xFF but for the patches (cut at its end).
void write_image(const std::string &path, uint32_t size, const Patches &p)
{
    std::vector<uint8_t> image(size, 0xFF);
    for (const auto &[at, bytes] : p)
        for (size_t i = 0; i < bytes.size() && at + i < size; i++)
            image[at + i] = bytes[i];
    write_file(path, image);
}

// The same as a sparse file whose rest reads 0x00: the chip's memory for the
// reads of a few places of chips up to 256 MB, without writing it all.
void write_sparse(const std::string &path, uint32_t size, const Patches &p)
{
    {
        std::ofstream out(path, std::ios::binary);
        for (const auto &[at, bytes] : p) {
            out.seekp(at);
            out.write(reinterpret_cast<const char *>(bytes.data()),
                      (std::streamsize)std::min<size_t>(bytes.size(), size - at));
        }
        ASSERT_TRUE(out.good()) << path;
    }
    std::filesystem::resize_file(path, size);
}

// The chip left in 3-byte mode with its extended address register at 0.
void left_clean(const Result &r)
{
    EXPECT_EQ(r.report["addr4_at_exit"], false);
    EXPECT_EQ(r.report["ear_at_exit"], "0x00");
}

// ---------------------------------------------------------------------------
// The 32 MB round trip, one per program and addressing: a blank chip is
// programmed with an image holding data at its start, across the 16 MB
// line and at its end, then verified and dumped. About 9 s (Linux) and
// 14 s (DOS) each on the bench.

struct TripCase {
    Flavour f;
    Chip c;
    std::string name;
};

std::vector<TripCase> trip_cases()
{
    const Flavour lx = linux_flavours()[0], dos = dos_flavours()[0];
    return {{lx, kN25q256a, "linux_n25q256a_b7"},
            {dos, kN25q256a, "dos_n25q256a_b7"},
            {lx, kMt25qu256a, "linux_mt25qu256a_4bait"},
            {dos, kMt25qu256a, "dos_mt25qu256a_4bait"}};
}

void PrintTo(const TripCase &c, std::ostream *os)
{
    *os << c.name;
}

class RealSfdpRoundTrip : public ::testing::TestWithParam<TripCase> {};

TEST_P(RealSfdpRoundTrip, ProgramVerifyDumpWithTheDeclaredAddressing)
{
    const auto &[f, c, name] = GetParam();
    Bench bench;
    put_chip(bench, c);
    bench.keep_log = false; // hundreds of thousands of transactions
    bench.use_image("chip.bin");
    const Patches data = patches({0, 16 * kM - 32768, c.size - 65536}, 65536, 7);
    write_image(bench.path("image.bin"), c.size, data);
    const std::vector<uint8_t> image = read_file(bench.path("image.bin"));

    // Entered once and left once per job, or the 4-byte commands alone.
    auto addressed = [&](const Result &r, const char *what, int reads, int programs) {
        SCOPED_TRACE(what);
        left_clean(r);
        EXPECT_EQ(r.opcode_count(0xB7), c.mode ? 1 : 0);
        EXPECT_EQ(r.opcode_count(0xE9), c.mode ? 1 : 0);
        EXPECT_EQ(r.opcode_count(0x13), c.mode ? 0 : reads);
        EXPECT_EQ(r.opcode_count(0x12), c.mode ? 0 : programs);
        // In the mode, two more reads: the chip's start, before and after 0xB7.
        EXPECT_EQ(r.opcode_count(0x03), c.mode ? reads + 2 : 0);
        EXPECT_EQ(r.opcode_count(0x02), c.mode ? programs : 0);
    };

    Result r = bench.run(f, {"/p", "image.bin"});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() - std::min<size_t>(r.out.size(), 300));
    EXPECT_TRUE(after_banner(r.out, f.dos).starts_with(sized(c) + "Programming page at"));
    // Each page holding data has its last byte read back.
    addressed(r, "/p", (int)(data.size() * 65536 / 256), (int)(c.size / 256));
    ASSERT_TRUE(read_file(bench.path("chip.bin")) == image) << "chip memory differs from the image";

    r = bench.run(f, {"/v", "image.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(after_banner(r.out, f.dos).starts_with(sized(c) + "Verifying sector at"));
    EXPECT_TRUE(r.out.ends_with("\nVerify OK: " + std::to_string(c.size) + " bytes match\n"));
    addressed(r, "/v", (int)(c.size / 4096), 0);

    r = bench.run(f, {"/d", "dump.bin"});
    EXPECT_EQ(r.status, 0);
    char last[64];
    snprintf(last, sizeof last, "\rReading sector at: %08Xh (100%%)\r\n", c.size - 4096);
    EXPECT_TRUE(r.out.ends_with(last));
    addressed(r, "/d", (int)(c.size / 4096), 0);
    EXPECT_TRUE(read_file(bench.path("dump.bin")) == image) << "dump differs from the image";
}

INSTANTIATE_TEST_SUITE_P(, RealSfdpRoundTrip, ::testing::ValuesIn(trip_cases()),
                         [](const auto &info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Every real chip's size and addressing on the wire, with /r of its top and
// of the 16 MB lines (where a 3-byte address would wrap).

class RealSfdpOnBench : public ::testing::TestWithParam<Flavour> {
protected:
    const Flavour &f = GetParam();
};

std::string hex_address(uint32_t a, int bytes)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%0*x", 2 * bytes, a);
    return buf;
}

TEST_P(RealSfdpOnBench, TopAndSixteenMegabyteLinesReadAsDeclared)
{
    struct Row {
        Chip c;
        std::vector<uint32_t> at; // each read 32 bytes from 16 before it
    };
    const Row rows[] = {
        {kMx25l12835f, {16 * kM}},
        {kId257018, {16 * kM}},
        {kN25q256a, {16 * kM, 32 * kM}},
        {kMt25qu256a, {16 * kM, 32 * kM}},
        {kW25q256jvm, {16 * kM, 32 * kM}},
        {kN25q00, {16 * kM, 80 * kM, 128 * kM}},
        {kW25h02nw, {16 * kM, 128 * kM, 240 * kM, 256 * kM}},
    };
    for (const Row &row : rows) {
        const Chip &c = row.c;
        SCOPED_TRACE(c.name);
        Bench bench;
        put_chip(bench, c);
        std::vector<uint32_t> starts;
        for (uint32_t a : row.at)
            starts.push_back(a - 16);
        const Patches data = patches(starts, 32, 11);
        write_sparse(bench.path("chip.bin"), c.size, data);
        bench.use_image("chip.bin");
        for (const auto &[start, bytes] : data) {
            // The last 16 bytes of a 16 MB chip, else 16 on each side.
            const uint32_t count = start + 32 > c.size ? 16 : 32;
            const std::vector<uint8_t> shown(bytes.begin(), bytes.begin() + count);
            SCOPED_TRACE(hex_address(start, 4));
            Result r = bench.run(f, {"/r", "0x" + hex_address(start, 4), std::to_string(count)});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(after_banner(r.out, f.dos), sized(c) + listing(shown, start));
            left_clean(r);
            // The read on the wire: 3 address bytes up to 16 MB; above it,
            // 0x13 with 4, or 0x03 with 4 between 0xB7 and 0xE9.
            std::vector<const LogLine *> sent;
            for (const LogLine &l : r.log)
                if (!l.mosi.starts_with("9f") && !l.mosi.starts_with("5a"))
                    sent.push_back(&l);
            const bool big = c.size > 16 * kM;
            const std::string read = !big     ? "03" + hex_address(start, 3)
                                     : c.mode ? "03" + hex_address(start, 4)
                                              : "13" + hex_address(start, 4);
            const std::vector<std::string> expected =
                c.mode ? std::vector<std::string>{"0300000000", "06", "b7", "04", "0300000000",
                                                  read,         "05", "06", "e9", "04"}
                       : std::vector<std::string>{read};
            ASSERT_EQ(sent.size(), expected.size());
            for (size_t i = 0; i < sent.size(); i++)
                EXPECT_TRUE(sent[i]->mosi.starts_with(expected[i]))
                    << i << ": " << sent[i]->mosi.substr(0, 12) << ", not " << expected[i];
            const LogLine &job = *sent[c.mode ? 5 : 0];
            EXPECT_EQ(job.clocks, 8u * ((big ? 5 : 4) + count));
            EXPECT_EQ(r.opcode_count(0xC5), 0); // the register is never touched
        }
    }
}

// The ISSI IS25WP256's table says "3-byte addresses only" beside 32 MB. It is
// not trusted: /r refuses to reach above 16 MB rather than list bytes from
// the wrapped address, /r below 16 MB reads with 3 address bytes, and a
// whole-chip command asks for the size.
TEST_P(RealSfdpOnBench, ContradictoryTableReadsNothingAboveSixteenMegabytes)
{
    Bench bench;
    bench.env["LAPWING_SIM_ID"] = "9D7019";
    bench.env["LAPWING_SIM_SIZE"] = "32M";
    bench.env["LAPWING_SIM_SFDP"] = "file:" + fixture("is25wp256");
    bench.env["LAPWING_SIM_ADDR4"] = "all";
    // ISSI is a maker of the Linux program's catalogue (its IS25LP256).
    const std::string head =
        "SPI connected to LPT port at I/O base address: 378h, SCK pulse "
        "width: t+0us\nFlashROM JEDEC ID, type: 9D7019h\n" +
        std::string(f.dos ? "Unknown manufacturer\n" : "ISSI unknown chip\n");

    Result r = bench.run(f, {"/r", "0xFFFFF8", "16"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, f.dos),
              head +
                  "ERROR: the FlashROM's size is unknown (not in the catalogue, no SFDP "
                  "size), addresses above FFFFFFh cannot be read\n");
    for (int op : {0x03, 0x13, 0xB7})
        EXPECT_EQ(r.opcode_count(op), 0) << std::hex << op;

    r = bench.run(f, {"/r", "0xFFFFF0", "16"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos), head + listing(std::vector<uint8_t>(16, 0xFF), 0xFFFFF0));
    EXPECT_EQ(r.opcode_count(0x03), 1);
    EXPECT_EQ(r.log.back().mosi.substr(0, 8), "03fffff0");

    write_file(bench.path("empty.bin"), {});
    r = bench.run(f, {"/v", "empty.bin"}, Input::of("32768\n"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos),
              head + "Enter total FlashROM size in kB: \nVerify OK: 0 bytes match\n");
    left_clean(r);
}

// A JESD216B table of a 32 MB chip that enters 4-byte mode with 0xB7,
// leaves it with 0xE9 and says it has an extended address register.
std::vector<uint8_t> table_declaring_a_register()
{
    std::vector<uint8_t> t(0x30 + 16 * 4, 0xFF);
    auto put = [&](uint32_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            t[at + i] = uint8_t(v >> (8 * i));
    };
    put(0, 0x50444653);                                 // "SFDP"
    put(4, 0xFF000106);                                 // revision 1.6, one parameter header
    put(8, 0x10010600);                                 // basic table 1.6, 16 DWORDs
    put(12, 0xFF000030);                                // at 0x30
    const uint32_t dw[16] = {0xFF8220E5,                // 4 KB erase 0x20, 3 or 4 address bytes
                             32u * 8 * 1024 * 1024 - 1, // density: bits - 1
                             0,
                             0,
                             0xFFFFFFEE,
                             0x0000FFFF,
                             0x0000FFFF,
                             0xFF00200C, // 4 KB erase 0x20
                             0xFF00FF00,
                             0,
                             0x80000080,
                             0x80000000,
                             0,
                             0x80000007,
                             0,
                             1u << 24 | 1u << 26 | 1u << 14 | 1u << 16 | 1u << 7 | 1u};
    for (uint32_t i = 0; i < 16; i++)
        put(0x30 + 4 * i, dw[i]);
    return t;
}

// A table that declares an extended address register the chip does not
// have: leaving 4-byte mode sends the register its write (write enable,
// 0xC5 00), which such a chip ignores, keeping the latch set. The latch is
// read after it and cleared, so no reading command ends with it set.
TEST_P(RealSfdpOnBench, RegisterDeclaredButMissingLeavesNoLatchSet)
{
    const Flavour &f = GetParam();
    Bench b;
    write_file(b.path("ear.sfdp"), table_declaring_a_register());
    b.env["LAPWING_SIM_ID"] = "9D7019";
    b.env["LAPWING_SIM_SIZE"] = "32M";
    b.env["LAPWING_SIM_SFDP"] = "file:" + b.path("ear.sfdp");
    b.env["LAPWING_SIM_ADDR4"] = "b7";
    b.env["LAPWING_SIM_EAR"] = "none";
    write_file(b.path("sector.bin"), std::vector<uint8_t>(4096, 0xFF));
    for (std::vector<std::string> args :
         {std::vector<std::string>{"/r", "0x1000000", "16"}, {"/v", "sector.bin"}}) {
        Result r = b.run(f, args);
        EXPECT_EQ(r.status, 0) << args[0] << "\n" << r.out;
        EXPECT_EQ(r.opcode_count(0xC5), 1) << args[0];
        EXPECT_EQ(r.opcode_count(0xB7), 1) << args[0];
        EXPECT_EQ(r.report["status_register"], "0x00") << args[0];
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(r.log.back().mosi, "04") << args[0];
        left_clean(r);
    }
}

INSTANTIATE_TEST_SUITE_P(, RealSfdpOnBench, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
