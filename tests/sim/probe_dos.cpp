// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A stand-in for the DOS program on the bench: uses only the DOS runtime
// calls, one step per argument.
//   usleep:US      usleep(US)
//   raw            print rawclock()
//   status         read the status register with read-modify-write line changes
//   read           read a line from standard input a character at a time,
//                  print it ("read none" when there is none)
#include <pc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const unsigned short kBase = 0x378;

void line(unsigned char bit, bool high)
{
    const unsigned char v = inportb(kBase);
    outportb(kBase, static_cast<unsigned char>(high ? (v | bit) : (v & ~bit)));
}

unsigned char byte(unsigned char out)
{
    unsigned char in = 0;
    for (int i = 7; i >= 0; --i) {
        line(0x80, (out >> i) & 1);
        line(0x40, true);
        in = static_cast<unsigned char>((in << 1) | ((inportb(kBase + 1) >> 6) & 1));
        line(0x40, false);
    }
    return in;
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // what was printed survives a signal
    line(0x40, false);
    line(0x20, true);
    for (int a = 1; a < argc; ++a) {
        const char *arg = argv[a];
        if (!std::strncmp(arg, "usleep:", 7)) {
            usleep(static_cast<useconds_t>(std::strtoul(arg + 7, nullptr, 10)));
        } else if (!std::strcmp(arg, "raw")) {
            std::printf("raw %lu\n", rawclock());
        } else if (!std::strcmp(arg, "status")) {
            line(0x20, false);
            byte(0x05);
            const unsigned char st = byte(0x00);
            line(0x20, true);
            std::printf("status %02x\n", st);
        } else if (!std::strcmp(arg, "read")) {
            std::string text;
            int c;
            while ((c = std::fgetc(stdin)) != EOF && c != '\n')
                text += static_cast<char>(c);
            std::printf("read %s\n", c == EOF && text.empty() ? "none" : text.c_str());
        }
    }
    return 0;
}
