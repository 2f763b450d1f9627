// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the DOS program's command line does its own way: its banner (no
// compatibility line and no access step: a DPMI host lets it use the ports
// without asking), the names of the status bits after SST's chips, which
// option arguments are skipped, how the answer to the size prompt is read,
// and its two commands of its own, /t and /s. (The Linux program,
// build_linux.cpp, prints a compatibility line and asks for port access
// (iopl(3), else the kernel's parallel-port device), names the bits after the
// common 25-series chips, skips arguments too short for an option, reads the
// answer as one line, and has neither command.)
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "flash.h"
#include "number.h"

const char cli_banner[] = "\nKestrel 1.4";

int cli_start(int, char **, int)
{
    return 0;
}

const char cli_status_bits[] = "(BPL, AAI, BP3, BP2, BP1, BP0, WEL, BSY)";

bool cli_skips_option(const char *arg)
{
    return arg[0] == '\0';
}

// The formatted scan skips blank lines and other white space before the
// answer; the answer itself must be one number, alone on its line ("4 MB" is
// not 4 kB). A word that fills the buffer is longer than any size could be:
// refused, not cut in two.
int cli_read_size_answer(FILE *in, int64_t *kb)
{
    char token[81];
    if (fscanf(in, "%80s", token) != 1 || strlen(token) == sizeof token - 1)
        return -1;
    for (int c = fgetc(in); c != EOF && c != '\n'; c = fgetc(in))
        if (!isspace(c))
            return -1;
    return parse_number(token, kb);
}

// The DOS program's own commands.

// /t start count pattern: program count bytes from start, counting up from
// pattern.
int flow_test_pattern(int, char **argv)
{
    uint32_t start, count, pattern;
    if (scan_argument(argv[2], "start address", &start) ||
        scan_argument(argv[3], "byte count", &count))
        return 1;
    if (parse_hex(argv[4], &pattern)) {
        printf("ERROR: invalid pattern '%s', expected a hexadecimal number\n", argv[4]);
        return 1;
    }
    spi_flash_init();
    if (identify_for_whole_chip(false))
        return -1;
    return spi_program_test(start, count, (uint16_t)pattern);
}

// /s filename: program the file byte by byte, without identification.
int flow_slow_program(int, char **argv)
{
    spi_flash_init();
    return spi_slow_program(argv[2]);
}
