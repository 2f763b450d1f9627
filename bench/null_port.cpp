// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The null port (null_port.h): what port.h asks of a platform, with nothing
// behind it. A zero clock delay makes no wait call at all.
#include "null_port.h"

#include "port.h"

namespace {
// What the port would hold: the last data byte written, and a status
// register whose MISO bit (6) reads high, as with no chip on the cable.
uint8_t data_register;
constexpr uint8_t kStatusRegister = 0xC7;
} // namespace

uint8_t port_in(uint16_t port)
{
    ++null_port_accesses;
    return (port & 1) ? kStatusRegister : data_register;
}

void port_out(uint16_t, uint8_t value)
{
    ++null_port_accesses;
    data_register = value;
}

void port_sleep_us(uint32_t us)
{
    if (null_port_stamps && null_port_stamp_count < null_port_stamp_cap)
        null_port_stamps[null_port_stamp_count++] = monotonic_ns();
    if (null_port_sleep)
        null_port_sleep(us);
}

uint32_t port_clock_ms(void)
{
    return null_port_clock ? null_port_clock() : 0;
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

void port_data_forward(uint16_t) {}

enum port_refusal port_access_refusal(char *, size_t)
{
    return PORT_REFUSED_UNPRIVILEGED;
}
