// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A null parallel port for the link-layer benchmarks: every access is
// counted and goes nowhere, so what a benchmark measures is the program's
// own work. Both flavours of the link layer (Linux names, and the DOS
// flavour's dos_ names) share the counters.
#ifndef LAPWING_BENCH_NULL_PORT_H
#define LAPWING_BENCH_NULL_PORT_H

#include <cstddef>
#include <cstdint>

extern uint64_t null_port_accesses;

// When null_port_stamps is set, the Linux flavour's wait records the
// monotonic time (ns) at which each wait starts, up to null_port_stamp_cap
// of them; the interval between two starts is one clock phase.
extern uint64_t *null_port_stamps;
extern size_t null_port_stamp_cap;
extern size_t null_port_stamp_count;

uint64_t monotonic_ns();

// The real wait of src/link/clock_linux.cpp, compiled under host_ names.
void host_port_sleep_us(uint32_t us);
uint32_t host_port_clock_ms(void);

#endif
