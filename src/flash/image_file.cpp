// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The image and dump files of the whole-chip jobs: the temporary file that
// a dump replaces its target with, links, the sync and the rename, and the
// checks on an image (a regular file, not longer than the chip, not grown
// while it was programmed).
#include "image_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "flash.h"

constexpr uint32_t SECTOR_SIZE = 4096; // a dump writes this much at a time

#define DUMP_PATH_MAX 4096

// The temporary file's path, while it exists.
static char dump_temp[DUMP_PATH_MAX];
static char dump_target[DUMP_PATH_MAX]; // the file renamed over (links resolved)
static bool dump_replacing;             // the target was there before

// The stdio buffer of the temporary file: two sectors, so that the file is
// written in 8 kB pieces whatever the C library would pick, and the last
// sectors reach it only when it is flushed at the end. A device or a FIFO is
// written unbuffered, a sector at a time: the first write that fails is the
// first sector that did not get there.
static char dump_buffer[2 * SECTOR_SIZE];

int spi_flash_dump_check(const char *file_name)
{
    struct stat out, target;
    if (fstat(STDOUT_FILENO, &out) != 0 || stat(file_name, &target) != 0)
        return 0;
    if (out.st_dev != target.st_dev || out.st_ino != target.st_ino)
        return 0;
    if (image_is_null_device(&target))
        return 0; // output and image both thrown away: nothing to mix up
    printf(
        "ERROR: dump file %s is the standard output, the messages would be mixed into the "
        "image\n",
        file_name);
    return -1;
}

