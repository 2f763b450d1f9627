// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The command flows: what each command letter runs once its options are read.
#include <stdio.h>

#include "cli.h"
#include "address.h"
#include "flash.h"
#include "interrupt.h"
#include "number.h"
#include "sfdp.h"

// A reading command stops at a signal between its transactions.
static void stop_if_interrupted(void)
{
    if (spi_interrupted())
        spi_interrupt_exit("the FlashROM was not changed");
}

int flow_identify(int, char **)
{
    spi_flash_init();
    if (!spi_flash_identify() && !spi_flash_no_answer)
        spi_flash_size_from_sfdp();
    stop_if_interrupted();
    uint8_t status = spi_flash_status();
    stop_if_interrupted();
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
    spi_flash_init();
    // An unknown chip over 16 MB takes the address in full once its
    // parameters tell the size; others take its low 24 bits.
    const int known = spi_flash_identify();
    if (spi_flash_no_answer) {
        puts(cli_no_chip);
        return -1;
    }
    if (!known)
        spi_flash_size_from_sfdp();
    stop_if_interrupted();
    // Without a size there is no telling how the chip takes an address past
    // 16 MB: sent as 3 bytes it would list the bytes of another address.
    // A size the buffer cannot hold gets the buffer's refusal instead.
    if (spi_flash_size == 0 && size <= SPI_FLASH_READ_MAX &&
        (uint64_t)address + size > SPI_FLASH_ADDR3_SPAN) {
        puts(
            "ERROR: the FlashROM's size is unknown (not in the catalogue, no SFDP size), "
            "addresses above FFFFFFh cannot be read");
        return -1;
    }
    // The listing is printed once the chip is back in 3-byte address mode.
    const uint8_t *data;
    int result = spi_flash_read(address, size, &data);
    stop_if_interrupted();
    if (result == 0)
        spi_print_buffer(data, (int32_t)size, (int32_t)address);
    return result;
}

// The three transfers between the whole chip and an image file (argv[2]).
static int image_flow(char **argv, int (*transfer)(const char *file_name, uint32_t total_size))
{
    spi_flash_init();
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
    spi_flash_init();
    if (identify_for_whole_chip(false))
        return -1;
    return spi_flash_erase();
}

int flow_unlock(int, char **)
{
    spi_flash_init();
    if (identify_for_whole_chip(false))
        return -1;
    return spi_flash_unlock();
}
