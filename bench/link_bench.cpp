// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The Linux flavour of the link layer (src/link/spi.cpp, lpt.cpp) over the
// null port: the program's own time per clocked bit in both modes, and the
// same bit loop with a sleep request of 0 us around the clock edge for
// reference.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "cases.h"
#include "lines.h"
#include "null_port.h"
#include "spi.h"

namespace {

void fill_pattern(uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i * 151u + 7u); // every MOSI level, both ways
}

void finish(benchmark::State &state, uint32_t block)
{
    const double bits = double(state.iterations()) * block * 8;
    state.counters["bit_time"] =
        benchmark::Counter(double(block) * 8, benchmark::Counter::kIsIterationInvariantRate |
                                                  benchmark::Counter::kInvert);
    state.counters["accesses_per_bit"] = double(null_port_accesses) / bits;
}

void link_linux(benchmark::State &state)
{
    spi_sck_pulse_delay = 0;
    spi_init();
    fill_pattern(spi_do_buffer, kLinkBlock);
    null_port_accesses = 0;
    for (auto _ : state) {
        spi_rw_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        benchmark::ClobberMemory();
    }
    finish(state, kLinkBlock);
}

// The fast mode (/f=1): every bit sampled (a block read), or sent only (a
// block written); the default mode again afterwards.
template <bool SAMPLED> void link_linux_fast(benchmark::State &state)
{
    spi_settings fast = SPI_DEFAULT_SETTINGS;
    fast.fast = true;
    spi_start(&fast);
    spi_init();
    fill_pattern(spi_do_buffer, kLinkBlock);
    null_port_accesses = 0;
    for (auto _ : state) {
        if constexpr (SAMPLED)
            spi_rw_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        else
            spi_write_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        benchmark::ClobberMemory();
    }
    finish(state, kLinkBlock);
    spi_start(&SPI_DEFAULT_SETTINGS);
    spi_init();
}

// spi_rw_byte_no_cs of the Linux flavour as it would be with the sleep
// requested even for a zero delay: usleep(0) in both clock phases.
uint8_t reference_rw_byte(uint8_t data_out)
{
    const uint16_t data_port = lpt_base;
    const uint16_t status_port = static_cast<uint16_t>(lpt_base + LPT_CABLE.miso.reg);
    uint8_t value = lpt_data_shadow;
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        value = (data_out & 0x80) ? uint8_t(value | LINE_MOSI) : uint8_t(value & ~LINE_MOSI);
        port_out(data_port, value);
        usleep(0);
        value |= LINE_SCK;
        port_out(data_port, value);
        data_in = uint8_t((data_in << 1) | ((port_in(status_port) & LINE_MISO) ? 1 : 0));
        usleep(0);
        value &= uint8_t(~LINE_SCK);
        port_out(data_port, value);
        data_out = uint8_t(data_out << 1);
    }
    lpt_data_shadow = value;
    return data_in;
}

void link_linux_usleep0(benchmark::State &state)
{
    spi_sck_pulse_delay = 0;
    spi_init();
    fill_pattern(spi_do_buffer, kReferenceBlock);
    null_port_accesses = 0;
    for (auto _ : state) {
        spi_begin();
        for (uint32_t i = 0; i < kReferenceBlock; i++)
            spi_di_buffer[i] = reference_rw_byte(spi_do_buffer[i]);
        spi_end();
        benchmark::ClobberMemory();
    }
    finish(state, kReferenceBlock);
}

} // namespace

void register_link_linux(int repetitions)
{
    benchmark::RegisterBenchmark("link/linux", link_linux)->UseRealTime()->Repetitions(repetitions);
    benchmark::RegisterBenchmark("link/linux/fast", link_linux_fast<true>)
        ->UseRealTime()
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("link/linux/fast-sent", link_linux_fast<false>)
        ->UseRealTime()
        ->Repetitions(repetitions);
    benchmark::RegisterBenchmark("link/linux+usleep(0)", link_linux_usleep0)
        ->UseRealTime()
        ->Repetitions(repetitions);
}
