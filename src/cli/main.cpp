// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// lapwing: SPI FlashROM programmer over a passive parallel-port cable.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_info.h"
#include "cable.h"
#include "cli.h"
#include "flash.h"
#include "interrupt.h"
#include "wiring.h"

static const char *const usage_lines[] = {
    "SYNTAX: lapwing /i|r|d|e|p [filename] [address] [size] [/l=iobase] [/d=delay]",
    "        /i - identify SPI FlashROM",
    "        /r address size - read & display data block (0x prefix = hexa number)",
    "        /d filename - dump entire FlashROM to file",
    "        /p filename - program entire FlashROM from file (without erase)",
    "        /e - erase entire FlashROM",
    "        /u - unlock write protection bits (may depend on WP# level)",
    "        /l= LPT port I/O base address (default is 378h - LPT1)",
    "        /d= additional delay for SPI clock pulse width [usec] (default is 0)",
    "\nLPT to SPI pin assignment (based on BSD AVR programmer):",
};

// The lines of the cable (cable.h) after the usage, each with its pin and
// the port's name for it.
struct usage_pin {
    const struct lpt_line *line;
    const char *signal;
};
static const struct usage_pin usage_pins[] = {
    {&LPT_CABLE.cs, "CS#"},
    {&LPT_CABLE.sck, "SCK (CLK)"},
    {&LPT_CABLE.mosi, "MOSI (DIO)"},
    {&LPT_CABLE.miso, "MISO (DO)"},
};

// What --help shows after the usage, one line for each command and option
// beyond it.
static const char *const more_usage_lines[] = {
    "        /c - check the port, the cable and the FlashROM, say which wire is wrong (run it "
    "first)",
    "        /v filename - verify entire FlashROM against file",
    "        /w filename [address size] - update FlashROM from file: erase and program only "
    "what differs, then verify",
    "        /f= fast mode, the same waveform with fewer port accesses (1 = on, default is 0)",
    NULL, // the cable option's lines, from the cable table
    "        --version - show the version",
    "        --chips - list the chips this program identifies",
    "        --wiring [/a=cable] - draw the cable's wiring: port pins, chip pins, resistors, "
    "3.3 V",
};

void print_usage(void)
{
    for (unsigned i = 0; i < sizeof usage_lines / sizeof usage_lines[0]; i++)
        puts(usage_lines[i]);
    for (unsigned i = 0; i < sizeof usage_pins / sizeof usage_pins[0]; i++)
        printf("pin %2u = %s -> %s\n", (unsigned)usage_pins[i].line->pin, usage_pins[i].line->name,
               usage_pins[i].signal);
    printf("pin %2u = GND -> GND\n", (unsigned)LPT_CABLE.ground);
}

// /a=: the cables by name, the program's own first, then the map's form.
static void print_cable_usage(void)
{
    printf("        /a= cable:");
    for (unsigned i = 0; i < LPT_CABLE_COUNT; i++)
        printf(" %s%s,", LPT_CABLES[i].name, &LPT_CABLES[i] == &LPT_CABLE ? " (default)" : "");
    printf("\n            or a pin map %s\n", cli_cable_map_form);
}

static void print_help(void)
{
    print_usage();
    putchar('\n');
    for (unsigned i = 0; i < sizeof more_usage_lines / sizeof more_usage_lines[0]; i++) {
        if (more_usage_lines[i])
            puts(more_usage_lines[i]);
        else
            print_cable_usage();
    }
}

struct command {
    char letter;
    int min_argc;
    int options_from; // first argv index that may hold /l= or /d=
    int (*flow)(int argc, char **argv);
};

