// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Numbers typed by the user (number.h), over the digit reader the bench's
// settings share (digits.h).
#include "number.h"

#include <ctype.h>
#include <string.h>

#include "digits.h"

constexpr uint64_t U32_MAX = 0xFFFFFFFF;

int parse_number(const char *text, int64_t *value)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        p++;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    const uint64_t limit = negative ? 0x80000000u : U32_MAX;
    unsigned base = 10;
    if (has_hex_prefix(p)) {
        base = 16;
        p += 2;
    } else if (p[0] == '0') {
        base = 8;
    }
    uint64_t magnitude;
    if (!parse_digits(p, strlen(p), base, limit, &magnitude))
        return -1;
    *value = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    return 0;
}

int parse_decimal(const char *text, uint32_t max, uint32_t *value)
{
    uint64_t v;
    if (!parse_digits(text, strlen(text), 10, max, &v))
        return -1;
    *value = (uint32_t)v;
    return 0;
}

int parse_hex(const char *text, uint32_t *value)
{
    if (has_hex_prefix(text))
        text += 2;
    uint64_t v;
    if (!parse_digits(text, strlen(text), 16, U32_MAX, &v))
        return -1;
    *value = (uint32_t)v;
    return 0;
}
