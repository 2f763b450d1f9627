// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Line operations of the DOS program (included by lines.h only). Every
// change reads the data register, changes its bit and writes it back (two
// port accesses), so whatever else drives the other pins is kept. (The
// Linux program writes from a copy of the register instead, reading it only
// once: lines_linux.h.)
#ifndef LAPWING_LINES_DOS_H
#define LAPWING_LINES_DOS_H

template <> inline void line_write<false>(uint8_t bit, bool high)
{
    uint8_t value = port_in(lpt_base);
    port_out(lpt_base, high ? (uint8_t)(value | bit) : (uint8_t)(value & ~bit));
}

template <> inline void lines_init<false>(void) {}

template <> inline void wire_write<false>(const struct lines_wire &w, bool high)
{
    const uint16_t port = (uint16_t)(lpt_base + w.reg);
    port_out(port, wire_set(w, port_in(port), high));
}

template <> inline void wires_init<false>(void) {}

#endif
