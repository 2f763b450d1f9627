// The DOS runtime layer on the bench: port access, the BIOS tick clock and
// the extender's tick-based usleep, all on the bench's virtual clock.
#include <pc.h>
#include <unistd.h>

#include "bench.h"

unsigned char inportb(unsigned short port)
{
    return bench_process().in(port);
}

void outportb(unsigned short port, unsigned char value)
{
    bench_process().out(port, value);
}

unsigned long rawclock(void)
{
    // The BIOS day counter starts over at midnight (0x1800B0 ticks a day);
    // the virtual clock starts at midnight.
    return bench_bios_ticks() % 0x1800B0ul;
}

// Replaces the host library's usleep in the DOS program: the extender turns
// the request into 1/91 s units and waits for BIOS tick edges, so short
// requests return at once.
extern "C" int usleep(useconds_t us)
{
    bench_dos_usleep(static_cast<uint32_t>(us));
    return 0;
}
