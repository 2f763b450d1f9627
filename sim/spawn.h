// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Runs a program of this build as a child process within limits: how long
// it may take and how large a file it may write, so that a program gone
// wrong ends (and its test fails) instead of hanging the run or filling the
// disk. The end-to-end harness, the bench's own tests and the benchmarks
// start their programs through it.
#ifndef LAPWING_SIM_SPAWN_H
#define LAPWING_SIM_SPAWN_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct SpawnRequest {
    std::vector<std::string> argv; // argv[0] is the program's path
    std::vector<std::string> env;  // the whole environment, NAME=value
    // Standard streams: a descriptor of the caller (dup2'd, >= 0), else a
    // file opened by name (input read-only; output created and emptied),
    // else /dev/null; `close_stdin` leaves standard input closed instead.
    int in_fd = -1, out_fd = -1, err_fd = -1;
    std::string in_path, out_path, err_path;
    bool close_stdin = false;
    std::string dir; // working directory; empty: the caller's
    // Limits. Past `seconds` of wall time the program is killed (wait_for
    // reports it); it also gets as many seconds of processor time. A write
    // past `file_size` bytes fails with EFBIG when `ignore_sigxfsz`, else
    // SIGXFSZ ends the program.
    unsigned seconds = 120;
    uint64_t file_size = 0; // 0: no limit
    bool ignore_sigxfsz = false;
    std::vector<int> ignored; // signals ignored from the start, as nohup leaves them
};

// Starts the program; throws std::runtime_error when it cannot.
pid_t spawn_program(const SpawnRequest &request);

struct Ended {
    int status = -1; // exit status, -1 when a signal ended it
    int signal = 0;  // the signal that ended it
    bool timed_out = false;
};

// Waits for the program, at most `seconds` from now; past them it is killed
// with SIGKILL (timed_out).
Ended wait_for(pid_t pid, unsigned seconds);

// Both at once.
Ended run_program(const SpawnRequest &request);

// The current environment without the variables starting with `prefix`.
std::vector<std::string> environment_without(const std::string &prefix);

#endif
