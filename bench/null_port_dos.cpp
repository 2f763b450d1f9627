// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The null port under the DOS flavour of the link layer (compiled with
// dos_names.h forced in, so these are dos_port_in and so on). The wait is
// the runtime's usleep, as in src/link/port_dos.cpp; a zero delay makes no
// call at all.
#include <unistd.h>

#include "null_port.h"
#include "port.h"

namespace {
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
    usleep(us);
}

uint32_t port_clock_ms(void)
{
    return host_port_clock_ms();
}

void port_release(void) {}
