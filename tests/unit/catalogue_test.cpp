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
        SCOPED_TRACE(chip.label);
        EXPECT_GT(chip.size_kb, 0u);
        for (bool dos : {false, true}) {
            if (dos && !chip.dos)
                continue;
            const char *label = spi_flash_chip_label(&chip, dos);
            EXPECT_EQ(printed_size(label), chip.size_kb * 1024u) << label;
        }
        EXPECT_TRUE(chip.dos || !chip.dos_label); // a DOS label only for a chip it knows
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
        SCOPED_TRACE(chip.label);
        EXPECT_TRUE(ids.insert({chip.manufacturer_id, chip.device_id}).second);
        EXPECT_NE(spi_flash_maker_label(chip.manufacturer_id, false), nullptr);
        EXPECT_EQ(spi_flash_find_chip(chip.manufacturer_id, chip.device_id, false), &chip);
        EXPECT_EQ(spi_flash_find_chip(chip.manufacturer_id, chip.device_id, true),
                  chip.dos ? &chip : nullptr);
    }
}

} // namespace