// Create the temporary file next to `target`, exclusively: a name that is
// already there (a file, a planted link) is never opened, another is tried.
// 8.3 names, "LWxxxxxx.TMP", for the DOS file system.
static int create_temp(const char *target)
{
    const char *base = target;
    for (const char *p = target; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    size_t folder = (size_t)(base - target);
    if (folder + sizeof "LWxxxxxx.TMP" > sizeof dump_temp)
        return -1;
    int flags = O_WRONLY | O_CREAT | O_EXCL;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef O_NOFOLLOW
    flags |= O_NOFOLLOW;
#endif
    uint32_t seed = (uint32_t)getpid() * 2654435761u ^ (uint32_t)time(NULL);
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        seed = seed * 1103515245u + 12345u;
        memcpy(dump_temp, target, folder);
        snprintf(dump_temp + folder, sizeof dump_temp - folder, "LW%06lX.TMP",
                 (unsigned long)(seed >> 8 & 0xFFFFFF));
        int fd = open(dump_temp, flags, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    dump_temp[0] = '\0';
    return -1;
}

// The temporary file for a regular file or a new one, the target itself
// for anything else.
static FILE *open_dump_file(const char *file_name)
{
    dump_temp[0] = '\0';
    dump_replacing = false;
    struct stat st;
    const int exists = stat(file_name, &st) == 0;
    int direct = exists && !S_ISREG(st.st_mode);
    const char *target = file_name;
#ifdef S_ISLNK
    // Writing through a link writes the file it names: that file is the one
    // replaced, in its own folder; a link itself is never replaced. Where
    // the link cannot be resolved (a dangling one, or no way to resolve it
    // on the system), it is written through directly.
    struct stat link;
    if (!direct && lstat(file_name, &link) == 0 && S_ISLNK(link.st_mode)) {
        const char *resolved = exists ? image_resolve_link(file_name) : 0;
        direct = resolved == 0;
        if (resolved)
            target = resolved;
    }
#endif
    if (direct) {
        FILE *f = fopen(file_name, "wb");
        if (!f)
            printf("ERROR: cannot create file %s\n", file_name);
        return f;
    }
    int fd = -1;
    // Replacing a file needs the right to write it, as overwriting would.
    if (strlen(target) < sizeof dump_target && (!exists || (fd = open(target, O_WRONLY)) >= 0)) {
        if (fd >= 0)
            close(fd);
        strcpy(dump_target, target);
        fd = create_temp(dump_target);
    }
    FILE *f = fd >= 0 ? fdopen(fd, "wb") : NULL;
    if (!f) {
        if (fd >= 0) {
            close(fd);
            remove(dump_temp);
        }
        dump_temp[0] = '\0';
        printf("ERROR: cannot create file %s\n", file_name);
        return NULL;
    }
    dump_replacing = exists;
    if (exists)
        image_keep_permissions(fd, &st); // the backup keeps its permissions
    return f;
}

FILE *dump_open(const char *file_name)
{
    FILE *f = open_dump_file(file_name);
    if (f && dump_temp[0])
        setvbuf(f, dump_buffer, _IOFBF, sizeof dump_buffer);
    else if (f)
        setvbuf(f, NULL, _IONBF, 0);
    return f;
}

bool dump_is_temporary(void)
{
    return dump_temp[0] != '\0';
}

bool dump_replaces(void)
{
    return dump_is_temporary() && dump_replacing;
}

void dump_abandon(FILE *f)
{
    fclose(f);
    if (dump_temp[0])
        remove(dump_temp);
    dump_temp[0] = '\0';
}

int dump_write_failed(FILE *f, const char *file_name, uint32_t address, uint32_t total_size)
{
    uint64_t sector = address / SECTOR_SIZE;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        sector = (uint64_t)st.st_size / SECTOR_SIZE;
    uint64_t sectors = ((uint64_t)total_size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    dump_abandon(f);
    if (sector < sectors)
        printf("ERROR: cannot write sector %lu to file\n", (unsigned long)sector);
    else
        printf("ERROR: cannot write file %s\n", file_name);
    return -2;
}

int dump_finish(FILE *f, const char *file_name, uint32_t total_size)
{
    // The last sectors are still in the stdio buffer, and a file system may
    // report a full disk only when the data goes to the device: a dump is
    // done only when the flush, the sync and the close have all succeeded.
    if (fflush(f) != 0 || (dump_temp[0] && fsync(fileno(f)) != 0))
        return dump_write_failed(f, file_name, total_size, total_size);
    int closed = fclose(f);
    if (closed != 0 || (dump_temp[0] && rename(dump_temp, dump_target) != 0)) {
        if (dump_temp[0])
            remove(dump_temp);
        dump_temp[0] = '\0';
        printf("ERROR: cannot write file %s\n", file_name);
        return -2;
    }
    dump_temp[0] = '\0';
    return 0;
}

FILE *image_open(const char *file_name)
{
    // Opened without waiting: a FIFO would wait in the open for a writer
    // that may never come. A regular file reads the same either way.
    int flags = O_RDONLY;
#ifdef O_NONBLOCK
    flags |= O_NONBLOCK;
#endif
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
    const int fd = open(file_name, flags);
    if (fd < 0) {
        printf("ERROR: cannot open file %s\n", file_name);
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("ERROR: image file %s is not a regular file\n", file_name);
        close(fd);
        return NULL;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        printf("ERROR: cannot open file %s\n", file_name);
        close(fd);
    }
    return f;
}

int image_open_for_chip(const char *file_name, uint32_t total_size, FILE **f, uint64_t *length)
{
    *f = image_open(file_name);
    if (!*f)
        return -1;
    struct stat st;
    if (fstat(fileno(*f), &st) != 0) {
        printf("ERROR: cannot read file %s\n", file_name);
        fclose(*f);
        return -1;
    }
    *length = (uint64_t)st.st_size;
    int first = fgetc(*f);
    if (ferror(*f) || (first == EOF && *length != 0) ||
        (first != EOF && ungetc(first, *f) == EOF)) {
        printf("ERROR: cannot read file %s\n", file_name);
        fclose(*f);
        return -1;
    }
    if (*length > total_size) {
        printf("ERROR: image file %s is %llu bytes, longer than the FlashROM (%lu bytes)\n",
               file_name, (unsigned long long)*length, (unsigned long)total_size);
        fclose(*f);
        return -1;
    }
    return 0;
}

int image_close_checked(FILE *f, const char *file_name, uint32_t used, bool verified)
{
    // The length was checked at the start; a file that grew since has a
    // tail that the job never saw.
    const bool grew = fgetc(f) != EOF;
    fclose(f);
    if (grew) {
        printf("ERROR: image file %s grew while it was %s, only its first %lu bytes %s\n",
               file_name, verified ? "verified" : "programmed", (unsigned long)used,
               verified ? "were compared" : "are in the FlashROM");
        return -1;
    }
    return 0;
}
