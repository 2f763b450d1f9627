// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The null port under the Linux flavour of the link layer. The wait is the
// real one (src/link/clock_linux.cpp), so a clock delay lasts what it lasts on
// real hardware; a zero delay makes no call at all.
#include "null_port.h"

#include <time.h>

#include "port.h"

uint64_t null_port_accesses;
uint64_t *null_port_stamps;
size_t null_port_stamp_cap;
size_t null_port_stamp_count;

namespace {
// What the port would hold: the last data byte written, and a status
// register whose MISO bit (6) reads high, as with no chip on the cable.
uint8_t data_register;
constexpr uint8_t kStatusRegister = 0xC7;
} // namespace

uint64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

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
    host_port_sleep_us(us);
}

uint32_t port_clock_ms(void)
{
    return host_port_clock_ms();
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
