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

// The erase column: every erase tiles the chip, one per size; the IDs that
// stand for variants erasing differently list only what they all do alike.
TEST(ChipTable, EraseColumnTilesTheChipAndKeepsToWhatVariantsShare)
{
    for (unsigned c = 0; c < spi_flash_chip_count; c++) {
        const spi_flash_chip &chip = spi_flash_chips[c];
        SCOPED_TRACE(chip.name);
        std::set<uint32_t> sizes;
        for (unsigned k = 0; k < spi_flash_erase_kind_count; k++) {
            if (!(chip.ops & spi_flash_erase_kinds[k].bit))
                continue;
            const uint32_t size = spi_flash_erase_kinds[k].op.size;
            EXPECT_EQ(chip.size_kb * 1024u % size, 0u) << size;
            EXPECT_TRUE(sizes.insert(size).second) << size;
        }
        // Only the SST26 parts lock every block at power-up.
        EXPECT_EQ((chip.ops & SPI_FLASH_ULBPR) != 0, std::strncmp(chip.name, "SST26", 5) == 0);
    }
    struct Shared {
        uint32_t maker;
        uint16_t device;
        uint16_t ops;
    } shared[] = {
        // 0x20 erases 64 KB on the first MX25L1605/3205/6405, 4 KB on their D and E variants.
        {0xC2, 0x2015, SPI_FLASH_ED8_64K},
        {0xC2, 0x2016, SPI_FLASH_ED8_64K},
        {0xC2, 0x2017, SPI_FLASH_ED8_64K},
        // EN25P16/32/64 and the boot-sector EN25B16/32/64.
        {0x1C, 0x2015, 0},
        {0x1C, 0x2016, 0},
        {0x1C, 0x2017, 0},
        // S25FL128P with 256 KB or with 64 KB sectors.
        {0x01, 0x2018, 0},
        // 0xD8 erases 32 KB on the M25P10, 256 KB on the M25P128.
        {0x20, 0x2011, SPI_FLASH_ED8_32K},
        {0x20, 0x2018, SPI_FLASH_ED8_256K},
        // The old SST parts: 0x52 and no 0xD8; the SST26: 0x20 only.
        {0xBF, 0x44BF, SPI_FLASH_E20_4K | SPI_FLASH_E52_32K},
        {0xBF, 0x2641, SPI_FLASH_E20_4K | SPI_FLASH_ULBPR},
        // PMC: 4 KB with 0xD7; not on the Pm25LV080B/016B, whose bottom
        // sector may be four of 1 KB.
        {0x7F9D, 0x7E00, SPI_FLASH_ED7_4K | SPI_FLASH_ED8_64K},
        {0x7F9D, 0x1300, SPI_FLASH_ED8_64K},
        {0x7F9D, 0x1400, SPI_FLASH_ED8_64K},
        // Boot-block parts: the A25LxxP, the Intel S33 (8 KB parameter blocks).
        {0x7F37, 0x2010, 0},
        {0x7F37, 0x2027, 0},
        {0x89, 0x8911, 0},
        // The A25L512 is one 64 KB block of 4 KB sectors.
        {0x37, 0x3010, SPI_FLASH_E20_4K | SPI_FLASH_ED8_64K},
    };
    for (const Shared &row : shared) {
        const spi_flash_chip *chip = spi_flash_find_chip(row.maker, row.device, false);
        ASSERT_NE(chip, nullptr) << std::hex << row.maker << row.device;
        EXPECT_EQ(chip->ops, row.ops) << chip->name;
    }
}

} // namespace
