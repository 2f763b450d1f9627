// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include "interrupt.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "port.h"
#include "spi.h"

volatile sig_atomic_t spi_interrupt_signal;
volatile sig_atomic_t spi_reading_input;
void (*spi_interrupt_cleanup)(void);
static spi_interrupt_report_fn interrupt_report;

static void note_signal(int sig)
{
    spi_interrupt_signal = sig;
    if (spi_reading_input)
        close(STDIN_FILENO);
}

// The signals that end a program when it does nothing about them, and that
// come from outside it: from the user (Ctrl-C, Ctrl-\\), the terminal, kill,
// a timer or a CPU limit. Each ends a job as SIGINT does. (The signals of a
// fault in the program itself, such as SIGSEGV, are left as they are.)
static const int ending_signals[] = {
    SIGINT,    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
#ifdef SIGQUIT
    SIGQUIT,
#endif
#ifdef SIGALRM
    SIGALRM,
#endif
#ifdef SIGUSR1
    SIGUSR1,
#endif
#ifdef SIGUSR2
    SIGUSR2,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Without SA_RESTART, so that a wait for the size answer on standard input
// ends at the signal instead of going on reading. A signal that was ignored
// when the program started (nohup, a job started with & from a script) is
// left ignored: whoever started the program asked for that.
static void catch_signal(int sig)
{
#ifdef SA_RESTART
    struct sigaction sa;
    if (sigaction(sig, NULL, &sa) != 0 || sa.sa_handler == SIG_IGN)
        return;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, NULL);
#else
    if (signal(sig, note_signal) == SIG_IGN)
        signal(sig, SIG_IGN);
#endif
}

void spi_catch_signals(spi_interrupt_report_fn report)
{
    interrupt_report = report;
    for (unsigned i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; i++)
        catch_signal(ending_signals[i]);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        catch_signal(sig);
#endif
#ifdef SIGPIPE
    signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
    // A file grown past the size limit (ulimit -f): the write fails, and the
    // job says which sector did not get into the file.
    signal(SIGXFSZ, SIG_IGN);
#endif
}

void spi_hold_signals(void)
{
#ifdef SA_RESTART
    sigset_t held;
    sigemptyset(&held);
    for (unsigned i = 0; i < sizeof ending_signals / sizeof ending_signals[0]; i++)
        sigaddset(&held, ending_signals[i]);
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&held, sig);
#endif
    sigprocmask(SIG_BLOCK, &held, NULL);
#endif
}

void spi_interrupt_exit(const char *state_format, ...)
{
    if (spi_interrupt_cleanup)
        spi_interrupt_cleanup();
    spi_idle();
    spi_release();  // the cable's held lines to their exit levels
    port_release(); // the kernel's device, when the port is reached through it
    va_list ap;
    va_start(ap, state_format);
    interrupt_report(state_format, ap);
    va_end(ap);
    abort(); // not reached: the report ends the process
}
