// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Port and MISO checks with the chip deselected, over the line operations of
// lines.h in the run's mode (every change keeps the data register's other
// bits as they are).
#include "probe.h"

#include "lines.h"
#include "spi.h"

// The register values the cable's outputs give with CS# high and SCK and
// MOSI at the levels asked, over the register's other bits.
static uint8_t echo_want(enum lpt_register reg, uint8_t other_bits, bool sck, bool mosi)
{
    uint8_t value = other_bits;
    if (lines_any.cs.reg == reg)
        value = wire_set(lines_any.cs, value, true);
    if (lines_any.sck.reg == reg)
        value = wire_set(lines_any.sck, value, sck);
    if (lines_any.mosi.reg == reg)
        value = wire_set(lines_any.mosi, value, mosi);
    return value;
}

int spi_probe_echo(enum lpt_register *reg, uint8_t *expected, uint8_t *seen)
{
    // SCK and MOSI levels after each change, Gray-code order: one line moves
    // at a time, and the walk ends where it began (idle: both low).
    static const struct {
        bool sck, mosi;
    } steps[] = {{false, false}, {true, false}, {true, true}, {false, true}, {false, false}};
    // The registers the outputs are on, the data register first; and
    // their other bits as the first reads find them.
    enum lpt_register regs[2];
    uint8_t other_bits[2];
    unsigned count = 0;
    static const enum lpt_register output_regs[] = {LPT_DATA, LPT_CONTROL};
    for (enum lpt_register r : output_regs)
        if (lines_any.cs.reg == r || lines_any.sck.reg == r || lines_any.mosi.reg == r)
            regs[count++] = r;
    int wrong = 0;
    for (unsigned i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        if (i > 0) {
            if (steps[i].sck != steps[i - 1].sck)
                spi_line(SPI_LINE_SCK, steps[i].sck);
            else
                spi_line(SPI_LINE_MOSI, steps[i].mosi);
        }
        for (unsigned r = 0; r < count; r++) {
            const uint8_t got = port_in((uint16_t)(lpt_base + regs[r]));
            if (i == 0) {
                const struct lines_wire *outputs[] = {&lines_any.cs, &lines_any.sck,
                                                      &lines_any.mosi};
                uint8_t mask = 0;
                for (const struct lines_wire *w : outputs)
                    if (w->reg == regs[r])
                        mask |= w->mask;
                other_bits[r] = got & (uint8_t)~mask;
            }
            const uint8_t want = echo_want(regs[r], other_bits[r], steps[i].sck, steps[i].mosi);
            if (got != want && wrong++ == 0) {
                *reg = regs[r];
                *expected = want;
                *seen = got;
            }
        }
    }
    return wrong;
}

unsigned spi_probe_miso_low(unsigned samples)
{
    unsigned low = 0;
    for (unsigned i = 0; i < samples; i++)
        if (!spi_miso())
            low++;
    return low;
}
