// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// parse_options against a model of the /l=, /d= and /f= rules: a port is one
// whole number (decimal, 0x-hex or 0-octal) from 1 to 0xFFFE, a delay one
// whole unsigned decimal number up to 1000000, the fast mode 0 or 1; the
// first bad option stops
// the scan with 1 and leaves the values set before it; other arguments
// (and, Linux, any of three characters or fewer) are ignored.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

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

struct Model {
    int rc = 0;
    unsigned long long base = 0x378, delay = 0;
    bool fast = false;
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
    return 0;
}
