// The process-wide bench: built from the environment before main() runs,
// finished when the process exits. This object holds both the start-up code
// and the port functions, so any program that touches the bench links it.
#include "bench.h"

#include <cstdlib>

// Never destroyed: the exit handler below, and anything that runs after it,
// may still use it.
alignas(Bench) unsigned char bench_process_storage[sizeof(Bench)];

namespace {

inline Bench &g()
{
    return bench_process();
}

void finish_at_exit()
{
    g().finish();
}

struct Startup {
    Startup()
    {
        Settings s;
        std::string error;
        if (!parse_settings([](const char *n) { return std::getenv(n); }, s, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            std::exit(2);
        }
        try {
            new (bench_process_storage) Bench(s);
        } catch (const SettingError &e) {
            std::fprintf(stderr, "%s\n", e.what());
            std::exit(2);
        }
        std::atexit(finish_at_exit);
    }
};

__attribute__((init_priority(101))) Startup g_startup;

} // namespace

uint8_t bench_in(uint16_t port)
{
    return g().in(port);
}

void bench_out(uint16_t port, uint8_t v)
{
    g().out(port, v);
}

void bench_sleep_us(uint32_t us)
{
    g().sleep_us(us);
}

void bench_dos_usleep(uint32_t us)
{
    g().dos_usleep(us);
}

uint64_t bench_now_ns()
{
    return g().now_ns();
}

uint32_t bench_bios_ticks()
{
    return g().bios_ticks();
}

bool bench_iopl_allowed()
{
    return g().iopl_allowed();
}
