// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The number scanning of /r and /t against the C library: parse_number takes
// a whole "%li"-style number (white space, sign, decimal, 0x-hex or 0-octal)
// in -2^31 .. 2^32-1 and nothing after it; parse_decimal whole decimal digits
// up to a limit; parse_hex whole hex digits after an optional 0x.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "number.h"

namespace {

bool all_of(const char *p, int (*pred)(int))
{
    if (!*p)
        return false;
    for (; *p; p++)
        if (!pred((unsigned char)*p))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t max = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                         (uint32_t)data[3] << 24;
    const std::string text((const char *)data + 4, size - 4);
    const char *s = text.c_str(); // up to the first NUL, as the program sees argv

    // parse_number: strtoll must take all of it and land in range. strtoll
    // also reads a sign followed by white space as nothing, so look past it.
    int64_t value = 12345;
    const int rc = parse_number(s, &value);
    char *end;
    errno = 0;
    const long long ref = strtoll(s, &end, 0);
    const char *p = s;
    while (isspace((unsigned char)*p))
        p++;
    if (*p == '+' || *p == '-')
        p++;
    const bool ref_ok = end != s && *end == '\0' && errno == 0 && ref >= -2147483648LL &&
                        ref <= 4294967295LL && isdigit((unsigned char)*p);
    FUZZ_CHECK((rc == 0) == ref_ok);
    if (rc == 0)
        FUZZ_CHECK(value == ref);
    else
        FUZZ_CHECK(value == 12345);

    // parse_decimal
    uint32_t dec = 7;
    const int drc = parse_decimal(s, max, &dec);
    errno = 0;
    const unsigned long long uref = strtoull(s, &end, 10);
    const bool dec_ok = all_of(s, isdigit) && errno == 0 && uref <= max;
    FUZZ_CHECK((drc == 0) == dec_ok);
    if (drc == 0)
        FUZZ_CHECK(dec == uref);

    // parse_hex
    uint32_t hex = 7;
    const int hrc = parse_hex(s, &hex);
    const char *digits = (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) ? s + 2 : s;
    errno = 0;
    const unsigned long long href = strtoull(digits, &end, 16);
    const bool hex_ok = all_of(digits, isxdigit) && errno == 0 && href <= 0xFFFFFFFFull;
    FUZZ_CHECK((hrc == 0) == hex_ok);
    if (hrc == 0)
        FUZZ_CHECK(hex == href);
    return 0;
}
