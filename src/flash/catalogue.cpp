// The chips recognised by their JEDEC ID: makers by manufacturer code, then
// chips by device code. The chip size is the one written in the label's
// parentheses (kB = 1024 bytes, MB = 1048576 bytes); to add a chip, add a row.
#include <stdlib.h>
#include <string.h>

#include "flash.h"

#define COUNT(table) (unsigned)(sizeof(table) / sizeof((table)[0]))

// clang-format off
#ifdef LAPWING_DOS
// The DOS program knows a subset, keyed by the 8-bit manufacturer code.
static const struct spi_flash_chip chips_1f[] = {
    {0x4400, "AT26DF041 (512kB)"},
    {0x4501, "AT26DF081A (1MB)"},
    {0x4601, "AT26DF161A (2MB)"},
    {0x4700, "AT26DF321 (4MB)"},
};

static const struct spi_flash_chip chips_20[] = {
    {0x2011, "M25P10 (128kB)"},
    {0x2012, "M25P20 (256kB)"},
    {0x2013, "M25P40 (512kB)"},
    {0x2014, "M25P80 (1MB)"},
    {0x2015, "M25P16 (2MB)"},
    {0x2016, "M25P32 (4MB)"},
    {0x2017, "M25P64 (8MB)"},
    {0x2018, "M25P128 (16MB)"},
};

static const struct spi_flash_chip chips_bf[] = {
    {0x2541, "SST25VF016 (2MB)"},
    {0x2542, "SST25VF032 (4MB)"},
    {0x2543, "SST25VF064 (8MB)"},
    {0x2544, "SST25VF128 (16MB)"},
    {0x258E, "SST25VF080B (1MB)"},
    {0x2601, "SST26VF016 (2MB)"},
    {0x2602, "SST26VF032 (4MB)"},
    {0x2603, "SST26VF064 (8MB)"},
    {0x43BF, "SST25VF020 (256kB)"},
    {0x44BF, "SST25VF040 (512kB)"},
    {0x49BF, "SST25VF010 (128kB)"},
    {0x80BF, "SST25VF080 (1MB)"},
};

static const struct spi_flash_chip chips_c2[] = {
    {0x2011, "MX25L1005 (128kB)"},
    {0x2012, "MX25L2005 (256kB)"},
    {0x2013, "MX25L4005 (512kB)"},
    {0x2014, "MX25L8005 (1MB)"},
    {0x2015, "MX25L1605 (2MB)"},
    {0x2016, "MX25L3205 (4MB)"},
    {0x2017, "MX25L6405 (8MB)"},
};

static const struct spi_flash_chip chips_ef[] = {
    {0x3011, "W25X10 (128kB)"},
    {0x3012, "W25X20 (256kB)"},
    {0x3013, "W25X40 (512kB)"},
    {0x3014, "W25X80 (1MB)"},
    {0x3015, "W25X16 (2MB)"},
    {0x3016, "W25X32 (4MB)"},
    {0x3017, "W25X64 (8MB)"},
};

const struct spi_flash_maker spi_flash_makers[] = {
    {0x1F, "Atmel ", chips_1f, COUNT(chips_1f)},
    {0x20, "ST Microelectronic ", chips_20, COUNT(chips_20)},
    {0xBF, "SST ", chips_bf, COUNT(chips_bf)},
    {0xC2, "Macronix ", chips_c2, COUNT(chips_c2)},
    {0xEF, "Winbond ", chips_ef, COUNT(chips_ef)},
};

#else
// Codes from the second bank on carry their continuation codes (0x7F37,
// 0x7F9D). AMIC appears in both banks.
static const struct spi_flash_chip chips_01[] = {
    {0x0212, "S25FL004A (512kB)"},
    {0x0213, "S25FL008A (1MB)"},
    {0x0214, "S25FL016A (2MB)"},
    {0x0215, "S25FL032A (4MB)"},
    {0x0216, "S25FL064A (8MB)"},
    {0x0217, "S25FL128P (16MB)"},
};

