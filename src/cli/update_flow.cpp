// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The /w flow: /w image, or /w image address size for a range of the chip.
#include <stdio.h>

#include "cli.h"
#include "flash.h"

// An option (/l=, /d=, /f=) where a command's own argument could stand.
static bool is_option(const char *arg)
{
    return arg[0] && arg[1] && arg[2] == '=';
}

int flow_update(int argc, char **argv)
{
    // The range, when the two arguments after the image are not options.
    int own = 3;
    while (own < argc && own < 5 && !is_option(argv[own]))
        own++;
    const bool ranged = own == 5;
    if (own == 4) {
        printf("ERROR: /w takes an address and a size after the image, or neither\n");
        return 1;
    }
    uint32_t start = 0, length = 0;
    if (ranged &&
        (scan_argument(argv[3], "address", &start) || scan_argument(argv[4], "size", &length)))
        return 1;
    spi_flash_init();
    if (identify_for_whole_chip(true))
        return -1;
    return spi_flash_update(argv[2], spi_flash_size, ranged, start, length);
}
