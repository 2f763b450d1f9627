// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chips recognised by their JEDEC ID, for both programs: one row per
// chip with its name and size in kB (1024 bytes), and whether the DOS
// program knows it too, under which name where it prints another one. The
// label a program prints is made from the name and the size. To add a chip,
// add a row.
//
// The erase column lists the chip's sector and block erases with the size
// each erases on it, from its datasheet (named beside each maker's rows).
// Where one ID stands for variants that erase differently, it lists only
// what they all do alike, and none where they share no erase; where the
// chip's blocks are not all of one size (boot-sector parts, or a part that
// can be set up with smaller sectors at one end), only the operations whose
// size is the same over the whole chip. An erase goes in only where the
// datasheet says both its opcode and its size. Without an erase here /w
// erases nothing (it programs what needs no erase and refuses the rest).
// A wrong fact is not harmless: /w checks after every erase whether it took
// more than was meant; what it took is restored from what /w read before,
// or, where that was not read, the run stops with an error naming the bytes
// lost (restore them from a backup dump).
//
// The same column carries the row's own flags (flash.h): ULBPR (below);
// for a chip over 16 MB, EAR (an extended address register, written back to
// 0 on every way out of 4-byte address mode) and SPI_FLASH_OPCODES4 (the
// 4-byte commands, used instead of the mode); SPI_FLASH_BYTE_PROGRAM (a
// page program that writes one byte). A last column may give the typical
// time in ms of each erase, smallest first, from the datasheet: /w plans
// its erases by them, and by a typical figure for the size where a row has
// none (as every row has today). Each fact goes in only where two public
// sources agree on it; what is left out is said beside the row. The jobs
// read the row only through the chip's parameters (params.cpp).
#include <stdio.h>

#include "flash.h"

#define COUNT(table) (unsigned)(sizeof(table) / sizeof((table)[0]))

// The dos column.
constexpr bool BOTH = true;        // the DOS program knows the chip too
constexpr bool LINUX_ONLY = false; // only the Linux program knows it

// The erase column (flash.h).
constexpr uint16_t E20_4K = SPI_FLASH_E20_4K;
constexpr uint16_t ED7_4K = SPI_FLASH_ED7_4K;
constexpr uint16_t E52_32K = SPI_FLASH_E52_32K;
constexpr uint16_t ED8_32K = SPI_FLASH_ED8_32K;
constexpr uint16_t ED8_64K = SPI_FLASH_ED8_64K;
constexpr uint16_t ED8_256K = SPI_FLASH_ED8_256K;
constexpr uint16_t ULBPR = SPI_FLASH_ULBPR; // locked at power-up: /u sends 0x98 too
// Over 16 MB (flash.h): the extended address register, cleared on the way
// out of 4-byte address mode; the 4-byte commands, used instead of the
// mode (0xB7, 0xE9) that a chip over 16 MB is addressed in without them.
constexpr uint16_t EAR = SPI_FLASH_EAR;
constexpr uint16_t OPCODES4 = SPI_FLASH_OPCODES4;

