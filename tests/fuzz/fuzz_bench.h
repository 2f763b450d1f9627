// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The bench for in-process runs: made afresh for every input, in place of
// the process-wide one that the bench programs build from the environment.
#pragma once

#include "bench.h"

// Replace the bench with a new one built from these settings.
void fuzz_bench_reset(const Settings &s);
Bench &fuzz_bench();
