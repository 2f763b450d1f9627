// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// DOS protected mode: the DOS extender's runtime gives byte-wide port access
// (inportb/outportb), a sleep counted in BIOS timer ticks and the BIOS tick
// count itself. A DPMI host lets the program touch the ports freely.
#include "port.h"

#include <pc.h>
#include <time.h>
#include <unistd.h>

uint8_t port_in(uint16_t port)
{
    return inportb(port);
}

void port_out(uint16_t port, uint8_t value)
{
    outportb(port, value);
}

void port_data_forward(uint16_t base)
{
    const uint16_t control = (uint16_t)(base + LPT_CONTROL);
    const uint8_t value = inportb(control);
    if (value & LPT_CONTROL_REVERSE)
        outportb(control, (uint8_t)(value & ~LPT_CONTROL_REVERSE));
}

void port_sleep_us(uint32_t us)
{
    usleep(us);
}

// The BIOS counts 1193182 / 65536 ticks per second and starts again from 0
// at midnight (0x1800B0 ticks a day); keep a running total across that.
constexpr unsigned long BIOS_TICKS_PER_DAY = 0x1800B0;

uint32_t port_clock_ms(void)
{
    static unsigned long last;
    static uint64_t days;
    unsigned long now = rawclock();
    if (now < last)
        days++;
    last = now;
    uint64_t ticks = days * BIOS_TICKS_PER_DAY + now;
    return (uint32_t)(ticks * 65536000u / 1193182u);
}

void port_release(void) {}
