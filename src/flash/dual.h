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
// of that addressing, check the wire (spi_flash_io0_follows_mosi) and
// compare samples read both ways; the job's reads then take two lines when
// a sample can show a fault and they agree (else, with a line saying so,
// one). 0, or -1 with an ERROR line naming the pin and the cable.
int spi_flash_dual_begin(uint32_t size);

// After the job, whatever its end.
void spi_flash_dual_end(void);

// Whether the chip has the dual-output read of the addressing under way.
bool spi_flash_chip_has_dual(void);

// With the chip deselected the port drives its DI through MOSI's series
// resistor: IO0 must read MOSI's level, high and low (MOSI left low).
bool spi_flash_io0_follows_mosi(void);

// n bytes (at most SPI_FLASH_DUAL_SAMPLE) at `address` read through 0x3B
// (or 0x3C) and through 0x03 (or 0x13), as the chip is addressed now: true
// when they agree, with *informative set when the bytes could show a fault
// on IO0 (bits 0, 2, 4 and 6 hold both levels); else false with the first
// byte that differs in *at, *single (one line) and *dual (two).
constexpr uint32_t SPI_FLASH_DUAL_SAMPLE = 256;
bool spi_flash_dual_agrees(uint32_t address, uint32_t n, bool *informative, uint32_t *at,
                           uint8_t *single, uint8_t *dual);

// Where the samples are taken on a chip of `size` bytes (0: not known):
// the start, the middle and the end; n, the bytes of each.
constexpr unsigned SPI_FLASH_DUAL_PLACES = 3;
uint32_t spi_flash_dual_places(uint32_t size, uint32_t *places);

#endif