static const struct spi_flash_chip chips_1c[] = {
    {0x2015, "EN25P16 (2MB)"},
    {0x2016, "EN25P32 (4MB)"},
    {0x2017, "EN25P64 (8MB)"},
    {0x2018, "EN25P128 (16MB)"},
    {0x3112, "EN25F20 (256kB)"},
    {0x3113, "EN25F40 (512kB)"},
    {0x3114, "EN25F80 (1MB)"},
    {0x3115, "EN25F16 (2MB)"},
    {0x3116, "EN25F32 (4MB)"},
    {0x3117, "EN25F64 (8MB)"},
    {0x3118, "EN25F128 (16MB)"},
};

static const struct spi_flash_chip chips_1f[] = {
    {0x0400, "AT26F004 (512kB)"},
    {0x4400, "AT26DF041 (512kB)"},
    {0x4500, "AT26DF081 (1MB)"},
    {0x4501, "AT26DF081A (1MB)"},
    {0x4600, "AT26DF161 (2MB)"},
    {0x4601, "AT26DF161A (2MB)"},
    {0x4700, "AT26DF321 (4MB)"},
};

static const struct spi_flash_chip chips_20[] = {
    {0x2011, "M25P10 (128kB)"},
    {0x2012, "M25P20 (256kB)"},
    {0x2013, "M25P40 (512kB)"},
    {0x2014, "M25P80 (1MB)"},
    {0x2015, "M25P16 (2MB)"},
    {0x2016, "M25P32 (4MB)"},
    {0x2017, "M25P64 (8MB)"},
    {0x2018, "M25P128 (16MB)"},
};

static const struct spi_flash_chip chips_37[] = {
    {0x3010, "A25L512 (64kB)"},
    {0x3011, "A25L010 (128kB)"},
    {0x3012, "A25L020 (256kB)"},
    {0x3013, "A25L040 (512kB)"},
    {0x3014, "A25L080 (1MB)"},
};

static const struct spi_flash_chip chips_89[] = {
    {0x8911, "QB25F016S33B8 (2MB)"},
    {0x8912, "QB25F032S33B8 (4MB)"},
    {0x8913, "QB25F064S33B8 (8MB)"},
};

static const struct spi_flash_chip chips_8c[] = {
    {0x2013, "F25L004A (512kB)"},
    {0x2014, "F25L08PA (1MB)"},
    {0x2015, "F25L16PA (2MB)"},
    {0x2016, "F25L32PA (4MB)"},
    {0x3013, "F25S04PA (512kB)"},
    {0x4016, "F25L32QA (4MB)"},
};

static const struct spi_flash_chip chips_bf[] = {
    {0x2541, "SST25VF016 (2MB)"},
    {0x2542, "SST25VF032 (4MB)"},
    {0x2543, "SST25VF064 (8MB)"},
    {0x2544, "SST25VF128 (16MB)"},
    {0x254B, "SST25VF064C (8MB)"},
    {0x258D, "SST25VF040B (512kB)"},
    {0x258E, "SST25VF080B (1MB)"},
    {0x2601, "SST26VF016 (2MB)"},
    {0x2602, "SST26VF032 (4MB)"},
    {0x2603, "SST26VF064 (8MB)"},
    {0x43BF, "SST25VF020 (256kB)"},
    {0x44BF, "SST25VF040 (512kB)"},
    {0x49BF, "SST25VF010 (128kB)"},
    {0x80BF, "SST25VF080A (1MB)"},
    {0x8EBF, "SST25VF080B (1MB)"},
};

static const struct spi_flash_chip chips_c2[] = {
    {0x2011, "MX25L1005 (128kB)"},
    {0x2012, "MX25L2005 (256kB)"},
    {0x2013, "MX25L4005 (512kB)"},
    {0x2014, "MX25L8005 (1MB)"},
    {0x2015, "MX25L1605 (2MB)"},
    {0x2016, "MX25L3205 (4MB)"},
    {0x2017, "MX25L6405 (8MB)"},
};

