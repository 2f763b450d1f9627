// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// --wiring: the cable's wiring as a drawing. One row per chip pin, 1 to 8,
// the port's pin that reaches it on the left:
//
//    pin signal register        wire                 chip pin
//      7 D5     data bit 5 >--[100-470R]---------|1 CS#   |
//
// then the lines the cable holds (its own buffers and LED, not the chip's)
// and what the signs mean. Every line fits WIRING_WIDTH columns, whatever
// the cable: the words of a long title are wrapped.
#include "wiring.h"

#include <stdio.h>
#include <string.h>

#include "cable.h"

// The series resistor of an output, at the chip's end of its wire: a 3.3 V
// chip on the port's 5 V outputs. On a cable that reads the chip's DI back
// (IO0), the MOSI resistor must let the chip's output win over the port
// (the README's dual-output section gives the reasoning).
static const char resistor[] = "[100-470R]";
static const char resistor_io0[] = "[  3.3k  ]";

static const char *register_name(enum lpt_register reg)
{
    return reg == LPT_DATA ? "data" : reg == LPT_STATUS ? "status" : "control";
}

// "   7 D5        data    bit 5": 27 columns.
static void write_port_pin(FILE *out, const struct lpt_line *line)
{
    if (line->pin == 0)
        fprintf(out, " %3s %-21s", "-", "not wired");
    else
        fprintf(out, " %3u %-9s %-7s bit %u", (unsigned)line->pin, line->name,
                register_name(line->reg), (unsigned)line->bit);
}

static void write_chip_pin(FILE *out, unsigned pin, const char *name)
{
    fprintf(out, "|%u %-6s|\n", pin, name);
}

// The words of text, wrapped at WIRING_WIDTH, each line indented by one
// space.
static void write_paragraph(FILE *out, const char *text)
{
    unsigned column = 0;
    while (*text) {
        while (*text == ' ')
            text++;
        size_t word = strcspn(text, " ");
        if (word == 0)
            break;
        if (column > 0 && column + 1 + word > WIRING_WIDTH) {
            fputc('\n', out);
            column = 0;
        }
        // A word longer than a line is cut where the line ends.
        if (1 + word > WIRING_WIDTH)
            word = WIRING_WIDTH - 1;
        fprintf(out, " %.*s", (int)word, text);
        column += 1 + (unsigned)word;
        text += word;
    }
    if (column > 0)
        fputc('\n', out);
}

// The row of chip pin `pin` reached by output `line`, through `r`.
static void write_output(FILE *out, const struct lpt_line *line, const char *r, unsigned pin,
                         const char *name)
{
    write_port_pin(out, line);
    fprintf(out, " >--%s---------", r);
    write_chip_pin(out, pin, name);
}

static void write_input(FILE *out, const struct lpt_line *line, unsigned pin, const char *name)
{
    write_port_pin(out, line);
    fprintf(out, " <---------------------");
    write_chip_pin(out, pin, name);
}

static void write_supply(FILE *out, unsigned pin, const char *name)
{
    fprintf(out, " %27s ----------------------", "3.3 V");
    write_chip_pin(out, pin, name);
}

static void write_held(FILE *out, const struct lpt_held_line *held)
{
    write_port_pin(out, &held->line);
    fprintf(out, "  %s in use, %s at exit\n", held->in_use_high ? "high" : "low",
            held->exit_high ? "high" : "low");
}

void cli_write_wiring(FILE *out, const struct lpt_cable *cable)
{
    const struct lpt_cable *c = cable ? cable : &LPT_CABLE;
    char text[256];
    if (c->name && c->title)
        snprintf(text, sizeof text, "The wiring of the cable %s, %s:", c->name, c->title);
    else if (c->name)
        snprintf(text, sizeof text, "The wiring of the cable %s:", c->name);
    else
        snprintf(text, sizeof text, "The wiring of your own pin map:");
    write_paragraph(out, text);
    const bool io0 = c->io0.pin != 0;
    fprintf(out, "\n %-51s%s\n", "parallel port (DB-25)", "8-pin chip");
    fprintf(out, " %-50s%s\n", "pin signal    register", "+--------+");
    write_output(out, &c->cs, resistor, 1, "CS#");
    write_input(out, &c->miso, 2, "DO");
    write_supply(out, 3, "WP#");
    fprintf(out, " %3u %-9s %-13s ----------------------", (unsigned)c->ground, "GND", "ground");
    write_chip_pin(out, 4, "GND");
    if (io0) {
        write_port_pin(out, &c->mosi);
        fprintf(out, " >--%s--+------", resistor_io0);
        write_chip_pin(out, 5, "DI");
        write_port_pin(out, &c->io0);
        fprintf(out, " <--------------'      |        |\n");
    } else {
        write_output(out, &c->mosi, resistor, 5, "DI");
    }
    write_output(out, &c->sck, resistor, 6, "CLK");
    write_supply(out, 7, "HOLD#");
    write_supply(out, 8, "VCC");
    fprintf(out, " %50s%s\n", "", "+--------+");
    if (c->held_count > 0) {
        fputc('\n', out);
        write_paragraph(out,
                        "Held by the program while the cable is in use, and put back at "
                        "every way out (the cable's own lines, not the chip's):");
        for (unsigned h = 0; h < c->held_count && h < LPT_HELD_MAX; h++)
            write_held(out, &c->held[h]);
    }
    fputc('\n', out);
    write_paragraph(out,
                    "> out of the port, < into it; each resistor in series at the chip's "
                    "end of its wire. The chip's pins as on its 8-pin SOIC or DIP: 1 by "
                    "the dot, 1 to 4 down one side, 5 to 8 up the other.");
    snprintf(text, sizeof text,
             "3.3 V: the chip's own supply (not the port, not the board), its ground "
             "joined to pin %u.",
             (unsigned)c->ground);
    write_paragraph(out, text);
    if (io0) {
        snprintf(text, sizeof text,
                 "Pin %u reads the chip's DI (IO0) back for dual-output reads: wire it to "
                 "the chip's pin 5 itself, on the chip's side of the 3.3k resistor, which "
                 "lets the chip drive DI against the port without harm to either.",
                 (unsigned)c->io0.pin);
        write_paragraph(out, text);
    }
}

void cli_print_wiring(const struct lpt_cable *cable)
{
    cli_write_wiring(stdout, cable);
}
