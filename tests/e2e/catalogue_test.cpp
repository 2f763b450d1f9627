// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Every chip of both catalogues, end to end: the bench answers the chip's
// JEDEC ID and the program must name it and take its size from it. The size
// shows without reading the chip: /v refuses an image one byte longer than
// the chip before the first read, and names the chip size in bytes.
//
// The tables below are written out by hand, one chip per line:
// "<ID bytes the chip answers> <name line the program prints> <size in bytes>";
// the size the name line prints must agree with the size in bytes.
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "harness.h"

using namespace lapwing_test;

namespace {

// The Linux program: 13 maker codes, 116 chips.
const char *const kLinuxCatalogue =
    "010212 Spansion S25FL004A (512kB) 524288\n"
    "010213 Spansion S25FL008A (1MB) 1048576\n"
    "010214 Spansion S25FL016A (2MB) 2097152\n"
    "010215 Spansion S25FL032A (4MB) 4194304\n"
    "010216 Spansion S25FL064A (8MB) 8388608\n"
    "010217 Spansion S25FL128P (16MB) 16777216\n"
    "012018 Spansion S25FL128P (16MB) 16777216\n"
    "1C2015 EON EN25P16 (2MB) 2097152\n"
    "1C2016 EON EN25P32 (4MB) 4194304\n"
    "1C2017 EON EN25P64 (8MB) 8388608\n"
    "1C2018 EON EN25P128 (16MB) 16777216\n"
    "1C3112 EON EN25F20 (256kB) 262144\n"
    "1C3113 EON EN25F40 (512kB) 524288\n"
    "1C3114 EON EN25F80 (1MB) 1048576\n"
    "1C3115 EON EN25F16 (2MB) 2097152\n"
    "1C3116 EON EN25F32 (4MB) 4194304\n"
    "1C3117 EON EN25F64 (8MB) 8388608\n"
    "1C3118 EON EN25F128 (16MB) 16777216\n"
    "1F0400 Atmel AT26F004 (512kB) 524288\n"
    "1F4400 Atmel AT26DF041 (512kB) 524288\n"
    "1F4500 Atmel AT26DF081 (1MB) 1048576\n"
    "1F4501 Atmel AT26DF081A (1MB) 1048576\n"
    "1F4600 Atmel AT26DF161 (2MB) 2097152\n"
    "1F4601 Atmel AT26DF161A (2MB) 2097152\n"
    "1F4700 Atmel AT26DF321 (4MB) 4194304\n"
    "202011 ST Microelectronic M25P10 (128kB) 131072\n"
    "202012 ST Microelectronic M25P20 (256kB) 262144\n"
    "202013 ST Microelectronic M25P40 (512kB) 524288\n"
    "202014 ST Microelectronic M25P80 (1MB) 1048576\n"
    "202015 ST Microelectronic M25P16 (2MB) 2097152\n"
    "202016 ST Microelectronic M25P32 (4MB) 4194304\n"
    "202017 ST Microelectronic M25P64 (8MB) 8388608\n"
    "202018 ST Microelectronic M25P128 (16MB) 16777216\n"
    "373010 AMIC A25L512 (64kB) 65536\n"
    "373011 AMIC A25L010 (128kB) 131072\n"
    "373012 AMIC A25L020 (256kB) 262144\n"
    "373013 AMIC A25L040 (512kB) 524288\n"
    "373014 AMIC A25L080 (1MB) 1048576\n"
    "898911 Intel QB25F016S33B8 (2MB) 2097152\n"
    "898912 Intel QB25F032S33B8 (4MB) 4194304\n"
    "898913 Intel QB25F064S33B8 (8MB) 8388608\n"
    "8C2013 ESMT F25L004A (512kB) 524288\n"
    "8C2014 ESMT F25L08PA (1MB) 1048576\n"
    "8C2015 ESMT F25L16PA (2MB) 2097152\n"
    "8C2016 ESMT F25L32PA (4MB) 4194304\n"
    "8C3013 ESMT F25S04PA (512kB) 524288\n"
    "8C4016 ESMT F25L32QA (4MB) 4194304\n"
    "9D6019 ISSI IS25LP256 (32MB) 33554432\n"
    "BF2541 SST SST25VF016 (2MB) 2097152\n"
    "BF2542 SST SST25VF032 (4MB) 4194304\n"
    "BF2543 SST SST25VF064 (8MB) 8388608\n"
    "BF2544 SST SST25VF128 (16MB) 16777216\n"
    "BF254A SST SST25VF032B (4MB) 4194304\n"
    "BF254B SST SST25VF064C (8MB) 8388608\n"
    "BF258D SST SST25VF040B (512kB) 524288\n"
    "BF258E SST SST25VF080B (1MB) 1048576\n"
    "BF2601 SST SST26VF016 (2MB) 2097152\n"
    "BF2602 SST SST26VF032 (4MB) 4194304\n"
    "BF2603 SST SST26VF064 (8MB) 8388608\n"
    "BF2641 SST SST26VF016B (2MB) 2097152\n"
    "BF2642 SST SST26VF032B (4MB) 4194304\n"
    "BF2643 SST SST26VF064B (8MB) 8388608\n"
    "BF43BF SST SST25VF020 (256kB) 262144\n"
    "BF44BF SST SST25VF040 (512kB) 524288\n"
    "BF49BF SST SST25VF010 (128kB) 131072\n"
    "BF80BF SST SST25VF080A (1MB) 1048576\n"
    "BF8EBF SST SST25VF080B (1MB) 1048576\n"
    "C22011 Macronix MX25L1005 (128kB) 131072\n"
    "C22012 Macronix MX25L2005 (256kB) 262144\n"
    "C22013 Macronix MX25L4005 (512kB) 524288\n"
    "C22014 Macronix MX25L8005 (1MB) 1048576\n"
    "C22015 Macronix MX25L1605 (2MB) 2097152\n"
    "C22016 Macronix MX25L3205 (4MB) 4194304\n"
    "C22017 Macronix MX25L6405 (8MB) 8388608\n"
    "C22019 Macronix MX25L25635F (32MB) 33554432\n"
    "EF3011 Winbond W25X10 (128kB) 131072\n"
    "EF3012 Winbond W25X20 (256kB) 262144\n"
    "EF3013 Winbond W25X40 (512kB) 524288\n"
    "EF3014 Winbond W25X80 (1MB) 1048576\n"
    "EF3015 Winbond W25X16 (2MB) 2097152\n"
    "EF3016 Winbond W25X32 (4MB) 4194304\n"
    "EF3017 Winbond W25X64 (8MB) 8388608\n"
    "EF4011 Winbond W25Q10 (128kB) 131072\n"
    "EF4012 Winbond W25Q20BV (256kB) 262144\n"
    "EF4013 Winbond W25Q40BV (512kB) 524288\n"
    "EF4014 Winbond W25Q80BV (1MB) 1048576\n"
    "EF4015 Winbond W25Q16BV (2MB) 2097152\n"
    "EF4016 Winbond W25Q32BV (4MB) 4194304\n"
    "EF4017 Winbond W25Q64BV (8MB) 8388608\n"
    "EF4018 Winbond W25Q128BV (16MB) 16777216\n"
    "EF4019 Winbond W25Q256FV/JV (32MB) 33554432\n"
    "EF4020 Winbond W25Q512JV (64MB) 67108864\n"
    "7F372010 AMIC A25L05PU (64kB) 65536\n"
    "7F372011 AMIC A25L10PU (128kB) 131072\n"
    "7F372012 AMIC A25L20PU (256kB) 262144\n"
    "7F372013 AMIC A25L40PU (512kB) 524288\n"
    "7F372014 AMIC A25L80PU (1MB) 1048576\n"
    "7F372015 AMIC A25L16PU (2MB) 2097152\n"
    "7F372016 AMIC A25L32PU (4MB) 4194304\n"
    "7F372017 AMIC A25L64PU (8MB) 8388608\n"
    "7F372020 AMIC A25L05PT (64kB) 65536\n"
    "7F372021 AMIC A25L10PT (128kB) 131072\n"
    "7F372022 AMIC A25L20PT (256kB) 262144\n"
    "7F372023 AMIC A25L40PT (512kB) 524288\n"
    "7F372024 AMIC A25L80PT (1MB) 1048576\n"
    "7F372025 AMIC A25L16PT (2MB) 2097152\n"
    "7F372026 AMIC A25L32PT (4MB) 4194304\n"
    "7F372027 AMIC A25L64PT (8MB) 8388608\n"
    "7F9D1300 PMC Pm25LV080B (1MB) 1048576\n"
    "7F9D1400 PMC Pm25LV016B (2MB) 2097152\n"
    "7F9D1500 PMC Pm25LV032B (4MB) 4194304\n"
    "7F9D1600 PMC Pm25LV064B (8MB) 8388608\n"
    "7F9D7B00 PMC Pm25LV512A (64kB) 65536\n"
    "7F9D7C00 PMC Pm25LV010A (128kB) 131072\n"
    "7F9D7D00 PMC Pm25LV020 (256kB) 262144\n"
    "7F9D7E00 PMC Pm25LV040 (512kB) 524288\n";

const char *const kDosCatalogue =
    "1F4400 Atmel AT26DF041 (512kB) 524288\n"
    "1F4501 Atmel AT26DF081A (1MB) 1048576\n"
    "1F4601 Atmel AT26DF161A (2MB) 2097152\n"
    "1F4700 Atmel AT26DF321 (4MB) 4194304\n"
    "202011 ST Microelectronic M25P10 (128kB) 131072\n"
    "202012 ST Microelectronic M25P20 (256kB) 262144\n"
    "202013 ST Microelectronic M25P40 (512kB) 524288\n"
    "202014 ST Microelectronic M25P80 (1MB) 1048576\n"
    "202015 ST Microelectronic M25P16 (2MB) 2097152\n"
    "202016 ST Microelectronic M25P32 (4MB) 4194304\n"
    "202017 ST Microelectronic M25P64 (8MB) 8388608\n"
    "202018 ST Microelectronic M25P128 (16MB) 16777216\n"
    "BF2541 SST SST25VF016 (2MB) 2097152\n"
    "BF2542 SST SST25VF032 (4MB) 4194304\n"
    "BF2543 SST SST25VF064 (8MB) 8388608\n"
    "BF2544 SST SST25VF128 (16MB) 16777216\n"
    "BF258E SST SST25VF080B (1MB) 1048576\n"
    "BF2601 SST SST26VF016 (2MB) 2097152\n"
    "BF2602 SST SST26VF032 (4MB) 4194304\n"
    "BF2603 SST SST26VF064 (8MB) 8388608\n"
    "BF43BF SST SST25VF020 (256kB) 262144\n"
    "BF44BF SST SST25VF040 (512kB) 524288\n"
    "BF49BF SST SST25VF010 (128kB) 131072\n"
    "BF80BF SST SST25VF080 (1MB) 1048576\n"
    "C22011 Macronix MX25L1005 (128kB) 131072\n"
    "C22012 Macronix MX25L2005 (256kB) 262144\n"
    "C22013 Macronix MX25L4005 (512kB) 524288\n"
    "C22014 Macronix MX25L8005 (1MB) 1048576\n"
    "C22015 Macronix MX25L1605 (2MB) 2097152\n"
    "C22016 Macronix MX25L3205 (4MB) 4194304\n"
    "C22017 Macronix MX25L6405 (8MB) 8388608\n"
    "EF3011 Winbond W25X10 (128kB) 131072\n"
    "EF3012 Winbond W25X20 (256kB) 262144\n"
    "EF3013 Winbond W25X40 (512kB) 524288\n"
    "EF3014 Winbond W25X80 (1MB) 1048576\n"
    "EF3015 Winbond W25X16 (2MB) 2097152\n"
    "EF3016 Winbond W25X32 (4MB) 4194304\n"
    "EF3017 Winbond W25X64 (8MB) 8388608\n";

struct Row {
    std::string id;    // bytes the chip answers to 0x9F, hex
    std::string label; // maker and chip as printed on one line
    uint32_t size;
};

std::vector<Row> parse(const char *table)
{
    std::vector<Row> rows;
    std::istringstream in(table);
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find(' '), last = line.rfind(' ');
        rows.push_back({line.substr(0, first), line.substr(first + 1, last - first - 1),
                        static_cast<uint32_t>(std::stoul(line.substr(last + 1)))});
    }
    return rows;
}

