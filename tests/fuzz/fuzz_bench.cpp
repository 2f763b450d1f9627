// The process-wide bench of sim/bench.h for in-process runs: the storage the
// port layers use, and the free bench functions, over a bench that the fuzz
// target builds afresh for every input (sim/bench.cpp builds it once, from
// the environment, and is not linked here).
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

uint8_t bench_in(uint16_t port)
{
    return bench_process().in(port);
}
void bench_out(uint16_t port, uint8_t v)
{
    bench_process().out(port, v);
}
void bench_sleep_us(uint32_t us)
{
    bench_process().sleep_us(us);
}
void bench_dos_usleep(uint32_t us)
{
    bench_process().dos_usleep(us);
}
uint64_t bench_now_ns()
{
    return bench_process().now_ns();
}
uint32_t bench_bios_ticks()
{
    return bench_process().bios_ticks();
}
bool bench_iopl_allowed()
{
    return bench_process().iopl_allowed();
}
