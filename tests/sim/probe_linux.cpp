// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A stand-in for the Linux program on the bench: drives the port only through
// port.h, one step per argument, so tests can run it as a whole process.
//   access         print port_access()
//   id             print the three JEDEC ID bytes in hex
//   program:A:V    write enable, page program one byte V at A, wait until ready
//   sleep:US       port_sleep_us(US)
//   clock          print port_clock_ms()
//   exit:N         exit(N) instead of returning from main
//   raise:SIG      raise(SIG), SIG one of INT TERM HUP PIPE
//   catch:SIG      install a handler of our own for SIG (it only sets a flag)
//   ignore:SIG     ignore SIG
//   caught         print the signals our handler has seen
//   read           read a line from standard input, print it ("read none" at
//                  its end or on an error)
//   forever        print "running", then read the ID again and again until a
//                  signal ends the program
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "port.h"

namespace {

const uint16_t kBase = 0x378;
uint8_t shadow;

void line(uint8_t bit, bool high)
{
    shadow = static_cast<uint8_t>(high ? (shadow | bit) : (shadow & ~bit));
    port_out(kBase, shadow);
}

uint8_t byte(uint8_t out)
{
    uint8_t in = 0;
    for (int i = 7; i >= 0; --i) {
        line(0x80, (out >> i) & 1);
        line(0x40, true);
        in = static_cast<uint8_t>((in << 1) | ((port_in(kBase + 1) >> 6) & 1));
        line(0x40, false);
    }
    return in;
}

void command(const uint8_t *out, int n, uint8_t *in)
{
    line(0x20, false);
    for (int i = 0; i < n; ++i) {
        const uint8_t r = byte(out[i]);
        if (in)
            in[i] = r;
    }
    line(0x20, true);
}

int signal_number(const char *name)
{
    if (!std::strcmp(name, "INT"))
        return SIGINT;
    if (!std::strcmp(name, "TERM"))
        return SIGTERM;
    if (!std::strcmp(name, "HUP"))
        return SIGHUP;
    if (!std::strcmp(name, "PIPE"))
        return SIGPIPE;
    std::abort();
}

volatile std::sig_atomic_t caught_count;

void count_signal(int)
{
    caught_count = caught_count + 1;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // what was printed survives a signal
    shadow = port_in(kBase);
    line(0x40, false);
    line(0x20, true);
    for (int a = 1; a < argc; ++a) {
        const char *arg = argv[a];
        if (!std::strcmp(arg, "access")) {
            std::printf("access %d\n", port_access());
        } else if (!std::strcmp(arg, "id")) {
            const uint8_t out[4] = {0x9F, 0, 0, 0};
            uint8_t in[4];
            command(out, 4, in);
            std::printf("id %02x%02x%02x\n", in[1], in[2], in[3]);
        } else if (!std::strncmp(arg, "program:", 8)) {
            char *end;
            const unsigned long addr = std::strtoul(arg + 8, &end, 16);
            const unsigned long value = std::strtoul(end + 1, nullptr, 16);
            const uint8_t wren = 0x06;
            command(&wren, 1, nullptr);
            const uint8_t pp[5] = {0x02, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr),
                                   uint8_t(value)};
            command(pp, 5, nullptr);
            uint8_t st[2];
            do {
                port_sleep_us(100);
                const uint8_t rdsr[2] = {0x05, 0};
                command(rdsr, 2, st);
            } while (st[1] & 1);
        } else if (!std::strncmp(arg, "sleep:", 6)) {
            port_sleep_us(static_cast<uint32_t>(std::strtoul(arg + 6, nullptr, 10)));
        } else if (!std::strcmp(arg, "clock")) {
            std::printf("clock %u\n", static_cast<unsigned>(port_clock_ms()));
        } else if (!std::strncmp(arg, "exit:", 5)) {
            std::exit(std::atoi(arg + 5));
        } else if (!std::strncmp(arg, "raise:", 6)) {
            std::raise(signal_number(arg + 6));
        } else if (!std::strncmp(arg, "catch:", 6)) {
            std::signal(signal_number(arg + 6), count_signal);
        } else if (!std::strncmp(arg, "ignore:", 7)) {
            std::signal(signal_number(arg + 7), SIG_IGN);
        } else if (!std::strcmp(arg, "forever")) {
            std::puts("running");
            std::fflush(stdout);
            const uint8_t out[4] = {0x9F, 0, 0, 0};
            for (;;)
                command(out, 4, nullptr);
        } else if (!std::strcmp(arg, "read")) {
            char text[80];
            if (std::fgets(text, sizeof text, stdin)) {
                text[std::strcspn(text, "\n")] = '\0';
                std::printf("read %s\n", text);
            } else {
                std::puts("read none");
            }
        } else if (!std::strcmp(arg, "caught")) {
            std::printf("caught %d\n", static_cast<int>(caught_count));
        }
    }
    return 0;
}
