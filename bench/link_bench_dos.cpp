// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The DOS flavour of the link layer over the null port. src/link/spi.cpp
// and lpt.cpp are compiled a second time with LAPWING_DOS and dos_names.h
// forced in; this file sees their names the same way.
#include <benchmark/benchmark.h>

#include "dos_names.h"
#define LAPWING_DOS
#include "cases.h"
#include "lpt.h"
#include "null_port.h"
#include "spi.h"

namespace {

// The default mode, or the fast one (/f=1) with every bit sampled (a block
// read) or sent only (a block written); the default mode again afterwards.
template <bool FAST, bool SAMPLED = true> void link_dos(benchmark::State &state)
{
    spi_settings settings = SPI_DEFAULT_SETTINGS;
    settings.fast = FAST;
    spi_start(&settings);
    spi_init();
    for (uint32_t i = 0; i < kLinkBlock; ++i)
        spi_do_buffer[i] = static_cast<uint8_t>(i * 151u + 7u);
    null_port_accesses = 0;
    for (auto _ : state) {
        if constexpr (SAMPLED)
            spi_rw_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        else
            spi_write_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        benchmark::ClobberMemory();
    }
    spi_start(&SPI_DEFAULT_SETTINGS);
    spi_init();
    const double bits = double(state.iterations()) * kLinkBlock * 8;
    state.counters["bit_time"] =
        benchmark::Counter(double(kLinkBlock) * 8, benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
    state.counters["accesses_per_bit"] = double(null_port_accesses) / bits;
}

} // namespace

void register_link_dos(int repetitions)
{
    benchmark::RegisterBenchmark("link/dos", link_dos<false>)
        ->UseRealTime()
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("link/dos/fast", link_dos<true>)
        ->UseRealTime()
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("link/dos/fast-sent", link_dos<true, false>)
        ->UseRealTime()
        ->Repetitions(repetitions);
}
