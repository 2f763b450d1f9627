// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Linux on real hardware. Two ways to the port, tried in this order:
//  - iopl(3), then the in/out instructions on the port's registers. It needs
//    root (or cap_sys_rawio) and a kernel that allows it at all: lockdown
//    (Secure Boot) and kernels built without CONFIG_X86_IOPL_IOPERM refuse
//    it even to root. It also goes round the kernel's parport driver.
//  - the kernel's parallel-port device, /dev/parportN (ppdev): the port is
//    claimed from the parport driver for the whole run and every register
//    access is one ioctl. It needs only the right to open the device (its
//    group, lp on Debian).
// The layers above see the same port_in/port_out either way.
#include "port.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "interrupt.h"

enum { ROUTE_NONE, ROUTE_IOPL, ROUTE_DEVICE };
static int route = ROUTE_NONE;

// The claimed device (ROUTE_DEVICE), -1 once released, and the base of the
// port it stands for.
static volatile sig_atomic_t device_fd = -1;
static uint16_t device_base;

static uint8_t device_in(uint16_t port)
{
    unsigned long request;
    if (port == device_base)
        request = PPRDATA;
    else if (port == device_base + LPT_STATUS)
        request = PPRSTATUS;
    else if (port == device_base + LPT_CONTROL)
        request = PPRCONTROL;
    else
        return 0xFF; // not a register the device reaches: an open bus
    unsigned char value;
    const int fd = device_fd;
    if (fd < 0 || ioctl(fd, request, &value) != 0)
        return 0xFF;
    return value;
}

static void device_out(uint16_t port, uint8_t value)
{
    unsigned long request;
    if (port == device_base)
        request = PPWDATA;
    else if (port == device_base + LPT_CONTROL)
        request = PPWCONTROL;
    else
        return; // the status register and anything beyond take no writes
    unsigned char v = value;
    const int fd = device_fd;
    if (fd >= 0)
        ioctl(fd, request, &v);
}

uint8_t port_in(uint16_t port)
{
    if (route == ROUTE_IOPL)
        return inb(port);
    return device_in(port);
}

void port_out(uint16_t port, uint8_t value)
{
    if (route == ROUTE_IOPL)
        outb(value, port);
    else
        device_out(port, value);
}

void port_data_forward(uint16_t base)
{
    // The device route's claim has set the direction (PPDATADIR) already;
    // the same read keeps both routes' accesses alike.
    const uint16_t control = (uint16_t)(base + LPT_CONTROL);
    const uint8_t value = port_in(control);
    if (value & LPT_CONTROL_REVERSE)
        port_out(control, (uint8_t)(value & ~LPT_CONTROL_REVERSE));
}

// errno of the refused iopl(3).
static int iopl_error;

int port_access(void)
{
    if (iopl(3) != 0) {
        iopl_error = errno;
        return -1;
    }
    route = ROUTE_IOPL;
    return 0;
}

// The first `size` - 1 bytes of a file of the kernel's, as text; false when
// it cannot be read.
static bool read_kernel_text(const char *path, char *text, size_t size)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const ssize_t got = read(fd, text, size - 1);
    close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    return true;
}

// Whether the process holds CAP_SYS_RAWIO, the right iopl(3) asks for (root
// has it, so has the capability copy of `make install-cap`).
static bool has_rawio(void)
{
    char status[4096];
    if (!read_kernel_text("/proc/self/status", status, sizeof status))
        return geteuid() == 0;
    const char *line = strstr(status, "\nCapEff:");
    if (!line)
        return geteuid() == 0;
    const unsigned long long caps = strtoull(line + strlen("\nCapEff:"), NULL, 16);
    return (caps >> 17) & 1; // CAP_SYS_RAWIO
}

enum port_refusal port_access_refusal(char *mode, size_t size)
{
    if (iopl_error == ENOSYS)
        return PORT_REFUSED_NO_IOPL;
    if (!has_rawio())
        return PORT_REFUSED_UNPRIVILEGED;
    // "none [integrity] confidentiality": the mode in force in brackets.
    char text[128];
    if (read_kernel_text("/sys/kernel/security/lockdown", text, sizeof text)) {
        const char *open_bracket = strchr(text, '[');
        const char *close_bracket = open_bracket ? strchr(open_bracket, ']') : NULL;
        if (close_bracket && strncmp(open_bracket, "[none]", 6) != 0) {
            snprintf(mode, size, "%.*s", (int)(close_bracket - open_bracket - 1), open_bracket + 1);
            return PORT_REFUSED_LOCKDOWN;
        }
    }
    return PORT_REFUSED_POLICY;
}

