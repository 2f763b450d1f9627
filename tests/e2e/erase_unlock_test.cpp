// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chip erase (/e) and protection unlock (/u) end to end: the write-enable
// check both start with, the refusal to erase a protected chip, the erase
// bound, and what the status register says after the unlock.
#include <algorithm>
#include <cstdio>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kChipSize = 128 * 1024;
const char *const kIdentified =
    "SPI connected to LPT port at I/O base address: 378h, SCK pulse width: t+0us\n"
    "FlashROM JEDEC ID, type: C22011h\n"
    "Macronix MX25L1005 (128kB)\n";

constexpr uint64_t kSecond = 1'000'000'000;

std::string status_line(unsigned status, bool enabled)
{
    char buf[48];
    snprintf(buf, sizeof buf, "Status = %02Xh, WE bit is %s\n", status,
             enabled ? "enabled" : "disabled");
    return buf;
}

uint64_t virtual_ns(const Result &r)
{
    return r.report["virtual_ns"].get<uint64_t>();
}

class EraseUnlock : public ::testing::TestWithParam<Flavour> {
protected:
    EraseUnlock()
    {
        bench.env["LAPWING_SIM_ID"] = "C22011"; // known to both programs
        bench.env["LAPWING_SIM_SIZE"] = std::to_string(kChipSize);
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), memory);
    }
    bool erased() const
    {
        auto m = read_file(bench.path("chip.bin"));
        return m.size() == kChipSize &&
               std::all_of(m.begin(), m.end(), [](uint8_t b) { return b == 0xFF; });
    }
    bool untouched() const { return read_file(bench.path("chip.bin")) == memory; }

    const std::vector<uint8_t> memory = random_bytes(kChipSize, 41);
    Bench bench;
    const Flavour &f = GetParam();
};

// ---------------------------------------------------------------------------
// Erase

