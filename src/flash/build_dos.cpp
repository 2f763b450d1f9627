// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the DOS program's flash layer does its own way: the busy wait sleeps
// before each poll; the JEDEC ID is three bytes, shown as they came; a dump
// file is told from the file standard output writes to by what DOS says
// about both handles. (The Linux program, build_linux.cpp, polls first,
// folds continuation codes into the maker code and checks its parity, and
// its image files know what only a POSIX system has.) The DOS program's own
// commands: bytewise.cpp.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "flash.h"
#include "image_file.h"
#include "interrupt.h"
#include "port.h"
#include "spi.h"

// The busy wait pauses before its first poll too. (The runtime's sleep
// does not wait for a request of a millisecond, so the polls run back to
// back and only the clock bounds them.)
const bool spi_flash_wait_pauses_first = true;

unsigned spi_flash_decode_id(const uint8_t *bytes, unsigned n, struct spi_flash_id *id)
{
    id->manufacturer_id = n > 0 ? bytes[0] : 0;
    id->device_id = n >= 3 ? (uint16_t)(bytes[1] << 8 | bytes[2]) : 0;
    return 3;
}

void spi_flash_read_id(struct spi_flash_id *id)
{
    memset(spi_do_buffer, 0, 4);
    spi_do_buffer[0] = SPI_FLASH_RDID;
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, 4, 1);
    spi_flash_decode_id(spi_di_buffer + 1, 3, id);
}

const char *spi_flash_id_remark(const struct spi_flash_id *)
{
    return "";
}

// DOS has no null device in the file system's sense, no links to resolve
// and no permission bits to keep: a link (where the runtime emulates one) is
// written through.
bool image_is_null_device(const struct stat *)
{
    return false;
}

// What DOS says about a handle (IOCTL "get device information").
constexpr unsigned DOS_DEVICE = 0x0080; // a character device, not a disk file
constexpr unsigned DOS_REMOTE = 0x8000; // a disk file on a network drive
constexpr unsigned DOS_DRIVE = 0x003F;  // a disk file's drive, 0 = A:
constexpr unsigned DOS_NUL = 0x0004;    // a character device that is NUL

// A device says only what kind it is (its attribute bits, which its driver
// sets): a target of standard output's kind may be that very device (the
// console when the messages go to it, or on the bench the pipe they go
// down) and is refused; NUL throws both away.
static bool device_is_standard_output(const char *file_name, short out_info)
{
    int flags = O_RDONLY;
#ifdef O_NONBLOCK
    flags |= O_NONBLOCK; // a FIFO without a writer would wait in the open
#endif
    const int fd = open(file_name, flags);
    if (fd < 0)
        return false; // what cannot be opened cannot be written either
    const short info = _get_dev_info(fd);
    close(fd);
    return info == out_info && !((unsigned short)info & DOS_NUL);
}

// The extender's inode numbers are made up, and differently for a handle
// and for a name, so they cannot say that two are the same file. What DOS
// itself says about a handle is used instead: standard output is a disk
// file, and the target, opened as a second handle, is a disk file on the
// same drive with the same length once standard output's length is in its
// directory entry, where the second handle reads it. Another file on that
// drive of just that length cannot be told apart and is refused too; so is
// a file whose handles DOS does not describe.
bool image_is_standard_output(const char *file_name, const struct stat *target)
{
    const short out_info = _get_dev_info(STDOUT_FILENO);
    if (out_info == -1)
        return false; // no standard output
    if (!S_ISREG(target->st_mode))
        return (S_ISCHR(target->st_mode) || S_ISFIFO(target->st_mode)) &&
               (unsigned short)out_info & DOS_DEVICE &&
               device_is_standard_output(file_name, out_info);
    if ((unsigned short)out_info & DOS_DEVICE)
        return false; // the console, a printer, NUL: no file to damage
    // What was printed counts in its length. Standard output's own handle
    // is asked for it first: that seeks the handle, which makes DOSBox put
    // the length in the file's directory entry. Closing a duplicate of the
    // handle does that on DOS (as committing it does, where DOS has that).
    fflush(stdout);
    const long out_length = filelength(STDOUT_FILENO);
    const int copy = dup(STDOUT_FILENO);
    if (!(copy >= 0 && close(copy) == 0) && fsync(STDOUT_FILENO) != 0)
        return true;
    const int fd = open(file_name, O_RDONLY);
    if (fd < 0)
        return true;
    const short info = _get_dev_info(fd);
    const long length = filelength(fd);
    close(fd);
    if (info == -1 || length == -1 || out_length == -1)
        return true;
    const unsigned both = (unsigned short)info | (unsigned short)out_info;
    if (both & DOS_DEVICE)
        return false;
    // A network drive may not give the drive's number.
    const bool same_drive =
        (both & DOS_REMOTE) || (((unsigned short)info ^ (unsigned short)out_info) & DOS_DRIVE) == 0;
    return same_drive && length == out_length;
}

