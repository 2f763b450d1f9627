// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the Linux program's flash layer does its own way: the busy wait polls
// first and sleeps between polls; the JEDEC ID is read and decoded with its
// continuation codes and shown with a parity check; the image files know the
// null device, resolve links and keep a replaced file's permissions. (The
// DOS program, build_dos.cpp, sleeps before each poll and reads three ID
// bytes, shown as they came.)
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "flash.h"
#include "image_file.h"
#include "interrupt.h"
#include "port.h"
#include "spi.h"

const bool spi_flash_wait_pauses_first = false;

// Manufacturer codes beyond the first bank are preceded by continuation codes
// (0x7F); up to four of them are folded into manufacturer_id, most
// significant first.
unsigned spi_flash_decode_id(const uint8_t *bytes, unsigned n, struct spi_flash_id *id)
{
    id->manufacturer_id = 0;
    id->device_id = 0;
    unsigned i = 0;
    for (int continuation = 0;;) {
        if (i == n)
            return n + 1;
        const uint8_t code = bytes[i++];
        id->manufacturer_id |= code;
        if (code != 0x7F)
            break;
        id->manufacturer_id <<= 8;
        if (++continuation == 4)
            break;
    }
    if (i + 2 <= n)
        id->device_id = (uint16_t)(bytes[i] << 8 | bytes[i + 1]);
    return i + 2;
}

// As many bytes as the ID takes, in one transaction.
void spi_flash_read_id(struct spi_flash_id *id)
{
    uint8_t bytes[SPI_FLASH_ID_BYTES_MAX];
    unsigned n = 0;
    spi_begin();
    spi_write_byte_no_cs(SPI_FLASH_RDID);
    do
        bytes[n++] = spi_rw_byte_no_cs(0x00);
    while (spi_flash_decode_id(bytes, n, id) > n);
    spi_end();
}

const char *spi_flash_id_remark(const struct spi_flash_id *id)
{
    return spi_flash_odd_parity((uint8_t)id->manufacturer_id) ? "" : " - parity error!";
}

bool image_is_null_device(const struct stat *st)
{
    struct stat null_device;
    return stat("/dev/null", &null_device) == 0 && null_device.st_dev == st->st_dev &&
           null_device.st_ino == st->st_ino;
}

bool image_is_standard_output(const char *, const struct stat *target)
{
    struct stat out;
    return fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == target->st_dev &&
           out.st_ino == target->st_ino;
}

int image_regular_length(int fd, uint64_t *length)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    *length = image_file_length(st.st_size, sizeof st.st_size);
    return 0;
}

// Linux has no device names in its folders, and takes any name.
const char *image_device_name(const char *)
{
    return 0;
}

const char *image_bad_name(const char *)
{
    return 0;
}

const char *image_resolve_link(const char *file_name)
{
    static char resolved[PATH_MAX];
    return realpath(file_name, resolved);
}

bool image_keep_owner(int fd, const struct stat *st)
{
    // Root may give the file any owner; another user a group of its own.
    if (fchown(fd, st->st_uid, st->st_gid) != 0 && fchown(fd, (uid_t)-1, st->st_gid) != 0) {
        // neither: the file keeps the program's own owner and group
    }
    fchmod(fd, st->st_mode & 07777 & ~(mode_t)(S_ISUID | S_ISGID)); // as cp and install do
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_uid == st->st_uid && now.st_gid == st->st_gid;
}

const char *image_spare_folder(void)
{
    return "/tmp/";
}

bool image_same_file(int fd, const struct stat *st)
{
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_dev == st->st_dev && now.st_ino == st->st_ino;
}

uint32_t image_random(void)
{
    uint32_t bits;
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == (ssize_t)sizeof bits)
        return bits;
    // No random source yet (early in a boot) or at all (an old kernel): the
    // clock, the process and a counter, so that a clash still moves on.
    static uint32_t count;
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    bits = (uint32_t)now.tv_nsec ^ (uint32_t)now.tv_sec * 2654435761u ^
           (uint32_t)getpid() * 40503u ^ ++count * 0x9E3779B9u;
    return bits ^ bits >> 15;
}

const bool spi_flash_dos = false;
// Up to four continuation codes, the maker code and two device bytes, and
// one byte more for a bit shifted out of them.
const unsigned spi_flash_check_id_bytes = 7;
// The delays /c's timing step tries, in us per clock phase: the largest makes
// a read of the ID about 26 ms, so that the whole search stays under a second.
const uint32_t spi_flash_check_delays[] = {0, 1, 2, 5, 10, 20, 50, 100, 200};
const unsigned spi_flash_check_delay_count =
    sizeof spi_flash_check_delays / sizeof spi_flash_check_delays[0];
const char spi_flash_check_port_hint[] =
    "enable the port in the BIOS setup (mode SPP or Normal), find its address in /proc/ioports "
    "and give it with /l=";

void spi_flash_check_print_no_delay_helps(unsigned ground_pin, unsigned miso_pin)
{
    printf(
        "reads disagree at every /d= up to %lu: a slower clock does not help: shorten the "
        "cable, join pin %u to the chip's ground and check pin %u's wire\n",
        (unsigned long)spi_flash_check_delays[spi_flash_check_delay_count - 1], ground_pin,
        miso_pin);
}
