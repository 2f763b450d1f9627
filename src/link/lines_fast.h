// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Line operations of the fast mode, the same in both programs (included by
// lines.h only). The data register is read once, by lines_init; from then
// on lpt_data_shadow is the truth, and a change is written only when it
// alters the register: a write of the value the latch already holds makes
// no edge on any pin, so skipping it leaves the cable's levels and their
// order as they were and only takes the time of the access away. Where
// two lines may move at once, one write moves both (line_write_lines).
#ifndef LAPWING_LINES_FAST_H
#define LAPWING_LINES_FAST_H

// The lines of `mask` driven to their levels in `levels`, in one write.
static inline void line_write_lines(uint8_t mask, uint8_t levels)
{
    uint8_t value = (uint8_t)((lpt_data_shadow & ~mask) | (levels & mask));
    if (value == lpt_data_shadow)
        return;
    lpt_data_shadow = value;
    port_out(lpt_base, value);
}

template <> inline void line_write<true>(uint8_t bit, bool high)
{
    line_write_lines(bit, high ? bit : 0);
}

template <> inline void lines_init<true>(void)
{
    lpt_data_shadow = port_in(lpt_base);
}

template <> inline void wire_write<true>(const struct lines_wire &w, bool high)
{
    uint8_t &shadow = wire_shadow(w);
    const uint8_t value = wire_set(w, shadow, high);
    if (value == shadow)
        return;
    shadow = value;
    port_out((uint16_t)(lpt_base + w.reg), value);
}

template <> inline void wires_init<true>(void)
{
    lpt_data_shadow = port_in(lpt_base);
    if (lines_any.control)
        lpt_control_shadow = port_in((uint16_t)(lpt_base + LPT_CONTROL));
}

#endif
