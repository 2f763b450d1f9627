// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /c: check the port, the cable and the chip, one step after another, and
// end with a summary line. A step that has nothing to stand on (no port, no
// ID) is not run; its line says which step to fix first.
#include <stdio.h>

#include "check.h"
#include "cli.h"
#include "flash.h"
#include "interrupt.h"
#include "spi.h"

static void between_steps(void)
{
    if (spi_interrupted())
        spi_interrupt_exit("the FlashROM was not changed");
}

int flow_check(int, char **)
{
    spi_flash_init();
    puts("Checking the port, the cable and the FlashROM (nothing is written to the chip)");
    // A cable that reads IO0 gets a step for that wire.
    const int steps = spi_has_io0() ? SPI_CHECK_STEP_IO0 : SPI_CHECK_STEPS;
    int result[SPI_CHECK_STEPS_MAX + 1] = {0};
    result[1] = spi_check_port();
    if (result[1] != SPI_CHECK_OK) {
        for (int step = 2; step <= steps; step++)
            spi_check_skip(step, 1);
    } else {
        between_steps();
        result[2] = spi_check_miso_idle();
        between_steps();
        // An unpowered chip or a shorted DO shows in the ID too: step 3
        // runs whatever step 2 found.
        result[3] = spi_check_id();
        between_steps();
        if (result[3] == SPI_CHECK_OK)
            result[4] = spi_check_commands();
        else
            spi_check_skip(4, 3);
        between_steps();
        if (result[3] == SPI_CHECK_OK || result[3] == SPI_CHECK_UNRELIABLE)
            result[5] = spi_check_timing();
        else
            spi_check_skip(5, 3);
        if (steps == SPI_CHECK_STEP_IO0) {
            between_steps();
            if (result[3] == SPI_CHECK_OK)
                result[SPI_CHECK_STEP_IO0] = spi_check_io0();
            else
                spi_check_skip(SPI_CHECK_STEP_IO0, 3);
        }
    }
    for (int step = 1; step <= steps; step++) {
        if (result[step] != SPI_CHECK_OK) {
            printf("ERROR: the check failed at step %d: fix what it says, then run /c again\n",
                   step);
            return -2;
        }
    }
    printf("All %d steps OK: the port, the cable and the FlashROM are ready\n", steps);
    return 0;
}