// ---- the device route ---------------------------------------------------------

// How long a claim may wait for another driver to let go of the port.
#define CLAIM_WAIT_S 2

// The kernel's ports (parportN) with the base address of each, as listed in
// /proc/sys/dev/parport/parportN/base-addr: the base, then a tab and the
// second (ECP) base, both in decimal ("888\t1912\n").
struct kernel_port {
    unsigned number;
    unsigned long base;
};

static unsigned list_kernel_ports(struct kernel_port *ports)
{
    unsigned count = 0;
    for (unsigned n = 0; n < PARPORT_MAX; n++) {
        char path[64], text[64];
        snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%u/base-addr", n);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        if (got <= 0)
            continue;
        text[got] = '\0';
        char *end;
        errno = 0;
        const unsigned long base = strtoul(text, &end, 10);
        if (end == text || errno != 0 || text[0] < '0' || text[0] > '9')
            continue;
        ports[count].number = n;
        ports[count].base = base;
        count++;
    }
    return count;
}

static void no_port_at(uint16_t base, const struct kernel_port *ports, unsigned count, char *why,
                       size_t size)
{
    if (count == 0) {
        snprintf(why, size,
                 "ERROR: no parallel port at 0x%x: the kernel lists none in "
                 "/proc/sys/dev/parport (is the parport_pc module loaded?)",
                 (unsigned)base);
        return;
    }
    int len =
        snprintf(why, size, "ERROR: no parallel port at 0x%x: the kernel lists", (unsigned)base);
    for (unsigned i = 0; i < count && len >= 0 && (size_t)len < size; i++)
        len += snprintf(why + len, size - (size_t)len, "%s 0x%lx (parport%u)", i ? "," : "",
                        ports[i].base, ports[i].number);
    if (len >= 0 && (size_t)len < size)
        snprintf(why + len, size - (size_t)len, "; give one with /l=");
}

static void cannot_open(const char *device, uint16_t base, int error, char *why, size_t size)
{
    int len = snprintf(why, size, "ERROR: cannot open %s (the port at 0x%x): %s", device,
                       (unsigned)base, strerror(error));
    if (len < 0 || (size_t)len >= size)
        return;
    if (error == EACCES || error == EPERM) {
        struct stat st;
        const struct group *g = stat(device, &st) == 0 ? getgrgid(st.st_gid) : NULL;
        if (g)
            snprintf(why + len, size - (size_t)len,
                     "; join its group %s (sudo usermod -aG %s $USER) and log in again", g->gr_name,
                     g->gr_name);
        else
            snprintf(why + len, size - (size_t)len,
                     "; join the group that owns it (lp on Debian) and log in again");
    } else if (error == ENOENT || error == ENXIO || error == ENODEV) {
        snprintf(why + len, size - (size_t)len, " (is the ppdev module loaded?)");
    }
}

static volatile sig_atomic_t claim_timed_out;

static void claim_timeout(int)
{
    claim_timed_out = 1;
}

// PPCLAIM waits for as long as another driver keeps the port, interruptibly:
// a timer's signal ends the wait with EINTR after `us` microseconds.
static int claim_bounded(int fd, long us)
{
    struct sigaction sa, old_sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = claim_timeout;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: the claim must end when the timer fires
    claim_timed_out = 0;
    sigaction(SIGALRM, &sa, &old_sa);
    struct itimerval timer, off;
    memset(&timer, 0, sizeof timer);
    memset(&off, 0, sizeof off);
    timer.it_value.tv_sec = us / 1000000;
    timer.it_value.tv_usec = us % 1000000;
    setitimer(ITIMER_REAL, &timer, NULL);
    const int rc = ioctl(fd, PPCLAIM);
    const int error = errno;
    setitimer(ITIMER_REAL, &off, NULL);
    sigaction(SIGALRM, &old_sa, NULL);
    errno = error;
    return rc;
}

// Who holds port parportN now, as /proc/sys/dev/parport/parportN/devices/active
// tells: the holder's name on a line ("lp", "ppdev0"), "none" when the port
// is free.
enum port_holder { PORT_FREE, PORT_HELD, PORT_HOLDER_UNKNOWN };

static enum port_holder kernel_port_holder(unsigned number)
{
    char path[64], text[64];
    snprintf(path, sizeof path, "/proc/sys/dev/parport/parport%u/devices/active", number);
    if (!read_kernel_text(path, text, sizeof text))
        return PORT_HOLDER_UNKNOWN;
    text[strcspn(text, "\n")] = '\0';
    if (text[0] == '\0')
        return PORT_HOLDER_UNKNOWN;
    return strcmp(text, "none") == 0 ? PORT_FREE : PORT_HELD;
}