const char *const kConnected =
    "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n";

// An image one byte longer than `size`, made sparse: nothing is written.
std::string oversized_image(const Bench &bench, uint32_t size)
{
    std::string path = bench.path("image-" + std::to_string(size + 1) + ".bin");
    if (!file_exists(path)) {
        write_file(path, {});
        EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(size) + 1), 0) << path;
    }
    return path;
}

void expect_every_row_identified(const Flavour &f, const std::vector<Row> &rows)
{
    Bench bench;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.id);
        // The size the label prints is the size the program takes (below).
        const std::string printed = row.label.substr(row.label.rfind('(') + 1);
        const uint32_t unit = printed.ends_with("kB)") ? 1024u : 1048576u;
        EXPECT_TRUE(printed.ends_with("kB)") || printed.ends_with("MB)")) << row.label;
        EXPECT_EQ(std::stoul(printed) * unit, row.size) << row.label;
        bench.env["LAPWING_SIM_ID"] = row.id;
        std::string image = oversized_image(bench, row.size);
        Result r = bench.run(f, {"/v", image});
        // The DOS program shows the three bytes it reads; every code here has
        // odd parity, so the Linux program adds nothing to the ID.
        std::string shown = f.dos ? row.id.substr(0, 6) : row.id;
        EXPECT_EQ(after_banner(r.out, f.dos),
                  kConnected + ("FlashROM JEDEC ID, type: " + shown + "h\n") + row.label + "\n" +
                      "ERROR: image file " + image + " is " + std::to_string(row.size + 1) +
                      " bytes, longer than the FlashROM (" + std::to_string(row.size) +
                      " bytes)\n");
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.opcode_count(0x03), 0);
    }
}

