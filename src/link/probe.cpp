// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Port and MISO checks with the chip deselected, over the line operations of
// lines.h in the run's mode (every change keeps the data register's other
// bits as they are).
#include "probe.h"

#include "lines.h"
#include "spi.h"

int spi_probe_echo(uint8_t *expected, uint8_t *seen)
{
    // SCK and MOSI levels after each change, Gray-code order: one line moves
    // at a time, and the walk ends where it began (idle: both low).
    static const uint8_t steps[] = {LINE_SCK, LINE_SCK | LINE_MOSI, LINE_MOSI, 0};
    const uint8_t first = port_in(lpt_base);
    const uint8_t other_bits = first & (uint8_t) ~(LINE_CS | LINE_SCK | LINE_MOSI);
    int wrong = 0;
    uint8_t levels = 0;
    for (unsigned i = 0; i <= sizeof steps; i++) {
        if (i > 0) {
            const uint8_t next = steps[i - 1];
            const uint8_t moved = levels ^ next;
            spi_line(moved, (next & moved) != 0);
            levels = next;
        }
        const uint8_t want = (uint8_t)(other_bits | LINE_CS | levels);
        const uint8_t got = i == 0 ? first : port_in(lpt_base);
        if (got != want && wrong++ == 0) {
            *expected = want;
            *seen = got;
        }
    }
    return wrong;
}

unsigned spi_probe_miso_low(unsigned samples)
{
    unsigned low = 0;
    for (unsigned i = 0; i < samples; i++)
        if (!line_miso())
            low++;
    return low;
}