static const struct spi_flash_chip chips_ef[] = {
    {0x3011, "W25X10 (128kB)"},
    {0x3012, "W25X20 (256kB)"},
    {0x3013, "W25X40 (512kB)"},
    {0x3014, "W25X80 (1MB)"},
    {0x3015, "W25X16 (2MB)"},
    {0x3016, "W25X32 (4MB)"},
    {0x3017, "W25X64 (8MB)"},
    {0x4011, "W25Q10 (128kB)"},
    {0x4012, "W25Q20BV (256kB)"},
    {0x4013, "W25Q40BV (512kB)"},
    {0x4014, "W25Q80BV (1MB)"},
    {0x4015, "W25Q16BV (2MB)"},
    {0x4016, "W25Q32BV (4MB)"},
    {0x4017, "W25Q64BV (8MB)"},
    {0x4018, "W25Q128BV (16MB)"},
};

static const struct spi_flash_chip chips_7f37[] = {
    {0x2010, "A25L05PU (64kB)"},
    {0x2011, "A25L10PU (128kB)"},
    {0x2012, "A25L20PU (256kB)"},
    {0x2013, "A25L40PU (512kB)"},
    {0x2014, "A25L80PU (1MB)"},
    {0x2015, "A25L16PU (2MB)"},
    {0x2016, "A25L32PU (4MB)"},
    {0x2017, "A25L64PU (8MB)"},
    {0x2020, "A25L05PT (64kB)"},
    {0x2021, "A25L10PT (128kB)"},
    {0x2022, "A25L20PT (256kB)"},
    {0x2023, "A25L40PT (512kB)"},
    {0x2024, "A25L80PT (1MB)"},
    {0x2025, "A25L16PT (2MB)"},
    {0x2026, "A25L32PT (4MB)"},
    {0x2027, "A25L64PT (8MB)"},
};

static const struct spi_flash_chip chips_7f9d[] = {
    {0x1300, "Pm25LV080B (1MB)"},
    {0x1400, "Pm25LV016B (2MB)"},
    {0x1500, "Pm25LV032B (4MB)"},
    {0x1600, "Pm25LV064B (8MB)"},
    {0x7B00, "Pm25LV512A (64kB)"},
    {0x7C00, "Pm25LV010A (128kB)"},
    {0x7D00, "Pm25LV020 (256kB)"},
    {0x7E00, "Pm25LV040 (512kB)"},
};

const struct spi_flash_maker spi_flash_makers[] = {
    {0x01, "Spansion ", chips_01, COUNT(chips_01)},
    {0x1C, "EON ", chips_1c, COUNT(chips_1c)},
    {0x1F, "Atmel ", chips_1f, COUNT(chips_1f)},
    {0x20, "ST Microelectronic ", chips_20, COUNT(chips_20)},
    {0x37, "AMIC ", chips_37, COUNT(chips_37)},
    {0x89, "Intel ", chips_89, COUNT(chips_89)},
    {0x8C, "ESMT ", chips_8c, COUNT(chips_8c)},
    {0xBF, "SST ", chips_bf, COUNT(chips_bf)},
    {0xC2, "Macronix ", chips_c2, COUNT(chips_c2)},
    {0xEF, "Winbond ", chips_ef, COUNT(chips_ef)},
    {0x7F37, "AMIC ", chips_7f37, COUNT(chips_7f37)},
    {0x7F9D, "PMC ", chips_7f9d, COUNT(chips_7f9d)},
};
#endif
// clang-format on

const unsigned spi_flash_maker_count = COUNT(spi_flash_makers);

uint32_t spi_flash_label_size(const char *label)
{
    const char *open = strrchr(label, '(');
    if (!open)
        return 0;
    char *unit;
    unsigned long amount = strtoul(open + 1, &unit, 10);
    if (strcmp(unit, "kB)") == 0)
        return (uint32_t)(amount * 1024u);
    if (strcmp(unit, "MB)") == 0)
        return (uint32_t)(amount * 1048576u);
    return 0;
}
