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

// Without SA_RESTART, so that a wait for the size answer on standard input
// ends at the signal instead of going on reading.
static void catch_signal(int sig)
{
#ifdef SA_RESTART
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, NULL);
#else
    signal(sig, note_signal);
#endif
}

void spi_catch_signals(spi_interrupt_report_fn report)
{
    interrupt_report = report;
    catch_signal(SIGINT);
    catch_signal(SIGTERM);
#ifdef SIGHUP
    catch_signal(SIGHUP);
#endif
#ifdef SIGPIPE
    signal(SIGPIPE, SIG_IGN);
#endif
}

void spi_interrupt_exit(const char *state_format, ...)
{
    if (spi_interrupt_cleanup)
        spi_interrupt_cleanup();
    spi_idle();
    port_release(); // the kernel's device, when the port is reached through it
    va_list ap;
    va_start(ap, state_format);
    interrupt_report(state_format, ap);
    va_end(ap);
    abort(); // not reached: the report ends the process
}
