// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the Linux program's command line does its own way: its banner, the
// compatibility line and the access step at start-up (iopl(3), else the
// kernel's parallel-port device), the names of the status bits, which option
// arguments are skipped, and how the answer to the size prompt is read. (The
// DOS program, build_dos.cpp, has its own banner, no compatibility line and
// needs no access request, names the bits after SST's chips, skips only empty
// arguments, reads the answer as one word, and has two commands of its own,
// /t and /s.)
#include <stdio.h>
#include <string.h>

#include "cli.h"
#include "flash.h"
#include "number.h"
#include "port.h"

const char cli_banner[] = "\nKestrel 1.9c";

// The iopl line, and when the right it names was not what was missing, the
// kernel's reason and the way round it.
static void print_iopl_refused(void)
{
    puts("\nERROR: failed to set iopl(3), it needs root privileges.");
    char mode[32] = "";
    const char *instead =
        "use the kernel's parallel-port device instead: load ppdev (modprobe ppdev)";
    switch (port_access_refusal(mode, sizeof mode)) {
    case PORT_REFUSED_UNPRIVILEGED:
        break;
    case PORT_REFUSED_LOCKDOWN:
        printf(
            "The kernel refuses iopl(3) even to root: it is locked down (%s; Secure Boot "
            "does that), so %s\n",
            mode, instead);
        break;
    case PORT_REFUSED_POLICY:
        printf("The kernel refuses iopl(3) even to root (its security policy), so %s\n", instead);
        break;
    case PORT_REFUSED_NO_IOPL:
        printf("The kernel has no iopl(3) (built without CONFIG_X86_IOPL_IOPERM), so %s\n",
               instead);
        break;
    }
}

// iopl(3) first, as ever. When it is refused, the kernel's parallel-port
// device for the port the command will use: its /l= options are read here,
// silently (the flow reads them again), and a run that shows the usage
// takes the default port. When that fails too: the iopl message and why.
int cli_start(int argc, char **argv, int options_from)
{
    printf("(%s compatability)\n\n", "GNU/Linux");
    if (port_access() == 0)
        return 0;
    struct spi_flash_settings settings = SPI_FLASH_DEFAULT_SETTINGS;
    if (options_from >= 0 && parse_port_options(argc, options_from, argv, 0, &settings)) {
        // No port to look for: what is wrong with the /l= option instead.
        print_iopl_refused();
        parse_port_options(argc, options_from, argv, 1, &settings);
        return -1;
    }
    char why[512] = "ERROR: the parallel-port device cannot be used";
    if (port_access_device(settings.link.lpt_base, why, sizeof why) == 0)
        return 0;
    print_iopl_refused();
    puts(why);
    return -1;
}

const char cli_status_bits[] = "(SRP, RES, TB , BP2, BP1, BP0, WEL, BSY)";

// An argument of three characters or fewer cannot hold an option and a value.
bool cli_skips_option(const char *arg)
{
    return strlen(arg) <= 3;
}

// One line; white space aside it must hold one number.
int cli_read_size_answer(FILE *in, int64_t *kb)
{
    char line[80];
    if (!fgets(line, sizeof line, in))
        return -1;
    size_t n = strlen(line);
    if (n == sizeof line - 1 && line[n - 1] != '\n')
        return -1; // longer than any size could be
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ' ||
                     line[n - 1] == '\t'))
        line[--n] = '\0';
    return parse_number(line, kb);
}
