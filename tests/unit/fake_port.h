// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A recording port for the link-layer unit tests: every access is logged,
// the status register answers from a scripted MISO bit stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct PortAccess {
    bool write;
    uint16_t port;
    uint8_t value;
};

struct FakePort {
    std::vector<PortAccess> accesses;
    uint8_t data = 0;            // data register
    uint8_t control = 0x0C;      // control register
    uint8_t status_other = 0x87; // status bits other than MISO
    uint8_t miso_mask = 0x40;    // MISO's status bit (ACK#, pin 10) ...
    bool miso_inverted = false;  // ... and whether the port inverts it (BUSY)
    std::deque<int> miso;        // MISO level for successive status reads (1 when empty)
    std::vector<uint32_t> sleeps;
    uint32_t clock_ms = 0;
    int access_result = 0;
    // When not 0: a signal comes (spi_interrupt_signal) with this access.
    std::size_t signal_at = 0;

    void reset() { *this = FakePort{}; }
};

extern FakePort fake_port;
