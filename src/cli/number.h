// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Numbers typed by the user: command-line values and the size prompt.
// Every routine takes the whole text or nothing, so "0x37g" or "LPT2" are
// refused rather than half read, and the same text gives the same value on
// 32-bit and 64-bit hosts.
#ifndef LAPWING_NUMBER_H
#define LAPWING_NUMBER_H

#include <stdint.h>

// A C integer as "%li" reads it with a 32-bit long: optional leading white
// space, optional sign, then decimal, 0x-hexadecimal or 0-octal digits. The
// value must lie in -2^31 .. 2^32-1 (it fits a signed or an unsigned 32-bit
// variable); nothing may follow. Returns 0 and sets *value, or -1.
int parse_number(const char *text, int64_t *value);

// Unsigned decimal digits only, at most max. Returns 0 or -1.
int parse_decimal(const char *text, uint32_t max, uint32_t *value);

// Hexadecimal digits with an optional 0x prefix (as "%x" reads them), at
// most 0xFFFFFFFF. Returns 0 or -1.
int parse_hex(const char *text, uint32_t *value);

#endif
