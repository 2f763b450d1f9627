// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Identification and the /i status display end to end: what each program
// makes of the ID bytes a chip answers, the ID transaction on the wire, and
// the status register shown bit by bit under its legend.
#include <cctype>

#include "harness.h"

using namespace lapwing_test;

namespace {

const char *const kConnected =
    "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n";

std::string legend(bool dos)
{
    return dos ? "(BPL, AAI, BP3, BP2, BP1, BP0, WEL, BSY)"
               : "(SRP, RES, TB , BP2, BP1, BP0, WEL, BSY)";
}

const char *const kStatus00Digits = "               0    0    0    0    0    0    0    0    \n";

std::string lower(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct IdCase {
    const char *sim_id;      // bytes the chip answers, or "none"
    const char *linux_out;   // ID line and name line of the Linux program
    const char *dos_out;     // the same for the DOS program
    unsigned linux_id_bytes; // bytes the Linux program reads after the opcode
};

const IdCase kIdCases[] = {
    {"EF4016", "EF4016h\nWinbond W25Q32BV (4MB)\n", "EF4016h\nWinbond unknown chip\n", 3},
    {"EF3016", "EF3016h\nWinbond W25X32 (4MB)\n", "EF3016h\nWinbond W25X32 (4MB)\n", 3},
    {"7F9D7E00", "7F9D7E00h\nPMC Pm25LV040 (512kB)\n", "7F9D7Eh\nUnknown manufacturer\n", 4},
    // Nothing driving MISO, or a chip answering all ones.
    {"FFFFFF", "FFFFFFh - parity error!\nUnknown manufacturer\n", "FFFFFFh\nUnknown manufacturer\n",
     3},
    {"none", "FFFFFFh - parity error!\nUnknown manufacturer\n", "FFFFFFh\nUnknown manufacturer\n",
     3},
    {"000000", "000000h - parity error!\nUnknown manufacturer\n", "000000h\nUnknown manufacturer\n",
     3},
    // Known maker, unknown chip: both on one line.
    {"EF3099", "EF3099h\nWinbond unknown chip\n", "EF3099h\nWinbond unknown chip\n", 3},
    // Four continuation codes: the first is shifted out of the 32 bits, the
    // low byte stays zero (even parity) and 0x20 opens the device code.
    {"7F7F7F7F201234", "7F7F7F002012h - parity error!\nUnknown manufacturer\n",
     "7F7F7Fh\nUnknown manufacturer\n", 6},
    // A fifth 0x7F is no longer a continuation code but device code.
    {"7F7F7F7F7F2012", "7F7F7F007F20h - parity error!\nUnknown manufacturer\n",
     "7F7F7Fh\nUnknown manufacturer\n", 6},
    // Parity: 0xBF has seven one bits, 0xC3 four.
    {"BF2541", "BF2541h\nSST SST25VF016 (2MB)\n", "BF2541h\nSST SST25VF016 (2MB)\n", 3},
    {"C32016", "C32016h - parity error!\nUnknown manufacturer\n", "C32016h\nUnknown manufacturer\n",
     3},
    // One maker label under two codes, each with its own chips.
    {"373010", "373010h\nAMIC A25L512 (64kB)\n", "373010h\nUnknown manufacturer\n", 3},
    {"7F372010", "7F372010h\nAMIC A25L05PU (64kB)\n", "7F3720h\nUnknown manufacturer\n", 4},
    {"372010", "372010h\nAMIC unknown chip\n", "372010h\nUnknown manufacturer\n", 3},
    {"7F373010", "7F373010h\nAMIC unknown chip\n", "7F3730h\nUnknown manufacturer\n", 4},
    // One chip label under two device codes; the DOS program knows one.
    {"BF258E", "BF258Eh\nSST SST25VF080B (1MB)\n", "BF258Eh\nSST SST25VF080B (1MB)\n", 3},
    {"BF8EBF", "BF8EBFh\nSST SST25VF080B (1MB)\n", "BF8EBFh\nSST unknown chip\n", 3},
    // The DOS program has its own label here, and does not know EON.
    {"BF80BF", "BF80BFh\nSST SST25VF080A (1MB)\n", "BF80BFh\nSST SST25VF080 (1MB)\n", 3},
    {"1C3115", "1C3115h\nEON EN25F16 (2MB)\n", "1C3115h\nUnknown manufacturer\n", 3},
};

class Identify : public OnBench {
protected:
    Identify() : OnBench(nullptr) {} // each case names its own ID
};

// The whole /i output for each ID, its exit status (0, known chip or not) and
// the ID transaction: the Linux program frames its own read and stops after
// the device code; the DOS program always clocks four bytes.
TEST_P(Identify, EachIdIsShownAndLookedUp)
{
    for (const IdCase &c : kIdCases) {
        SCOPED_TRACE(c.sim_id);
        bench.env["LAPWING_SIM_ID"] = c.sim_id;
        Result r = bench.run(f, {"/i"});
        const bool none = std::string(c.sim_id) == "none";
        std::string status =
            none ? "Status = FFh " + legend(f.dos) +
                       "\n               1    1    1    1    1    1    1    1    \n"
                       "Status register is protected, you will need to set WP# high\n"
                 : "Status = 00h " + legend(f.dos) + "\n" + kStatus00Digits;
        EXPECT_EQ(after_banner(r.out, f.dos), kConnected +
                                                  std::string("FlashROM JEDEC ID, type: ") +
                                                  (f.dos ? c.dos_out : c.linux_out) + status);
        EXPECT_EQ(r.status, 0);

        // A chip the catalogue does not know, if anything answers, is asked
        // for its parameters: one 0x5A read of the SFDP header, which a
        // chip without them answers with 0xFF.
        const std::string shown = f.dos ? c.dos_out : c.linux_out;
        const bool probed = shown.find("nknown") != std::string::npos && !none &&
                            std::string(c.sim_id) != "FFFFFF" && std::string(c.sim_id) != "000000";
        ASSERT_EQ(r.log.size(), probed ? 3u : 2u);
        if (probed) {
            EXPECT_EQ(r.log[1].mosi, "5a" + std::string(30, '0'));
            EXPECT_EQ(r.log[1].clocks, 8u * (5 + 16));
            r.log.erase(r.log.begin() + 1);
        }
        unsigned n = f.dos ? 3 : c.linux_id_bytes;
        std::string answer = none ? "" : lower(c.sim_id);
        answer.resize(2 * n, 'f'); // after its ID bytes the chip answers 0xFF
        EXPECT_EQ(r.log[0].clocks, 8 * (n + 1));
        EXPECT_EQ(r.log[0].mosi, "9f" + std::string(2 * n, '0'));
        EXPECT_EQ(r.log[0].miso, "ff" + answer);
        EXPECT_EQ(r.log[1].clocks, 16u);
        EXPECT_EQ(r.log[1].mosi.substr(0, 2), "05");
        const nlohmann::json sent = probed ? nlohmann::json{{"0x9f", 1}, {"0x5a", 1}, {"0x05", 1}}
                                           : nlohmann::json{{"0x9f", 1}, {"0x05", 1}};
        EXPECT_EQ(r.report["opcodes"], sent);
        EXPECT_EQ(r.report["mode0_violations"], 0);
        EXPECT_EQ(r.report["cs_low_at_exit"], false);
    }
}

struct StatusCase {
    const char *status;
    const char *digits;
    bool is_protected;
};

TEST_P(Identify, StatusRegisterIsShownBitByBitUnderItsLegend)
{
    const StatusCase cases[] = {
        {"9C", "1    0    0    1    1    1    0    0    ", true},
        {"00", "0    0    0    0    0    0    0    0    ", false},
        {"80", "1    0    0    0    0    0    0    0    ", true},
        {"7C", "0    1    1    1    1    1    0    0    ", false},
        {"40", "0    1    0    0    0    0    0    0    ", false},
    };
    bench.env["LAPWING_SIM_ID"] = "EF3016";
    for (const StatusCase &c : cases) {
        SCOPED_TRACE(c.status);
        bench.env["LAPWING_SIM_STATUS"] = c.status;
        Result r = bench.run(f, {"/i"});
        std::string expected = kConnected + std::string("FlashROM JEDEC ID, type: EF3016h\n") +
                               "Winbond W25X32 (4MB)\n" + "Status = " + c.status + "h " +
                               legend(f.dos) + "\n               " + c.digits + "\n";
        if (c.is_protected)
            expected += "Status register is protected, you will need to set WP# high\n";
        EXPECT_EQ(after_banner(r.out, f.dos), expected);
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.log.size(), 2u);
        EXPECT_EQ(r.log[1].mosi.substr(0, 2), "05");
        EXPECT_EQ(r.log[1].miso.substr(2), lower(c.status));
        // Showing the register changes nothing on the chip.
        EXPECT_EQ(r.report["status_register"], "0x" + lower(c.status));
        EXPECT_EQ(r.report["memory_changed"], false);
    }
}

INSTANTIATE_TEST_SUITE_P(, Identify, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
