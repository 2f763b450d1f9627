// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Line operations of the Linux program (included by lines.h only). The data
// register is read once, by lines_init; from then on lpt_data_shadow is the
// truth: every change is made to it and it is written, one port write per
// change. (The DOS program reads the register back before every change
// instead: lines_dos.h.)
#ifndef LAPWING_LINES_LINUX_H
#define LAPWING_LINES_LINUX_H

template <> inline void line_write<false>(uint8_t bit, bool high)
{
    lpt_data_shadow = high ? (uint8_t)(lpt_data_shadow | bit) : (uint8_t)(lpt_data_shadow & ~bit);
    port_out(lpt_base, lpt_data_shadow);
}

template <> inline void lines_init<false>(void)
{
    lpt_data_shadow = port_in(lpt_base);
}

template <> inline void wire_write<false>(const struct lines_wire &w, bool high)
{
    uint8_t &shadow = wire_shadow(w);
    shadow = wire_set(w, shadow, high);
    port_out((uint16_t)(lpt_base + w.reg), shadow);
}

template <> inline void wires_init<false>(void)
{
    lpt_data_shadow = port_in(lpt_base);
    if (lines_any.control)
        lpt_control_shadow = port_in((uint16_t)(lpt_base + LPT_CONTROL));
}

#endif
