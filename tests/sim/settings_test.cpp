// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// LAPWING_SIM_* parsing.
#include <gtest/gtest.h>

#include <csignal>
#include <map>

#include "bench.h"

namespace {

using Env = std::map<std::string, std::string>;

bool parse(const Env &env, Settings &s, std::string &err)
{
    return parse_settings(
        [&](const char *n) -> const char * {
            auto it = env.find(n);
            return it == env.end() ? nullptr : it->second.c_str();
        },
        s, err);
}

TEST(Settings, DefaultsWithEmptyEnvironment)
{
    Settings s;
    std::string err;
    ASSERT_TRUE(parse({}, s, err));
    EXPECT_TRUE(s.chip_present);
    EXPECT_EQ(s.id, (std::vector<uint8_t>{0xEF, 0x40, 0x16}));
    EXPECT_EQ(s.size, 4u << 20);
    EXPECT_EQ(s.image, "");
    EXPECT_EQ(s.status, 0x00);
    EXPECT_FALSE(s.wp_low);
    EXPECT_EQ(s.program_unit, 256u);
    EXPECT_FALSE(s.fault_no_wel || s.fault_stuck_busy || s.fault_no_program || s.fault_no_erase);
    EXPECT_EQ(s.byte_us, 30u);
    EXPECT_EQ(s.page_us, 700u);
    EXPECT_EQ(s.erase_ms, 4000u);
    EXPECT_EQ(s.wrsr_ms, 15u);
    EXPECT_EQ(s.io_ns, 1000u);
    EXPECT_EQ(s.port, 0x378);
    EXPECT_EQ(s.data, 0x00);
    EXPECT_EQ(s.status_port, 0x87);
    EXPECT_TRUE(s.iopl_allowed);
    EXPECT_FALSE(s.fault_stuck_busy_after);
    EXPECT_EQ(s.bios_tick, 0u);
    EXPECT_EQ(s.sfdp, Sfdp::None);
    EXPECT_EQ(s.addr4, Addr4::All);
    EXPECT_EQ(s.signal, 0);
    EXPECT_EQ(s.ear, Ear::None);
    EXPECT_FALSE(s.dual);
    EXPECT_EQ(s.wiring, Wiring::Ok);
    EXPECT_EQ(s.seed, 1u);
    EXPECT_EQ(s.erases, (std::vector<std::pair<uint8_t, uint32_t>>{
                            {0x20, 4096}, {0x52, 32768}, {0xD8, 65536}}));
    EXPECT_EQ(
        std::vector<uint32_t>({s.erase_4k_ms, s.erase_32k_ms, s.erase_64k_ms, s.erase_256k_ms}),
        std::vector<uint32_t>({45, 120, 150, 600}));
    EXPECT_EQ(s.trace + s.log + s.report, "");
}

TEST(Settings, EveryVariableIsRead)
{
    const Env env = {
        {"LAPWING_SIM_ID", "7f9D7E00"},
        {"LAPWING_SIM_SIZE", "512k"},
        {"LAPWING_SIM_IMAGE", "/tmp/x.bin"},
        {"LAPWING_SIM_STATUS", "9F"},
        {"LAPWING_SIM_WP", "low"},
        {"LAPWING_SIM_PROGRAM_UNIT", "1"},
        {"LAPWING_SIM_FAULT", "no-erase,stuck-busy"},
        {"LAPWING_SIM_BYTE_US", "5"},
        {"LAPWING_SIM_PAGE_US", "0"},
        {"LAPWING_SIM_ERASE_MS", "20000"},
        {"LAPWING_SIM_WRSR_MS", "4294967295"},
        {"LAPWING_SIM_IO_NS", "0"},
        {"LAPWING_SIM_PORT", "0x278"},
        {"LAPWING_SIM_DATA", "0x1f"},
        {"LAPWING_SIM_STATUS_PORT", "ff"},
        {"LAPWING_SIM_CONTROL", "ec"},
        {"LAPWING_SIM_IOPL", "deny"},
        {"LAPWING_SIM_BIOS_TICK", "0x1800af"},
        {"LAPWING_SIM_SFDP", "4bait"},
        {"LAPWING_SIM_ADDR4", "wren-b7"},
        {"LAPWING_SIM_DUAL", "yes"},
        {"LAPWING_SIM_TRACE", "t.vcd"},
        {"LAPWING_SIM_LOG", "t.log"},
        {"LAPWING_SIM_REPORT", "r.json"},
    };
    Settings s;
    std::string err;
    ASSERT_TRUE(parse(env, s, err)) << err;
    EXPECT_EQ(s.id, (std::vector<uint8_t>{0x7F, 0x9D, 0x7E, 0x00}));
    EXPECT_EQ(s.size, 512u * 1024);
    EXPECT_EQ(s.image, "/tmp/x.bin");
    EXPECT_EQ(s.status, 0x9C) << "bits 0 and 1 start clear";
    EXPECT_TRUE(s.wp_low);
    EXPECT_EQ(s.program_unit, 1u);
    EXPECT_TRUE(s.fault_no_erase && s.fault_stuck_busy);
    EXPECT_FALSE(s.fault_no_wel || s.fault_no_program);
    EXPECT_EQ(s.byte_us, 5u);
    EXPECT_EQ(s.page_us, 0u);
    EXPECT_EQ(s.erase_ms, 20000u);
    EXPECT_EQ(s.wrsr_ms, 4294967295u);
    EXPECT_EQ(s.io_ns, 0u);
    EXPECT_EQ(s.port, 0x278);
    EXPECT_EQ(s.data, 0x1F);
    EXPECT_EQ(s.status_port, 0xFF);
    EXPECT_EQ(s.control, 0xEC);
    EXPECT_FALSE(s.iopl_allowed);
    EXPECT_EQ(s.bios_tick, 0x1800AFu);
    EXPECT_EQ(s.sfdp, Sfdp::FourBait);
    EXPECT_EQ(s.addr4, Addr4::WrenB7);
    EXPECT_TRUE(s.dual);
    EXPECT_EQ(s.trace, "t.vcd");
    EXPECT_EQ(s.log, "t.log");
    EXPECT_EQ(s.report, "r.json");
}

struct GoodCase {
    const char *var;
    const char *value;
    std::function<bool(const Settings &)> check;
    friend void PrintTo(const GoodCase &c, std::ostream *os) { *os << c.var << "=" << c.value; }
};

class GoodValue : public ::testing::TestWithParam<GoodCase> {};

TEST_P(GoodValue, Accepted)
{
    Settings s;
    std::string err;
    ASSERT_TRUE(parse({{GetParam().var, GetParam().value}}, s, err)) << err;
    EXPECT_TRUE(GetParam().check(s));
}

INSTANTIATE_TEST_SUITE_P(Values, GoodValue,
                         ::testing::Values(GoodCase{"LAPWING_SIM_ID", "none",
                                                    [](const Settings &s) {
                                                        return !s.chip_present;
                                                    }},
                                           GoodCase{"LAPWING_SIM_IOPL", "lockdown",
                                                    [](const Settings &s) {
                                                        return !s.iopl_allowed &&
                                                               s.iopl_refusal == "lockdown";
                                                    }},
                                           GoodCase{"LAPWING_SIM_IOPL", "absent",
                                                    [](const Settings &s) {
                                                        return !s.iopl_allowed &&
                                                               s.iopl_refusal == "absent";
                                                    }},
                                           GoodCase{"LAPWING_SIM_ID", "c22017",
                                                    [](const Settings &s) {
                                                        return s.chip_present && s.id.size() == 3 &&
                                                               s.id[0] == 0xC2;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIZE", "16M",
                                                    [](const Settings &s) {
                                                        return s.size == 16u << 20;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_SIZE", "1000",
                                               [](const Settings &s) { return s.size == 1000; }},
                                           GoodCase{"LAPWING_SIM_SIZE", "256M",
                                                    [](const Settings &s) {
                                                        return s.size == 256u << 20;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_PORT", "3bc",
                                               [](const Settings &s) { return s.port == 0x3BC; }},
                                           GoodCase{
                                               "LAPWING_SIM_FAULT", "",
                                               [](const Settings &s) { return !s.fault_no_wel; }},
                                           GoodCase{"LAPWING_SIM_FAULT", "no-wel,no-wel,no-program",
                                                    [](const Settings &s) {
                                                        return s.fault_no_wel && s.fault_no_program;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_STATUS", "0x3",
                                               [](const Settings &s) { return s.status == 0; }},
                                           GoodCase{"LAPWING_SIM_FAULT", "stuck-busy-after=0",
                                                    [](const Settings &s) {
                                                        return s.fault_stuck_busy_after &&
                                                               s.stuck_busy_after == 0 &&
                                                               !s.fault_stuck_busy;
                                                    }},
                                           GoodCase{"LAPWING_SIM_FAULT",
                                                    "no-erase,stuck-busy-after=4294967295",
                                                    [](const Settings &s) {
                                                        return s.fault_no_erase &&
                                                               s.fault_stuck_busy_after &&
                                                               s.stuck_busy_after == 4294967295u;
                                                    }},
                                           GoodCase{"LAPWING_SIM_PPDEV_BASES", "0x278,3=0x378,3bc",
                                                    [](const Settings &s) {
                                                        return s.ppdev_bases ==
                                                               std::vector<uint16_t>{0x278, 0, 0,
                                                                                     0x378, 0x3BC};
                                                    }},
                                           GoodCase{"LAPWING_SIM_PPDEV", "datadir-fails",
                                                    [](const Settings &s) {
                                                        return s.ppdev == "datadir-fails";
                                                    }},
                                           GoodCase{"LAPWING_SIM_BIOS_TICK", "1573039",
                                                    [](const Settings &s) {
                                                        return s.bios_tick == 1573039;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_BIOS_TICK", "0X10",
                                               [](const Settings &s) { return s.bios_tick == 16; }},
                                           GoodCase{"LAPWING_SIM_SFDP", "none",
                                                    [](const Settings &s) {
                                                        return s.sfdp == Sfdp::None;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SFDP", "basic",
                                                    [](const Settings &s) {
                                                        return s.sfdp == Sfdp::Basic;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SFDP", "bad-signature",
                                                    [](const Settings &s) {
                                                        return s.sfdp == Sfdp::BadSignature;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_SFDP", "truncated",
                                               [](const Settings &s) {
                                                   return s.sfdp == Sfdp::Truncated;
                                               }},
                                           GoodCase{"LAPWING_SIM_ADDR4", "b7",
                                                    [](const Settings &s) {
                                                        return s.addr4 == Addr4::B7;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_ADDR4", "opcodes",
                                               [](const Settings &s) {
                                                   return s.addr4 == Addr4::Opcodes;
                                               }},
                                           GoodCase{"LAPWING_SIM_ADDR4", "all",
                                                    [](const Settings &s) {
                                                        return s.addr4 == Addr4::All;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_DUAL", "no",
                                               [](const Settings &s) { return !s.dual; }},
                                           GoodCase{
                                               "LAPWING_SIM_WP", "high",
                                               [](const Settings &s) { return !s.wp_low; }},
                                           GoodCase{"LAPWING_SIM_EAR", "none",
                                                    [](const Settings
                                                           &s) { return s.ear == Ear::None; }},
                                           GoodCase{"LAPWING_SIM_EAR", "plain",
                                                    [](const Settings
                                                           &s) { return s.ear == Ear::Plain; }},
                                           GoodCase{"LAPWING_SIM_EAR", "set-on-exit",
                                                    [](const Settings &s) {
                                                        return s.ear == Ear::SetOnExit;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_ERASE", "none",
                                               [](const Settings &s) { return s.erases.empty(); }},
                                           GoodCase{"LAPWING_SIM_ERASE", "20:64k",
                                                    [](const Settings &s) {
                                                        return s.erases ==
                                                               std::vector<
                                                                   std::pair<uint8_t, uint32_t>>{
                                                                   {0x20, 65536}};
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_ERASE", "d8:256k,D7:4k,52:32k,20:64k",
                                               [](const Settings &s) {
                                                   return s.erases ==
                                                          std::vector<std::pair<uint8_t, uint32_t>>{
                                                              {0xD8, 262144},
                                                              {0xD7, 4096},
                                                              {0x52, 32768},
                                                              {0x20, 65536}};
                                               }},
                                           GoodCase{"LAPWING_SIM_ERASE_TIMES", "64k=0",
                                                    [](const Settings &s) {
                                                        return s.erase_64k_ms == 0 &&
                                                               s.erase_4k_ms == 45 &&
                                                               s.erase_32k_ms == 120 &&
                                                               s.erase_256k_ms == 600;
                                                    }},
                                           GoodCase{"LAPWING_SIM_ERASE_TIMES",
                                                    "256k=4294967295,4k=1,32k=2,4k=3",
                                                    [](const Settings &s) {
                                                        return s.erase_256k_ms == 4294967295u &&
                                                               s.erase_4k_ms == 3 &&
                                                               s.erase_32k_ms == 2 &&
                                                               s.erase_64k_ms == 150;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "ok",
                                                    [](const Settings &s) {
                                                        return s.wiring == Wiring::Ok;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "swap-sck-mosi",
                                                    [](const Settings &s) {
                                                        return s.wiring == Wiring::SwapSckMosi;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "early-do",
                                                    [](const Settings &s) {
                                                        return s.wiring == Wiring::EarlyDo;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "no-power",
                                                    [](const Settings &s) {
                                                        return s.wiring == Wiring::NoPower;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "noisy=0",
                                                    [](const Settings &s) {
                                                        return s.wiring == Wiring::Noisy &&
                                                               s.noise == 0;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "noisy=1",
                                                    [](const Settings &s) {
                                                        return s.noise == 1ull << 32;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "noisy=1.000000000",
                                                    [](const Settings &s) {
                                                        return s.noise == 1ull << 32;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "noisy=0.25",
                                                    [](const Settings &s) {
                                                        return s.noise == 1ull << 30;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "noisy=.5",
                                                    [](const Settings &s) {
                                                        return s.noise == 1ull << 31;
                                                    }},
                                           GoodCase{"LAPWING_SIM_WIRING", "noisy=0.000000001",
                                                    [](const Settings &s) { return s.noise == 4; }},
                                           GoodCase{"LAPWING_SIM_SEED", "0",
                                                    [](const Settings &s) { return s.seed == 0; }},
                                           GoodCase{"LAPWING_SIM_SEED", "18446744073709551615",
                                                    [](const Settings &s) {
                                                        return s.seed == UINT64_MAX;
                                                    }},
                                           GoodCase{
                                               "LAPWING_SIM_REPORT", "",
                                               [](const Settings &s) { return s.report.empty(); }},
                                           GoodCase{"LAPWING_SIM_SIGNAL", "1:INT",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGINT &&
                                                               s.signal_after == 1 &&
                                                               !s.signal_on_input;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIGNAL",
                                                    "18446744073709551615:HUP",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGHUP &&
                                                               s.signal_after == UINT64_MAX;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIGNAL", "3:USR1",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGUSR1 &&
                                                               s.signal_after == 3;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIGNAL", "input:XFSZ",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGXFSZ &&
                                                               s.signal_on_input;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIGNAL", "7:KILL",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGKILL &&
                                                               s.signal_after == 7;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIGNAL", "input:TERM",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGTERM &&
                                                               s.signal_on_input;
                                                    }},
                                           GoodCase{"LAPWING_SIM_SIGNAL", "7:STOP",
                                                    [](const Settings &s) {
                                                        return s.signal == SIGSTOP &&
                                                               s.signal_after == 7;
                                                    }}));

struct BadCase {
    const char *var;
    const char *value;
    friend void PrintTo(const BadCase &c, std::ostream *os) { *os << c.var << "=" << c.value; }
};

class BadValue : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadValue, RefusedWithMessage)
{
    Settings s;
    std::string err;
    Env env{{"LAPWING_SIM_SIZE", "64k"}, {"LAPWING_SIM_ID", "C22017"}};
    env[GetParam().var] = GetParam().value; // replaces a good value, or adds
    EXPECT_FALSE(parse(env, s, err));
    EXPECT_EQ(err, std::string("lapwing-sim: bad ") + GetParam().var + " value '" +
                       GetParam().value + "'");
}

INSTANTIATE_TEST_SUITE_P(
    Values, BadValue,
    ::testing::Values(
        BadCase{"LAPWING_SIM_ID", ""}, BadCase{"LAPWING_SIM_ID", "EF401"},
        BadCase{"LAPWING_SIM_ID", "EF40GG"}, BadCase{"LAPWING_SIM_ID", "0xEF4016"},
        BadCase{"LAPWING_SIM_SIZE", "0"}, BadCase{"LAPWING_SIM_SIZE", "4G"},
        BadCase{"LAPWING_SIM_SIZE", "300M"}, BadCase{"LAPWING_SIM_SIZE", "M"},
        BadCase{"LAPWING_SIM_SIZE", "-1"}, BadCase{"LAPWING_SIM_STATUS", "100"},
        BadCase{"LAPWING_SIM_STATUS", "zz"}, BadCase{"LAPWING_SIM_WP", "LOW"},
        BadCase{"LAPWING_SIM_PROGRAM_UNIT", "128"}, BadCase{"LAPWING_SIM_FAULT", "no-wel,"},
        BadCase{"LAPWING_SIM_FAULT", "slow"}, BadCase{"LAPWING_SIM_BYTE_US", "1.5"},
        BadCase{"LAPWING_SIM_PAGE_US", "-3"}, BadCase{"LAPWING_SIM_ERASE_MS", "4294967296"},
        BadCase{"LAPWING_SIM_WRSR_MS", ""}, BadCase{"LAPWING_SIM_IO_NS", "1e3"},
        BadCase{"LAPWING_SIM_PORT", "0xFFFF"}, BadCase{"LAPWING_SIM_PORT", "lpt1"},
        BadCase{"LAPWING_SIM_DATA", "0x"}, BadCase{"LAPWING_SIM_STATUS_PORT", "0x100"},
        BadCase{"LAPWING_SIM_CONTROL", "0x1ec"}, BadCase{"LAPWING_SIM_IOPL", "yes"},
        BadCase{"LAPWING_SIM_FAULT", "stuck-busy-after="},
        BadCase{"LAPWING_SIM_FAULT", "stuck-busy-after=-1"},
        BadCase{"LAPWING_SIM_FAULT", "stuck-busy-after=0x10"},
        BadCase{"LAPWING_SIM_FAULT", "stuck-busy-after=4294967296"},
        BadCase{"LAPWING_SIM_PPDEV_BASES", "1=0x378,1=0x278"},
        BadCase{"LAPWING_SIM_PPDEV_BASES", "2=0x378,0x278,3=0x3BC"},
        BadCase{"LAPWING_SIM_PPDEV_BASES", "16=0x378"},
        BadCase{"LAPWING_SIM_PPDEV_BASES", "=0x378"}, BadCase{"LAPWING_SIM_PPDEV_BASES", "1=0"},
        BadCase{"LAPWING_SIM_PPDEV", "datadir"}, BadCase{"LAPWING_SIM_BIOS_TICK", ""},
        BadCase{"LAPWING_SIM_BIOS_TICK", "0x1800B0"}, BadCase{"LAPWING_SIM_BIOS_TICK", "1573040"},
        BadCase{"LAPWING_SIM_BIOS_TICK", "ff"}, BadCase{"LAPWING_SIM_BIOS_TICK", "0x"},
        BadCase{"LAPWING_SIM_SIGNAL", ""}, BadCase{"LAPWING_SIM_SIGNAL", "0:INT"},
        BadCase{"LAPWING_SIM_SIGNAL", "3"}, BadCase{"LAPWING_SIM_SIGNAL", "3:CONT"},
        BadCase{"LAPWING_SIM_SIGNAL", "3:int"}, BadCase{"LAPWING_SIM_SIGNAL", "3:SIGINT"},
        BadCase{"LAPWING_SIM_SIGNAL", ":INT"}, BadCase{"LAPWING_SIM_SIGNAL", "-1:INT"},
        BadCase{"LAPWING_SIM_SIGNAL", "input:"}, BadCase{"LAPWING_SIM_SIGNAL", "input:KILL"},
        BadCase{"LAPWING_SIM_SIGNAL", "18446744073709551616:INT"},
        BadCase{"LAPWING_SIM_SIGNAL", "stdin:INT"}, BadCase{"LAPWING_SIM_EAR", ""},
        BadCase{"LAPWING_SIM_EAR", "Plain"}, BadCase{"LAPWING_SIM_EAR", "set_on_exit"},
        BadCase{"LAPWING_SIM_DUAL", ""}, BadCase{"LAPWING_SIM_DUAL", "YES"},
        BadCase{"LAPWING_SIM_DUAL", "1"}, BadCase{"LAPWING_SIM_DUAL", "on"},
        BadCase{"LAPWING_SIM_ERASE", ""}, BadCase{"LAPWING_SIM_ERASE", "20"},
        BadCase{"LAPWING_SIM_ERASE", "21:4k"}, BadCase{"LAPWING_SIM_ERASE", "c7:4k"},
        BadCase{"LAPWING_SIM_ERASE", "0x20:4k"}, BadCase{"LAPWING_SIM_ERASE", "20:8k"},
        BadCase{"LAPWING_SIM_ERASE", "20:4096"}, BadCase{"LAPWING_SIM_ERASE", "20:4k,"},
        BadCase{"LAPWING_SIM_ERASE", "20:4k,20:64k"}, BadCase{"LAPWING_SIM_ERASE", "none,20:4k"},
        BadCase{"LAPWING_SIM_ERASE_TIMES", ""}, BadCase{"LAPWING_SIM_ERASE_TIMES", "4k"},
        BadCase{"LAPWING_SIM_ERASE_TIMES", "4k=-1"}, BadCase{"LAPWING_SIM_ERASE_TIMES", "8k=5"},
        BadCase{"LAPWING_SIM_ERASE_TIMES", "4k=5,"},
        BadCase{"LAPWING_SIM_ERASE_TIMES", "4k=4294967296"}, BadCase{"LAPWING_SIM_WIRING", ""},
        BadCase{"LAPWING_SIM_WIRING", "OK"}, BadCase{"LAPWING_SIM_WIRING", "noisy"},
        BadCase{"LAPWING_SIM_WIRING", "noisy="}, BadCase{"LAPWING_SIM_WIRING", "noisy=1.5"},
        BadCase{"LAPWING_SIM_WIRING", "noisy=-0.1"}, BadCase{"LAPWING_SIM_WIRING", "noisy=2"},
        BadCase{"LAPWING_SIM_WIRING", "noisy=0."}, BadCase{"LAPWING_SIM_WIRING", "noisy=."},
        BadCase{"LAPWING_SIM_WIRING", "noisy=0.1234567891"},
        BadCase{"LAPWING_SIM_WIRING", "noisy=1e-3"}, BadCase{"LAPWING_SIM_WIRING", "miso-open,"},
        BadCase{"LAPWING_SIM_SFDP", "file:"}, BadCase{"LAPWING_SIM_SFDP", "file:/nonexistent/sfdp"},
        BadCase{"LAPWING_SIM_SFDP", "file:/dev/null"}, BadCase{"LAPWING_SIM_SFDP", "file:/"},
        BadCase{"LAPWING_SIM_SFDP", "File:/dev/zero"}, BadCase{"LAPWING_SIM_SEED", ""},
        BadCase{"LAPWING_SIM_SEED", "-1"}, BadCase{"LAPWING_SIM_SEED", "0x10"},
        BadCase{"LAPWING_SIM_SEED", "18446744073709551616"}, BadCase{"LAPWING_SIM_CABLE", ""},
        BadCase{"LAPWING_SIM_CABLE", "OWN"}, BadCase{"LAPWING_SIM_CABLE", "dlc"},
        // A map: all four signals, each once, on pins of the right kind, no pin
        // twice, known keys only, decimal pins.
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,cs:5"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:4,miso:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,hi:4"},
        BadCase{"LAPWING_SIM_CABLE", "cs:10,sck:3,mosi:2,miso:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:9"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,lo:15"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,io0:6"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,io0:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,io0:12,io0:15"},
        BadCase{"LAPWING_SIM_CABLE", "cs:18,sck:3,mosi:2,miso:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:0,sck:3,mosi:2,miso:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:26,sck:3,mosi:2,miso:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:0x4,sck:3,mosi:2,miso:13"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,vcc:5"},
        BadCase{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,hi"},
        BadCase{"LAPWING_SIM_CABLE", "cs=4,sck=3,mosi=2,miso=13"}));

TEST(Settings, SfdpFileIsReadAtTheStart)
{
    const std::string path = ::testing::TempDir() + "lapwing_sfdp_setting.bin";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("SFDP\x06\x01", f);
    std::fclose(f);
    Settings s;
    std::string err;
    ASSERT_TRUE(parse({{"LAPWING_SIM_SFDP", "file:" + path}}, s, err)) << err;
    std::remove(path.c_str());
    EXPECT_EQ(s.sfdp, Sfdp::File);
    EXPECT_EQ(s.sfdp_file, (std::vector<uint8_t>{'S', 'F', 'D', 'P', 0x06, 0x01}));
}

} // namespace

// LAPWING_SIM_CABLE: the default, a name, and a map. A map's held lines take
// the opposite level at exit; a named cable's are its own.
TEST(Settings, CableNamesAndMaps)
{
    Settings s;
    std::string err;
    ASSERT_TRUE(parse({}, s, err));
    const CableWiring own = s.cable;
    EXPECT_EQ(own.name, "own");
    EXPECT_EQ(std::vector<int>({own.cs, own.sck, own.mosi, own.miso, own.io0}),
              std::vector<int>({7, 8, 9, 10, 0}));
    EXPECT_TRUE(own.held.empty());

    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "dlc5"}}, s, err));
    CableWiring dlc5 = s.cable;
    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "cs:4,sck:3,mosi:2,miso:13,hi:6"}}, s, err)) << err;
    EXPECT_EQ(s.cable.name, "");
    dlc5.name = "";
    EXPECT_EQ(s.cable, dlc5) << "the map of dlc5 is dlc5";

    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "cs:7,sck:8,mosi:9,miso:10"}}, s, err));
    EXPECT_EQ(s.cable.name, "") << "a map equal to own is still a map";
    EXPECT_EQ(s.cable.cs + s.cable.sck + s.cable.mosi + s.cable.miso, 7 + 8 + 9 + 10);

    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "io0:15,lo:14,mosi:17,miso:11,hi:2,sck:16,cs:1,lo:9"}},
                      s, err));
    EXPECT_EQ(std::vector<int>({s.cable.cs, s.cable.sck, s.cable.mosi, s.cable.miso, s.cable.io0}),
              std::vector<int>({1, 16, 17, 11, 15}));
    EXPECT_EQ(s.cable.held,
              (std::vector<HeldLine>{{14, false, true}, {2, true, false}, {9, false, true}}));

    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "stk200"}}, s, err));
    EXPECT_EQ(s.cable.held,
              (std::vector<HeldLine>{{4, false, true}, {5, false, true}, {8, true, false}}));
    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "byteblastermv"}}, s, err));
    EXPECT_EQ(s.cable.held, (std::vector<HeldLine>{{14, false, true}}));
    ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", "dual"}}, s, err));
    EXPECT_EQ(s.cable.io0, 12);
    for (const char *name :
         {"own", "dlc5", "byteblastermv", "stk200", "wiggler", "spi_tt", "dual"}) {
        ASSERT_TRUE(parse({{"LAPWING_SIM_CABLE", name}}, s, err)) << name;
        EXPECT_EQ(s.cable.name, name);
    }
}
