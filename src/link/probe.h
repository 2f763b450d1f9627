// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Checks of the port and the cable's MISO line that need no chip: both run
// with CS# high, so that whatever they do to SCK and MOSI means nothing to
// the chip. Called after spi_init.
#ifndef LAPWING_PROBE_H
#define LAPWING_PROBE_H

#include <stdint.h>

// Read the data register back with the lines idle, then drive SCK and MOSI
// through their other three level pairs and back to idle, one line at a
// time, reading it back after each change (five reads in all). Returns the
// number of reads that did not show CS# high, SCK and MOSI as driven and
// the register's other bits as the first read found them; *expected and
// *seen get the first such read's expected and actual values. The lines end
// idle.
int spi_probe_echo(uint8_t *expected, uint8_t *seen);

// Read MISO `samples` times with no clock; the number of reads that found
// it low.
unsigned spi_probe_miso_low(unsigned samples);

#endif
