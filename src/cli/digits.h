// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The digits of one number in one base: the whole text or nothing, and at
// most a limit. Every number the programs read (number.cpp) and every number
// of the bench's settings (sim/settings.cpp) comes down to this. A header of
// inline functions, so that the bench, linked beside the product code,
// shares it without a second definition.
#ifndef LAPWING_DIGITS_H
#define LAPWING_DIGITS_H

#include <charconv>
#include <stddef.h>
#include <stdint.h>
#include <system_error>

// length characters from text, all of them digits of base (letters in
// either case), at least one, the value at most max. No sign, no prefix, no
// white space. true with *value set; false leaves *value alone.
inline bool parse_digits(const char *text, size_t length, unsigned base, uint64_t max,
                         uint64_t *value)
{
    uint64_t v;
    const char *end = text + length;
    std::from_chars_result r = std::from_chars(text, end, v, (int)base);
    if (length == 0 || r.ec != std::errc() || r.ptr != end || v > max)
        return false;
    *value = v;
    return true;
}

// "0x" or "0X" at the start of text.
inline bool has_hex_prefix(const char *text)
{
    return text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

#endif
