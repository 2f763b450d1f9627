// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Forced into src/link/clock_linux.cpp as compiled for the benchmarks: its
// functions get a host_ prefix, so that the benchmarks can call the real
// wait (host_port_sleep_us) while the link layer talks to a null port.
#ifndef LAPWING_BENCH_HOST_NAMES_H
#define LAPWING_BENCH_HOST_NAMES_H

#define port_sleep_us host_port_sleep_us
#define port_clock_ms host_port_clock_ms

#endif
