// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Every cable of the table, and pin maps with lines on the control register,
// driven by the Linux flavour of the link layer over the null port: port
// accesses per clocked bit, read (every bit sampled) and written (sent
// only), in the fast mode against the least that cable's wiring allows, and
// in the default mode.
#include <benchmark/benchmark.h>

#include <string>

#include "cable.h"
#include "cases.h"
#include "null_port.h"
#include "spi.h"

namespace {

// Pin maps as /a= builds them: SCK and MOSI both on the control register,
// SCK alone there, MOSI alone there.
// clang-format off
const struct lpt_cable kMaps[] = {
    {"cs:2,sck:14,mosi:16,miso:13", "a map", lpt_pin(2), lpt_pin(14), lpt_pin(16), lpt_pin(13),
     lpt_pin(0), 18, {}, 0},
    {"cs:2,sck:1,mosi:3,miso:10", "a map", lpt_pin(2), lpt_pin(1), lpt_pin(3), lpt_pin(10),
     lpt_pin(0), 18, {}, 0},
    {"cs:2,sck:3,mosi:17,miso:11", "a map", lpt_pin(2), lpt_pin(3), lpt_pin(17), lpt_pin(11),
     lpt_pin(0), 18, {}, 0},
};
// clang-format on

void fill_pattern(uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(i * 151u + 7u); // every MOSI level, both ways
}

enum class Job { read, write };

void cable_bits(benchmark::State &state, const lpt_cable *cable, bool fast, Job job)
{
    spi_settings settings = SPI_DEFAULT_SETTINGS;
    settings.fast = fast;
    settings.cable = cable;
    spi_start(&settings);
    spi_init();
    fill_pattern(spi_do_buffer, kLinkBlock);
    null_port_accesses = 0;
    for (auto _ : state) {
        if (job == Job::read)
            spi_rw_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        else
            spi_write_block(spi_do_buffer, spi_di_buffer, kLinkBlock);
        benchmark::ClobberMemory();
    }
    const double bits = double(state.iterations()) * kLinkBlock * 8;
    state.counters["accesses_per_bit"] = double(null_port_accesses) / bits;
    // The least a bit can cost on this wiring in the fast mode: SCK up and
    // down, MOSI moving in the falling edge's write where it shares SCK's
    // register and in a write of its own where it does not, and one status
    // read per sampled bit.
    const double sent = cable->sck.reg == cable->mosi.reg ? 2 : 3;
    state.counters["bound"] = job == Job::read ? sent + 1 : sent;
    state.counters["control"] = cable->sck.reg == LPT_CONTROL || cable->mosi.reg == LPT_CONTROL;
    spi_release();
    spi_start(&SPI_DEFAULT_SETTINGS);
    spi_init();
}

void register_cable(const lpt_cable *cable)
{
    const std::string name = std::string("cable/") + cable->name;
    for (bool fast : {true, false}) {
        for (Job job : {Job::read, Job::write}) {
            const std::string full =
                name + (fast ? "/f1" : "/f0") + (job == Job::read ? "/read" : "/write");
            benchmark::RegisterBenchmark(full.c_str(), [=](benchmark::State &state) {
                cable_bits(state, cable, fast, job);
            })->Iterations(64);
        }
    }
}

} // namespace

void register_cables()
{
    for (const lpt_cable &c : LPT_CABLES)
        register_cable(&c);
    for (const lpt_cable &c : kMaps)
        register_cable(&c);
}
