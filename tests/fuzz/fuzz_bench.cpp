// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The process-wide bench of sim/bench.h for in-process runs: the storage the
// port layers use, over a bench that the fuzz target builds afresh for every
// input (sim/bench.cpp builds it once, from the environment, and is not
// linked here).
#include "fuzz_bench.h"

alignas(Bench) unsigned char bench_process_storage[sizeof(Bench)];

namespace {
bool g_built = false;
}

void fuzz_bench_reset(const Settings &s)
{
    if (g_built)
        bench_process().~Bench();
    new (bench_process_storage) Bench(s);
    g_built = true;
}

Bench &fuzz_bench()
{
    return bench_process();
}
