// The parallel port as the cable uses it: which port, which register bits
// carry which signal (lines.h: how a signal line is changed).
#ifndef LAPWING_LPT_H
#define LAPWING_LPT_H

#include <stdint.h>

// Data register bits driving the chip (pins 7, 8, 9 of the 25-pin connector).
constexpr uint8_t LPT_CS = 0x20;   // D5 -> CS#, active low
constexpr uint8_t LPT_SCK = 0x40;  // D6 -> SCK
constexpr uint8_t LPT_MOSI = 0x80; // D7 -> MOSI (the chip's DI)
// Status register bit reading the chip's DO (pin 10, ACK), used as read.
constexpr uint8_t LPT_MISO = 0x40;

constexpr uint16_t LPT_DEFAULT_BASE = 0x378;

extern uint16_t lpt_base; // data register; status register at lpt_base + 1

#ifndef LAPWING_DOS
// Ask for the right to touch I/O ports (iopl(3)); 0 when granted.
int lpt_access_init(int verbose);

// The message of a refused iopl(3), as lpt_access_init prints it.
void lpt_access_refused(void);

// Once iopl(3) has been refused: reach the port at lpt_base through the
// kernel's parallel-port device; 0 when claimed. Otherwise, when verbose,
// the iopl message and one more "ERROR: " line saying why this failed too.
int lpt_access_device(int verbose);
#endif

#endif
