// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The DOS runtime layer on the bench: port access, the BIOS tick clock and
// the extender's tick-based usleep, all on the bench's virtual clock. (What
// DOS says about files: dosrt_files.cpp.) The real DOS program's chip-backed
// build links this over the extender's own runtime, which then keeps
// everything else (files, streams, the environment).
#ifdef __DJGPP__
// The extender's <pc.h> defines the port functions inline; these replace
// the runtime's own for a port layer built to call them.
extern "C" {
unsigned char inportb(unsigned short port);
void outportb(unsigned short port, unsigned char value);
}
#include <time.h> // rawclock()
#else
#include <pc.h>
#endif
#include <unistd.h>

#include "bench.h"

// The DOS program reaches the port directly: a DPMI host lets it.
extern const char *const bench_initial_access = "dos";

unsigned char inportb(unsigned short port)
{
    return bench_process().in(port);
}

void outportb(unsigned short port, unsigned char value)
{
    bench_process().out(port, value);
}

unsigned long rawclock(void)
{
    // The BIOS day counter, from LAPWING_SIM_BIOS_TICK at the start; it
    // starts over at midnight (0x1800B0 ticks a day).
    return bench_process().bios_day_ticks();
}

// Replaces the host library's usleep in the DOS program: the extender turns
// the request into 1/91 s units and waits for BIOS tick edges, so short
// requests return at once.
// (DJGPP's own declaration returns unsigned int.)
#ifdef __DJGPP__
extern "C" unsigned int usleep(unsigned int us)
#else
extern "C" int usleep(useconds_t us)
#endif
{
    bench_process().dos_usleep(static_cast<uint32_t>(us));
    return 0;
}
