// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chip identification, the parts both programs share: where the cable is,
// the ID line, the ID as the program shows it and its look-up in the
// program's catalogue. Reading and decoding the ID differ per program
// (build_linux.cpp, build_dos.cpp); /c (check.cpp) takes it the same way.
#include <stdio.h>

#include "flash.h"
#include "lpt.h"
#include "params.h"
#include "spi.h"

int spi_flash_no_answer;

void spi_flash_print_cable(void)
{
    printf("SPI connected to LPT port at I/O base address: %Xh, SCK pulse width: t+%ldus\n",
           (unsigned)lpt_base, (long)spi_sck_pulse_delay);
}

const char *spi_flash_id_text(const struct spi_flash_id *id, char text[SPI_FLASH_ID_TEXT_MAX])
{
    snprintf(text, SPI_FLASH_ID_TEXT_MAX, "%02lX%04Xh", (unsigned long)id->manufacturer_id,
             (unsigned)id->device_id);
    return text;
}

bool spi_flash_odd_parity(uint8_t code)
{
    int parity = 0;
    for (; code; code &= (uint8_t)(code - 1))
        parity ^= 1;
    return parity != 0;
}

const struct spi_flash_chip *spi_flash_id_chip(const struct spi_flash_id *id)
{
    return spi_flash_find_chip(id->manufacturer_id, id->device_id, spi_flash_dos);
}

const char *spi_flash_id_maker(const struct spi_flash_id *id)
{
    return spi_flash_maker_label(id->manufacturer_id, spi_flash_dos);
}

void spi_flash_print_chip(const struct spi_flash_chip *chip)
{
    char label[SPI_FLASH_LABEL_MAX];
    printf("%s%s", spi_flash_maker_label(chip->manufacturer_id, spi_flash_dos),
           spi_flash_chip_label(chip, spi_flash_dos, label));
}

int spi_flash_look_up(const struct spi_flash_id *id)
{
    const char *maker = spi_flash_id_maker(id);
    if (!maker) {
        puts("Unknown manufacturer");
        return 0;
    }
    const struct spi_flash_chip *chip = spi_flash_id_chip(id);
    if (!chip) {
        printf("%sunknown chip\n", maker);
        return 0;
    }
    spi_flash_print_chip(chip);
    putchar('\n');
    spi_flash_params_from_row(chip);
    spi_flash_size = spi_flash_chip_params.size;
    return (int)id->manufacturer_id;
}

int spi_flash_identify(void)
{
    struct spi_flash_id id;
    spi_flash_read_id(&id);
    // Nothing drives the data line: no chip to talk to.
    spi_flash_no_answer = (id.manufacturer_id == 0xFF && id.device_id == 0xFFFF) ||
                          (id.manufacturer_id == 0 && id.device_id == 0);
    spi_flash_print_cable();
    char text[SPI_FLASH_ID_TEXT_MAX];
    printf("FlashROM JEDEC ID, type: %s%s\n", spi_flash_id_text(&id, text),
           spi_flash_id_remark(&id));
    return spi_flash_look_up(&id);
}