TEST(Catalogue, TablesInThisTestHoldTheExpectedRows)
{
    auto makers = [](const std::vector<Row> &rows) {
        std::set<std::string> codes;
        for (const Row &row : rows)
            codes.insert(row.id.substr(0, row.id.size() - 4));
        return codes.size();
    };
    EXPECT_EQ(parse(kLinuxCatalogue).size(), 116u);
    EXPECT_EQ(makers(parse(kLinuxCatalogue)), 13u);
    EXPECT_EQ(parse(kDosCatalogue).size(), 38u);
    EXPECT_EQ(makers(parse(kDosCatalogue)), 5u);
}

// --chips lists the program's own catalogue and nothing else: a heading,
// one line per row of the table in its order (the JEDEC ID as /i shows it,
// the maker and the chip as /i names them, each in its column) and the
// count; before the banner, without port access, with status 0.
void expect_chip_list(const Flavour &f, const std::vector<Row> &rows)
{
    Bench bench;
    Result r = bench.run(f, {"--chips"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.port_accesses(), 0);
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), rows.size() + 2) << r.out;
    const size_t maker_at = out[0].find("Maker"), chip_at = out[0].find("Chip (size)");
    EXPECT_EQ(out[0].substr(0, maker_at), "JEDEC ID   ");
    ASSERT_NE(chip_at, std::string::npos) << out[0];
    EXPECT_EQ(out[0].substr(chip_at), "Chip (size)");
    auto trimmed = [](std::string text) { return text.erase(text.find_last_not_of(' ') + 1); };
    for (size_t i = 0; i < rows.size(); i++) {
        const std::string &line = out[i + 1];
        SCOPED_TRACE(line);
        ASSERT_GT(line.size(), chip_at);
        EXPECT_EQ(trimmed(line.substr(0, maker_at)), rows[i].id + "h");
        // The maker's column holds its whole name, and the chip starts after it.
        EXPECT_EQ(line[chip_at - 1], ' ');
        EXPECT_NE(line[chip_at], ' ');
        EXPECT_EQ(trimmed(line.substr(maker_at, chip_at - maker_at)) + " " + line.substr(chip_at),
                  rows[i].label);
    }
    EXPECT_EQ(out.back(), std::to_string(rows.size()) + " chips");
}

