// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The cable check's timing step over a recording port whose MISO answers
// are scripted read by read: a link that is unreliable below some clock
// delay (which the bench cannot model) is told which /d= to use, within
// the bounded list of delays, and the run's own delay is put back.
#include <gtest/gtest.h>

#include <string>

#include "check.h"
#include "fake_port.h"
#include "lpt.h"
#include "spi.h"

namespace {

// One ID read as the Linux program clocks it: the opcode (MISO floating
// high), then seven bytes.
void push_read(std::deque<int> &miso, bool good)
{
    const uint8_t id[7] = {0xEF, 0x30, (uint8_t)(good ? 0x16 : 0x17), 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 8; i++)
        miso.push_back(1);
    for (uint8_t byte : id)
        for (int bit = 7; bit >= 0; bit--)
            miso.push_back(byte >> bit & 1);
}

// `reads` reads, the one at `bad` (if any) differing.
void push_reads(std::deque<int> &miso, int reads, int bad = -1)
{
    for (int r = 0; r < reads; r++)
        push_read(miso, r != bad);
}

// The delays the sleeps asked for, each run of equal ones once.
std::vector<uint32_t> delays_tried(const std::vector<uint32_t> &sleeps)
{
    std::vector<uint32_t> tried;
    for (uint32_t us : sleeps)
        if (tried.empty() || tried.back() != us)
            tried.push_back(us);
    return tried;
}

struct TimingCase {
    const char *name;
    uint32_t given;              // the /d= of the run
    bool step3_good;             // step 3's 32 reads agree
    std::vector<bool> agree;     // per delay step 5 tries, whether its 16 reads agree
    int result;                  // step 5's
    std::string line;            // step 5's line
    std::vector<uint32_t> tried; // the delays step 5 slept, in order
};

class CheckTiming : public ::testing::TestWithParam<TimingCase> {};

TEST_P(CheckTiming, FindsTheSmallestDelayThatMakesEveryReadAgree)
{
    const TimingCase &c = GetParam();
    fake_port.reset();
    const spi_settings settings = {0x378, c.given, false, nullptr};
    spi_start(&settings);
    spi_init();
    push_reads(fake_port.miso, 32, c.step3_good ? -1 : 5);
    testing::internal::CaptureStdout();
    spi_check_id();
    testing::internal::GetCapturedStdout();

    for (bool agree : c.agree)
        push_reads(fake_port.miso, 16, agree ? -1 : 3);
    fake_port.sleeps.clear();
    testing::internal::CaptureStdout();
    int result = spi_check_timing();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(out, "5. Timing margin: " + c.line + "\n");
    EXPECT_TRUE(fake_port.miso.empty()) << "fewer reads than scripted";
    EXPECT_EQ(delays_tried(fake_port.sleeps), c.tried);
    EXPECT_EQ(spi_sck_pulse_delay, c.given) << "the run's delay was not put back";
}

const std::string kNoHelp =
    "reads disagree at every /d= up to 200: a slower clock does not "
    "help: shorten the cable, join pin 18 to the chip's ground and check "
    "pin 10's wire";

INSTANTIATE_TEST_SUITE_P(
    , CheckTiming,
    ::testing::Values(
        TimingCase{"sound",
                   0,
                   true,
                   {true},
                   SPI_CHECK_OK,
                   "every read agrees with no extra delay: OK",
                   {}},
        TimingCase{"marginal_without_delay",
                   0,
                   true,
                   {false, false, true},
                   SPI_CHECK_FAILED,
                   "reads disagree now and then with no extra delay; every read agrees from /d=2 "
                   "on: give /d=2 to every command",
                   {1, 2}},
        TimingCase{"unreliable_until_5",
                   0,
                   false,
                   {false, false, true},
                   SPI_CHECK_FAILED,
                   "every read agrees from /d=5 on: give /d=5 to every command",
                   {1, 2, 5}},
        TimingCase{"unreliable_at_every_delay",
                   0,
                   false,
                   {false, false, false, false, false, false, false, false},
                   SPI_CHECK_FAILED,
                   kNoHelp,
                   {1, 2, 5, 10, 20, 50, 100, 200}},
        TimingCase{"unreliable_above_the_given_delay",
                   20,
                   false,
                   {false, true},
                   SPI_CHECK_FAILED,
                   "every read agrees from /d=100 on: give /d=100 to every command",
                   {50, 100}},
        TimingCase{"given_delay_more_than_needed",
                   10,
                   true,
                   {false, false, true},
                   SPI_CHECK_OK,
                   "reads disagree with no extra delay and agree from /d=2 on, as with the /d=10 "
                   "given: OK",
                   {1, 2}},
        TimingCase{"given_delay_needed",
                   10,
                   true,
                   {false, false, false, false},
                   SPI_CHECK_OK,
                   "reads disagree with no extra delay and agree from /d=10 on, as with the "
                   "/d=10 given: OK",
                   {1, 2, 5}}),
    [](const ::testing::TestParamInfo<TimingCase> &info) { return std::string(info.param.name); });

// Step 4 over scripted status answers (the default mode samples every
// byte: each status read is its opcode, MISO floating high, then the
// status; write enable and write disable are one byte each). The latch
// must set after write enable and clear after write disable, and each
// status is read more than once, so that one that changes is seen.
void push_byte(std::deque<int> &miso, uint8_t byte)
{
    for (int bit = 7; bit >= 0; bit--)
        miso.push_back(byte >> bit & 1);
}

void push_status(std::deque<int> &miso, uint8_t status)
{
    push_byte(miso, 0xFF);
    push_byte(miso, status);
}

TEST(CheckCommands, LatchMustSetAndClearAndReadSteadily)
{
    struct Row {
        const char *what;
        std::vector<uint8_t> before, enabled, disabled;
        int result;
        const char *says;
    };
    const std::vector<uint8_t> clear(4, 0x00), set(4, 0x02);
    const Row rows[] = {
        {"sound", clear, set, clear, SPI_CHECK_OK, "write disable clears it (00h): OK"},
        {"write disable leaves the latch set", clear, set, set, SPI_CHECK_FAILED,
         "write disable leaves the latch set (status 02h)"},
        {"write enable leaves it clear", clear, clear, clear, SPI_CHECK_FAILED,
         "write enable leaves the latch clear (status 00h)"},
        {"a latch that reads set once after write disable",
         clear,
         set,
         {0x00, 0x00, 0x02}, // the reads stop at the first that differs
         SPI_CHECK_FAILED,
         "the status reads disagree (00h, then 02h)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        fake_port.reset();
        const spi_settings settings = {0x378, 0, false, nullptr};
        spi_start(&settings);
        spi_init();
        std::deque<int> &miso = fake_port.miso;
        for (uint8_t s : row.before)
            push_status(miso, s);
        push_byte(miso, 0xFF); // write enable
        for (uint8_t s : row.enabled)
            push_status(miso, s);
        push_byte(miso, 0xFF); // write disable
        for (uint8_t s : row.disabled)
            push_status(miso, s);
        testing::internal::CaptureStdout();
        const int result = spi_check_commands();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, row.result) << out;
        EXPECT_NE(out.find(row.says), std::string::npos) << out;
        EXPECT_TRUE(miso.empty()) << "fewer status reads than scripted: " << miso.size() / 16;
    }
}

} // namespace
