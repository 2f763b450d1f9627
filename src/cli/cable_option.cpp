// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /a=: the cable the chip hangs on, by its name in the cable table (any
// letter case) or as a pin map of the user's own: comma-separated key:pin
// pairs, cs, sck, mosi and miso once each, io0 at most once, hi and lo as
// often as there are free outputs. The user gives connector pins only: which
// register bit a pin is and whether the port inverts it is lpt.h's to say.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "cable.h"
#include "cli.h"

struct lpt_cable cli_cable_map;
char cli_cable_map_text[CLI_CABLE_MAP_TEXT];
const char cli_cable_map_form[] =
    "cs:PIN,sck:PIN,mosi:PIN,miso:PIN[,io0:PIN][,hi:PIN...][,lo:PIN...]";

namespace {

struct map_key {
    const char *name;
    bool input;   // read from a status pin, else driven
    bool repeats; // a held line, given as often as wanted
};
// cs, sck, mosi, miso (required), io0, then the held lines.
const struct map_key map_keys[] = {
    {"cs", false, false}, {"sck", false, false}, {"mosi", false, false}, {"miso", true, false},
    {"io0", true, false}, {"hi", false, true},   {"lo", false, true},
};
constexpr unsigned MAP_KEY_COUNT = sizeof map_keys / sizeof map_keys[0];
constexpr unsigned MAP_REQUIRED = 4;
constexpr unsigned KEY_IO0 = 4, KEY_HI = 5;

// What is wrong, for the ERROR line.
constexpr size_t WHY_SIZE = 160;

// A text of len characters, in letters of any case, equal to name.
bool same_word(const char *text, size_t len, const char *name)
{
    if (strlen(name) != len)
        return false;
    for (size_t i = 0; i < len; i++)
        if (tolower((unsigned char)text[i]) != name[i])
            return false;
    return true;
}

// A pin number: one or two decimal digits making 1 to 25, alone in its
// text of len characters; -1 otherwise.
int scan_pin(const char *text, size_t len)
{
    if (len == 0 || len > 2)
        return -1;
    int pin = 0;
    for (size_t i = 0; i < len; i++) {
        if (!isdigit((unsigned char)text[i]))
            return -1;
        pin = pin * 10 + (text[i] - '0');
    }
    return pin >= 1 && pin <= 25 ? pin : -1;
}

// Whether a pin suits the key; why says what the pin is when it does not.
bool pin_suits(const struct map_key &key, uint8_t pin, char *why)
{
    const struct lpt_line line = lpt_pin(pin);
    const bool input = line.pin != 0 && line.reg == LPT_STATUS;
    if (line.pin != 0 && input == key.input)
        return true;
    snprintf(why, WHY_SIZE, "pin %u (%s) cannot be %s, it needs %s", (unsigned)pin,
             line.pin == 0 ? "ground"
             : input       ? "an input"
                           : "an output",
             key.name,
             key.input ? "an input (pins 10-13, 15)" : "an output (pins 1-9, 14, 16, 17)");
    return false;
}

// The map in value into *map; 1 with why at the first thing wrong with it.
int parse_map(const char *value, struct lpt_cable *map, char *why)
{
    uint8_t pin_of[MAP_REQUIRED + 1] = {}; // cs, sck, mosi, miso, io0; 0: not given
    // Whose each pin is: the key's index, once the pin is taken.
    uint8_t owner[26];
    memset(owner, 0xFF, sizeof owner);
    struct lpt_held_line held[LPT_HELD_MAX];
    unsigned held_count = 0;
    for (const char *p = value;;) {
        const char *comma = strchr(p, ',');
        const size_t len = comma ? (size_t)(comma - p) : strlen(p);
        const char *colon = (const char *)memchr(p, ':', len);
        if (!colon) {
            snprintf(why, WHY_SIZE, "'%.*s' is not key:pin", (int)len, p);
            return 1;
        }
        const size_t key_len = (size_t)(colon - p);
        unsigned k = 0;
        while (k < MAP_KEY_COUNT && !same_word(p, key_len, map_keys[k].name))
            k++;
        if (k == MAP_KEY_COUNT) {
            snprintf(why, WHY_SIZE, "unknown key '%.*s'", (int)key_len, p);
            return 1;
        }
        const struct map_key &key = map_keys[k];
        const size_t number_len = len - key_len - 1;
        const int pin = scan_pin(colon + 1, number_len);
        if (pin < 0) {
            snprintf(why, WHY_SIZE, "'%.*s' is no pin number (1 to 25) for %s", (int)number_len,
                     colon + 1, key.name);
            return 1;
        }
        if (!key.repeats && pin_of[k] != 0) {
            snprintf(why, WHY_SIZE, "%s is given twice", key.name);
            return 1;
        }
        if (!pin_suits(key, (uint8_t)pin, why))
            return 1;
        if (owner[pin] != 0xFF) {
            snprintf(why, WHY_SIZE, "pin %d is used twice (%s and %s)", pin,
                     map_keys[owner[pin]].name, key.name);
            return 1;
        }
        if (key.repeats && held_count == LPT_HELD_MAX) {
            snprintf(why, WHY_SIZE,
                     "more held lines than the %u outputs cs, sck and mosi leave free",
                     LPT_HELD_MAX);
            return 1;
        }
        owner[pin] = (uint8_t)k;
        if (key.repeats)
            held[held_count++] = {lpt_pin((uint8_t)pin), k == KEY_HI, k != KEY_HI};
        else
            pin_of[k] = (uint8_t)pin;
        if (!comma)
            break;
        p = comma + 1;
    }
    for (unsigned k = 0; k < MAP_REQUIRED; k++) {
        if (pin_of[k] == 0) {
            snprintf(why, WHY_SIZE, "%s is missing", map_keys[k].name);
            return 1;
        }
    }
    *map = {"map",
            "your pin map",
            lpt_pin(pin_of[0]),
            lpt_pin(pin_of[1]),
            lpt_pin(pin_of[2]),
            lpt_pin(pin_of[3]),
            lpt_pin(pin_of[KEY_IO0]),
            LPT_GROUND_FIRST,
            {},
            held_count};
    for (unsigned h = 0; h < held_count; h++)
        map->held[h] = held[h];
    return 0;
}

// The map as the option writes it, its lines in a fixed order.
void write_map_text(const struct lpt_cable &map, char *text, size_t size)
{
    int n = snprintf(text, size, "cs:%u,sck:%u,mosi:%u,miso:%u", (unsigned)map.cs.pin,
                     (unsigned)map.sck.pin, (unsigned)map.mosi.pin, (unsigned)map.miso.pin);
    if (map.io0.pin != 0)
        n += snprintf(text + n, size - (size_t)n, ",io0:%u", (unsigned)map.io0.pin);
    for (unsigned h = 0; h < map.held_count; h++)
        n += snprintf(text + n, size - (size_t)n, ",%s:%u", map.held[h].in_use_high ? "hi" : "lo",
                      (unsigned)map.held[h].line.pin);
}

} // namespace

