// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chip identification, the parts both programs share: where the cable is,
// and the look-up of an ID in the program's catalogue. Reading the ID and
// printing its line differ per program (build_linux.cpp, build_dos.cpp).
#include <stdio.h>

#include "flash.h"
#include "lpt.h"
#include "spi.h"

int spi_flash_no_answer;
const struct spi_flash_chip *spi_flash_known_chip;

void spi_flash_print_cable(void)
{
    printf("SPI connected to LPT port at I/O base address: %Xh, SCK pulse width: t+%ldus\n",
           (unsigned)lpt_base, (long)spi_sck_pulse_delay);
}

int spi_flash_look_up(uint32_t manufacturer_id, uint16_t device_id, bool dos)
{
    const char *maker = spi_flash_maker_label(manufacturer_id, dos);
    if (!maker) {
        puts("Unknown manufacturer");
        return 0;
    }
    printf("%s", maker);
    const struct spi_flash_chip *chip = spi_flash_find_chip(manufacturer_id, device_id, dos);
    if (!chip) {
        puts("unknown chip");
        return 0;
    }
    char label[SPI_FLASH_LABEL_MAX];
    puts(spi_flash_chip_label(chip, dos, label));
    spi_flash_known_chip = chip;
    spi_flash_size = chip->size_kb * 1024u;
    return (int)manufacturer_id;
}
