// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The command flows: what each command letter runs once its options are read.
#include <stdio.h>

#include "cli.h"
#include "flash.h"
#include "interrupt.h"
#include "number.h"
#include "sfdp.h"

int flow_identify(int, char **)
{
    spi_flash_start();
    if (!spi_flash_identify() && !spi_flash_no_answer)
        spi_flash_size_from_sfdp();
    uint8_t status = spi_flash_status();
    printf("Status = %02Xh %s\n               ", (unsigned)status, cli_status_bits);
    for (int k = 0; k < 8; k++)
        printf("%u    ", (unsigned)(status >> (7 - k) & 1));
    putchar('\n');
    if (status & SPI_FLASH_SR_SRP)
        puts("Status register is protected, you will need to set WP# high");
    return 0;
}

int scan_argument(const char *text, const char *what, uint32_t *value)
{
    int64_t number;
    if (parse_number(text, &number) == 0) {
        *value = (uint32_t)number;
        return 0;
    }
    printf("ERROR: invalid %s '%s', expected a number (0x prefix = hexa number)\n", what, text);
    return 1;
}

int flow_read(int, char **argv)
{
    uint32_t address, size;
    if (scan_argument(argv[2], "address", &address) || scan_argument(argv[3], "size", &size))
        return 1;
    spi_flash_start();
    // An unknown chip over 16 MB takes the address in full once its
    // parameters tell the size; others take its low 24 bits.
    if (!spi_flash_identify() && !spi_flash_no_answer)
        spi_flash_size_from_sfdp();
    // The listing is printed once the chip is back in 3-byte address mode.
    const uint8_t *data;
    int result = spi_flash_read(address, size, &data);
    if (result == 0)
        spi_print_buffer(data, (int32_t)size, (int32_t)address);
    return result;
}

// The three transfers between the whole chip and an image file (argv[2]).
static int image_flow(char **argv, int (*transfer)(const char *file_name, uint32_t total_size))
{
    spi_flash_start();
    if (identify_for_whole_chip(true))
        return -1;
    return transfer(argv[2], spi_flash_size);
}

int flow_dump(int, char **argv)
{
    if (spi_flash_dump_check(argv[2]))
        return -1;
    return image_flow(argv, spi_flash_dump);
}

int flow_program(int, char **argv)
{
    return image_flow(argv, spi_flash_program);
}

int flow_verify(int, char **argv)
{
    return image_flow(argv, spi_flash_verify);
}

int flow_erase(int, char **)
{
    spi_flash_start();
    if (identify_for_whole_chip(false))
        return -1;
    return spi_flash_erase();
}

int flow_unlock(int, char **)
{
    spi_flash_start();
    if (identify_for_whole_chip(false))
        return -1;
    return spi_flash_unlock();
}