int parse_cable_option(const char *arg, const struct lpt_cable **cable)
{
    const char *value = arg + 3; // past "/a="
    char why[WHY_SIZE];
    if (strchr(value, ':')) {
        struct lpt_cable map;
        if (parse_map(value, &map, why) == 0) {
            cli_cable_map = map;
            write_map_text(cli_cable_map, cli_cable_map_text, sizeof cli_cable_map_text);
            cli_cable_map.name = cli_cable_map_text;
            *cable = &cli_cable_map;
            return 0;
        }
    } else {
        for (unsigned i = 0; i < LPT_CABLE_COUNT; i++) {
            if (same_word(value, strlen(value), LPT_CABLES[i].name)) {
                // The program's own cable is driven as it is without the option.
                *cable = &LPT_CABLES[i] == &LPT_CABLE ? NULL : &LPT_CABLES[i];
                return 0;
            }
        }
    }
    printf("ERROR: invalid cable in '%s': ", arg);
    if (strchr(value, ':'))
        printf("%s", why);
    else if (*value)
        printf("no cable is named '%s'", value);
    else
        printf("no cable is given");
    printf(", expected /a= and a cable (");
    for (unsigned i = 0; i < LPT_CABLE_COUNT; i++)
        printf("%s%s", i ? ", " : "", LPT_CABLES[i].name);
    printf(") or a pin map %s\n", cli_cable_map_form);
    return 1;
}

int parse_wiring_arguments(int argc, char **argv, const struct lpt_cable **cable)
{
    for (int i = 2; i < argc; i++) {
        const char *arg = argv[i];
        if (!(arg[0] && tolower((unsigned char)arg[1]) == 'a' && arg[2] == '=')) {
            printf("ERROR: --wiring takes only /a= after it, not '%s'\n", arg);
            return 1;
        }
        if (parse_cable_option(arg, cable))
            return 1;
    }
    // The drawing calls a cable without a name or a title the user's own
    // pin map; its pins are all in the drawing.
    if (*cable == &cli_cable_map)
        cli_cable_map.name = cli_cable_map.title = NULL;
    return 0;
}
