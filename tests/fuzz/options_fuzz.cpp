// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// parse_options against a model of the /l=, /d=, /f= and /a= rules: a port is
// one whole number (decimal, 0x-hex or 0-octal) from 1 to 0xFFFE, a delay one
// whole unsigned decimal number up to 1000000, the fast mode 0 or 1, the cable
// a name of the cable table in any letter case or a pin map (cs, sck, mosi,
// miso once each, io0 at most once, hi and lo repeated; outputs on pins 1-9,
// 14, 16, 17, inputs on 10-13, 15, no pin twice); the first bad option stops
// the scan with 1 and leaves the values set before it; other arguments
// (and, Linux, any of three characters or fewer) are ignored.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cable.h"
#include "cli.h"
#include "flash.h"
#include "fuzz_common.h"
#include "lpt.h"
#include "spi.h"

namespace {

bool whole_number(const char *text, unsigned long long max, unsigned long long *value, int base)
{
    if (!isdigit((unsigned char)text[0]))
        return false;
    char *end;
    errno = 0;
    unsigned long long v = strtoull(text, &end, base);
    if (errno || *end || v > max)
        return false;
    *value = v;
    return true;
}

// A cable as the option chose it: a row of the table (-1: the program's
// own, as without the option) or a map.
struct Cable {
    int row = -1;
    bool map = false;
    int cs = 0, sck = 0, mosi = 0, miso = 0, io0 = 0;
    std::vector<std::pair<int, bool>> held; // pin, high while in use
};

std::string lower(const std::string &s)
{
    std::string l = s;
    for (char &c : l)
        c = (char)tolower((unsigned char)c);
    return l;
}

bool cable_value(const std::string &value, Cable *cable)
{
    if (value.find(':') == std::string::npos) {
        for (unsigned i = 0; i < LPT_CABLE_COUNT; i++)
            if (lower(value) == LPT_CABLES[i].name) {
                *cable = Cable();
                cable->row = i == 0 ? -1 : (int)i;
                return true;
            }
        return false;
    }
    const std::set<int> outputs{1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 16, 17}, inputs{10, 11, 12, 13, 15};
    std::map<std::string, int> once;
    std::set<int> used;
    Cable c;
    c.map = true;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        const std::string pair =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t colon = pair.find(':');
        if (colon == std::string::npos)
            return false;
        const std::string key = lower(pair.substr(0, colon)), number = pair.substr(colon + 1);
        if (number.empty() || number.size() > 2 || !isdigit((unsigned char)number[0]) ||
            !isdigit((unsigned char)number.back()))
            return false;
        const int pin = std::stoi(number);
        const bool input = key == "miso" || key == "io0";
        if (key != "cs" && key != "sck" && key != "mosi" && !input && key != "hi" && key != "lo")
            return false;
        if (!(input ? inputs : outputs).count(pin) || !used.insert(pin).second)
            return false;
        if (key == "hi" || key == "lo")
            c.held.push_back({pin, key == "hi"});
        else if (!once.emplace(key, pin).second)
            return false;
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    for (const char *key : {"cs", "sck", "mosi", "miso"})
        if (!once.count(key))
            return false;
    c.cs = once["cs"], c.sck = once["sck"], c.mosi = once["mosi"], c.miso = once["miso"];
    c.io0 = once.count("io0") ? once["io0"] : 0;
    *cable = c;
    return true;
}

struct Model {
    int rc = 0;
    unsigned long long base = 0x378, delay = 0;
    bool fast = false;
    Cable cable;
};

Model model(const std::vector<std::string> &args)
{
    Model m;
    for (const std::string &a : args) {
        const char *s = a.c_str();
#ifdef LAPWING_DOS
        if (!*s)
            continue;
#else
        if (strlen(s) <= 3)
            continue;
#endif
        const char option = (char)tolower((unsigned char)s[1]);
        unsigned long long v;
        if (option == 'l') {
            if (s[2] != '=' || !whole_number(s + 3, 0xFFFE, &v, 0) || v == 0)
                return m.rc = 1, m;
            m.base = v;
        } else if (option == 'd') {
            // Decimal only: a leading 0 is not octal here, and 0x is refused.
            for (const char *p = s + 3; s[2] == '=' && *p; p++)
                if (!isdigit((unsigned char)*p))
                    return m.rc = 1, m;
            if (s[2] != '=' || !whole_number(s + 3, 1000000, &v, 10))
                return m.rc = 1, m;
            m.delay = v;
        } else if (option == 'f') {
            if (s[2] != '=' || (s[3] != '0' && s[3] != '1') || s[4])
                return m.rc = 1, m;
            m.fast = s[3] == '1';
        } else if (option == 'a' && s[2] == '=') {
            if (!cable_value(s + 3, &m.cable))
                return m.rc = 1, m;
        }
    }
    return m;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args = split_nul(data, size, 16);
    std::vector<char *> argv{(char *)"lapwing", (char *)"/i"};
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    struct spi_flash_settings settings = SPI_FLASH_DEFAULT_SETTINGS;
    const int rc = parse_options((int)argv.size() - 1, 2, argv.data(), &settings);
    const Model m = model(args);
    FUZZ_CHECK(rc == m.rc);
    FUZZ_CHECK(settings.link.lpt_base == m.base);
    FUZZ_CHECK(settings.link.sck_pulse_delay == m.delay);
    FUZZ_CHECK(settings.link.fast == m.fast);
    FUZZ_CHECK(settings.fast_pages == m.fast);
    const lpt_cable *cable = settings.link.cable;
    if (!m.cable.map) {
        FUZZ_CHECK(cable == (m.cable.row < 0 ? nullptr : &LPT_CABLES[m.cable.row]));
    } else {
        FUZZ_CHECK(cable == &cli_cable_map);
        FUZZ_CHECK(cable->cs.pin == m.cable.cs && cable->sck.pin == m.cable.sck);
        FUZZ_CHECK(cable->mosi.pin == m.cable.mosi && cable->miso.pin == m.cable.miso);
        FUZZ_CHECK(cable->io0.pin == m.cable.io0);
        FUZZ_CHECK(cable->held_count == m.cable.held.size());
        for (unsigned h = 0; h < cable->held_count; h++) {
            FUZZ_CHECK(cable->held[h].line.pin == m.cable.held[h].first);
            FUZZ_CHECK(cable->held[h].in_use_high == m.cable.held[h].second);
            FUZZ_CHECK(cable->held[h].exit_high != m.cable.held[h].second);
        }
        FUZZ_CHECK(lpt_cable_sound(*cable));
    }
    return 0;
}