// Codes from the second bank carry their continuation code (0x7F37, 0x7F9D);
// the DOS program reads only one maker byte, so it knows none of them.
// clang-format off
const struct spi_flash_chip spi_flash_chips[] = {
//   maker   device  name                kB  dos         DOS name if    erase
//                                                       another
    // Spansion S25FL004A/008A/016A/032A/064A: uniform 64 KB sectors, 0xD8
    // (the S25FL032P/064P on the same IDs add 4 KB parameter sectors inside
    // 64 KB ones, which 0xD8 erases whole). S25FL128P: 256 KB or 64 KB
    // sectors by part number, on one ID: none.
    {0x01,   0x0212, "S25FL004A",       512, LINUX_ONLY, 0,            ED8_64K},
    {0x01,   0x0213, "S25FL008A",      1024, LINUX_ONLY, 0,            ED8_64K},
    {0x01,   0x0214, "S25FL016A",      2048, LINUX_ONLY, 0,            ED8_64K},
    {0x01,   0x0215, "S25FL032A",      4096, LINUX_ONLY, 0,            ED8_64K},
    {0x01,   0x0216, "S25FL064A",      8192, LINUX_ONLY, 0,            ED8_64K},
    {0x01,   0x0217, "S25FL128P",     16384, LINUX_ONLY, 0,            0},
    {0x01,   0x2018, "S25FL128P",     16384, LINUX_ONLY, 0,            0},

    // EON EN25P16/32/64: the boot-sector EN25B16/32/64 answer the same IDs
    // (4 KB to 32 KB sectors at one end): none. EN25P128: 0xD8 64 KB.
    // EN25F20 to EN25F128: 0x20 4 KB, 0xD8 64 KB (EN25Fxx datasheets).
    {0x1C,   0x2015, "EN25P16",        2048, LINUX_ONLY, 0,            0},
    {0x1C,   0x2016, "EN25P32",        4096, LINUX_ONLY, 0,            0},
    {0x1C,   0x2017, "EN25P64",        8192, LINUX_ONLY, 0,            0},
    {0x1C,   0x2018, "EN25P128",      16384, LINUX_ONLY, 0,            ED8_64K},
    {0x1C,   0x3112, "EN25F20",         256, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x1C,   0x3113, "EN25F40",         512, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x1C,   0x3114, "EN25F80",        1024, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x1C,   0x3115, "EN25F16",        2048, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x1C,   0x3116, "EN25F32",        4096, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x1C,   0x3117, "EN25F64",        8192, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x1C,   0x3118, "EN25F128",      16384, LINUX_ONLY, 0,            E20_4K | ED8_64K},

    // Atmel AT26F004: its datasheet gives uniform 4, 32 and 64 KB erase
    // blocks, but the copies found do not show the opcodes: none.
    // AT26DF041: its datasheet gives page erase and a block erase of 2 KB
    // or 4 KB: none. AT26DF081(A) to AT26DF321: 0x20 4 KB, 0x52 32 KB,
    // 0xD8 64 KB.
    {0x1F,   0x0400, "AT26F004",        512, LINUX_ONLY, 0,            0},
    {0x1F,   0x4400, "AT26DF041",       512, BOTH,       0,            0},
    {0x1F,   0x4500, "AT26DF081",      1024, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0x1F,   0x4501, "AT26DF081A",     1024, BOTH,       0,            E20_4K | E52_32K | ED8_64K},
    {0x1F,   0x4600, "AT26DF161",      2048, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0x1F,   0x4601, "AT26DF161A",     2048, BOTH,       0,            E20_4K | E52_32K | ED8_64K},
    {0x1F,   0x4700, "AT26DF321",      4096, BOTH,       0,            E20_4K | E52_32K | ED8_64K},

    // ST/Numonyx M25Pxx: one sector erase, 0xD8: 32 KB on the M25P10, 64 KB
    // up to the M25P64, 256 KB on the M25P128 (M25Pxx datasheets).
    {0x20,   0x2011, "M25P10",          128, BOTH,       0,            ED8_32K},
    {0x20,   0x2012, "M25P20",          256, BOTH,       0,            ED8_64K},
    {0x20,   0x2013, "M25P40",          512, BOTH,       0,            ED8_64K},
    {0x20,   0x2014, "M25P80",         1024, BOTH,       0,            ED8_64K},
    {0x20,   0x2015, "M25P16",         2048, BOTH,       0,            ED8_64K},
    {0x20,   0x2016, "M25P32",         4096, BOTH,       0,            ED8_64K},
    {0x20,   0x2017, "M25P64",         8192, BOTH,       0,            ED8_64K},
    {0x20,   0x2018, "M25P128",       16384, BOTH,       0,            ED8_256K},

    // AMIC A25L512/010/020 (datasheet "A25L020/A25L010/A25L512 Series",
    // versions 1.2 and 2.0) and A25L040/080: uniform 4 KB sectors, 0x20, and
    // 64 KB blocks, 0xD8 (the A25L512 is one block; the A25LS512A on the same
    // ID, its own datasheet, erases the same).
    {0x37,   0x3010, "A25L512",          64, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x37,   0x3011, "A25L010",         128, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x37,   0x3012, "A25L020",         256, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x37,   0x3013, "A25L040",         512, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x37,   0x3014, "A25L080",        1024, LINUX_ONLY, 0,            E20_4K | ED8_64K},

    // Intel/Numonyx S33 (datasheet 314822): eight 8 KB parameter blocks
    // beside the 64 KB sectors; what 0xD8 does on them is not confirmed:
    // none.
    {0x89,   0x8911, "QB25F016S33B8",  2048, LINUX_ONLY, 0,            0},
    {0x89,   0x8912, "QB25F032S33B8",  4096, LINUX_ONLY, 0,            0},
    {0x89,   0x8913, "QB25F064S33B8",  8192, LINUX_ONLY, 0,            0},

    // ESMT F25L/F25S: 0x20 4 KB, and 0xD8 64 KB where listed (F25L datasheets).
    {0x8C,   0x2013, "F25L004A",        512, LINUX_ONLY, 0,            E20_4K},
    {0x8C,   0x2014, "F25L08PA",       1024, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x8C,   0x2015, "F25L16PA",       2048, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x8C,   0x2016, "F25L32PA",       4096, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x8C,   0x3013, "F25S04PA",        512, LINUX_ONLY, 0,            E20_4K | ED8_64K},
    {0x8C,   0x4016, "F25L32QA",       4096, LINUX_ONLY, 0,            E20_4K | ED8_64K},

    // ISSI IS25LP256: the 4-byte commands 0x13, 0x12 and the 4-byte erases;
    // 0xD7 4 KB, 0x52 32 KB, 0xD8 64 KB, of which only 0xD8 has its 4-byte
    // form (0xDC) in the operations table, so /w erases 64 KB blocks only.
    // Its 4-byte address mode is left with 0x29, not 0xE9, and its bank
    // register is written with 0x17, not 0xC5: neither can be said here,
    // and with the 4-byte commands neither is used. (ISSI IS25LP256 and
    // IS25LP256D datasheets, features and command table, as an IS25-series
    // driver's command definitions give it; the Linux kernel's spi-nor
    // table, issi.c, for the 4-byte commands.)
    {0x9D,   0x6019, "IS25LP256",     32768, LINUX_ONLY, 0,            ED7_4K | E52_32K | ED8_64K | OPCODES4},

    // SST25VF...B/C: 0x20 4 KB, 0x52 32 KB, 0xD8 64 KB; the older SST25VF
    // parts 0x20 and 0x52 only; SST26VF: 0x20 4 KB (its blocks are 8 to
    // 64 KB); SST25VF032/064/128 on the first IDs: none (SST datasheets).
    {0xBF,   0x2541, "SST25VF016",     2048, BOTH,       0,            E20_4K | E52_32K | ED8_64K},
    {0xBF,   0x2542, "SST25VF032",     4096, BOTH,       0,            0},
    {0xBF,   0x2543, "SST25VF064",     8192, BOTH,       0,            0},
    {0xBF,   0x2544, "SST25VF128",    16384, BOTH,       0,            0},
    {0xBF,   0x254A, "SST25VF032B",    4096, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xBF,   0x254B, "SST25VF064C",    8192, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xBF,   0x258D, "SST25VF040B",     512, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xBF,   0x258E, "SST25VF080B",    1024, BOTH,       0,            E20_4K | E52_32K | ED8_64K},
    {0xBF,   0x2601, "SST26VF016",     2048, BOTH,       0,            E20_4K | ULBPR},
    {0xBF,   0x2602, "SST26VF032",     4096, BOTH,       0,            E20_4K | ULBPR},
    {0xBF,   0x2603, "SST26VF064",     8192, BOTH,       0,            E20_4K | ULBPR},
    {0xBF,   0x2641, "SST26VF016B",    2048, LINUX_ONLY, 0,            E20_4K | ULBPR},
    {0xBF,   0x2642, "SST26VF032B",    4096, LINUX_ONLY, 0,            E20_4K | ULBPR},
    {0xBF,   0x2643, "SST26VF064B",    8192, LINUX_ONLY, 0,            E20_4K | ULBPR},
    {0xBF,   0x43BF, "SST25VF020",      256, BOTH,       0,            E20_4K | E52_32K},
    {0xBF,   0x44BF, "SST25VF040",      512, BOTH,       0,            E20_4K | E52_32K},
    {0xBF,   0x49BF, "SST25VF010",      128, BOTH,       0,            E20_4K | E52_32K},
    {0xBF,   0x80BF, "SST25VF080A",    1024, BOTH,       "SST25VF080", E20_4K | E52_32K},
    {0xBF,   0x8EBF, "SST25VF080B",    1024, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},

    // Macronix MX25Lxx05: 0x20 4 KB and 0xD8 64 KB; MX25L1605/3205/6405
    // share their IDs with the D and E variants, on which 0x20 erases 4 KB
    // against 64 KB on the first ones: 0xD8 only (MX25L datasheets).
    {0xC2,   0x2011, "MX25L1005",       128, BOTH,       0,            E20_4K | ED8_64K},
    {0xC2,   0x2012, "MX25L2005",       256, BOTH,       0,            E20_4K | ED8_64K},
    {0xC2,   0x2013, "MX25L4005",       512, BOTH,       0,            E20_4K | ED8_64K},
    {0xC2,   0x2014, "MX25L8005",      1024, BOTH,       0,            E20_4K | ED8_64K},
    {0xC2,   0x2015, "MX25L1605",      2048, BOTH,       0,            ED8_64K},
    {0xC2,   0x2016, "MX25L3205",      4096, BOTH,       0,            ED8_64K},
    {0xC2,   0x2017, "MX25L6405",      8192, BOTH,       0,            ED8_64K},
    // MX25L25635F: the MX25L25635E and MX25L25645G answer its ID; the E
    // has no 4-byte commands, so the mode (0xB7, 0xE9, no write enable
    // needed). 0x20 4 KB, 0x52 32 KB, 0xD8 64 KB (Macronix MX25L25635E/F
    // datasheets; FreeBSD's mx25l driver table, which enters 4-byte mode on
    // this ID; the Linux kernel's spi-nor table, macronix.c, with its note
    // that the E and F share the ID). An extended address register is not
    // in the second source: not flagged.
    {0xC2,   0x2019, "MX25L25635F",   32768, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},

    // Winbond W25X10 to W25X64: 0x20 4 KB, 0xD8 64 KB; no 32 KB erase (the
    // W25X16/32/64 datasheet, revisions E, F and I: sectors of 16 pages,
    // blocks of 256). W25Q: 0x20 4 KB, 0x52 32 KB, 0xD8 64 KB.
    {0xEF,   0x3011, "W25X10",          128, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x3012, "W25X20",          256, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x3013, "W25X40",          512, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x3014, "W25X80",         1024, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x3015, "W25X16",         2048, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x3016, "W25X32",         4096, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x3017, "W25X64",         8192, BOTH,       0,            E20_4K | ED8_64K},
    {0xEF,   0x4011, "W25Q10",          128, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4012, "W25Q20BV",        256, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4013, "W25Q40BV",        512, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4014, "W25Q80BV",       1024, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4015, "W25Q16BV",       2048, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4016, "W25Q32BV",       4096, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4017, "W25Q64BV",       8192, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    {0xEF,   0x4018, "W25Q128BV",     16384, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K},
    // W25Q256FV/JV (one ID for both) and W25Q512JV: the same erases, 0xB7
    // and 0xE9 (no write enable needed), and an extended address register
    // (0xC5 writes it), which the W25Q256FV sets to 1 on the way out of the
    // mode: cleared. The W25Q256JV has the 4-byte commands, the W25Q256FV
    // not: the mode. (Winbond W25Q256FV rev. H, W25Q256JV rev. G and
    // W25Q512JV datasheets; the Linux kernel's spi-nor table, winbond.c,
    // which clears the register on every Winbond chip; NuttX's W25QxxxJV
    // driver for the erases and the mode; FreeBSD's mx25l driver table for
    // the W25Q256's 4 KB and 64 KB.)
    {0xEF,   0x4019, "W25Q256FV/JV",  32768, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K | EAR},
    {0xEF,   0x4020, "W25Q512JV",     65536, LINUX_ONLY, 0,            E20_4K | E52_32K | ED8_64K | EAR},

    // AMIC A25LxxP: boot blocks of 4 to 32 KB at the bottom (U) or top (T)
    // beside 64 KB sectors ("A25L20P/A25L10P/A25L05P Series"): none.
    {0x7F37, 0x2010, "A25L05PU",         64, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2011, "A25L10PU",        128, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2012, "A25L20PU",        256, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2013, "A25L40PU",        512, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2014, "A25L80PU",       1024, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2015, "A25L16PU",       2048, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2016, "A25L32PU",       4096, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2017, "A25L64PU",       8192, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2020, "A25L05PT",         64, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2021, "A25L10PT",        128, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2022, "A25L20PT",        256, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2023, "A25L40PT",        512, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2024, "A25L80PT",       1024, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2025, "A25L16PT",       2048, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2026, "A25L32PT",       4096, LINUX_ONLY, 0,            0},
    {0x7F37, 0x2027, "A25L64PT",       8192, LINUX_ONLY, 0,            0},

    // PMC Pm25LV: 0xD7 4 KB sectors, 0xD8 64 KB blocks. The Pm25LV080B/016B
    // can have their bottom 4 KB sector set up as four of 1 KB (datasheet
    // "Pm25LV080B / 016B", two public copies): 0xD8 only. Pm25LV010A: its 0xD8 32 KB is not
    // confirmed from two sources: 0xD7 only.
    {0x7F9D, 0x1300, "Pm25LV080B",     1024, LINUX_ONLY, 0,            ED8_64K},
    {0x7F9D, 0x1400, "Pm25LV016B",     2048, LINUX_ONLY, 0,            ED8_64K},
    {0x7F9D, 0x1500, "Pm25LV032B",     4096, LINUX_ONLY, 0,            ED7_4K | ED8_64K},
    {0x7F9D, 0x1600, "Pm25LV064B",     8192, LINUX_ONLY, 0,            ED7_4K | ED8_64K},
    {0x7F9D, 0x7B00, "Pm25LV512A",       64, LINUX_ONLY, 0,            ED7_4K},
    {0x7F9D, 0x7C00, "Pm25LV010A",      128, LINUX_ONLY, 0,            ED7_4K},
    {0x7F9D, 0x7D00, "Pm25LV020",       256, LINUX_ONLY, 0,            ED7_4K | ED8_64K},
    {0x7F9D, 0x7E00, "Pm25LV040",       512, LINUX_ONLY, 0,            ED7_4K | ED8_64K},
};

// AMIC appears in both banks. The DOS program knows a maker when it knows
// one of its chips.
const struct spi_flash_maker spi_flash_makers[] = {
    {0x01,   "Spansion "},
    {0x1C,   "EON "},
    {0x1F,   "Atmel "},
    {0x20,   "ST Microelectronic "},
    {0x37,   "AMIC "},
    {0x89,   "Intel "},
    {0x8C,   "ESMT "},
    {0x9D,   "ISSI "},
    {0xBF,   "SST "},
    {0xC2,   "Macronix "},
    {0xEF,   "Winbond "},
    {0x7F37, "AMIC "},
    {0x7F9D, "PMC "},
};
// clang-format on

// The erase bits and what each stands for.
const struct spi_flash_erase_kind spi_flash_erase_kinds[] = {
    {SPI_FLASH_E20_4K, {0x20, 4096}},     {SPI_FLASH_ED7_4K, {0xD7, 4096}},
    {SPI_FLASH_E52_32K, {0x52, 32768}},   {SPI_FLASH_E52_64K, {0x52, 65536}},
    {SPI_FLASH_ED8_32K, {0xD8, 32768}},   {SPI_FLASH_ED8_64K, {0xD8, 65536}},
    {SPI_FLASH_ED8_256K, {0xD8, 262144}},
};
const unsigned spi_flash_erase_kind_count = COUNT(spi_flash_erase_kinds);

const unsigned spi_flash_chip_count = COUNT(spi_flash_chips);
const unsigned spi_flash_maker_count = COUNT(spi_flash_makers);

const struct spi_flash_chip *spi_flash_find_chip(uint32_t manufacturer_id, uint16_t device_id,
                                                 bool dos)
{
    for (unsigned c = 0; c < spi_flash_chip_count; c++) {
        const struct spi_flash_chip *chip = &spi_flash_chips[c];
        if (chip->manufacturer_id == manufacturer_id && chip->device_id == device_id &&
            (chip->dos || !dos))
            return chip;
    }
    return 0;
}

// "name (NkB)" under 1024 kB, else "name (NMB)".
const char *spi_flash_chip_label(const struct spi_flash_chip *chip, bool dos,
                                 char label[SPI_FLASH_LABEL_MAX])
{
    const char *name = dos && chip->dos_name ? chip->dos_name : chip->name;
    if (chip->size_kb < 1024)
        snprintf(label, SPI_FLASH_LABEL_MAX, "%s (%ukB)", name, (unsigned)chip->size_kb);
    else
        snprintf(label, SPI_FLASH_LABEL_MAX, "%s (%uMB)", name, (unsigned)(chip->size_kb / 1024));
    return label;
}

const char *spi_flash_maker_label(uint32_t manufacturer_id, bool dos)
{
    bool known = !dos;
    for (unsigned c = 0; c < spi_flash_chip_count && !known; c++)
        known = spi_flash_chips[c].manufacturer_id == manufacturer_id && spi_flash_chips[c].dos;
    if (!known)
        return 0;
    for (unsigned m = 0; m < spi_flash_maker_count; m++)
        if (spi_flash_makers[m].manufacturer_id == manufacturer_id)
            return spi_flash_makers[m].label;
    return 0;
}
