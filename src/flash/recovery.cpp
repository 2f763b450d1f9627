// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The recovery file of /w (recovery.h). Its layout, all numbers 32 bits
// little-endian: "LAPWRCV1", the chip's size, the range's start and length,
// the window's base and length, the window's bytes, and an FNV-1a checksum
// of everything before it.
#include "recovery.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "flash.h"
#include "image_file.h"

namespace {

const char MAGIC[8] = {'L', 'A', 'P', 'W', 'R', 'C', 'V', '1'};
constexpr unsigned HEADER_BYTES = 8 + 5 * 4;

uint32_t fnv(uint32_t h, const uint8_t *p, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        h = (h ^ p[i]) * 16777619u;
    return h;
}
constexpr uint32_t FNV_START = 2166136261u;

void put32(uint8_t *p, uint32_t v)
{
    for (unsigned i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void encode(const recovery_header *h, uint8_t out[HEADER_BYTES])
{
    memcpy(out, MAGIC, sizeof MAGIC);
    const uint32_t v[5] = {h->total_size, h->start, h->length, h->base, h->window_length};
    for (unsigned i = 0; i < 5; i++)
        put32(out + 8 + 4 * i, v[i]);
}

// Up to n bytes; how many came (fewer at the end of the file), -1 on error.
long read_all(int fd, uint8_t *p, uint32_t n)
{
    uint32_t got = 0;
    while (got < n) {
        const ssize_t k = read(fd, p + got, n - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return -1;
        if (k == 0)
            break;
        got += (uint32_t)k;
    }
    return (long)got;
}

int open_flags(void)
{
    int flags = 0;
#ifdef O_NOFOLLOW
    flags |= O_NOFOLLOW;
#endif
#ifdef O_BINARY
    flags |= O_BINARY;
#endif
    return flags;
}

// Put the folder's entry of a new file on disk too, where the system lets a
// folder be synced (a power cut must not lose the name of a synced file).
void sync_folder(const char *name)
{
#ifdef O_DIRECTORY
    char folder[RECOVERY_PATH_MAX];
    const char *slash = strrchr(name, '/');
    if (!slash) {
        folder[0] = '.';
        folder[1] = '\0';
    } else {
        const size_t n = slash == name ? 1 : (size_t)(slash - name);
        memcpy(folder, name, n);
        folder[n] = '\0';
    }
    const int fd = open(folder, O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        const int synced = fsync(fd);
        (void)synced; // the file itself is on disk: nothing more to do
        close(fd);
    }
#else
    (void)name;
#endif
}

} // namespace

bool recovery_name(const char *image_name, char name[RECOVERY_PATH_MAX])
{
    const size_t n = strlen(image_name);
    if (!spi_flash_dos) {
        if (n + 5 > RECOVERY_PATH_MAX)
            return false;
        memcpy(name, image_name, n);
        memcpy(name + n, ".rcv", 5);
        return true;
    }
    // The folder part as it is; the name's first 8 characters before any dot.
    size_t folder = 0;
    for (size_t i = 0; i < n; i++)
        if (image_name[i] == '/' || image_name[i] == '\\' || image_name[i] == ':')
            folder = i + 1;
    size_t stem = folder;
    while (stem < n && image_name[stem] != '.' && stem - folder < 8)
        stem++;
    if (stem == folder || stem + 5 > RECOVERY_PATH_MAX)
        return false;
    // An image named *.RCV itself gets *.RCW.
    const char *ext = stem < n && image_name[stem] == '.' ? image_name + stem + 1 : "";
    const bool rcv = (ext[0] == 'R' || ext[0] == 'r') && (ext[1] == 'C' || ext[1] == 'c') &&
                     (ext[2] == 'V' || ext[2] == 'v') && ext[3] == '\0';
    memcpy(name, image_name, stem);
    memcpy(name + stem, rcv ? ".RCW" : ".RCV", 5);
    return true;
}

bool recovery_write(const char *name, const recovery_header *h, const uint8_t *bytes)
{
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | open_flags(), 0600);
    if (fd < 0)
        return false;
    uint8_t head[HEADER_BYTES], sum[4];
    encode(h, head);
    put32(sum, fnv(fnv(FNV_START, head, HEADER_BYTES), bytes, h->window_length));
    const bool ok = image_write_all(fd, head, HEADER_BYTES) &&
                    image_write_all(fd, bytes, h->window_length) && image_write_all(fd, sum, 4) &&
                    fsync(fd) == 0;
    if (close(fd) != 0 || !ok) {
        unlink(name);
        return false;
    }
    sync_folder(name);
    return true;
}

int recovery_read(const char *name, recovery_header *h, uint8_t *bytes, uint32_t max)
{
    const int fd = open(name, O_RDONLY | open_flags());
    if (fd < 0)
        return errno == ENOENT ? 0 : -2;
    struct stat st;
    uint8_t head[HEADER_BYTES], sum[5];
    int result = -2;
    long got;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = -2;
    } else if ((got = read_all(fd, head, HEADER_BYTES)) < (long)HEADER_BYTES) {
        result = got < 0 ? -2 : -1; // cut short while its header was written
    } else if (memcmp(head, MAGIC, sizeof MAGIC) == 0) {
        h->total_size = get32(head + 8);
        h->start = get32(head + 12);
        h->length = get32(head + 16);
        h->base = get32(head + 20);
        h->window_length = get32(head + 24);
        if (h->window_length <= max) {
            // The bytes, the checksum, and nothing after it.
            const long n = read_all(fd, bytes, h->window_length);
            const long k = n == (long)h->window_length ? read_all(fd, sum, 5) : 0;
            if (n >= 0 && k >= 0 && (n < (long)h->window_length || k < 4))
                result = -1; // cut short while its bytes were written
            else if (k == 4 &&
                     get32(sum) == fnv(fnv(FNV_START, head, HEADER_BYTES), bytes, h->window_length))
                result = 1;
        }
    }
    close(fd);
    return result;
}

bool recovery_remove(const char *name)
{
    return unlink(name) == 0;
}
