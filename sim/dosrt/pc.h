// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Port and timer access of the DOS runtime, for the DOS program on the bench.
// Same names and meaning as the DOS extender runtime's <pc.h>.
#ifndef LAPWING_SIM_DOSRT_PC_H
#define LAPWING_SIM_DOSRT_PC_H

#ifdef __cplusplus
extern "C" {
#endif

// One byte-wide port read or write, no delay.
unsigned char inportb(unsigned short port);
void outportb(unsigned short port, unsigned char value);

// BIOS timer ticks since midnight (18.2 per second).
unsigned long rawclock(void);

#ifdef __cplusplus
}
#endif

#endif
