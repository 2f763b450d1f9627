// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Linux on real hardware: the microsecond wait and the millisecond clock,
// on the monotonic clock. Apart from src/link/port_linux.cpp so that a
// bench program can keep the real port layer and wait on virtual time.
#include "port.h"

#include <time.h>
#include <unistd.h>

static uint64_t monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The kernel's sleep overshoots short requests by tens of microseconds (timer
// slack), which would swamp a clock delay of a few microseconds. Short waits
// therefore spin on the monotonic clock; from a millisecond on, sleep.
constexpr uint32_t SPIN_LIMIT_US = 1000;

void port_sleep_us(uint32_t us)
{
    if (us >= SPIN_LIMIT_US) {
        usleep(us);
        return;
    }
    uint64_t end = monotonic_ns() + (uint64_t)us * 1000u;
    while (monotonic_ns() < end) {}
}

uint32_t port_clock_ms(void)
{
    return (uint32_t)(monotonic_ns() / 1000000u);
}