TEST_P(EraseUnlock, EraseLeavesTheWholeChipErased)
{
    Result r = bench.run(f, {"/e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos),
              std::string(kIdentified) + "Status = 02h, WE bit is enabled\nPlease wait... done.\n");
    EXPECT_EQ(r.opcode_count(0xC7), 1);
    EXPECT_EQ(r.report["busy_at_exit"], false);
    EXPECT_GE(virtual_ns(r), 4 * kSecond) << "did not wait for the bench's 4 s erase";
    EXPECT_TRUE(erased());
}

// Large chips take minutes by their datasheets: a 300 s erase is waited out.
TEST_P(EraseUnlock, EraseWaitsOutASlowChip)
{
    bench.env["LAPWING_SIM_ERASE_MS"] = "300000";
    bench.env["LAPWING_SIM_IO_NS"] = "100000"; // fewer polls for the same virtual time
    Result r = bench.run(f, {"/e"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(after_banner(r.out, f.dos),
              std::string(kIdentified) + "Status = 02h, WE bit is enabled\nPlease wait... done.\n");
    EXPECT_EQ(r.report["busy_at_exit"], false);
    EXPECT_GE(virtual_ns(r), 300 * kSecond);
    EXPECT_TRUE(erased());
}

TEST_P(EraseUnlock, EraseThatNeverFinishesFailsAfter400Seconds)
{
    bench.env["LAPWING_SIM_FAULT"] = "stuck-busy";
    bench.env["LAPWING_SIM_IO_NS"] = "100000";
    Result r = bench.run(f, {"/e"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(after_banner(r.out, f.dos),
              std::string(kIdentified) +
                  "Status = 02h, WE bit is enabled\nPlease wait... failed.\n"
                  "ERROR: chip erase did not finish within 400 s\n");
    EXPECT_EQ(r.opcode_count(0xC7), 1);
    EXPECT_GE(virtual_ns(r), 400 * kSecond);
    EXPECT_LT(virtual_ns(r), 402 * kSecond) << "kept waiting past its bound";
    // The write disable last, for a chip that does finish after all.
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back().mosi, "04");
}

TEST_P(EraseUnlock, EraseWithoutWriteEnableSendsNoEraseCommand)
{
    bench.env["LAPWING_SIM_FAULT"] = "no-wel";
    Result r = bench.run(f, {"/e"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, f.dos), std::string(kIdentified) + status_line(0x00, false));
    EXPECT_EQ(r.opcode_count(0xC7), 0);
    EXPECT_TRUE(untouched());
}

// Any block-protection bit (2 to 5) makes the chip ignore chip erase; bits 6
// and 7 do not.
TEST_P(EraseUnlock, EraseOfAProtectedChipIsRefused)
{
    struct Case {
        const char *status;
        unsigned shown;
        bool refused;
    };
    const Case cases[] = {
        {"04", 0x06, true}, {"08", 0x0A, true}, {"10", 0x12, true},  {"20", 0x22, true},
        {"1C", 0x1E, true}, {"9C", 0x9E, true}, {"40", 0x42, false}, {"80", 0x82, false},
    };
    for (const auto &c : cases) {
        write_file(bench.path("chip.bin"), memory);
        bench.env["LAPWING_SIM_STATUS"] = c.status;
        Result r = bench.run(f, {"/e"});
        if (c.refused) {
            EXPECT_EQ(r.status, 255) << c.status;
            EXPECT_EQ(after_banner(r.out, f.dos),
                      std::string(kIdentified) + status_line(c.shown, true) +
                          "ERROR: FlashROM is write protected, unlock it with /u first\n")
                << c.status;
            EXPECT_EQ(r.opcode_count(0xC7), 0) << c.status;
            EXPECT_TRUE(untouched()) << c.status;
        } else {
            EXPECT_EQ(r.status, 0) << c.status;
            EXPECT_EQ(after_banner(r.out, f.dos), std::string(kIdentified) +
                                                      status_line(c.shown, true) +
                                                      "Please wait... done.\n")
                << c.status;
            EXPECT_TRUE(erased()) << c.status;
        }
    }
}

// ---------------------------------------------------------------------------
// Unlock

TEST_P(EraseUnlock, UnlockReportsTheStatusAfterTheWrite)
{
    struct Case {
        const char *status, *wp, *fault;
        std::string tail; // after the identification lines
        int exit;
        const char *final_status;
    };
    const std::string unlocked = "Unlocking...\nStatus = 00h, device is unlocked now.\n";
    const Case cases[] = {
        {"1C", "high", "", status_line(0x1E, true) + unlocked, 0, "0x00"},
        {"00", "high", "", status_line(0x02, true) + unlocked, 0, "0x00"},
        {"9C", "high", "", status_line(0x9E, true) + unlocked, 0, "0x00"},
        {"40", "high", "", status_line(0x42, true) + unlocked, 0, "0x00"},
        // WP# low matters only with SRP set.
        {"1C", "low", "", status_line(0x1E, true) + unlocked, 0, "0x00"},
        {"9C", "low", "",
         status_line(0x9E, true) +
             "Unlocking...\nStatus = 9Ch, unlock failed, set WP# pin level high.\n",
         254, "0x9c"},
        {"80", "low", "",
         status_line(0x82, true) +
             "Unlocking...\nStatus = 80h, unlock failed, set WP# pin level high.\n",
         254, "0x80"},
        {"C0", "low", "",
         status_line(0xC2, true) +
             "Unlocking...\nStatus = C0h, unlock failed, set WP# pin level high.\n",
         254, "0xc0"},
    };
    for (const auto &c : cases) {
        const std::string what = std::string(c.status) + " WP# " + c.wp;
        bench.env["LAPWING_SIM_STATUS"] = c.status;
        bench.env["LAPWING_SIM_WP"] = c.wp;
        Result r = bench.run(f, {"/u"});
        EXPECT_EQ(r.status, c.exit) << what;
        EXPECT_EQ(after_banner(r.out, f.dos), kIdentified + c.tail) << what;
        EXPECT_EQ(r.report["status_register"], c.final_status) << what;
        EXPECT_EQ(r.opcode_count(0x01), 1) << what;
        EXPECT_EQ(r.report["busy_at_exit"], false) << what;
        EXPECT_TRUE(untouched()) << what;
    }
}

TEST_P(EraseUnlock, UnlockWithoutWriteEnableSendsNoStatusWrite)
{
    bench.env["LAPWING_SIM_FAULT"] = "no-wel";
    bench.env["LAPWING_SIM_STATUS"] = "1C";
    Result r = bench.run(f, {"/u"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, f.dos), std::string(kIdentified) + status_line(0x1C, false));
    EXPECT_EQ(r.opcode_count(0x01), 0);
    EXPECT_EQ(r.report["status_register"], "0x1c");
}

TEST_P(EraseUnlock, UnlockOfAChipThatStaysBusyFails)
{
    bench.env["LAPWING_SIM_FAULT"] = "stuck-busy";
    bench.env["LAPWING_SIM_STATUS"] = "1C";
    bench.env["LAPWING_SIM_IO_NS"] = "100000";
    Result r = bench.run(f, {"/u"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(after_banner(r.out, f.dos),
              std::string(kIdentified) + status_line(0x1E, true) +
                  "Unlocking...\nERROR: FlashROM still busy after the status write\n");
    EXPECT_GE(virtual_ns(r), 5 * kSecond);
}

INSTANTIATE_TEST_SUITE_P(, EraseUnlock, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
