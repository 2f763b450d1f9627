// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Platform layer beneath the SPI link: byte-wide port I/O, the microsecond
// wait, a millisecond clock and (Linux) the access step.
//
// Exactly one implementation is linked into each program:
//   src/link/port_linux.cpp  real hardware: in/out after iopl(3), or the
//                            kernel's parallel-port device when iopl is refused;
//                            with src/link/clock_linux.cpp, its wait and clock
//   src/link/port_dos.cpp    DOS extender runtime (inportb/outportb/usleep/BIOS clock)
//   sim/port_sim.cpp         the bench, standing in for both Linux files
// (the DOS program on the bench links port_dos.cpp over sim/'s DOS runtime;
// lapwing-ppdev-sim links port_linux.cpp over sim/ppdev_sim.cpp).
#ifndef LAPWING_PORT_H
#define LAPWING_PORT_H

#include <stddef.h>
#include <stdint.h>

#include "lpt.h"

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// Wait about `us` microseconds with the platform's own means. The Linux
// program waits at least that long (a spin on the clock below 1 ms, a sleep
// from 1 ms on); the DOS runtime's sleep turns the request into 1/91 s units
// and waits for BIOS timer ticks (about 55 ms), so a request below 11264 us
// returns at once and a longer one waits whole ticks. Callers never pass 0 for the
// clock delay (a zero delay makes no call at all).
void port_sleep_us(uint32_t us);

// Put the port at `base` in forward mode, the data lines driven by the
// data latch: another program may have left a bidirectional port in reverse
// (input) mode, LPT_CONTROL_REVERSE set in the control register, where the
// data register reads the lines and writes reach no pin. Clears that bit,
// leaving the control register's other bits, before the first read of the data register; a port
// already in forward mode is only read (one access at start, on every route;
// the device route has also set the direction when it claimed the port).
void port_data_forward(uint16_t base);

// Monotonic milliseconds since an arbitrary start; wraps modulo 2^32.
uint32_t port_clock_ms(void);

// Linux only: ask for the right to use I/O ports (iopl(3)); 0 when granted.
// A DPMI host lets the DOS program use them without asking: port_dos.cpp
// has none.
int port_access(void);

// Once port_access has failed: why the kernel refused iopl(3).
enum port_refusal {
    PORT_REFUSED_UNPRIVILEGED, // the process lacks the right (root, cap_sys_rawio)
    PORT_REFUSED_LOCKDOWN,     // it has it, but the kernel is locked down
    PORT_REFUSED_POLICY,       // it has it, and the kernel refused all the same
    PORT_REFUSED_NO_IOPL,      // the kernel is built without iopl(3)
};
// For PORT_REFUSED_LOCKDOWN, the lockdown mode ("integrity") in `mode`.
enum port_refusal port_access_refusal(char *mode, size_t size);

// Linux, once iopl(3) has been refused: reach the port whose data register
// is at `base` through the kernel's parallel-port device instead, claimed
// until port_release. 0 when claimed; otherwise -1, with one line starting
// "ERROR: " in `why` (`size` bytes) that says what stood in the way.
// Nothing is written to the port either way.
int port_access_device(uint16_t base, char *why, size_t size);

// Hand the port back: release and close the device when the device route is
// in use, nothing otherwise. Idempotent and async-signal-safe; it also runs
// at exit. Accesses of the device route after it go nowhere (reads give
// 0xFF).
void port_release(void);

#endif