// Tried in this order; the first row whose letter matches and whose
// argument count is met runs.
// clang-format off
static const struct command commands[] = {
    {'i', 2, 2, flow_identify},
    {'r', 4, 4, flow_read},
    {'d', 3, 3, flow_dump},
    {'p', 3, 3, flow_program},
    {'e', 2, 2, flow_erase},
    {'u', 2, 2, flow_unlock},
    {'v', 3, 3, flow_verify},
    {'c', 2, 2, flow_check},
    {'w', 3, 3, flow_update},
#ifdef LAPWING_DOS // the DOS program's own commands
    {'t', 5, 5, flow_test_pattern},
    {'s', 3, 3, flow_slow_program},
#endif
};
// clang-format on

// The row that runs for this command line, or NULL (the usage is shown).
static const struct command *find_command(int argc, char **argv)
{
    if (argc < 2)
        return NULL;
    // Only the second character names the command: /i, -i and xi alike. An
    // option given first (/d=5 /i) is no command: taken as one, it would
    // dump the chip into a file named after the next argument. /i= is the
    // command i: no option has that letter.
    char letter = argv[1][0] ? (char)tolower((unsigned char)argv[1][1]) : '\0';
    if (cli_is_option(argv[1]))
        letter = '\0';
    for (unsigned i = 0; i < sizeof commands / sizeof commands[0]; i++) {
        const struct command *c = &commands[i];
        if (letter && c->letter == letter && argc >= c->min_argc)
            return c;
    }
    return NULL;
}

// Standard input, output and error as the program found them, a closed one
// opened onto the null device. Left closed, the first file the program opens
// would take its number: the dump file would get the messages, or the port's
// device the progress lines. -1 when one is closed and cannot be opened.
static int open_standard_streams(void)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        struct stat st;
        if (fstat(fd, &st) == 0 || errno != EBADF)
            continue;
        // The lowest free number: fd itself, as the ones below it are open.
        const int null_fd = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null_fd != fd) {
            if (null_fd >= 0)
                close(null_fd);
            return -1;
        }
    }
    return 0;
}

// The end of a run cut short by a signal, once the cable is idle: what state
// the chip was left in, and exit status 254.
__attribute__((format(printf, 1, 0))) static void report_interrupt(const char *state_format,
                                                                   va_list ap)
{
    // Nothing cuts these last words short: a second signal waits until the
    // process has ended, even when standard output blocks (a paused
    // terminal, a full pipe). A line the first signal cut off is ended.
    spi_hold_signals();
    if (ferror(stdout)) {
        clearerr(stdout);
        putchar('\n');
    }
    printf("ERROR: interrupted, ");
    vprintf(state_format, ap);
    putchar('\n');
    fflush(stdout);
    exit(254);
}

int main(int argc, char **argv)
{
    if (open_standard_streams()) {
        puts("ERROR: cannot open /dev/null in place of a closed standard stream");
        return -1;
    }
    // The questions a user asks before touching a chip: answered without
    // the banner and without port access, so they work without root.
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        print_help();
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        puts("lapwing " LAPWING_VERSION);
        return 0;
    }
    // --wiring alone draws the program's own cable; /a= after it, another.
    if (argc >= 2 && strcmp(argv[1], "--wiring") == 0) {
        const struct lpt_cable *cable = NULL;
        if (parse_wiring_arguments(argc, argv, &cable))
            return 1;
        cli_print_wiring(cable);
        return 0;
    }
    spi_catch_signals(report_interrupt);
    if (argc == 2 && strcmp(argv[1], "--chips") == 0)
        return print_chip_list();
    puts(cli_banner);
    printf("Compiled by GCC %s at %s, %s\n", __VERSION__, LAPWING_BUILD_TIME, LAPWING_BUILD_DATE);
    const struct command *c = find_command(argc, argv);
    if (cli_start(argc, argv, c ? c->options_from : -1))
        return -1;
    if (!c) {
        print_usage();
        return 1;
    }
    struct spi_flash_settings settings = SPI_FLASH_DEFAULT_SETTINGS;
    if (parse_options(argc, c->options_from, argv, &settings))
        return 1;
    spi_flash_start(&settings);
    return c->flow(argc, argv);
}