TEST(Catalogue, ChipListIsEachProgramsOwnCatalogue)
{
    {
        SCOPED_TRACE("linux");
        expect_chip_list(linux_flavours()[0], parse(kLinuxCatalogue));
    }
    {
        SCOPED_TRACE("dos");
        expect_chip_list(dos_flavours()[0], parse(kDosCatalogue));
    }
}

TEST(Catalogue, LinuxProgramNamesEveryChipAndTakesItsSize)
{
    expect_every_row_identified(linux_flavours()[0], parse(kLinuxCatalogue));
}

TEST(Catalogue, DosProgramNamesEveryChipOfItsSubsetAndTakesItsSize)
{
    expect_every_row_identified(dos_flavours()[0], parse(kDosCatalogue));
}

// The chips only the Linux program knows: the DOS program reads three ID
// bytes, names the maker when it knows the code, and never a chip.
TEST(Catalogue, DosProgramKnowsNoChipOutsideItsSubset)
{
    const std::map<std::string, std::string> dos_makers = {{"1F", "Atmel "},
                                                           {"20", "ST Microelectronic "},
                                                           {"BF", "SST "},
                                                           {"C2", "Macronix "},
                                                           {"EF", "Winbond "}};
    std::set<std::string> dos_ids;
    for (const Row &row : parse(kDosCatalogue))
        dos_ids.insert(row.id);
    const Flavour f = dos_flavours()[0];
    Bench bench;
    int outside = 0;
    for (const Row &row : parse(kLinuxCatalogue)) {
        if (dos_ids.count(row.id))
            continue;
        outside++;
        SCOPED_TRACE(row.id);
        bench.env["LAPWING_SIM_ID"] = row.id;
        Result r = bench.run(f, {"/i"});
        std::vector<std::string> out = lines(after_banner(r.out, true));
        ASSERT_GE(out.size(), 3u);
        EXPECT_EQ(out[1], "FlashROM JEDEC ID, type: " + row.id.substr(0, 6) + "h");
        auto maker = dos_makers.find(row.id.substr(0, 2));
        if (row.id.size() == 6 && maker != dos_makers.end())
            EXPECT_EQ(out[2], maker->second + "unknown chip");
        else
            EXPECT_EQ(out[2], "Unknown manufacturer");
        EXPECT_EQ(r.status, 0);
    }
    EXPECT_EQ(outside, 116 - 38);
}

} // namespace
