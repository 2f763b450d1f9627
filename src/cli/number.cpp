#include "number.h"

#include <ctype.h>

#define U32_MAX 0xFFFFFFFFull

static int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// Digits of one base up to the end of the text; at least one, no overflow
// past limit.
static int parse_digits(const char *p, unsigned base, uint64_t limit, uint64_t *value)
{
    uint64_t v = 0;
    if (*p == '\0')
        return -1;
    for (; *p; p++) {
        unsigned d = (unsigned)digit_value(*p);
        if (d >= base)
            return -1;
        v = v * base + d;
        if (v > limit)
            return -1;
    }
    *value = v;
    return 0;
}

static int has_hex_prefix(const char *p)
{
    return p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

int parse_number(const char *text, int64_t *value)
{
    const char *p = text;
    while (isspace((unsigned char)*p))
        p++;
    int negative = 0;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    uint64_t magnitude;
    uint64_t limit = negative ? 0x80000000ull : U32_MAX;
    int rc;
    if (has_hex_prefix(p))
        rc = parse_digits(p + 2, 16, limit, &magnitude);
    else if (p[0] == '0')
        rc = parse_digits(p, 8, limit, &magnitude);
    else
        rc = parse_digits(p, 10, limit, &magnitude);
    if (rc)
        return -1;
    *value = negative ? -(int64_t)magnitude : (int64_t)magnitude;
    return 0;
}

int parse_decimal(const char *text, uint32_t max, uint32_t *value)
{
    uint64_t v;
    if (parse_digits(text, 10, max, &v))
        return -1;
    *value = (uint32_t)v;
    return 0;
}

int parse_hex(const char *text, uint32_t *value)
{
    uint64_t v;
    if (parse_digits(has_hex_prefix(text) ? text + 2 : text, 16, U32_MAX, &v))
        return -1;
    *value = (uint32_t)v;
    return 0;
}
