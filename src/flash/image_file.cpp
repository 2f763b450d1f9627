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
#include <unistd.h>

#include "flash.h"
#include "interrupt.h"

#define DUMP_PATH_MAX 4096

// The temporary file's path, while it exists.
static char dump_temp[DUMP_PATH_MAX];
static char dump_target[DUMP_PATH_MAX]; // the file renamed over (links resolved)
static bool dump_replacing;             // the target was there before
// The target as it was examined before the dump: what is written over in
// place must still be that file (device and inode), and its set-user-ID
// and set-group-ID bits go.
static struct stat dump_examined;
// The target is written over in place, from the temporary file once that
// holds the whole chip, instead of being replaced by it (see dump_open).
static bool dump_in_place;

// The stdio buffer of the temporary file: two sectors, so that the file is
// written in 8 kB pieces whatever the C library would pick, and the last
// sectors reach it only when it is flushed at the end. A device or a FIFO is
// written unbuffered, a sector at a time: the first write that fails is the
// first sector that did not get there.
static char dump_buffer[2 * SECTOR_SIZE];

int spi_flash_dump_check(const char *file_name)
{
    if (image_check_links(file_name) != 0)
        return -1;
    const char *device = image_device_name(file_name);
    if (device) {
        printf("ERROR: dump file %s is the DOS device %s, not a file\n", file_name, device);
        return -1;
    }
    const char *bad = image_bad_name(file_name);
    if (bad) {
        printf("ERROR: cannot create file %s: %s\n", file_name, bad);
        return -1;
    }
    struct stat target;
    if (stat(file_name, &target) != 0 || !image_is_standard_output(file_name, &target))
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
// The names are drawn at random, so that nobody can take them all
// beforehand; 8.3 names, "LWxxxxxx.TMP", for the DOS file system. Opened
// for reading too: a copy in place reads the dump back through this
// descriptor, never by the name.
static int create_temp_in(const char *folder_path, size_t folder)
{
    if (folder + sizeof "LWxxxxxx.TMP" > sizeof dump_temp)
        return -1;
    int flags = O_RDWR | O_CREAT | O_EXCL;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef O_NOFOLLOW
    flags |= O_NOFOLLOW;
#endif
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        memcpy(dump_temp, folder_path, folder);
        snprintf(dump_temp + folder, sizeof dump_temp - folder, "LW%06lX.TMP",
                 (unsigned long)(image_random() & 0xFFFFFF));
        int fd = open(dump_temp, flags, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    dump_temp[0] = '\0';
    return -1;
}

// The same in the folder of `target`.
static int create_temp(const char *target)
{
    const char *base = target;
    for (const char *p = target; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    return create_temp_in(target, (size_t)(base - target));
}

// Open for writing the existing file that `examined` describes, or NULL.
static FILE *open_as_examined(const char *file_name, const struct stat *examined)
{
    int flags = O_WRONLY;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef O_NOCTTY
    flags |= O_NOCTTY;
#endif
    const int fd = open(file_name, flags);
    FILE *f = fd >= 0 && image_same_file(fd, examined) ? fdopen(fd, "wb") : NULL;
    if (!f && fd >= 0)
        close(fd);
    return f;
}

// The temporary file for a regular file or a new one, the target itself
// for anything else.
static FILE *open_dump_file(const char *file_name)
{
    dump_temp[0] = '\0';
    dump_replacing = false;
    dump_in_place = false;
    // Looked at again: what the name leads to may have changed since the
    // check before the chip was read.
    if (image_check_links(file_name) != 0)
        return NULL;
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
        // A device or a FIFO is opened as it is, neither created nor cut:
        // a regular file put in its place meanwhile is left alone. A FIFO
        // opens once a reader opens it: a signal ends the wait.
        FILE *f = exists && !S_ISREG(st.st_mode) ? open_as_examined(file_name, &st)
                                                 : fopen(file_name, "wb");
        if (!f && errno == EINTR && spi_interrupted())
            spi_interrupt_exit("dump not started, nothing written to %s", file_name);
        if (!f)
            printf("ERROR: cannot create file %s\n", file_name);
        return f;
    }
    int fd = -1;
    // Replacing a file needs the right to write it, as overwriting would.
    // (The open only asks; a link or a FIFO put there meanwhile is not
    // followed or waited for.)
    int probe = O_WRONLY;
#ifdef O_NOFOLLOW
    probe |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
#endif
    if (strlen(target) < sizeof dump_target && (!exists || (fd = open(target, probe)) >= 0)) {
        if (fd >= 0)
            close(fd);
        strcpy(dump_target, target);
        fd = create_temp(dump_target);
        // A folder the program may not write in: the whole chip goes to a
        // temporary file elsewhere first, and then over the backup.
        const char *spare = image_spare_folder();
        if (fd < 0 && exists && spare) {
            fd = create_temp_in(spare, strlen(spare));
            dump_in_place = fd >= 0;
        }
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
        dump_examined = st;
    // A rename makes the backup a new file. That keeps it what it was only
    // when the new one can have its owner, group and permissions, and when
    // the backup has no other links and is no mount point (a file bound
    // over another one is on the file system of its own source): otherwise
    // it is written over in place, once the whole chip is read.
    struct stat temp;
    if (exists && (!image_keep_owner(fd, &st) || st.st_nlink > 1 || fstat(fd, &temp) != 0 ||
                   temp.st_dev != st.st_dev))
        dump_in_place = true;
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
        sector = image_file_length(st.st_size, sizeof st.st_size) / SECTOR_SIZE;
    uint64_t sectors = ((uint64_t)total_size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    dump_abandon(f);
    if (sector < sectors)
        printf("ERROR: cannot write sector %lu to file\n", (unsigned long)sector);
    else
        printf("ERROR: cannot write file %s\n", file_name);
    return -2;
}

bool image_write_all(int fd, const void *data, size_t n)
{
    const char *p = (const char *)data;
    while (n > 0) {
        const ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

// Write the whole temporary file, open as `in`, over the target, and cut
// the target to its length. The target is opened without following a link
// and must be the file examined before the dump: 1 when it is not (nothing
// written), 0 when all went well, -1 when any of it failed (the target may
// then hold part of each).
static int copy_over_target(int in)
{
    int flags = O_WRONLY;
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
#ifdef O_NOFOLLOW
    flags |= O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
#endif
    const int out = open(dump_target, flags);
    if (out < 0)
        return errno == ELOOP ? 1 : -1;
    if (!image_same_file(out, &dump_examined)) {
        close(out);
        return 1;
    }
    // A program replaced by data must not run with its owner's rights.
    const mode_t privileges = S_ISUID | S_ISGID;
    bool ok = !(dump_examined.st_mode & privileges) ||
              fchmod(out, dump_examined.st_mode & 07777 & ~privileges) == 0;
    ok = ok && lseek(in, 0, SEEK_SET) == 0;
    off_t length = 0;
    while (ok) {
        const ssize_t n = read(in, dump_buffer, sizeof dump_buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = image_write_all(out, dump_buffer, (size_t)n);
        length += n;
    }
    ok = ok && ftruncate(out, length) == 0 && fsync(out) == 0;
    if (close(out) != 0)
        ok = false;
    return ok ? 0 : -1;
}

// The temporary file was not put in place: it goes, and the job fails.
static int dump_not_written(const char *file_name)
{
    // A rename that is not atomic (DOS's removes the target first) may have
    // lost the backup: then the whole chip stays in the temporary file.
    struct stat target;
    if (dump_temp[0] && dump_replacing && !dump_in_place && stat(dump_target, &target) != 0) {
        printf("ERROR: cannot write file %s, the dump is in %s\n", file_name, dump_temp);
        dump_temp[0] = '\0';
        return -2;
    }
    if (dump_temp[0])
        remove(dump_temp);
    dump_temp[0] = '\0';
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
    // The temporary file stays open for a copy in place (also when the
    // rename turns out to be refused), so that it is never opened again by
    // its name, which others may change in the meantime. (The DOS program
    // closes it before a rename, which DOS refuses on an open file; there is
    // nobody else on DOS to change the name.)
    int in = -1;
    if (dump_temp[0] && (dump_in_place || !spi_flash_dos) && (in = dup(fileno(f))) < 0) {
        fclose(f);
        return dump_not_written(file_name);
    }
    if (fclose(f) != 0) {
        if (in >= 0)
            close(in);
        return dump_not_written(file_name);
    }
    // What the rename moves is whatever has the temporary name by then: it
    // must still be the dump.
    struct stat named;
    if (dump_temp[0] && !dump_in_place && in >= 0 &&
        (lstat(dump_temp, &named) != 0 || !image_same_file(in, &named))) {
        close(in);
        printf("ERROR: cannot write file %s, the temporary file %s was replaced\n", file_name,
               dump_temp);
        dump_temp[0] = '\0'; // not ours to remove
        return -2;
    }
    if (dump_temp[0] && !dump_in_place && rename(dump_temp, dump_target) != 0) {
        // A target that is a mount point cannot be renamed over.
        if (errno != EBUSY && errno != EXDEV) {
            if (in >= 0)
                close(in);
            return dump_not_written(file_name);
        }
        dump_in_place = true;
        if (in < 0) { // DOS: by its name (see above)
            int flags = O_RDONLY;
#ifdef O_BINARY
            flags |= O_BINARY;
#endif
            in = open(dump_temp, flags);
        }
    }
    if (dump_temp[0] && dump_in_place) {
        const int copied = in >= 0 ? copy_over_target(in) : -1;
        if (copied != 0) {
            // The whole chip is still in the temporary file: it stays.
            if (copied > 0)
                printf(
                    "ERROR: %s is no longer the file it was when the dump began, not written; "
                    "the dump is in %s\n",
                    file_name, dump_temp);
            else
                printf("ERROR: cannot write file %s, the dump is in %s\n", file_name, dump_temp);
            dump_temp[0] = '\0';
            if (in >= 0)
                close(in);
            return -2;
        }
        remove(dump_temp);
    }
    if (in >= 0)
        close(in);
    dump_temp[0] = '\0';
    return 0;
}

uint64_t image_file_length(int64_t st_size, unsigned off_t_bytes)
{
    return off_t_bytes < sizeof(int64_t) ? (uint64_t)(uint32_t)st_size : (uint64_t)st_size;
}

FILE *image_open(const char *file_name)
{
    const char *device = image_device_name(file_name);
    if (device) {
        printf("ERROR: image file %s is the DOS device %s, not a file\n", file_name, device);
        return NULL;
    }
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
    uint64_t length;
    if (image_regular_length(fd, &length) != 0) {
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
    if (image_regular_length(fileno(*f), length) != 0) {
        printf("ERROR: cannot read file %s\n", file_name);
        fclose(*f);
        return -1;
    }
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

FILE *image_open_for_update(const char *file_name, uint64_t *length)
{
    FILE *f = image_open(file_name);
    if (f && image_regular_length(fileno(f), length) != 0) {
        printf("ERROR: cannot read file %s\n", file_name);
        fclose(f);
        return NULL;
    }
    return f;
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
