// Linux on real hardware: the in/out instructions on the port, after iopl(3).
#include "port.h"

#include <sys/io.h>
#include <time.h>
#include <unistd.h>

uint8_t port_in(uint16_t port)
{
    return inb(port);
}

void port_out(uint16_t port, uint8_t value)
{
    outb(value, port);
}

static uint64_t monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// The kernel's sleep overshoots short requests by tens of microseconds (timer
// slack), which would swamp a clock delay of a few microseconds. Short waits
// therefore spin on the monotonic clock; from a millisecond on, sleep.
#define SPIN_LIMIT_US 1000

void port_sleep_us(uint32_t us)
{
    if (us >= SPIN_LIMIT_US) {
        usleep(us);
        return;
    }
    uint64_t end = monotonic_ns() + (uint64_t)us * 1000u;
    while (monotonic_ns() < end) {}
}

uint32_t port_clock_ms(void)
{
    return (uint32_t)(monotonic_ns() / 1000000u);
}

int port_access(void)
{
    return iopl(3) == 0 ? 0 : -1;
}