// What DOS says of the handle tells a disk file from a device, and the
// length is read in 64 bits: the extender's fstat fails for a file of
// 4294967295 bytes (FAT32's largest), whose 32-bit length reads as -1.
int image_regular_length(int fd, uint64_t *length)
{
    const short info = _get_dev_info(fd);
    if (info == -1 || (unsigned short)info & DOS_DEVICE)
        return -1;
    const long long n = lfilelength(fd);
    if (n < 0)
        return -1;
    *length = (uint64_t)n;
    return 0;
}

// The name after its folders.
static const char *base_name(const char *file_name)
{
    const char *base = file_name;
    for (const char *p = file_name; *p; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    return base;
}

// DOS finds its devices by these names in every folder, whatever the
// extension: NUL.BIN is NUL, and LPT1 or PRN is the port the cable is on.
const char *image_device_name(const char *file_name)
{
    static const char *const devices[] = {"NUL",  "CON",  "PRN",  "AUX",  "CLOCK$", "COM1",
                                          "COM2", "COM3", "COM4", "LPT1", "LPT2",   "LPT3"};
    const char *base = base_name(file_name);
    size_t n = strcspn(base, ".");
    for (unsigned i = 0; i < sizeof devices / sizeof devices[0]; i++)
        if (strlen(devices[i]) == n && strncasecmp(base, devices[i], n) == 0)
            return devices[i];
    return 0;
}

// Without long names a file name is up to 8 characters, a dot and up to 3,
// none of them one that DOS keeps for its own syntax.
const char *image_bad_name(const char *file_name)
{
    if (_use_lfn(file_name))
        return 0;
    const char *base = base_name(file_name);
    const char *dot = strchr(base, '.');
    const size_t name = dot ? (size_t)(dot - base) : strlen(base);
    const size_t ext = dot ? strlen(dot + 1) : 0;
    if (name == 0 || name > 8 || ext > 3 || (dot && strchr(dot + 1, '.')) ||
        base[strcspn(base, " \"*+,/:;<=>?[\\]|")] != '\0')
        return "not a DOS file name (up to 8 characters, a dot and up to 3)";
    return 0;
}

const char *image_resolve_link(const char *)
{
    return 0;
}

bool image_keep_owner(int, const struct stat *)
{
    return true;
}

const char *image_spare_folder(void)
{
    return 0;
}

// The extender's inode numbers cannot tell (see image_is_standard_output);
// nobody else on DOS changes a file under the program.
bool image_same_file(int, const struct stat *)
{
    return true;
}

// The BIOS tick (the clock counts in it) and a counter: there is no other
// user to guess the names, only the program's own earlier files to step
// past.
uint32_t image_random(void)
{
    static uint32_t count;
    uint32_t bits = port_clock_ms() * 2654435761u + ++count * 0x9E3779B9u;
    bits ^= bits >> 13;
    return bits * 0x85EBCA6Bu ^ bits >> 16;
}

// DOS has no owners: the program writes what the user could.
int image_check_links(const char *)
{
    return 0;
}

const bool spi_flash_dos = true;
// The maker code and two device bytes, and one byte more for a bit shifted
// out of them.
const unsigned spi_flash_check_id_bytes = 4;
// The runtime's sleep adds no time below 11264 us and a BIOS tick (55 ms)
// per clock phase from there on: there is no /d= worth trying.
const uint32_t spi_flash_check_delays[] = {0};
const unsigned spi_flash_check_delay_count =
    sizeof spi_flash_check_delays / sizeof spi_flash_check_delays[0];
const char spi_flash_check_port_hint[] =
    "enable the port in the BIOS setup (mode SPP or Normal), which shows its address, and "
    "give that with /l=";

void spi_flash_check_print_no_delay_helps(unsigned ground_pin, unsigned)
{
    printf(
        "this program's /d= cannot slow the clock by less than a BIOS tick (55 ms) a phase: "
        "shorten the cable and join pin %u to the chip's ground\n",
        ground_pin);
}
