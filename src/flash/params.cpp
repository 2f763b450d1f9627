// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip's parameters from its catalogue row or its SFDP tables.
#include "params.h"

#include <string.h>

#include "flash.h"
#include "opcodes.h"

struct spi_flash_params spi_flash_chip_params;

void spi_flash_params_from_row(const struct spi_flash_chip *chip)
{
    memset(&spi_flash_chip_params, 0, sizeof spi_flash_chip_params);
    spi_flash_chip_params.size = chip->size_kb * 1024u;
    const bool opcodes4 = (chip->ops & SPI_FLASH_OPCODES4) != 0;
    if (opcodes4)
        spi_flash_chip_params.addr4 = SPI_FLASH_ADDR4_OPCODES;
    // Its erases with their typical times; the 4-byte forms only on a chip
    // with the 4-byte commands.
    unsigned listed = 0;
    for (unsigned k = 0; k < spi_flash_erase_kind_count; k++)
        if ((chip->ops & spi_flash_erase_kinds[k].bit) &&
            spi_flash_chip_params.erase_count < SPI_FLASH_PARAMS_ERASE_MAX) {
            struct spi_flash_erase_type &e =
                spi_flash_chip_params.erase[spi_flash_chip_params.erase_count++];
            e.opcode = spi_flash_erase_kinds[k].op.opcode;
            // 0x5C, the 4-byte 0x52, is missing on some of those chips: a
            // row's 0x52 is not sent above 16 MB.
            e.opcode4 = opcodes4 && e.opcode != 0x52 ? spi_flash_erase_opcode4(e.opcode) : 0;
            e.size = spi_flash_erase_kinds[k].op.size;
            e.typical_ms = listed < SPI_FLASH_ROW_ERASES ? chip->erase_ms[listed] : 0;
            listed++;
        }
    // The row's own flags.
    spi_flash_chip_params.ulbpr = (chip->ops & SPI_FLASH_ULBPR) != 0;
    spi_flash_chip_params.ear = (chip->ops & SPI_FLASH_EAR) != 0;
    spi_flash_chip_params.byte_program = (chip->ops & SPI_FLASH_BYTE_PROGRAM) != 0;
}

// The typical erase times of the tables (the basic table's DWORD 10) are
// not taken: /w models them by size, as for a row that does not say.
void spi_flash_params_from_sfdp(const struct spi_flash_sfdp *sfdp)
{
    memset(&spi_flash_chip_params, 0, sizeof spi_flash_chip_params);
    spi_flash_chip_params.size = sfdp->size;
    spi_flash_chip_params.addr4 = sfdp->addr4;
    spi_flash_chip_params.ear = sfdp->ear;
    for (unsigned e = 0; e < sfdp->erase_count && e < SPI_FLASH_PARAMS_ERASE_MAX; e++) {
        struct spi_flash_erase_type &to = spi_flash_chip_params.erase[e];
        to.opcode = sfdp->erase[e].opcode;
        to.opcode4 = sfdp->erase[e].opcode4;
        to.size = sfdp->erase[e].size;
        to.typical_ms = 0;
        spi_flash_chip_params.erase_count = e + 1;
    }
}
