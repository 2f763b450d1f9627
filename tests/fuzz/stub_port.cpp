// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A port with nothing behind it, for the targets that never clock the chip.
#include "port.h"

uint8_t port_in(uint16_t)
{
    return 0xFF;
}
void port_out(uint16_t, uint8_t) {}
void port_sleep_us(uint32_t) {}
uint32_t port_clock_ms(void)
{
    return 0;
}
int port_access(void)
{
    return 0;
}
int port_access_device(uint16_t, char *why, size_t size)
{
    if (size)
        why[0] = '\0';
    return -1;
}
void port_release(void) {}
