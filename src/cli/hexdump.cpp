// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include <stdio.h>

#include "cli.h"

// One line per 16 bytes: the address from the user's own offset, the hex
// pairs with a gap before the ninth, then the bytes as characters with
// control characters shown as spaces.
void spi_print_buffer(const uint8_t *p_buffer, int32_t count, int32_t offset)
{
    for (int32_t i = 0; i < count; i += 16) {
        printf("%06lX: ", (unsigned long)((uint32_t)offset + (uint32_t)i));
        for (int32_t j = 0; j < 16; j++) {
            if (j == 0 || j == 8)
                putchar(' ');
            if (i + j < count)
                printf("%02X ", (unsigned)p_buffer[i + j]);
            else
                printf("   ");
        }
        putchar(' ');
        for (int32_t j = 0; j < 16 && i + j < count; j++)
            putchar(p_buffer[i + j] < 0x20 ? ' ' : p_buffer[i + j]);
        putchar('\n');
    }
}
