// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip table both programs' catalogues come from: every size a label
// prints agrees with the size the program uses, in both programs' labels;
// every ID is listed once and names a maker.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "flash.h"

namespace {

// The size a label prints in its final parentheses, "(NkB)" or "(NMB)", in
// bytes; 0 when it prints none.
uint32_t printed_size(const char *label)
{
    unsigned amount = 0;
    char unit[4] = {};
    int end = 0;
    const char *open = std::strrchr(label, '(');
    if (!open || std::sscanf(open, "(%u%2[kMB])%n", &amount, unit, &end) != 2 || open[end] != 0)
        return 0;
    if (std::strcmp(unit, "kB") == 0)
        return amount * 1024u;
    if (std::strcmp(unit, "MB") == 0)
        return amount * 1048576u;
    return 0;
}

TEST(ChipTable, EveryPrintedSizeAgreesWithTheNumberInBothPrograms)
{
    for (unsigned c = 0; c < spi_flash_chip_count; c++) {
        const spi_flash_chip &chip = spi_flash_chips[c];
        SCOPED_TRACE(chip.name);
        EXPECT_GT(chip.size_kb, 0u);
        for (bool dos : {false, true}) {
            if (dos && !chip.dos)
                continue;
            char label[SPI_FLASH_LABEL_MAX];
            spi_flash_chip_label(&chip, dos, label);
            EXPECT_EQ(printed_size(label), chip.size_kb * 1024u) << label;
            const char *name = dos && chip.dos_name ? chip.dos_name : chip.name;
            EXPECT_EQ(std::string(label).rfind(std::string(name) + " (", 0), 0u) << label;
        }
        EXPECT_TRUE(chip.dos || !chip.dos_name); // a DOS name only for a chip it knows
        EXPECT_TRUE(!chip.dos_name || std::strcmp(chip.dos_name, chip.name) != 0);
    }
}

TEST(ChipTable, LabelIsTheNameAndTheSizeInKilobytesBelowOneMegabyte)
{
    struct Case {
        uint32_t kb;
        const char *dos_name;
        const char *linux_label, *dos_label;
    } cases[] = {
        {64, nullptr, "W25X (64kB)", "W25X (64kB)"},
        {1023, nullptr, "W25X (1023kB)", "W25X (1023kB)"},
        {1024, nullptr, "W25X (1MB)", "W25X (1MB)"},
        {16384, nullptr, "W25X (16MB)", "W25X (16MB)"},
        {512, "W25Y", "W25X (512kB)", "W25Y (512kB)"},
        {2048, "W25Y", "W25X (2MB)", "W25Y (2MB)"},
    };
    for (const Case &c : cases) {
        const spi_flash_chip chip = {0xEF, 0x3000, "W25X", c.kb, true, c.dos_name, 0};
        char label[SPI_FLASH_LABEL_MAX];
        EXPECT_STREQ(spi_flash_chip_label(&chip, false, label), c.linux_label);
        EXPECT_STREQ(spi_flash_chip_label(&chip, true, label), c.dos_label);
    }
}

TEST(ChipTable, PrintedSizeReadsBothUnitsAndNothingElse)
{
    EXPECT_EQ(printed_size("X (64kB)"), 65536u);
    EXPECT_EQ(printed_size("X (16MB)"), 16777216u);
    EXPECT_EQ(printed_size("X (16MB) "), 0u);
    EXPECT_EQ(printed_size("X (16GB)"), 0u);
    EXPECT_EQ(printed_size("X 16MB"), 0u);
}

TEST(ChipTable, EveryIdOnceWithAKnownMaker)
{
    std::set<std::pair<uint32_t, uint16_t>> ids;
    for (unsigned c = 0; c < spi_flash_chip_count; c++) {
        const spi_flash_chip &chip = spi_flash_chips[c];
        SCOPED_TRACE(chip.name);
        EXPECT_TRUE(ids.insert({chip.manufacturer_id, chip.device_id}).second);
        EXPECT_NE(spi_flash_maker_label(chip.manufacturer_id, false), nullptr);
        EXPECT_EQ(spi_flash_find_chip(chip.manufacturer_id, chip.device_id, false), &chip);
        EXPECT_EQ(spi_flash_find_chip(chip.manufacturer_id, chip.device_id, true),
                  chip.dos ? &chip : nullptr);
    }
}

} // namespace
