// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Platform layer of the Linux program on the bench: the simulated port
// stands in for in/out, and waits and the clock run on virtual time.
#include "port.h"

#include <cstdio>

#include "bench.h"

uint8_t port_in(uint16_t port)
{
    return bench_process().in(port);
}

void port_out(uint16_t port, uint8_t value)
{
    bench_process().out(port, value);
}

void port_data_forward(uint16_t base)
{
    // As the iopl route does it on real hardware.
    Bench &b = bench_process();
    const uint16_t control = static_cast<uint16_t>(base + LPT_CONTROL);
    const uint8_t value = b.in(control);
    if (value & LPT_CONTROL_REVERSE)
        b.out(control, static_cast<uint8_t>(value & ~LPT_CONTROL_REVERSE));
}

void port_sleep_us(uint32_t us)
{
    bench_process().sleep_us(us);
}

uint32_t port_clock_ms(void)
{
    return static_cast<uint32_t>(bench_process().now_ns() / 1000000u);
}

int port_access(void)
{
    // As iopl(3) does for a process without root when LAPWING_SIM_IOPL=deny.
    Bench &b = bench_process();
    b.set_access(b.iopl_allowed() ? "iopl" : "none");
    return b.iopl_allowed() ? 0 : -1;
}

enum port_refusal port_access_refusal(char *mode, size_t size)
{
    const std::string &how = bench_process().iopl_refusal();
    if (how == "absent")
        return PORT_REFUSED_NO_IOPL;
    if (how == "lockdown") {
        std::snprintf(mode, size, "integrity");
        return PORT_REFUSED_LOCKDOWN;
    }
    return PORT_REFUSED_UNPRIVILEGED;
}

int port_access_device(uint16_t, char *why, size_t size)
{
    // This bench has no parallel-port device (lapwing-ppdev-sim has one).
    std::snprintf(why, size, "ERROR: no parallel-port device on this bench");
    return -1;
}

void port_release(void) {}
