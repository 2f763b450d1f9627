// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The benchmark families of lapwing_benchmarks, registered from its main() so that
// the table printer knows each by name.
#ifndef LAPWING_BENCH_CASES_H
#define LAPWING_BENCH_CASES_H

#include <cstdint>

// Bytes per block in the link-layer benchmarks (one dump sector).
constexpr uint32_t kLinkBlock = 4096;
// The reference loop sleeps twice per bit, so it gets a shorter block.
constexpr uint32_t kReferenceBlock = 256;

// "link/linux", "link/linux/fast", "link/linux/fast-sent", "link/linux+usleep(0)"
void register_link_linux(int repetitions);
void register_link_dos(int repetitions); // "link/dos", "link/dos/fast", "link/dos/fast-sent"
void register_delays();                  // "delay/<us>"
void register_runs(int repetitions);     // "run/<program>/<command>/<size>"
// "mode/<program>/<job>/<size>/<f0|f1>": the default mode and the fast one.
void register_modes(int repetitions);
void register_syscalls(int repetitions);
// "update/<equal|5pct|all>/16M": /w against /v, or against the job's own
// bound (computed from the contents, the chip's timings and the cable's cost
// per bit), with /e + /p + /v beside it.
void register_updates(int repetitions); // "syscall/ioctl", "syscall/getppid"
// "dual/<program>/<d|v|w-equal>/<size>": fast mode on the dual cable, against
// the one-line bound of the same job.
void register_duals(int repetitions);

// "cable/<name>/<f0|f1>/<read|write>": port accesses per bit on each cable of
// the table and on pin maps with lines on the control register.
void register_cables();

// Delays measured, in microseconds.
inline constexpr uint32_t kDelays[] = {1, 2, 5, 10, 50, 100, 1000};

#endif
