// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The kernel beneath lapwing-ppdev-sim: the Linux program keeps its real
// port layer (src/link/port_linux.cpp), and the kernel calls it makes for
// the port reach this file instead of the kernel, through the linker's
// --wrap (each call `f` from the program's objects lands in __wrap_f; the
// real one stays reachable as __real_f):
//   iopl            always refused, as for a user without root (or, by
//                   LAPWING_SIM_IOPL, to root under lockdown, or by a kernel
//                   without iopl)
//   open, open64    /proc/sys/dev/parport/... (the base-address list, and
//                   who holds each port: parportN/devices/active),
//                   /dev/parportN, and who the program runs as
//                   (/proc/self/status, /sys/kernel/security/lockdown);
//                   every other path goes to the real call
//   stat, stat64    /dev/parportN (its group, for the hint to join it)
//   ioctl, close    on the device's descriptor; others go to the real call
//   setitimer       ITIMER_REAL, the bound on a claim: kept here, not armed
// The wait and the clock are the bench's, as in lapwing-sim.
// A port another driver keeps (busy) is held by it for the whole run: the
// kernel names that driver in parportN/devices/active, and a claim waits, in
// real time, until the program's timer would fire, or a signal it catches
// comes first.
// Settings: LAPWING_SIM_PPDEV (ok, absent, denied, busy, datadir-fails) and
// LAPWING_SIM_PPDEV_BASES (hex list, N=base for a number of its own;
// default LAPWING_SIM_PORT).
#include <fcntl.h>
#include <grp.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench.h"
#include "port.h"

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_stat(const char *path, struct stat *st);
int __real_stat64(const char *path, struct stat64 *st);
int __real_ioctl(int fd, unsigned long request, ...);
int __real_close(int fd);
int __real_setitimer(int which, const struct itimerval *value, struct itimerval *old);
}

