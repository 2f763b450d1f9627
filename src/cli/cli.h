// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The command-line front end.
#ifndef LAPWING_CLI_H
#define LAPWING_CLI_H

#include <stdint.h>
#include <stdio.h>

struct spi_flash_settings;
struct lpt_cable;

// Read the trailing /l=iobase, /d=delay, /f=fast and /a=cable options from argv[argnext]
// on into *settings, over what it holds (the defaults for a fresh run). 0
// when every option was usable, 1 (with an ERROR line) when one was not.
int parse_options(int argc, int argnext, char **argv, struct spi_flash_settings *settings);

// The /l= options alone, as parse_options reads them (into the port of
// settings->link), for the access step, which needs the port before the
// command runs. 0 when every /l= was usable; 1 at the first that was not,
// with its ERROR line when verbose.
int parse_port_options(int argc, int argnext, char **argv, int verbose,
                       struct spi_flash_settings *settings);

// /a=NAME or /a=MAP (arg is the whole argument, "/a=" and the value): the cable of that name in
// the cable table, its letters in any case (NULL for the program's own), or
// the pin map, built in cli_cable_map. 0 with *cable set, 1 with an ERROR
// line naming what is wrong and the accepted forms (*cable and the map as
// they were). Prints nothing else, allocates nothing.
int parse_cable_option(const char *arg, const struct lpt_cable **cable);
// The last pin map /a= took, and its text (the map's name): the four
// signals, io0 and the held lines, as the option writes them.
extern struct lpt_cable cli_cable_map;
constexpr unsigned CLI_CABLE_MAP_TEXT = 128;
extern char cli_cable_map_text[CLI_CABLE_MAP_TEXT];
// --wiring's arguments (argv[1]) and after it /a= options alone, the last
// one counting: 0 with *cable set as parse_cable_option sets it (left as
// it was without one), 1 with an ERROR line at the first bad one or at an
// argument that is no /a=. A map comes back without its name and title,
// which the drawing takes as the user's own.
int parse_wiring_arguments(int argc, char **argv, const struct lpt_cable **cable);

// How a map is written, for the usage and the ERROR line.
extern const char cli_cable_map_form[];

void spi_print_buffer(const uint8_t *p_buffer, int32_t count, int32_t offset);

void print_usage(void);
// --chips: the chips of this program's catalogue (chip_list.cpp). 0, or -1
// when standard output could not take the list (a reader that closed the
// pipe early, as `| head` does, is no failure); a signal ends it (254).
int print_chip_list(void);

// What each program does its own way (build_linux.cpp, build_dos.cpp).
extern const char cli_banner[]; // the first line printed
// After the banner and the compiler line, before the options are read:
// 0 to go on, -1 to stop (with an ERROR line). options_from is the first
// argument of the command line's own command that may hold an option, or
// -1 when the command line names none (the usage follows).
int cli_start(int argc, char **argv, int options_from);
extern const char cli_status_bits[]; // the status bits' names, in /i's status line
// Whether this argument is written as an option: an option's letter as its
// second character and '=' as its third (/d=5, /l=0x278). /i= and /e=1
// are not: their letters name no option.
bool cli_is_option(const char *arg);
// Whether parse_options passes over this argument without looking at it.
bool cli_skips_option(const char *arg);
// Read the answer to the size prompt from `in`: 0 with *kb set, or -1.
int cli_read_size_answer(FILE *in, int64_t *kb);

// Command flows: each starts the cable (spi_flash_init) after its own arguments
// and the options have been checked.
int flow_identify(int argc, char **argv);
int flow_read(int argc, char **argv);
int flow_dump(int argc, char **argv);
int flow_program(int argc, char **argv);
int flow_verify(int argc, char **argv);
int flow_erase(int argc, char **argv);
int flow_unlock(int argc, char **argv);
int flow_check(int argc, char **argv);  // /c, check_flow.cpp
int flow_update(int argc, char **argv); // update_flow.cpp

// The DOS program's own commands (build_dos.cpp).
#ifdef LAPWING_DOS
int flow_test_pattern(int argc, char **argv);
int flow_slow_program(int argc, char **argv);
#endif

// A 32-bit command-line number; 1 (with an ERROR line naming the argument as
// `what`) when it is not one.
int scan_argument(const char *text, const char *what, uint32_t *value);

// Identification for the commands that change or copy the whole chip
// (size_prompt.cpp): -1 (with an ERROR line) when nothing answers on the
// cable; with ask_size, takes the size of a chip the catalogue does not
// know from its SFDP parameters, or else asks for it.
int identify_for_whole_chip(bool ask_size);
// The line that says so (size_prompt.cpp).
extern const char cli_no_chip[];

// Ask for the size of a chip missing from the catalogue; 0 when
// spi_flash_size was set, -1 (with an ERROR line) when the answer is unusable.
int spi_flash_ask_size(void);

// Read the answer to the size prompt from `in` and check it: 0 with *size
// set (bytes), or -1 when it is not a number of kB from 1 to 262144. Prints
// nothing.
int spi_flash_read_size(FILE *in, uint32_t *size);

#endif
