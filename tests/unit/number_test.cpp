// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Number parsing: every value the user types goes through these, and the
// same text must give the same number on 32-bit and 64-bit hosts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "number.h"

namespace {

std::optional<int64_t> number(const char *text)
{
    int64_t v;
    if (parse_number(text, &v) != 0)
        return std::nullopt;
    return v;
}

struct NumberCase {
    const char *text;
    std::optional<int64_t> value;
};

TEST(ParseNumber, ReadsTheThreeNotationsAndRefusesEverythingElse)
{
    const NumberCase cases[] = {
        {"0", 0},
        {"632", 632},
        {"0x278", 0x278},
        {"0X278", 0x278},
        {"037", 037},
        {"-1", -1},
        {"+5", 5},
        {"  42", 42},
        {"4294967295", 4294967295LL},
        {"0xFFFFFFFF", 0xFFFFFFFFLL},
        {"-2147483648", -2147483648LL},
        {"-0x80000000", -2147483648LL},
        {"4294967296", std::nullopt},
        {"0x100000000", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"0x", std::nullopt},
        {"0x37g", std::nullopt},
        {"08", std::nullopt},
        {"12 ", std::nullopt},
        {"12abc", std::nullopt},
        {"LPT2", std::nullopt},
        {"1.5", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(number(c.text), c.value) << "text '" << c.text << "'";
}

TEST(ParseDecimal, DigitsOnlyUpToTheLimit)
{
    uint32_t v = 7;
    EXPECT_EQ(parse_decimal("1000000", 1000000, &v), 0);
    EXPECT_EQ(v, 1000000u);
    EXPECT_EQ(parse_decimal("0", 1000000, &v), 0);
    EXPECT_EQ(v, 0u);
    for (const char *bad : {"1000001", "-5", "+5", "0x10", "", "5us", "4294967301"})
        EXPECT_NE(parse_decimal(bad, 1000000, &v), 0) << bad;
}

TEST(ParseHex, AsPercentXReadsIt)
{
    uint32_t v = 0;
    EXPECT_EQ(parse_hex("41", &v), 0);
    EXPECT_EQ(v, 0x41u);
    EXPECT_EQ(parse_hex("1ff", &v), 0);
    EXPECT_EQ(v, 0x1FFu);
    EXPECT_EQ(parse_hex("0x1FF", &v), 0);
    EXPECT_EQ(v, 0x1FFu);
    for (const char *bad : {"", "g", "0x", "12 ", "100000000"})
        EXPECT_NE(parse_hex(bad, &v), 0) << bad;
}

} // namespace
