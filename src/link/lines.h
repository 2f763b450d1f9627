// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The pin contract of the cable: four line operations (drive CS#, SCK or
// MOSI, sample MISO) that the SPI bit loop in spi.cpp is written against,
// and the step that takes over the data register before the first change.
//
// Each program implements them in a header of its own, inline, because
// they run several times per clocked bit:
//   lines_linux.h  a copy of the data register is changed and written out;
//                  the port is read only once, by lines_init (4 accesses/bit)
//   lines_dos.h    every change reads the data register, changes its bit and
//                  writes it back, so whatever else drives the other pins is
//                  kept (7 accesses/bit)
// The fast mode (spi_fast, /f=1) has one set for both programs:
//   lines_fast.h   a copy as in lines_linux.h, and a change that leaves the
//                  register as it is makes no write at all
#ifndef LAPWING_LINES_H
#define LAPWING_LINES_H

#include <stdint.h>

#include "lpt.h"
#include "port.h"

// Last value written to the data register: the Linux program keeps it in
// both modes, the DOS program only in fast mode.
inline uint8_t lpt_data_shadow;

// Each set below implements two operations: lines_init, before the first
// line change (spi_init), and line_write, one signal driven high or low.
#ifdef LAPWING_DOS
#include "lines_dos.h"
#else
#include "lines_linux.h"
#endif
#include "lines_fast.h"

// CS# (active low: false selects the chip), SCK, MOSI driven high or low.
static inline void line_cs(bool high)
{
    line_write(LPT_CS, high);
}

static inline void line_sck(bool high)
{
    line_write(LPT_SCK, high);
}

static inline void line_mosi(bool high)
{
    line_write(LPT_MOSI, high);
}

// The same in fast mode.
static inline void line_cs_fast(bool high)
{
    line_write_fast(LPT_CS, high);
}

static inline void line_sck_fast(bool high)
{
    line_write_fast(LPT_SCK, high);
}

static inline void line_mosi_fast(bool high)
{
    line_write_fast(LPT_MOSI, high);
}

// MISO as it reads now, in either mode: one status register read.
static inline bool line_miso(void)
{
    return (port_in((uint16_t)(lpt_base + 1)) & LPT_MISO) != 0;
}

#endif
