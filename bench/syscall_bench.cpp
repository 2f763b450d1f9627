// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The device route's own cost per port access: one ioctl. An ioctl on
// /dev/null, which knows no ioctls and answers at once (ENOTTY), is the floor
// of any ioctl, the system call and the descriptor lookup; getppid is the
// floor of a system call as such.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "cases.h"

namespace {

void ioctl_devnull(benchmark::State &state)
{
    const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    unsigned char value = 0x15;
    for (auto _ : state)
        benchmark::DoNotOptimize(ioctl(fd, PPWDATA, &value));
    close(fd);
}

void getppid_call(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(getppid());
}

} // namespace

void register_syscalls(int repetitions)
{
    benchmark::RegisterBenchmark("syscall/ioctl", ioctl_devnull)->Repetitions(repetitions);
    benchmark::RegisterBenchmark("syscall/getppid", getppid_call)->Repetitions(repetitions);
}
