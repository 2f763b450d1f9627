// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The process-wide bench: built from the environment before main() runs,
// finished (image, trace, log, report) however the process ends: a return
// from main(), exit() from anywhere, or a signal that ends it. This object
// holds both the start-up code and the port functions, so any program that
// touches the bench links it.
#include "bench.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

// Never destroyed: the exit handler below, and anything that runs after it,
// may still use it.
alignas(Bench) unsigned char bench_process_storage[sizeof(Bench)];

namespace {

inline Bench &g()
{
    return bench_process();
}

// The signals that end a program by default and that a user or a closed
// pipe sends.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

volatile std::sig_atomic_t g_finishing = 0;

// Writes the outputs once. The ending signals wait while it runs, so that a
// signal arriving during the writing (from exit() or from another signal)
// neither starts it again nor cuts it short; they are delivered afterwards.
void finish_once()
{
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig : kEndingSignals)
        sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, &old);
    if (!g_finishing) {
        g_finishing = 1;
        g().finish();
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void finish_at_exit()
{
    finish_once();
}

// Stands in for the default action of an ending signal until the program
// installs a handler of its own (which then decides how the program ends,
// normally through exit() and so finish_at_exit): finish, then end by the
// same signal so that the parent sees what it would have seen.
void finish_on_signal(int sig)
{
    if (BenchSignals::settling) {
        BenchSignals::pending = sig; // delivered here again when the change is done
        return;
    }
    finish_once();
    std::signal(sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    std::raise(sig);
    std::_Exit(128 + sig); // not reached: the default action ends the process
}

void catch_ending_signals()
{
    for (int sig : kEndingSignals) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL)
            continue; // ignored by whoever started us (nohup, a shell): keep it so
        struct sigaction sa = {};
        sa.sa_handler = finish_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

// SIGKILL, the power cut: the outputs are written as at any exit first.
void send_signal(int sig)
{
    if (sig == SIGKILL)
        finish_once();
    std::raise(sig);
}

// LAPWING_SIM_SIGNAL=input:SIG: standard input becomes a stream over the same
// descriptor that sends the signal the first time the program asks it for
// data, before it reads. A handler that closes the descriptor (to end the
// wait) makes that read fail, as it would on the real stream.
int g_input_signal = 0;

ssize_t read_input(void *, char *buf, size_t size)
{
    if (g_input_signal) {
        const int sig = g_input_signal;
        g_input_signal = 0;
        send_signal(sig);
    }
    // As the real stream: a signal that interrupts the read ends it.
    return ::read(STDIN_FILENO, buf, size);
}

void watch_input(int sig)
{
#ifndef __GLIBC__
    // Needs a stream of the program's own making (glibc's fopencookie).
    (void)sig;
    (void)read_input;
    std::fprintf(stderr, "lapwing-sim: LAPWING_SIM_SIGNAL=input:... is not on this system\n");
    std::exit(2);
#else
    cookie_io_functions_t io = {};
    io.read = read_input;
    if (FILE *in = fopencookie(nullptr, "r", io)) {
        g_input_signal = sig;
        stdin = in;
    }
#endif
}

struct Startup {
    Startup()
    {
        Settings s;
        std::string error;
        if (!parse_settings([](const char *n) { return std::getenv(n); }, s, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        try {
            Bench *b = new (bench_process_storage) Bench(s);
            if (&bench_initial_access)
                b->set_access(bench_initial_access);
        } catch (const SettingError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(2);
        }
        std::atexit(finish_at_exit);
        BenchSignals::deliver = finish_on_signal;
        BenchSignals::send = send_signal;
        if (s.signal_on_input)
            watch_input(s.signal);
        catch_ending_signals();
    }
};

__attribute__((init_priority(101))) Startup g_startup;

} // namespace
