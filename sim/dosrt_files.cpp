// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the DOS runtime says about files, for the DOS program on the bench
// (and the DOS fuzz targets): the device information of a handle, a
// handle's file length, and the extender's made-up inode numbers.
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdint>

// What DOS says about a handle. A disk file's drive comes from the file
// system it is on; the character devices are the console (a terminal), NUL
// and, for anything else (a pipe, a FIFO), a plain device.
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
    return isatty(handle) ? 0x80 | 0x03 : 0x80;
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
