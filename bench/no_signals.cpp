// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The link layer alone, for the benchmarks: no signal handler is installed,
// so the note of a signal that a stoppable read looks at stays 0.
#include "interrupt.h"

volatile sig_atomic_t spi_interrupt_signal;
