// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Dual-output reads (0x3B, 0x3C) on a cable that reads the chip's DI (IO0)
// as well as its DO: whether a job's reads take them, and the checks of
// the wire and of the chip's answer before the first one.
#ifndef LAPWING_DUAL_H
#define LAPWING_DUAL_H

#include <stdint.h>

// The job under way reads through both data lines (read_block).
extern bool spi_flash_dual_reads;

// At the start of a job of a chip of `size` bytes, its addressing set: on
// a cable with IO0 and a chip whose parameters have the dual-output read
// of that addressing, check the wire (IO0 follows MOSI while the chip is
// deselected) and compare samples read both ways; the job's reads then
// take two lines when the samples can show a fault and agree. 0, or -1
// with an ERROR line naming the pin and the cable.
int spi_flash_dual_begin(uint32_t size);

// After the job, whatever its end.
void spi_flash_dual_end(void);

// The check of the IO0 wire, for /c and the above: 0, or -1 with an ERROR
// line naming the pin and the cable.
int spi_flash_dual_check_wire(void);

// n bytes (at most SPI_FLASH_DUAL_SAMPLE) at `address` read through 0x3B (or
// 0x3C) and through 0x03 (or 0x13), as the job under way addresses the
// chip: 0 when they agree, with *informative set when the bytes could show a
// fault on IO0 (bits 0, 2, 4 and 6 hold both levels); else -1 with an ERROR
// line naming the pin, the cable and the first address that differs.
constexpr uint32_t SPI_FLASH_DUAL_SAMPLE = 256;
int spi_flash_dual_compare(uint32_t address, uint32_t n, bool *informative);

#endif
