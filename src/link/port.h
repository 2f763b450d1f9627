// Platform layer beneath the SPI link: byte-wide port I/O, the microsecond
// wait, a millisecond clock and (Linux) the I/O privilege step.
//
// Exactly one implementation is linked into each program:
//   src/link/port_linux.cpp  real hardware, in/out after iopl(3)
//   src/link/port_dos.cpp    DOS extender runtime (inportb/outportb/usleep/BIOS clock)
//   sim/port_sim.cpp         the bench, standing in for port_linux.cpp
// (the DOS program on the bench links port_dos.cpp over sim/'s DOS runtime).
#ifndef LAPWING_PORT_H
#define LAPWING_PORT_H

#include <stdint.h>

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);

// Wait at least `us` microseconds with the platform's own means. Callers
// never pass 0 for the clock delay (a zero delay makes no call at all).
void port_sleep_us(uint32_t us);

// Monotonic milliseconds since an arbitrary start; wraps modulo 2^32.
uint32_t port_clock_ms(void);

// Linux: ask for the right to use I/O ports (iopl(3)); 0 when granted.
// The DOS program never calls it.
int port_access(void);

#endif
