// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The pin contract of the cable: the line operations (drive CS#, SCK or
// MOSI, sample MISO) that the SPI bit loop in spi.cpp is written against,
// and the step that takes over the data register before the first change.
//
// A line is changed by one of two methods, chosen at compile time by the
// template parameter FAST, so that the bit loop is written once for both:
//   false  the program's own, in a header of its own:
//            lines_linux.h  a copy of the data register is changed and
//                           written out; the port is read only once, by
//                           lines_init (4 accesses/bit)
//            lines_dos.h    every change reads the data register, changes
//                           its bit and writes it back, so whatever else
//                           drives the other pins is kept (7 accesses/bit)
//   true   the fast mode's (/f=1), the same in both programs:
//            lines_fast.h   a copy as in lines_linux.h, a change that
//                           leaves the register as it is makes no write,
//                           and MOSI moves in the write that lowers SCK or
//                           CS# (2 accesses per bit sent, 3 per bit read)
// The lines are the cable table's first row (cable.h), as compile-time
// constants. All inline: they run several times per clocked bit.
#ifndef LAPWING_LINES_H
#define LAPWING_LINES_H

#include <stdint.h>

#include "cable.h"
#include "lpt.h"
#include "port.h"

// The methods below change the data register, where the port inverts no
// pin: the program's own cable has its three outputs there.
static_assert(LPT_CABLE.cs.reg == LPT_DATA && LPT_CABLE.sck.reg == LPT_DATA &&
                  LPT_CABLE.mosi.reg == LPT_DATA && !LPT_CABLE.cs.inverted &&
                  !LPT_CABLE.sck.inverted && !LPT_CABLE.mosi.inverted,
              "the line operations drive CS#, SCK and MOSI in the data register");

// The cable's lines in the data register, and MISO's in the status register.
constexpr uint8_t LINE_CS = lpt_mask(LPT_CABLE.cs);
constexpr uint8_t LINE_SCK = lpt_mask(LPT_CABLE.sck);
constexpr uint8_t LINE_MOSI = lpt_mask(LPT_CABLE.mosi);
constexpr uint8_t LINE_MISO = lpt_mask(LPT_CABLE.miso);

// Last value written to the data register: the Linux program keeps it with
// both methods, the DOS program only with the fast one.
inline uint8_t lpt_data_shadow;

// What each method implements: lines_init, before the first line change
// (spi_init), and line_write, one signal driven high or low.
template <bool FAST> static inline void lines_init(void);
template <bool FAST> static inline void line_write(uint8_t bit, bool high);

#ifdef LAPWING_DOS
#include "lines_dos.h"
#else
#include "lines_linux.h"
#endif
#include "lines_fast.h"

// CS# (active low: false selects the chip), SCK, MOSI driven high or low.
template <bool FAST> static inline void line_cs(bool high)
{
    line_write<FAST>(LINE_CS, high);
}

template <bool FAST> static inline void line_sck(bool high)
{
    line_write<FAST>(LINE_SCK, high);
}

template <bool FAST> static inline void line_mosi(bool high)
{
    line_write<FAST>(LINE_MOSI, high);
}

// CS# falls, selecting the chip, and MOSI takes the first bit to send (SCK
// is low). The fast method does both in one write; the program's own moves
// CS# alone and leaves MOSI to line_mosi before the first rising edge.
template <bool FAST> static inline void line_cs_select(bool first_mosi)
{
    if constexpr (FAST)
        line_write_lines(LINE_CS | LINE_MOSI, first_mosi ? LINE_MOSI : 0);
    else
        line_cs<FAST>(false);
}

// SCK falls, and MOSI takes the next bit to send. The chip samples MOSI on
// the rising edge only, so in mode 0 it may change with the falling one, as
// a hardware master shifts its bits out: the fast method does both in one
// write. The program's own lowers SCK alone and leaves MOSI to line_mosi.
template <bool FAST> static inline void line_sck_fall(bool next_mosi)
{
    if constexpr (FAST)
        line_write_lines(LINE_SCK | LINE_MOSI, next_mosi ? LINE_MOSI : 0);
    else
        line_sck<FAST>(false);
}

// MISO as it reads now, with either method: one status register read (the
// pin's level, also where the port inverts it).
static inline bool line_miso(void)
{
    return ((port_in((uint16_t)(lpt_base + LPT_CABLE.miso.reg)) & LINE_MISO) != 0) !=
           LPT_CABLE.miso.inverted;
}

// MOSI's level in the last value written to the data register.
static inline bool line_mosi_written(void)
{
    return (lpt_data_shadow & LINE_MOSI) != 0;
}

#endif
