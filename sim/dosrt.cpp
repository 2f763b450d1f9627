// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The DOS runtime layer on the bench: port access, the BIOS tick clock and
// the extender's tick-based usleep, all on the bench's virtual clock. (What
// DOS says about files: dosrt_files.cpp.)
#include <pc.h>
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
extern "C" int usleep(useconds_t us)
{
    bench_process().dos_usleep(static_cast<uint32_t>(us));
    return 0;
}
