// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A run cut short by a signal: SIGINT (Ctrl-C), SIGTERM (kill), SIGHUP (the
// terminal went away) or another that would end the program. The handler
// only notes the signal; the loops of the long jobs look at the note between
// transactions and in every wait, so a transaction on the wire is always
// finished, and then stop here: the link
// leaves the cable idle and hands what state the chip is in to the program,
// which tells the user and ends the run.
#ifndef LAPWING_INTERRUPT_H
#define LAPWING_INTERRUPT_H

#include <signal.h>
#include <stdarg.h>

extern volatile sig_atomic_t spi_interrupt_signal; // the signal caught, 0 for none

// Set while the program waits for an answer on standard input. A signal
// then closes standard input, so that the read ends whether it had already
// started or was about to.
extern volatile sig_atomic_t spi_reading_input;

// What ends an interrupted run, given the chip's state as a printf format
// and its arguments; it does not return.
typedef void (*spi_interrupt_report_fn)(const char *state_format, va_list ap);

// Catch SIGINT, SIGTERM, SIGHUP and every other signal from outside that
// would end the program (SIGQUIT, SIGALRM, SIGUSR1, SIGXCPU, ...), leaving
// one that was ignored at start ignored; ignore SIGPIPE, as a closed output
// pipe must not end a job half way (its exit status tells how it went), and
// SIGXFSZ, so that a write past the file size limit fails instead. report
// ends the run once spi_interrupt_exit has put the cable right.
void spi_catch_signals(spi_interrupt_report_fn report);

// Hold back the signals caught above until the process ends: for the last
// words of a run, which a second signal must not cut off.
void spi_hold_signals(void);

static inline int spi_interrupted(void)
{
    return spi_interrupt_signal != 0;
}

// What must still go to the chip before an interrupted run ends, or 0: set
// by a job that changed a chip mode it has to undo (address.cpp leaves
// 4-byte address mode). spi_interrupt_exit runs it first.
extern void (*spi_interrupt_cleanup)(void);

// Run spi_interrupt_cleanup, idle the lines, give the port back, and hand the
// state to the report given to spi_catch_signals.
[[noreturn]] void spi_interrupt_exit(const char *state_format, ...)
    __attribute__((format(printf, 1, 2)));

#endif
