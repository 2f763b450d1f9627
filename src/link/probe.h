// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Checks of the port and the cable's MISO line that need no chip: both run
// with CS# high, so that whatever they do to SCK and MOSI means nothing to
// the chip. Called after spi_init.
#ifndef LAPWING_PROBE_H
#define LAPWING_PROBE_H

#include <stdint.h>

#include "lpt.h"

// Read back the registers the cable's outputs are on (the data register;
// the control register too where the cable has an output there) with the
// lines idle, then drive SCK and MOSI through their other three level pairs
// and back to idle, one line at a time, reading them back after each change
// (five reads of each). Returns the number of reads that did not show CS#
// high, SCK and MOSI as driven and the register's other bits as the first
// read found them; *reg, *expected and *seen get the first such read's
// register, expected and actual values. The lines end idle.
int spi_probe_echo(enum lpt_register *reg, uint8_t *expected, uint8_t *seen);

// Read MISO `samples` times with no clock; the number of reads that found
// it low.
unsigned spi_probe_miso_low(unsigned samples);

#endif
