// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Addresses above 16 MB, and the 4-byte address mode around a job.
#include "address.h"

#include <stdio.h>
#include <string.h>

#include "dual.h"
#include "flash.h"
#include "interrupt.h"
#include "params.h"
#include "sfdp.h"
#include "spi.h"

// 4-byte address mode is on in the chip: entered and not left yet.
static bool mode_entered;

// A page program takes a few ms; a chip still busy after this is stuck.
constexpr int32_t LEAVE_TIMEOUT_MS = 1000;

static int addr4_end(void);

// A job cut short by a signal leaves the mode on its way out too.
static void leave_on_interrupt(void)
{
    addr4_end();
}

// What the start of the chip reads with 3 address bytes and again in
// 4-byte address mode: a chip that ignored 0xB7 takes the 4th address byte
// of the second read as the first clock of its data, and lists the same
// bytes one place on.
constexpr uint32_t CONFIRM_SIZE = 64;

// Before the first read or page program of the job. 0, or -1 (with an
// ERROR line) when the chip did not take 4-byte address mode.
static int addr4_begin(uint32_t size)
{
    spi_flash_addressing = SPI_FLASH_ADDR4_NONE;
    if (size <= SPI_FLASH_ADDR3_SPAN)
        return 0;
    if (spi_flash_chip_params.addr4 == SPI_FLASH_ADDR4_OPCODES) {
        spi_flash_addressing = SPI_FLASH_ADDR4_OPCODES;
        return 0;
    }
    uint8_t before[CONFIRM_SIZE];
    spi_flash_read_block(0, CONFIRM_SIZE);
    memcpy(before, spi_di_buffer, CONFIRM_SIZE);
    // Without parameters that say otherwise (a size typed at the prompt),
    // the mode: the one way nearly every chip over 16 MB has. Some makers'
    // chips take 0xB7 only after a write enable, the others do not mind one;
    // the write disable clears the latch where 0xB7 left it set.
    spi_flash_addressing = SPI_FLASH_ADDR4_MODE;
    mode_entered = true;
    spi_interrupt_cleanup = leave_on_interrupt;
    spi_write_byte(SPI_FLASH_WREN);
    spi_write_byte(SPI_FLASH_EN4B);
    spi_write_byte(SPI_FLASH_WRDI);
    // Where the start of the chip is blank (or one byte repeated) the two
    // reads agree either way; a page the chip then puts elsewhere is caught
    // by /p's check of each page.
    spi_flash_read_block(0, CONFIRM_SIZE);
    if (memcmp(before, spi_di_buffer, CONFIRM_SIZE) != 0) {
        puts(
            "ERROR: FlashROM did not enter 4-byte address mode, nothing above 16 MB was read or "
            "written");
        return -1;
    }
    return 0;
}

// After the job, whatever its end: leave 4-byte address mode if it was
// entered. 0, or -1 (with an ERROR line) when the chip stayed busy and may
// have ignored the command.
static int addr4_end(void)
{
    spi_flash_addressing = SPI_FLASH_ADDR4_NONE;
    if (!mode_entered)
        return 0;
    mode_entered = false;
    spi_interrupt_cleanup = 0;
    // A page program still running (a job cut short) ignores every command
    // but the status read until it is done. This wait runs on the way out of
    // an interrupted job too, so a signal does not end it.
    bool ready = spi_flash_poll_busy(LEAVE_TIMEOUT_MS, SPI_FLASH_POLL_PAUSE_US, false);
    spi_write_byte(SPI_FLASH_WREN);
    spi_write_byte(SPI_FLASH_EX4B);
    spi_write_byte(SPI_FLASH_WRDI);
    // Some chips set their extended address register (the top address byte
    // of every 3-byte address) on the way out of the mode: later reads,
    // the board's own at boot among them, would come from above 16 MB. A
    // chip whose parameters say it has the register (its SFDP tables or
    // its catalogue row) gets it cleared.
    if (spi_flash_chip_params.ear) {
        spi_write_byte(SPI_FLASH_WREN);
        spi_do_buffer[0] = SPI_FLASH_WREAR;
        spi_do_buffer[1] = 0x00;
        spi_write_block(spi_do_buffer, spi_di_buffer, 2);
        // A chip that has no such register after all ignores the write and
        // keeps its latch set.
        if (spi_flash_status() & SPI_FLASH_SR_WEL)
            spi_write_byte(SPI_FLASH_WRDI);
    }
    if (!ready) {
        puts("ERROR: FlashROM still busy, it may stay in 4-byte address mode until powered off");
        return -1;
    }
    return 0;
}

int spi_flash_job(uint32_t size, spi_flash_job_routine *job, void *context)
{
    // On a cable that reads IO0 the job's reads may take two lines: what the
    // chip has, and whether the wire and the chip answer as they must.
    if (spi_has_io0())
        spi_flash_dual_from_sfdp();
    int result = addr4_begin(size) == 0 && spi_flash_dual_begin(size) == 0 ? job(context) : -2;
    spi_flash_dual_end();
    if (addr4_end() != 0 && result == 0)
        result = -2;
    return result;
}

struct write_job {
    spi_flash_job_routine *job;
    void *context;
};

static int run_write_job(void *context)
{
    const struct write_job *w = (const struct write_job *)context;
    const int result = w->job(w->context);
    if (result != 0) {
        // A busy chip would ignore the write disable.
        spi_flash_settle();
        spi_write_byte(SPI_FLASH_WRDI);
    }
    return result;
}

int spi_flash_write_job(uint32_t size, spi_flash_job_routine *job, void *context)
{
    struct write_job w = {job, context};
    return spi_flash_job(size, run_write_job, &w);
}
