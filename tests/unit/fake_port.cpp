// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include "fake_port.h"

#include "interrupt.h"
#include "port.h"

static void count_access(void)
{
    if (fake_port.signal_at && fake_port.accesses.size() == fake_port.signal_at)
        spi_interrupt_signal = SIGINT;
}

FakePort fake_port;

uint8_t port_in(uint16_t port)
{
    uint8_t v = 0xFF;
    if (port == 0x378 || port == 0x278) {
        v = fake_port.data;
    } else if (port == 0x37A || port == 0x27A) {
        v = fake_port.control;
    } else {
        int bit = 1;
        if (!fake_port.miso.empty()) {
            bit = fake_port.miso.front();
            fake_port.miso.pop_front();
        }
        const bool set = (bit != 0) != fake_port.miso_inverted;
        v = (uint8_t)((fake_port.status_other & ~fake_port.miso_mask) |
                      (set ? fake_port.miso_mask : 0));
    }
    fake_port.accesses.push_back({false, port, v});
    count_access();
    return v;
}

void port_out(uint16_t port, uint8_t value)
{
    if (port == 0x378 || port == 0x278)
        fake_port.data = value;
    if (port == 0x37A || port == 0x27A)
        fake_port.control = value;
    fake_port.accesses.push_back({true, port, value});
    count_access();
}

void port_sleep_us(uint32_t us)
{
    fake_port.sleeps.push_back(us);
    fake_port.clock_ms += us / 1000;
}

uint32_t port_clock_ms(void)
{
    return fake_port.clock_ms;
}

int port_access(void)
{
    return fake_port.access_result;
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
