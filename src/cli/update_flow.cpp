// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The /w flow: /w image, or /w image address size for a range of the chip;
// the options may stand before, between or after the address and size.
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
    // The range: the two arguments after the image that are not options,
    // wherever they stand among the options.
    const char *own[2] = {0, 0};
    int count = 0;
    for (int i = 3; i < argc; i++) {
        if (is_option(argv[i]))
            continue;
        if (count < 2)
            own[count] = argv[i];
        count++;
    }
    const bool ranged = count == 2;
    if (count != 0 && count != 2) {
        printf("ERROR: /w takes an address and a size after the image, or neither\n");
        return 1;
    }
    uint32_t start = 0, length = 0;
    if (ranged &&
        (scan_argument(own[0], "address", &start) || scan_argument(own[1], "size", &length)))
        return 1;
    spi_flash_init();
    if (identify_for_whole_chip(true))
        return -1;
    return spi_flash_update(argv[2], spi_flash_size, ranged, start, length);
}
