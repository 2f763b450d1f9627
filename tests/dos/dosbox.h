// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The real DOS program (build-dos/lapwing.exe, from `make build-dos`) run
// under DOSBox without a display: a batch of command lines in one start,
// in a host folder mounted as C:, each with its output and exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace lapwing_dos {

// The DOS build folder, and why the tests cannot run ("" when they can:
// the program, its DPMI host and dosbox are all there).
std::string dos_build();
std::string why_not_runnable();
// The same for the chip-backed build, lwsim.exe: the real DOS program with
// the bench in place of the port (run as LWSIM.EXE).
std::string why_no_chip_build();

struct Command {
    std::vector<std::string> args;
    // SET lines before it (the bench's settings, for a chip-backed program).
    std::vector<std::pair<std::string, std::string>> env;
    // Standard output: this file of C:\ (appended to with `append`), else
    // a file of the batch's own; standard input from this file, else none.
    std::string out, in;
    bool append = false;
    std::string program = "LAPWING.EXE";
};

struct Outcome {
    int status = -1; // exit status (0, 1, 2, 254, 255; -1: another one)
    std::string out; // standard output, CR LF as LF (empty when `out` was given)
};

// Copies the programs and the DPMI host into `dir` and runs every command
// there, in order, in one DOSBox start of at most `seconds`. Throws
// std::runtime_error when DOSBox did not finish the batch.
std::vector<Outcome> run_batch(const std::string &dir, const std::vector<Command> &commands,
                               unsigned seconds = 120);

// Output without the compiler and the time on its build line ("Compiled
// by GCC ... at TIME, DATE", which differ between two builds); a DOS
// program's output (`dos`) also with each line end it wrote as CR LF back
// as the LF the program printed.
std::string comparable(const std::string &out, bool dos);

} // namespace lapwing_dos
