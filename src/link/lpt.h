// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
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

#endif
