// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Line operations of the fast mode, the same in both programs (included by
// lines.h only). The data register is read once, by lines_init; from then
// on lpt_data_shadow is the truth, and a change is written only when it
// alters the register: a write of the value the latch already holds makes
// no edge on any pin, so skipping it leaves the cable's levels and their
// order as they were and only takes the time of the access away.
#ifndef LAPWING_LINES_FAST_H
#define LAPWING_LINES_FAST_H

template <> inline void line_write<true>(uint8_t bit, bool high)
{
    uint8_t value = high ? (uint8_t)(lpt_data_shadow | bit) : (uint8_t)(lpt_data_shadow & ~bit);
    if (value == lpt_data_shadow)
        return;
    lpt_data_shadow = value;
    port_out(lpt_base, value);
}

template <> inline void lines_init<true>(void)
{
    lpt_data_shadow = port_in(lpt_base);
}

#endif