static int64_t monotonic_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

// How often the wait for another driver looks at the port's holder.
#define CLAIM_POLL_MS 20

// Waits until the kernel shows the port free, looking every CLAIM_POLL_MS,
// for at most `bound_us`. Returns the time the claim may still take, in
// microseconds (what is left of the bound, at least one look's time), or 0
// when the port is still held at the end of the bound. Where the kernel does
// not say who holds the port, it returns at once, leaving the claim the whole
// bound. A signal the program catches ends the wait too (the caller looks at
// spi_interrupted()).
//
// The wait is here and not in PPCLAIM because a claim that sleeps in the
// kernel does harm there: ppdev runs every ioctl of every open device under
// one lock, and PPCLAIM sleeps holding it, so the holder's own PPRELEASE
// waits behind it and the port is never let go; and a PPCLAIM ended by a
// signal stays on the port's list of waiters, so the next release hands the
// port to a claim nobody waits for any more (a kernel can hang there).
static long wait_port_free(unsigned number, long bound_us)
{
    const int64_t start = monotonic_us();
    for (;;) {
        const enum port_holder holder = kernel_port_holder(number);
        const int64_t elapsed = monotonic_us() - start;
        if (holder != PORT_HELD) {
            const int64_t left = bound_us - elapsed;
            return left > CLAIM_POLL_MS * 1000L ? (long)left : CLAIM_POLL_MS * 1000L;
        }
        if (elapsed >= bound_us || spi_interrupted())
            return 0;
        struct timespec step = {0, CLAIM_POLL_MS * 1000000L};
        if (nanosleep(&step, NULL) != 0 && spi_interrupted())
            return 0;
    }
}

static void release_at_exit(void)
{
    port_release();
}

int port_access_device(uint16_t base, char *why, size_t size)
{
    struct kernel_port ports[PARPORT_MAX];
    const unsigned count = list_kernel_ports(ports);
    unsigned i = 0;
    while (i < count && ports[i].base != base)
        i++;
    if (i == count) {
        no_port_at(base, ports, count, why, size);
        return -1;
    }
    const unsigned number = ports[i].number;
    char device[32];
    snprintf(device, sizeof device, "/dev/parport%u", number);

    const int fd = open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        cannot_open(device, base, errno, why, size);
        return -1;
    }
    // Wait for another driver to let the port go, then claim it. A short race
    // remains: between the last look and the claim another driver can take
    // the port, and the claim then waits in the kernel after all (with the
    // kernel's faults told at wait_port_free), for what is left of the
    // bound. Where the kernel does not say who holds the port, the claim
    // waits in the kernel the whole bound.
    const long claim_us = wait_port_free(number, CLAIM_WAIT_S * 1000000L);
    if (spi_interrupted()) {
        // Ctrl-C while another driver kept the port: nothing was sent.
        close(fd);
        spi_interrupt_exit("the FlashROM was not changed");
    }
    const bool still_held = claim_us == 0;
    if (still_held || claim_bounded(fd, claim_us) != 0) {
        const int error = errno;
        if (!still_held && error == EINTR && !claim_timed_out && spi_interrupted()) {
            close(fd);
            spi_interrupt_exit("the FlashROM was not changed");
        }
        if (still_held || (error == EINTR && claim_timed_out))
            snprintf(why, size,
                     "ERROR: the port at 0x%x is claimed by another driver: %s was not released "
                     "within %d s (/proc/sys/dev/parport/parport%u/devices/active names it)",
                     (unsigned)base, device, CLAIM_WAIT_S, number);
        else
            snprintf(why, size, "ERROR: cannot claim %s (the port at 0x%x): %s", device,
                     (unsigned)base, strerror(error));
        close(fd);
        return -1;
    }
    int forward = 0;
    if (ioctl(fd, PPDATADIR, &forward) != 0) {
        snprintf(why, size, "ERROR: cannot drive the data lines of %s (the port at 0x%x): %s",
                 device, (unsigned)base, strerror(errno));
        ioctl(fd, PPRELEASE);
        close(fd);
        return -1;
    }

    device_base = base;
    device_fd = fd;
    route = ROUTE_DEVICE;
    static bool exit_handler;
    if (!exit_handler) {
        atexit(release_at_exit);
        exit_handler = true;
    }
    return 0;
}

void port_release(void)
{
    const int fd = device_fd;
    if (fd < 0)
        return;
    device_fd = -1;
    ioctl(fd, PPRELEASE);
    close(fd);
}
