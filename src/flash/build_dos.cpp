// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the DOS program's flash layer does its own way: the busy wait sleeps
// before each poll; the JEDEC ID is three bytes, shown as they came and
// looked up in the DOS program's catalogue; a dump file is told from the
// file standard output writes to by what DOS says about both handles. (The
// Linux program, build_linux.cpp, polls first, folds continuation codes into
// the maker code and checks its parity, and its image files know what only a
// POSIX system has.) The DOS program's own commands: bytewise.cpp.
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "flash.h"
#include "image_file.h"
#include "interrupt.h"
#include "port.h"
#include "spi.h"

// The runtime's sleep does not wait for a request of a millisecond, so the
// polls run back to back and only the clock bounds them.
int spi_flash_wait_busy(int32_t timeout_ms)
{
    if (timeout_ms <= 0)
        return 0;
    fflush(stdout); // what was printed shows during the wait
    uint32_t start = port_clock_ms();
    do {
        port_sleep_us(SPI_FLASH_POLL_PAUSE_US);
        if (!(spi_flash_status() & SPI_FLASH_SR_BUSY)) {
            spi_flash_busy_timed_out = false;
            return 1;
        }
        if (spi_interrupted())
            return 0;
    } while ((uint32_t)(port_clock_ms() - start) < (uint32_t)timeout_ms);
    spi_flash_busy_timed_out = true;
    return 0;
}

static uint32_t read_jid(void)
{
    memset(spi_do_buffer, 0, 4);
    spi_do_buffer[0] = SPI_FLASH_RDID;
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, 4, 1);
    return (uint32_t)spi_di_buffer[1] << 16 | (uint32_t)spi_di_buffer[2] << 8 | spi_di_buffer[3];
}

int spi_flash_identify(void)
{
    uint32_t jid = read_jid();
    spi_flash_no_answer = jid == 0xFFFFFF || jid == 0;
    spi_flash_print_cable();
    printf("FlashROM JEDEC ID, type: %06lXh\n", (unsigned long)jid);
    return spi_flash_look_up(jid >> 16 & 0xFF, (uint16_t)jid, true);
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
    if (!S_ISREG(target->st_mode))
        return false; // a device: no file system to damage
    const short out_info = _get_dev_info(STDOUT_FILENO);
    if (out_info == -1 || (unsigned short)out_info & DOS_DEVICE)
        return false; // the console, a printer, NUL, or no standard output
    // What was printed counts in its length, and closing a duplicate of the
    // handle puts that length in the file's directory entry (as committing
    // it does, where DOS has that).
    fflush(stdout);
    const int copy = dup(STDOUT_FILENO);
    if (!(copy >= 0 && close(copy) == 0) && fsync(STDOUT_FILENO) != 0)
        return true;
    const int fd = open(file_name, O_RDONLY);
    if (fd < 0)
        return true;
    const short info = _get_dev_info(fd);
    const long length = filelength(fd), out_length = filelength(STDOUT_FILENO);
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
