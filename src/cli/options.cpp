// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "flash.h"
#include "lpt.h"
#include "number.h"

constexpr uint32_t MAX_DELAY_US = 1000000;

// "/l=" takes a port address in decimal, 0x-hex or 0-octal, from 1 to 0xFFFE:
// the status register at the next address must be on the port too.
static int parse_port_option(const char *arg, int verbose, struct spi_settings *link)
{
    int64_t value;
    if (arg[2] == '=' && isdigit((unsigned char)arg[3]) && parse_number(arg + 3, &value) == 0 &&
        value >= 1 && value <= 0xFFFE) {
        link->lpt_base = (uint16_t)value;
        return 0;
    }
    if (verbose)
        printf(
            "ERROR: invalid I/O base address in '%s', expected /l= and a number from 1 to 0xFFFE\n",
            arg);
    return 1;
}

// "/d=" takes a delay in microseconds, unsigned decimal.
static int parse_delay_option(const char *arg, struct spi_settings *link)
{
    uint32_t value;
    if (arg[2] == '=' && parse_decimal(arg + 3, MAX_DELAY_US, &value) == 0) {
        link->sck_pulse_delay = value;
        return 0;
    }
    printf(
        "ERROR: invalid delay in '%s', expected /d= and a number of microseconds from 0 to %lu\n",
        arg, (unsigned long)MAX_DELAY_US);
    return 1;
}

// "/f=" takes 0 (the standard waveform, the default) or 1 (fast mode).
static int parse_fast_option(const char *arg, struct spi_flash_settings *settings)
{
    if (arg[2] == '=' && (arg[3] == '0' || arg[3] == '1') && arg[4] == '\0') {
        // The flash layer's page policy follows the mode.
        settings->link.fast = settings->fast_pages = arg[3] == '1';
        return 0;
    }
    printf("ERROR: invalid fast mode in '%s', expected /f= and 0 or 1\n", arg);
    return 1;
}

// The letters that name an option (/l=, /d=, /f=, /a=).
static const char option_letters[] = "ldfa";

bool cli_is_option(const char *arg)
{
    return arg[0] && arg[1] && arg[2] == '=' &&
           strchr(option_letters, tolower((unsigned char)arg[1])) != NULL;
}

// Every option in turn, or only the /l= ones; stops at the first bad one.
static int scan_options(int argc, int argnext, char **argv, int port_only, int verbose,
                        struct spi_flash_settings *settings)
{
    struct spi_settings *link = &settings->link;
    for (int i = argnext; i < argc; i++) {
        const char *arg = argv[i];
        if (cli_skips_option(arg))
            continue;
        char option = (char)tolower((unsigned char)arg[1]);
        if (option == 'l' && parse_port_option(arg, verbose, link))
            return 1;
        if (option == 'd' && !port_only && parse_delay_option(arg, link))
            return 1;
        if (option == 'f' && !port_only && parse_fast_option(arg, settings))
            return 1;
        // The cable option is /a= alone: another argument with that letter
        // (an /a or /ab) is passed over as ever.
        if (option == 'a' && arg[2] == '=' && !port_only && parse_cable_option(arg, &link->cable))
            return 1;
    }
    return 0;
}

int parse_options(int argc, int argnext, char **argv, struct spi_flash_settings *settings)
{
    return scan_options(argc, argnext, argv, 0, 1, settings);
}

int parse_port_options(int argc, int argnext, char **argv, int verbose,
                       struct spi_flash_settings *settings)
{
    return scan_options(argc, argnext, argv, 1, verbose, settings);
}
