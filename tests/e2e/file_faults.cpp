// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The file steps of a dump made to fail, for lapwing-files-sim and
// lapwing-dos-files-sim: the programs on the bench, linked with the
// linker's --wrap so that their calls of `rename`, `fsync` and `open` land
// here first (the real ones stay reachable as __real_f). Which step fails is
// LAPWING_TEST_FILE_FAULT:
//   rename-fails  renaming a temporary file LW*.TMP fails with EIO
//   rename-busy   ... fails with EBUSY, as over a file that is a mount point
//   rename-retry-fails  the DOS runtime's rename of a temporary file, once
//                 it has removed the target, fails with EACCES (renameat)
//   fsync-fails   every fsync fails with EIO, as a disk that cannot keep it
//   temp-taken    the first temporary name tried is already taken: a file
//                 of kPlantedSize bytes of 0xA5 is put there just before the
//                 program's exclusive open of it
// Anything else, or nothing: every call goes straight through.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
int __real_rename(const char *from, const char *to);
int __real_renameat(int from_dir, const char *from, int to_dir, const char *to);
int __real_fsync(int fd);
}

namespace {

constexpr size_t kPlantedSize = 512 * 1024;

bool fault(const char *name)
{
    const char *f = std::getenv("LAPWING_TEST_FILE_FAULT");
    return f && std::strcmp(f, name) == 0;
}

// A name LWxxxxxx.TMP, as the program gives its temporary files.
bool is_temporary(const char *path)
{
    const char *base = std::strrchr(path, '/');
    base = base ? base + 1 : path;
    const size_t n = std::strlen(base);
    return n == 12 && std::strncmp(base, "LW", 2) == 0 && std::strcmp(base + 8, ".TMP") == 0;
}

bool g_planted = false;

void plant_before_exclusive_open(const char *path, int flags)
{
    if (g_planted || !fault("temp-taken") || !(flags & O_EXCL) || !is_temporary(path))
        return;
    g_planted = true;
    const int fd = __real_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return;
    const std::vector<char> bytes(kPlantedSize, char(0xA5));
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
        std::fprintf(stderr, "file_faults: cannot plant %s\n", path);
    close(fd);
}

mode_t mode_argument(int flags, va_list ap)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" {

int __wrap_open(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    plant_before_exclusive_open(path, flags);
    return __real_open(path, flags, mode);
}

int __wrap_open64(const char *path, int flags, ...)
{
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = mode_argument(flags, ap);
    va_end(ap);
    plant_before_exclusive_open(path, flags);
    return __real_open64(path, flags, mode);
}

int __wrap_rename(const char *from, const char *to)
{
    if (is_temporary(from) && (fault("rename-fails") || fault("rename-busy"))) {
        errno = fault("rename-busy") ? EBUSY : EIO;
        return -1;
    }
    return __real_rename(from, to);
}

int __wrap_renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    if (is_temporary(from) && fault("rename-retry-fails")) {
        errno = EACCES;
        return -1;
    }
    return __real_renameat(from_dir, from, to_dir, to);
}

int __wrap_fsync(int fd)
{
    if (fault("fsync-fails")) {
        errno = EIO;
        return -1;
    }
    return __real_fsync(fd);
}

} // extern "C"
