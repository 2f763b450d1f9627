// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The null parallel port: every access is counted and goes nowhere, so what
// a benchmark measures is the program's own work; the fuzz targets that
// never clock a chip link it too. bench/null_port.cpp is compiled once per
// flavour of the link layer (Linux names, and the DOS flavour's dos_ names
// in the benchmarks); both share what this header declares.
#ifndef LAPWING_BENCH_NULL_PORT_H
#define LAPWING_BENCH_NULL_PORT_H

#include <cstddef>
#include <cstdint>
#include <ctime>

inline uint64_t null_port_accesses;

// The wait and the clock behind port_sleep_us and port_clock_ms; unset, a
// wait returns at once and the clock stands at 0. The benchmarks set them
// to the Linux program's own (src/link/clock_linux.cpp, compiled under
// host_ names), so a clock delay lasts what it lasts on real hardware.
inline void (*null_port_sleep)(uint32_t us);
inline uint32_t (*null_port_clock)(void);

// When null_port_stamps is set, each wait records the monotonic time (ns)
// at which it starts, up to null_port_stamp_cap of them; the interval
// between two starts is one clock phase.
inline uint64_t *null_port_stamps;
inline size_t null_port_stamp_cap;
inline size_t null_port_stamp_count;

inline uint64_t monotonic_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The real wait of src/link/clock_linux.cpp, compiled under host_ names.
void host_port_sleep_us(uint32_t us);
uint32_t host_port_clock_ms(void);

#endif
