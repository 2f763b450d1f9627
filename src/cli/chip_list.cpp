// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// --chips: the chips this program identifies, from its own catalogue, one
// line each with the JEDEC ID as /i shows it, the maker and the chip as /i
// names them (the DOS program: its own chips, under its own names).
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "flash.h"
#include "interrupt.h"

// The DOS program's catalogue in the DOS program.
static const bool dos = spi_flash_dos;

// The chip is in this program's catalogue when its look-up finds it.
static bool known(const struct spi_flash_chip *chip)
{
    return spi_flash_find_chip(chip->manufacturer_id, chip->device_id, dos) == chip;
}

// A signal while the list is written (its output may block: a paused
// terminal, a full pipe) ends it.
static void stop_if_interrupted(void)
{
    if (spi_interrupted())
        spi_interrupt_exit("the list of chips is not complete");
}

int print_chip_list(void)
{
    unsigned maker_width = (unsigned)strlen("Maker ");
    for (unsigned c = 0; c < spi_flash_chip_count; c++) {
        const char *maker = spi_flash_maker_label(spi_flash_chips[c].manufacturer_id, dos);
        if (known(&spi_flash_chips[c]) && maker && strlen(maker) > maker_width)
            maker_width = (unsigned)strlen(maker);
    }
    printf("%-11s%-*s %s\n", "JEDEC ID", (int)maker_width, "Maker", "Chip (size)");
    unsigned count = 0;
    for (unsigned c = 0; c < spi_flash_chip_count; c++) {
        const struct spi_flash_chip *chip = &spi_flash_chips[c];
        if (!known(chip))
            continue;
        const char *maker = spi_flash_maker_label(chip->manufacturer_id, dos);
        char id[16];
        snprintf(id, sizeof id, "%02lX%04Xh", (unsigned long)chip->manufacturer_id,
                 (unsigned)chip->device_id);
        char label[SPI_FLASH_LABEL_MAX];
        printf("%-11s%-*s %s\n", id, (int)maker_width, maker ? maker : "",
               spi_flash_chip_label(chip, dos, label));
        count++;
        stop_if_interrupted();
    }
    printf("%u chips\n", count);
    const int flushed = fflush(stdout);
    const int error = errno;
    stop_if_interrupted();
    return flushed == 0 || error == EPIPE ? 0 : -1;
}
