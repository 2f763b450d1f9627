// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Identification for the whole-chip commands, and the size prompt it falls
// back on for a chip the catalogue does not know and whose parameters do
// not give its size. How the answer is read
// differs per program (cli_read_size_answer, build_linux.cpp and
// build_dos.cpp); what it must be does not.
#include <stdio.h>

#include "cli.h"
#include "flash.h"
#include "interrupt.h"
#include "sfdp.h"

const char cli_no_chip[] =
    "ERROR: no FlashROM answers, check the cable, its power and the /l= port";

constexpr uint32_t MAX_SIZE_KB = SPI_FLASH_MAX_SIZE / 1024;

int spi_flash_read_size(FILE *in, uint32_t *size)
{
    int64_t kb;
    if (cli_read_size_answer(in, &kb) != 0 || kb < 1 || kb > (int64_t)MAX_SIZE_KB)
        return -1;
    *size = (uint32_t)kb * 1024u;
    return 0;
}

int spi_flash_ask_size(void)
{
    printf("Enter total FlashROM size in kB: ");
    fflush(stdout); // the prompt shows whatever standard output is
    spi_reading_input = 1;
    int rc = spi_interrupted() ? -1 : spi_flash_read_size(stdin, &spi_flash_size);
    spi_reading_input = 0;
    if (spi_interrupted()) {
        putchar('\n');
        spi_interrupt_exit("the FlashROM was not changed");
    }
    if (rc != 0) {
        printf("ERROR: invalid FlashROM size, expected a number of kB from 1 to %lu\n",
               (unsigned long)MAX_SIZE_KB);
        return -1;
    }
    return 0;
}

int identify_for_whole_chip(bool ask_size)
{
    int known = spi_flash_identify();
    if (spi_flash_no_answer) {
        puts(cli_no_chip);
        return -1;
    }
    // A chip the catalogue does not know may tell its size (SFDP).
    if (!known && ask_size && !spi_flash_size_from_sfdp())
        return spi_flash_ask_size();
    return 0;
}
