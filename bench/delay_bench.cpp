// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Precision of the /d= clock delay: the Linux flavour of the link layer
// clocks blocks over the null port with spi_sck_pulse_delay = d, and the
// wait of src/link/clock_linux.cpp (spin below 1 ms, sleep from 1 ms on)
// does the waiting. Each clock phase holds exactly one wait, so the time
// from the start of one wait to the start of the next is one phase.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cases.h"
#include "null_port.h"
#include "spi.h"

namespace {

void delay_phase(benchmark::State &state, uint32_t us)
{
    // About 65 ms of clocking per iteration whatever the delay.
    const uint32_t block = std::max<uint32_t>(4, kLinkBlock / us);
    std::vector<uint64_t> stamps(size_t(block) * 16 + 2);
    std::vector<double> phases;

    spi_sck_pulse_delay = 0;
    spi_init();
    spi_sck_pulse_delay = us;
    null_port_stamps = stamps.data();
    null_port_stamp_cap = stamps.size();
    for (auto _ : state) {
        null_port_stamp_count = 0;
        spi_rw_block(spi_do_buffer, spi_di_buffer, block);
        // Waits: one after CS# falls, two per bit, one before CS# rises.
        if (null_port_stamp_count != stamps.size()) {
            state.SkipWithError("wrong number of waits in a block");
            break;
        }
        for (size_t i = 1; i < null_port_stamp_count; ++i)
            phases.push_back(double(stamps[i] - stamps[i - 1]) / 1000.0);
    }
    null_port_stamps = nullptr;
    spi_sck_pulse_delay = 0;
    if (phases.empty())
        return;

    double sum = 0;
    for (double p : phases)
        sum += p;
    std::sort(phases.begin(), phases.end());
    state.counters["delay_us"] = us;
    state.counters["phases"] = double(phases.size());
    state.counters["mean_us"] = sum / double(phases.size());
    state.counters["min_us"] = phases.front();
    state.counters["p999_us"] = phases[size_t(double(phases.size() - 1) * 0.999)];
    state.counters["worst_us"] = phases.back();
    const auto over = std::upper_bound(phases.begin(), phases.end(), double(us) + 5.0);
    state.counters["over_share"] = double(phases.end() - over) / double(phases.size());
}

// The host's own interruptions: spin on the clock alone and count the gaps
// between consecutive readings longer than 5 us (interrupts, preemption,
// the hypervisor). Any clock phase that one of them hits overshoots.
void host_gaps(benchmark::State &state)
{
    uint64_t gaps = 0, worst = 0, spun = 0;
    for (auto _ : state) {
        const uint64_t start = monotonic_ns();
        uint64_t last = start, now;
        while ((now = monotonic_ns()) - start < 100000000u) { // 100 ms
            const uint64_t gap = now - last;
            if (gap > 5000)
                ++gaps;
            worst = std::max(worst, gap);
            last = now;
        }
        spun += now - start;
    }
    state.counters["gaps_per_s"] = double(gaps) * 1e9 / double(spun);
    state.counters["worst_us"] = double(worst) / 1000.0;
    state.counters["spun_s"] = double(spun) / 1e9;
}

} // namespace

void register_delays()
{
    benchmark::RegisterBenchmark("delay/host", host_gaps)->UseRealTime()->Iterations(10);
    for (uint32_t us : kDelays)
        benchmark::RegisterBenchmark(("delay/" + std::to_string(us)).c_str(), delay_phase, us)
            ->UseRealTime()
            ->MinTime(0.5);
}
