// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Whole-chip transfers between the flash and a raw image file (byte k of the
// file is the byte at chip address k): dump, program and verify.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "address.h"
#include "flash.h"
#include "interrupt.h"
#include "port.h"
#include "spi.h"

constexpr uint32_t SECTOR_SIZE = 4096; // a dump or verify reads this much at a time
constexpr uint32_t PAGE_SIZE = 256;    // a page program writes this much

#define DUMP_PATH_MAX 4096

// Share of the job done once `done` of `total` bytes are through, in percent;
// wide enough that no 32-bit size overflows it.
static unsigned long percent(uint32_t done, uint32_t total)
{
    return (unsigned long)((uint64_t)done * 100u / total);
}

// A dump into an existing regular file goes to a temporary file in the same
// folder, which replaces the target only once every sector is in it and the
// file is safely on disk: a dump cut short (a full disk, a signal) leaves the
// backup that was there. Other targets (a device, a FIFO) are written
// directly. The temporary file's path, while it exists.
static char dump_temp[DUMP_PATH_MAX];
static char dump_target[DUMP_PATH_MAX]; // the file renamed over (links resolved)
static int dump_replaces;               // the target was there before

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
#ifndef LAPWING_DOS
    struct stat null_device;
    if (stat("/dev/null", &null_device) == 0 && null_device.st_dev == target.st_dev &&
        null_device.st_ino == target.st_ino)
        return 0; // output and image both thrown away: nothing to mix up
#endif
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

// Open the dump file: the temporary file for a regular file or a new one,
// the target itself for anything else. NULL (with a message) when it cannot
// be made or the target cannot be written.
static FILE *open_dump(const char *file_name)
{
    dump_temp[0] = '\0';
    dump_replaces = 0;
    struct stat st;
    const int exists = stat(file_name, &st) == 0;
    int direct = exists && !S_ISREG(st.st_mode);
    const char *target = file_name;
#ifdef S_ISLNK
    // Writing through a link writes the file it names: that file is the one
    // replaced, in its own folder; a link itself is never replaced. Where
    // the link cannot be resolved (a dangling one, or no realpath in the C
    // library), it is written through directly.
    struct stat link;
    if (!direct && lstat(file_name, &link) == 0 && S_ISLNK(link.st_mode)) {
        direct = 1;
#ifndef LAPWING_DOS
        static char resolved[PATH_MAX];
        if (exists && realpath(file_name, resolved)) {
            target = resolved;
            direct = 0;
        }
#endif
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
    dump_replaces = exists;
#ifndef LAPWING_DOS
    if (exists)
        fchmod(fd, st.st_mode & 07777); // the backup keeps its permissions
#endif
    return f;
}

// Give up the dump: the temporary file goes, the target stays as it was.
static void abandon_dump(FILE *f)
{
    fclose(f);
    if (dump_temp[0])
        remove(dump_temp);
    dump_temp[0] = '\0';
}

// A write failed: name the first sector that is not wholly in the file (for
// a regular file its length tells; elsewhere the sector being written), or
// the file when every sector is in it.
static int dump_write_failed(FILE *f, const char *file_name, uint32_t address, uint32_t total_size)
{
    uint64_t sector = address / SECTOR_SIZE;
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode))
        sector = (uint64_t)st.st_size / SECTOR_SIZE;
    uint64_t sectors = ((uint64_t)total_size + SECTOR_SIZE - 1) / SECTOR_SIZE;
    abandon_dump(f);
    if (sector < sectors)
        printf("ERROR: cannot write sector %lu to file\n", (unsigned long)sector);
    else
        printf("ERROR: cannot write file %s\n", file_name);
    return -2;
}

