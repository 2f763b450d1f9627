// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip's parameters from its catalogue row or its SFDP tables.
#include "params.h"

#include <string.h>

#include "flash.h"

struct spi_flash_params spi_flash_chip_params;

void spi_flash_params_from_row(const struct spi_flash_chip *chip)
{
    memset(&spi_flash_chip_params, 0, sizeof spi_flash_chip_params);
    spi_flash_chip_params.size = chip->size_kb * 1024u;
    // The catalogue knows its erases with 3 address bytes only.
    for (unsigned k = 0; k < spi_flash_erase_kind_count; k++)
        if ((chip->ops & spi_flash_erase_kinds[k].bit) &&
            spi_flash_chip_params.erase_count < SPI_FLASH_PARAMS_ERASE_MAX) {
            struct spi_flash_sfdp_erase &e =
                spi_flash_chip_params.erase[spi_flash_chip_params.erase_count++];
            e.opcode = spi_flash_erase_kinds[k].op.opcode;
            e.opcode4 = 0;
            e.size = spi_flash_erase_kinds[k].op.size;
        }
    // The row's own flags.
    spi_flash_chip_params.ulbpr = (chip->ops & SPI_FLASH_ULBPR) != 0;
    spi_flash_chip_params.ear = (chip->ops & SPI_FLASH_EAR) != 0;
}

void spi_flash_params_from_sfdp(const struct spi_flash_sfdp *sfdp)
{
    memset(&spi_flash_chip_params, 0, sizeof spi_flash_chip_params);
    spi_flash_chip_params.size = sfdp->size;
    spi_flash_chip_params.addr4 = sfdp->addr4;
    spi_flash_chip_params.ear = sfdp->ear;
    spi_flash_chip_params.dual = sfdp->dual;
    for (unsigned e = 0; e < sfdp->erase_count && e < SPI_FLASH_PARAMS_ERASE_MAX; e++) {
        spi_flash_chip_params.erase[e] = sfdp->erase[e];
        spi_flash_chip_params.erase_count = e + 1;
    }
}
