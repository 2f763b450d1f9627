// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the DOS runtime says about files, for the DOS program on the bench
// (and the DOS fuzz targets): the device information of a handle, a
// handle's file length, the extender's made-up inode numbers, and its
// rename, which is not atomic.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

// A pipe (not a FIFO of a name): its descriptor links to "pipe:[...]".
static bool is_pipe(int handle)
{
    char link[64], target[32] = "";
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 5 && std::strncmp(target, "pipe:", 5) == 0;
}

// What DOS says about a handle. A disk file's drive comes from the file
// system it is on; the character devices are the console (a terminal), NUL
// and, for anything else, a device of its own driver, told by its
// attribute bits: a pipe's driver takes IOCTL requests (bit 14), a FIFO's
// and any other device's does not.
extern "C" short _get_dev_info(int handle)
{
    struct stat st;
    if (fstatat(handle, "", &st, AT_EMPTY_PATH) != 0)
        return -1;
    if (S_ISREG(st.st_mode))
        return static_cast<short>(0x0800 | (2 + major(st.st_dev) % 24)); // C: and on
    struct stat null_device;
    if (S_ISCHR(st.st_mode) && fstatat(AT_FDCWD, "/dev/null", &null_device, 0) == 0 &&
        null_device.st_rdev == st.st_rdev)
        return 0x80 | 0x04;
    if (isatty(handle))
        return 0x80 | 0x03;
    return S_ISFIFO(st.st_mode) && is_pipe(handle) ? 0x4000 | 0x80 : 0x80;
}

// The extender's lengths are 32 bits: a file of 4294967295 bytes (FAT32's
// largest) reads as -1, an error, and so does its fstat.
constexpr off_t kLengthAsError = 0xFFFFFFFF;

extern "C" long filelength(int handle)
{
    struct stat st;
    if (fstatat(handle, "", &st, AT_EMPTY_PATH) != 0 || st.st_size == kLengthAsError)
        return -1;
    return static_cast<long>(st.st_size);
}

extern "C" long long lfilelength(int handle)
{
    struct stat st;
    if (fstatat(handle, "", &st, AT_EMPTY_PATH) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

extern "C" char _use_lfn(const char *)
{
    return 1;
}

// The extender makes up inode numbers: for a name from the name, for a
// handle from the handle, so that the same file has different ones. (The
// program's own stat calls reach these; the device numbers stay.)
static ino_t name_inode(const char *path)
{
    uint32_t h = 2166136261u;
    for (const char *p = path; *p; p++)
        h = (h ^ static_cast<unsigned char>(*p)) * 16777619u;
    return static_cast<ino_t>(h | 0x80000000u);
}

extern "C" int stat(const char *path, struct stat *st)
{
    const int r = fstatat(AT_FDCWD, path, st, 0);
    if (r == 0)
        st->st_ino = name_inode(path);
    return r;
}

extern "C" int lstat(const char *path, struct stat *st)
{
    const int r = fstatat(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW);
    if (r == 0)
        st->st_ino = name_inode(path);
    return r;
}

extern "C" int fstat(int handle, struct stat *st)
{
    int r = fstatat(handle, "", st, AT_EMPTY_PATH);
    if (r == 0 && S_ISREG(st->st_mode) && st->st_size == kLengthAsError) {
        errno = EOVERFLOW;
        r = -1;
    }
    if (r == 0)
        st->st_ino = static_cast<ino_t>(0x1000 + handle);
    return r;
}

// DOS renames a file only to a free name: the extender's rename removes an
// existing target first and then renames, so a rename that fails then has
// lost the target. (The second step is renameat, which a test may make
// fail.)
extern "C" int rename(const char *from, const char *to)
{
    struct stat st;
    if (fstatat(AT_FDCWD, from, &st, 0) == 0 && fstatat(AT_FDCWD, to, &st, 0) == 0 &&
        !S_ISDIR(st.st_mode) && unlinkat(AT_FDCWD, to, 0) != 0)
        return -1;
    return renameat(AT_FDCWD, from, AT_FDCWD, to);
}