int spi_flash_dump(const char *file_name, uint32_t total_size)
{
    FILE *f = open_dump(file_name);
    if (!f)
        return -1;
    if (dump_temp[0])
        setvbuf(f, dump_buffer, _IOFBF, sizeof dump_buffer);
    else
        setvbuf(f, NULL, _IONBF, 0);
    spi_flash_addr4_begin(total_size);
    for (uint32_t address = 0; address < total_size; address += SECTOR_SIZE) {
        if (spi_interrupted()) {
            const int temp = dump_temp[0] != '\0';
            abandon_dump(f);
            if (temp && dump_replaces)
                spi_interrupt_exit("dump not finished, %s is unchanged", file_name);
            if (temp)
                spi_interrupt_exit("dump not finished, no file %s made", file_name);
            spi_interrupt_exit("dump not finished, %s holds the first %lu sectors", file_name,
                               (unsigned long)(address / SECTOR_SIZE));
        }
        printf("Reading sector at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + SECTOR_SIZE, total_size));
        fflush(stdout);
        spi_flash_read_block(address, SECTOR_SIZE);
        if (fwrite(spi_di_buffer, 1, SECTOR_SIZE, f) < SECTOR_SIZE)
            return dump_write_failed(f, file_name, address, total_size);
    }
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
    putchar('\n');
    return 0;
}

// Open an image for reading and find its length; refuse anything but a
// regular file (a device reads forever or not at all), one that cannot be
// read, or one longer than the chip. -1 (with a message) when the image
// cannot be used.
static int open_image(const char *file_name, uint32_t total_size, FILE **f, uint64_t *length)
{
    *f = fopen(file_name, "rb");
    if (!*f) {
        printf("ERROR: cannot open file %s\n", file_name);
        return -1;
    }
    struct stat st;
    if (fstat(fileno(*f), &st) != 0 || !S_ISREG(st.st_mode)) {
        printf("ERROR: image file %s is not a regular file\n", file_name);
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

// A page program can only clear bits: a page of 0xFF leaves every cell as
// it was, whatever the chip holds.
static bool page_is_blank(const uint8_t *page)
{
    for (uint32_t i = 0; i < PAGE_SIZE; i++)
        if (page[i] != 0xFF)
            return false;
    return true;
}

// Wait for the page before the next one. The default pacing polls, with a
// pause after each busy answer, and pauses after every page; fast mode polls
// back to back instead, so the next page goes out as soon as the chip shows
// ready. Both give up after the same time.
static int page_ready(void)
{
    return spi_flash_fast_pages ? spi_flash_poll_busy(SPI_FLASH_PAGE_TIMEOUT_MS, 0, true)
                                : spi_flash_wait_busy(SPI_FLASH_PAGE_TIMEOUT_MS);
}

// Ends the run (254) when a signal came, saying how far /p got.
static void stop_if_interrupted(uint32_t address, unsigned long pages)
{
    if (spi_interrupted())
        spi_interrupt_exit("%lu of %lu pages programmed", (unsigned long)(address / PAGE_SIZE),
                           pages);
}

// The page at `address` from the image; false (with the message) when the
// file does not hold a whole one.
static bool read_page(FILE *f, uint8_t *page, uint32_t address)
{
    if (fread(page, 1, PAGE_SIZE, f) == PAGE_SIZE)
        return true;
    printf("ERROR: cannot read page %lu from file\n", (unsigned long)(address / PAGE_SIZE));
    return false;
}

int spi_flash_program(const char *file_name, uint32_t total_size)
{
    FILE *f;
    uint64_t length;
    if (open_image(file_name, total_size, &f, &length))
        return -1;
    // A protected block ignores page programs: the job would look done and
    // leave the chip as it was.
    if (spi_flash_status() & SPI_FLASH_SR_BP) {
        puts("ERROR: FlashROM is write protected, unlock it with /u first");
        fclose(f);
        return -1;
    }
    const unsigned long pages = (unsigned long)(((uint64_t)total_size + PAGE_SIZE - 1) / PAGE_SIZE);
    uint32_t last_page = total_size > 0 ? (total_size - 1) / PAGE_SIZE : 0;
    spi_flash_addr4_begin(total_size);
    const uint32_t header = spi_flash_header_length();
    for (uint32_t address = 0; address < total_size; address += PAGE_SIZE) {
        stop_if_interrupted(address, pages);
        printf("Programming page at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + PAGE_SIZE, total_size));
        fflush(stdout);
        uint8_t *page = spi_do_buffer + header;
        if (spi_flash_fast_pages) {
            // The page is read first: a blank one is not sent at all.
            if (!read_page(f, page, address))
                return -2;
            if (page_is_blank(page))
                continue;
        }
        if (!page_ready()) {
            stop_if_interrupted(address, pages);
            printf("ERROR: FlashROM still busy, page %lu not programmed\n",
                   (unsigned long)(address / PAGE_SIZE));
            return -2;
        }
        spi_write_byte(SPI_FLASH_WREN);
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_PP, address);
        if (!spi_flash_fast_pages && !read_page(f, page, address))
            return -2;
        spi_write_block(spi_do_buffer, spi_di_buffer, header + PAGE_SIZE);
        last_page = address / PAGE_SIZE;
        if (!spi_flash_fast_pages)
            port_sleep_us(SPI_FLASH_PROGRAM_PAUSE_US);
    }
    // Done means written: the last page sent must have finished too.
    if (total_size > 0 && !page_ready()) {
        if (spi_interrupted())
            spi_interrupt_exit("%lu of %lu pages programmed, the last may not have finished", pages,
                               pages);
        printf("ERROR: FlashROM still busy after the last page, page %lu not finished\n",
               (unsigned long)last_page);
        return -2;
    }
    // The length was checked at the start; a file that grew since has a
    // tail that is not in the chip.
    if (fgetc(f) != EOF) {
        printf(
            "ERROR: image file %s grew while it was programmed, only its first %lu bytes are "
            "in the FlashROM\n",
            file_name, (unsigned long)total_size);
        return -2;
    }
    fclose(f);
    putchar('\n');
    return 0;
}

int spi_flash_verify(const char *file_name, uint32_t total_size)
{
    static uint8_t file_sector[SECTOR_SIZE];
    FILE *f;
    uint64_t length;
    if (open_image(file_name, total_size, &f, &length))
        return -1;
    uint32_t size = (uint32_t)length;
    spi_flash_addr4_begin(total_size);
    uint32_t differ = 0, first_at = 0;
    uint8_t first_chip = 0, first_file = 0;
    for (uint32_t address = 0; address < size; address += SECTOR_SIZE) {
        if (spi_interrupted())
            spi_interrupt_exit("verify not finished, %lu of %lu bytes compared",
                               (unsigned long)address, (unsigned long)size);
        uint32_t n = size - address < SECTOR_SIZE ? size - address : SECTOR_SIZE;
        printf("Verifying sector at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + n, size));
        fflush(stdout);
        spi_flash_read_block(address, n);
        if (fread(file_sector, 1, n, f) < n) {
            printf("ERROR: cannot read file %s\n", file_name);
            return -2;
        }
        for (uint32_t i = 0; i < n; i++) {
            if (spi_di_buffer[i] != file_sector[i]) {
                if (differ++ == 0) {
                    first_at = address + i;
                    first_chip = spi_di_buffer[i];
                    first_file = file_sector[i];
                }
            }
        }
    }
    fclose(f);
    putchar('\n');
    if (differ) {
        printf("ERROR: verify failed: %lu bytes differ, first at %08lXh (chip %02Xh, file %02Xh)\n",
               (unsigned long)differ, (unsigned long)first_at, (unsigned)first_chip,
               (unsigned)first_file);
        return -2;
    }
    printf("Verify OK: %lu bytes match\n", (unsigned long)size);
    return 0;
}