namespace {

enum class Mode { Ok, Absent, Denied, Busy, DatadirFails };

struct Kernel {
    Mode mode = Mode::Ok;
    std::vector<uint16_t> bases; // parport0, parport1, ...
    int device_fd = -1;          // the open /dev/parportN, -1 when none
    unsigned device = 0;         // its N
    bool claimed = false;
    bool timer_armed = false;  // ITIMER_REAL as the program set it
    struct itimerval timer {}; // its value
};

Kernel g_kernel;

// After the bench's own start-up, which has checked every setting.
struct Startup {
    Startup()
    {
        Settings s;
        std::string error;
        parse_settings([](const char *n) { return std::getenv(n); }, s, error);
        Kernel &k = g_kernel;
        k.mode = s.ppdev == "absent"          ? Mode::Absent
                 : s.ppdev == "denied"        ? Mode::Denied
                 : s.ppdev == "busy"          ? Mode::Busy
                 : s.ppdev == "datadir-fails" ? Mode::DatadirFails
                                              : Mode::Ok;
        if (k.mode != Mode::Absent)
            k.bases = s.ppdev_bases.empty() ? std::vector<uint16_t>{s.port} : s.ppdev_bases;
    }
};

__attribute__((init_priority(102))) Startup g_startup;

// "parportN" followed by `rest` at the start of `s`: N, or -1.
int port_number(const char *s, const char *rest)
{
    if (std::strncmp(s, "parport", 7) != 0)
        return -1;
    s += 7;
    if (*s < '0' || *s > '9')
        return -1;
    int n = 0;
    while (*s >= '0' && *s <= '9' && n < 1000)
        n = n * 10 + (*s++ - '0');
    return std::strcmp(s, rest) == 0 ? n : -1;
}

// Whether the kernel lists parportN (the list can have gaps).
bool listed(int n)
{
    const Kernel &k = g_kernel;
    return n >= 0 && size_t(n) < k.bases.size() && k.bases[size_t(n)] != 0;
}

// A descriptor that reads as `text`, as a file in /proc would.
int text_fd(const std::string &text)
{
    const int fd = memfd_create("lapwing-sim-proc", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (write(fd, text.data(), text.size()) != ssize_t(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        __real_close(fd);
        errno = EIO;
        return -1;
    }
    return fd;
}

constexpr const char *kProc = "/proc/sys/dev/parport";
constexpr const char *kDev = "/dev/parport";

bool under(const char *path, const char *dir)
{
    const size_t n = std::strlen(dir);
    return std::strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

// -2 when `path` is not the bench's, else the result of the call.
int open_routed(const char *path)
{
    Kernel &k = g_kernel;
    // Who the program runs as, and the kernel's lockdown (LAPWING_SIM_IOPL):
    // root (every capability) on a kernel locked down for integrity, or a
    // user without capabilities on one that is not.
    const bool lockdown = bench_process().iopl_refusal() == "lockdown";
    if (std::strcmp(path, "/proc/self/status") == 0)
        return text_fd(lockdown ? "Name:\tlapwing\nCapEff:\t000001ffffffffff\n"
                                : "Name:\tlapwing\nCapEff:\t0000000000000000\n");
    if (std::strcmp(path, "/sys/kernel/security/lockdown") == 0)
        return text_fd(lockdown ? "none [integrity] confidentiality\n"
                                : "[none] integrity confidentiality\n");
    if (under(path, kProc)) {
        const char *port = path[std::strlen(kProc)] == '/' ? path + std::strlen(kProc) + 1 : "";
        // parportN/base-addr: the base, a tab and the ECP base, in decimal.
        int n = port_number(port, "/base-addr");
        if (listed(n)) {
            const unsigned base = k.bases[size_t(n)];
            return text_fd(std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n");
        }
        // parportN/devices/active: the name of the device that holds the
        // port, "none" when it is free. A busy port is held by lp (printing)
        // for the whole run; a claim of the program's own shows its ppdev
        // device.
        n = port_number(port, "/devices/active");
        if (listed(n)) {
            if (k.mode == Mode::Busy)
                return text_fd("lp\n");
            char own[32] = "none\n";
            if (k.claimed && k.device == unsigned(n))
                std::snprintf(own, sizeof own, "ppdev%x\n", unsigned(n));
            return text_fd(own);
        }
        errno = ENOENT;
        return -1;
    }
    if (std::strncmp(path, kDev, std::strlen(kDev)) == 0) {
        const int n = port_number(path + 5, "");
        if (!listed(n)) {
            errno = ENOENT;
            return -1;
        }
        if (k.mode == Mode::Denied) {
            errno = EACCES;
            return -1;
        }
        const int fd = __real_open("/dev/null", O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return -1;
        k.device_fd = fd;
        k.device = unsigned(n);
        k.claimed = false;
        return fd;
    }
    return -2;
}

// Where the device's group comes from: lp when this machine has it, else the
// process's own group.
gid_t device_gid()
{
    const struct group *g = getgrnam("lp");
    return g ? g->gr_gid : getegid();
}

template <class Stat> int stat_routed(const char *path, Stat *st)
{
    if (std::strncmp(path, kDev, std::strlen(kDev)) != 0)
        return -2;
    const int n = port_number(path + 5, "");
    if (!listed(n)) {
        errno = ENOENT;
        return -1;
    }
    std::memset(st, 0, sizeof *st);
    st->st_mode = S_IFCHR | 0660;
    st->st_rdev = makedev(99, unsigned(n));
    st->st_uid = 0;
    st->st_gid = device_gid();
    return 0;
}

const char *ioctl_name(unsigned long request)
{
    // clang-format off
    static const struct { unsigned long request; const char *name; } names[] = {
        {PPSETMODE, "PPSETMODE"},   {PPRSTATUS, "PPRSTATUS"},   {PPRCONTROL, "PPRCONTROL"},
        {PPWCONTROL, "PPWCONTROL"}, {PPFCONTROL, "PPFCONTROL"}, {PPRDATA, "PPRDATA"},
        {PPWDATA, "PPWDATA"},       {PPCLAIM, "PPCLAIM"},       {PPRELEASE, "PPRELEASE"},
        {PPYIELD, "PPYIELD"},       {PPEXCL, "PPEXCL"},         {PPDATADIR, "PPDATADIR"},
        {PPNEGOT, "PPNEGOT"},       {PPWCTLONIRQ, "PPWCTLONIRQ"}, {PPCLRIRQ, "PPCLRIRQ"},
        {PPSETPHASE, "PPSETPHASE"}, {PPGETMODES, "PPGETMODES"}, {PPGETMODE, "PPGETMODE"},
        {PPGETPHASE, "PPGETPHASE"}, {PPGETFLAGS, "PPGETFLAGS"}, {PPSETFLAGS, "PPSETFLAGS"},
    };
    // clang-format on
    for (const auto &n : names)
        if (n.request == request)
            return n.name;
    return nullptr;
}

int fail(int error)
{
    errno = error;
    return -1;
}

int device_ioctl(unsigned long request, void *arg)
{
    Kernel &k = g_kernel;
    Bench &b = bench_process();
    const char *name = ioctl_name(request);
    if (!name)
        return fail(ENOTTY);
    b.count_ioctl(name);
    const uint16_t base = k.bases[k.device];
    if (request == PPCLAIM) {
        if (k.claimed)
            return fail(EINVAL);
        if (k.mode == Mode::Busy) {
            // Another driver keeps the port: the kernel waits, interruptibly,
            // until it lets go, which it never does here. Only the timer the
            // program set can end the wait.
            if (!k.timer_armed) {
                std::fprintf(stderr,
                             "lapwing-sim: PPCLAIM waits forever: another driver keeps the port "
                             "and no timer is set\n");
                std::exit(3);
            }
            // The wait lasts the timer's time, as on a real kernel, and any
            // signal the program catches ends it first (Ctrl-C).
            k.timer_armed = false;
            struct timespec left = {k.timer.it_value.tv_sec, long(k.timer.it_value.tv_usec) * 1000};
            if (nanosleep(&left, &left) != 0 && errno == EINTR)
                return fail(EINTR);
            std::raise(SIGALRM);
            return fail(EINTR);
        }
        k.claimed = true;
        b.set_claimed(true);
        b.set_access("ppdev");
        return 0;
    }
    if (request == PPEXCL)
        return 0;
    if (!k.claimed)
        return fail(EINVAL); // everything else needs the port claimed first
    unsigned char *byte = static_cast<unsigned char *>(arg);
    switch (request) {
    case PPRELEASE:
        k.claimed = false;
        b.set_claimed(false);
        return 0;
    case PPDATADIR:
        if (k.mode == Mode::DatadirFails)
            return fail(EIO);
        // The port's direction bit (control bit 5), as parport_pc sets it.
        b.set_reverse(*static_cast<int *>(arg) != 0);
        return 0;
    case PPWDATA:
        b.out(base, *byte);
        return 0;
    case PPRDATA:
        *byte = b.in(base);
        return 0;
    case PPRSTATUS:
        *byte = b.in(uint16_t(base + 1));
        return 0;
    case PPWCONTROL:
        b.out(uint16_t(base + 2), *byte);
        return 0;
    case PPRCONTROL:
        *byte = b.in(uint16_t(base + 2));
        return 0;
    default:
        return fail(EINVAL);
    }
}

} // namespace

void port_sleep_us(uint32_t us)
{
    bench_process().sleep_us(us);
}

uint32_t port_clock_ms(void)
{
    return static_cast<uint32_t>(bench_process().now_ns() / 1000000u);
}

extern "C" {

int __wrap_iopl(int)
{
    errno = bench_process().iopl_refusal() == "absent" ? ENOSYS : EPERM;
    return -1;
}

int __wrap_open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    const int fd = open_routed(path);
    return fd != -2 ? fd : __real_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, mode_t);
        va_end(ap);
    }
    const int fd = open_routed(path);
    return fd != -2 ? fd : __real_open64(path, flags, mode);
}

int __wrap_stat(const char *path, struct stat *st)
{
    const int rc = stat_routed(path, st);
    return rc != -2 ? rc : __real_stat(path, st);
}

int __wrap_stat64(const char *path, struct stat64 *st)
{
    const int rc = stat_routed(path, st);
    return rc != -2 ? rc : __real_stat64(path, st);
}

int __wrap_ioctl(int fd, unsigned long request, ...)
{
    va_list ap;
    va_start(ap, request);
    void *arg = va_arg(ap, void *);
    va_end(ap);
    if (fd >= 0 && fd == g_kernel.device_fd)
        return device_ioctl(request, arg);
    return __real_ioctl(fd, request, arg);
}

int __wrap_close(int fd)
{
    Kernel &k = g_kernel;
    if (fd >= 0 && fd == k.device_fd) {
        // Closing the device releases a claim the program still holds.
        if (k.claimed) {
            k.claimed = false;
            bench_process().set_claimed(false);
        }
        k.device_fd = -1;
    }
    return __real_close(fd);
}

int __wrap_setitimer(int which, const struct itimerval *value, struct itimerval *old)
{
    if (which != ITIMER_REAL)
        return __real_setitimer(which, value, old);
    Kernel &k = g_kernel;
    if (old)
        *old = k.timer_armed ? k.timer : itimerval{};
    k.timer = *value;
    k.timer_armed = value->it_value.tv_sec != 0 || value->it_value.tv_usec != 0;
    return 0;
}

} // extern "C"
