// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The cable check (/c): five steps from the port to the chip's timing, each
// printing one line that ends in "OK" or in what is wrong and what to check.
// Nothing in them writes the chip's memory or its status register: the only
// commands sent are the ID read, the status read, write enable and write
// disable (the latch is left clear); on a cable that reads IO0, step 6 adds
// the SFDP read and reads of the chip's data.
#ifndef LAPWING_CHECK_H
#define LAPWING_CHECK_H

constexpr int SPI_CHECK_STEPS = 5;
// On a cable that reads IO0, one step more.
constexpr int SPI_CHECK_STEP_IO0 = 6;
constexpr int SPI_CHECK_STEPS_MAX = 6;

// What a step found: OK, not OK, or (for the ID) not OK in a way that
// leaves nothing for the later steps to talk to.
constexpr int SPI_CHECK_OK = 0;
constexpr int SPI_CHECK_FAILED = 1;
constexpr int SPI_CHECK_NO_ID = 2;      // step 3: no usable ID, steps 4 and 5 cannot run
constexpr int SPI_CHECK_UNRELIABLE = 3; // step 3: the reads disagree (step 5 may tell why)

// 1. The port: the data register follows SCK and MOSI with CS# high.
int spi_check_port(void);
// 2. MISO with the chip deselected: it floats high.
int spi_check_miso_idle(void);
// 3. The JEDEC ID, read many times: what the answers say about the wiring.
int spi_check_id(void);
// 4. Write enable sets the latch, write disable clears it.
int spi_check_commands(void);
// 5. The ID reads with no extra clock delay and, if they disagree, the
// smallest /d= that makes them agree. After step 3 (it uses its ID).
int spi_check_timing(void);
// 6. On a cable with IO0: it follows MOSI with the chip deselected, and on
// a chip with the dual-output read (SFDP) the chip's data reads the same
// through 0x3B as through 0x03 (samples at the start, middle and end).
int spi_check_io0(void);
// The line of a step that is not run because `cause` (an earlier step)
// failed.
void spi_check_skip(int step, int cause);

#endif
