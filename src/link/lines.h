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
// The program's own cable, the cable table's first row (cable.h), is driven
// as compile-time constants (own_lines). Any other cable (/a=) is driven
// from its row as the run chose it (any_lines): the same methods over a
// line's register, bit and inversion looked up at run time, which costs
// nothing next to a port access. The SPI routines take either as a
// template parameter. All inline: they run several times per clocked bit.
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
// both methods, the DOS program only with the fast one. The control
// register's likewise, for a cable with outputs there.
inline uint8_t lpt_data_shadow;
inline uint8_t lpt_control_shadow;

// A line of another cable, as the methods drive it: its register, its bit
// there, and the bit's value when the pin is high (the bit itself, or 0
// where the port inverts the pin).
struct lines_wire {
    enum lpt_register reg;
    uint8_t mask;
    uint8_t high;
};

// The register value with the wire's pin driven high or low.
static inline uint8_t wire_set(const struct lines_wire &w, uint8_t value, bool high)
{
    return (uint8_t)((value & ~w.mask) | (high ? w.high : (uint8_t)(w.mask ^ w.high)));
}

// The register a wire sits on, as last written.
static inline uint8_t &wire_shadow(const struct lines_wire &w)
{
    return w.reg == LPT_CONTROL ? lpt_control_shadow : lpt_data_shadow;
}

// The cable the run chose when it is not the program's own (spi_start).
struct lines_cable {
    struct lines_wire cs, sck, mosi;
    struct lines_wire miso, io0; // in the status register; io0.mask 0: no IO0 wire
    bool control;                // an output on the control register
};
inline struct lines_cable lines_any;

// What each method implements: lines_init, before the first line change
// (spi_init), and line_write, one signal driven high or low.
template <bool FAST> static inline void lines_init(void);
template <bool FAST> static inline void line_write(uint8_t bit, bool high);
// The same for a line of another cable: wire_write drives one wire, and
// wires_init reads what the methods start from.
template <bool FAST> static inline void wires_init(void);
template <bool FAST> static inline void wire_write(const struct lines_wire &w, bool high);

#ifdef LAPWING_DOS
#include "lines_dos.h"
#else
#include "lines_linux.h"
#endif
#include "lines_fast.h"

// The operations the SPI routines are written against, for the program's own
// cable: CS# (active low: false selects the chip), SCK, MOSI driven high or
// low, MISO sampled.
template <bool FAST> struct own_lines {
    static constexpr bool fast = FAST;
    static constexpr bool own = true;

    static inline void init(void) { lines_init<FAST>(); }

    static inline void cs(bool high) { line_write<FAST>(LINE_CS, high); }
    static inline void sck(bool high) { line_write<FAST>(LINE_SCK, high); }
    static inline void mosi(bool high) { line_write<FAST>(LINE_MOSI, high); }

    // CS# falls, selecting the chip, and MOSI takes the first bit to send
    // (SCK is low). The fast method does both in one write; the program's
    // own moves CS# alone and leaves MOSI to mosi() before the first rising
    // edge.
    static inline void cs_select(bool first_mosi)
    {
        if constexpr (FAST)
            line_write_lines(LINE_CS | LINE_MOSI, first_mosi ? LINE_MOSI : 0);
        else
            cs(false);
    }

    // SCK falls, and MOSI takes the next bit to send. The chip samples MOSI
    // on the rising edge only, so in mode 0 it may change with the falling
    // one, as a hardware master shifts its bits out: the fast method does
    // both in one write. The program's own lowers SCK alone and leaves MOSI
    // to mosi().
    static inline void sck_fall(bool next_mosi)
    {
        if constexpr (FAST)
            line_write_lines(LINE_SCK | LINE_MOSI, next_mosi ? LINE_MOSI : 0);
        else
            sck(false);
    }

    // MISO as it reads now: one status register read (the pin's level, also
    // where the port inverts it).
    static inline bool miso(void)
    {
        return ((port_in((uint16_t)(lpt_base + LPT_CABLE.miso.reg)) & LINE_MISO) != 0) !=
               LPT_CABLE.miso.inverted;
    }

    // MOSI's level in the last value written to the data register.
    static inline bool mosi_written(void) { return (lpt_data_shadow & LINE_MOSI) != 0; }
};

// The same operations for any other cable, from lines_any. Where two lines
// move at once in the fast method and share a register, one write moves
// both, as on the own cable; on two registers the line that must move
// first (CS# or SCK) is written first and MOSI after it, with SCK low.
template <bool FAST> struct any_lines {
    static constexpr bool fast = FAST;
    static constexpr bool own = false;

    static inline void init(void) { wires_init<FAST>(); }

    static inline void cs(bool high) { wire_write<FAST>(lines_any.cs, high); }
    static inline void sck(bool high) { wire_write<FAST>(lines_any.sck, high); }
    static inline void mosi(bool high) { wire_write<FAST>(lines_any.mosi, high); }

    // Two wires, the first one first, in one write where they share a
    // register (fast method only).
    static inline void pair(const struct lines_wire &first, bool first_high,
                            const struct lines_wire &second, bool second_high)
    {
        if (first.reg == second.reg) {
            uint8_t &shadow = wire_shadow(first);
            const uint8_t value =
                wire_set(second, wire_set(first, shadow, first_high), second_high);
            if (value == shadow)
                return;
            shadow = value;
            port_out((uint16_t)(lpt_base + first.reg), value);
        } else {
            wire_write<FAST>(first, first_high);
            wire_write<FAST>(second, second_high);
        }
    }

    static inline void cs_select(bool first_mosi)
    {
        if constexpr (FAST)
            pair(lines_any.cs, false, lines_any.mosi, first_mosi);
        else
            cs(false);
    }

    static inline void sck_fall(bool next_mosi)
    {
        if constexpr (FAST)
            pair(lines_any.sck, false, lines_any.mosi, next_mosi);
        else
            sck(false);
    }

    static inline bool miso(void)
    {
        return (port_in((uint16_t)(lpt_base + LPT_STATUS)) & lines_any.miso.mask) ==
               lines_any.miso.high;
    }

    static inline bool mosi_written(void)
    {
        return (wire_shadow(lines_any.mosi) & lines_any.mosi.mask) == lines_any.mosi.high;
    }
};

#endif
