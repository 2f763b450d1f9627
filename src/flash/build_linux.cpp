// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the Linux program's flash layer does its own way: the busy wait polls
// first and sleeps between polls; the JEDEC ID is read with its continuation
// codes and shown with a parity check; the image files know the null
// device, resolve links and keep a replaced file's permissions. (The DOS
// program, build_dos.cpp, sleeps before each poll and reads three ID bytes,
// shown as they came.)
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

int spi_flash_wait_busy(int32_t timeout_ms)
{
    return spi_flash_poll_busy(timeout_ms, SPI_FLASH_POLL_PAUSE_US, true);
}

struct jedec_id {
    uint32_t manufacturer_id; // continuation codes (0x7F) folded in
    uint16_t device_id;
};

// Manufacturer codes beyond the first bank are preceded by continuation codes
// (0x7F); up to four of them are folded into manufacturer_id, most
// significant first. Returns the parity flag of the manufacturer code (1 =
// odd parity, good).
static int read_jid(struct jedec_id *id)
{
    spi_begin();
    spi_write_byte_no_cs(SPI_FLASH_RDID);
    id->manufacturer_id = 0;
    for (int continuation = 0;;) {
        uint8_t code = spi_rw_byte_no_cs(0x00);
        id->manufacturer_id |= code;
        if (code != 0x7F)
            break;
        id->manufacturer_id <<= 8;
        if (++continuation == 4)
            break;
    }
    uint8_t high = spi_rw_byte_no_cs(0x00);
    uint8_t low = spi_rw_byte_no_cs(0x00);
    id->device_id = (uint16_t)(high << 8 | low);
    spi_end();

    // JEDEC codes carry odd parity in their eight bits.
    uint8_t code = (uint8_t)id->manufacturer_id;
    int parity = 0;
    for (; code; code &= (uint8_t)(code - 1))
        parity ^= 1;
    return parity;
}

int spi_flash_identify(void)
{
    struct jedec_id id;
    int parity = read_jid(&id);
    spi_flash_no_answer = (id.manufacturer_id == 0xFF && id.device_id == 0xFFFF) ||
                          (id.manufacturer_id == 0 && id.device_id == 0);
    spi_flash_print_cable();
    printf("FlashROM JEDEC ID, type: %02lX%04Xh%s\n", (unsigned long)id.manufacturer_id,
           (unsigned)id.device_id, parity ? "" : " - parity error!");
    return spi_flash_look_up(id.manufacturer_id, id.device_id, false);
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
