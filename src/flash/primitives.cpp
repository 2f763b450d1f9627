// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The flash command primitives both programs share: status, the busy wait,
// write enable, block read. (Whether the wait pauses before its first poll
// and the ID read differ: build_linux.cpp, build_dos.cpp.)
#include <stdio.h>
#include <string.h>

#include "dual.h"
#include "flash.h"
#include "interrupt.h"
#include "opcodes.h"
#include "port.h"
#include "spi.h"

uint32_t spi_flash_size;
bool spi_flash_fast_pages;
bool spi_flash_busy_timed_out;

void spi_flash_start(const struct spi_flash_settings *settings)
{
    spi_start(&settings->link);
    spi_flash_fast_pages = settings->fast_pages;
}

void spi_flash_init(void)
{
    spi_init();
}

uint8_t spi_flash_status(void)
{
    // Byte 1 goes out as filler, whatever it holds.
    spi_do_buffer[0] = SPI_FLASH_RDSR;
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, 2, 1);
    return spi_di_buffer[1];
}

// Back to back (no pause), the polls are further status bytes of one
// status read: the chip repeats its status for each, 8 clocks a poll and no
// CS# edges. With a pause, each poll is a status read of its own, and
// pause_first pauses before the first too.
static int poll_busy(int32_t timeout_ms, uint32_t pause_us, bool stop_on_signal, bool pause_first)
{
    if (timeout_ms <= 0)
        return 0;
    fflush(stdout); // what was printed shows during the wait
    uint32_t start = port_clock_ms();
    if (pause_us == 0) {
        spi_begin();
        spi_write_byte_no_cs(SPI_FLASH_RDSR);
        int ready;
        for (;;) {
            if (!(spi_rw_byte_no_cs(0) & SPI_FLASH_SR_BUSY)) {
                ready = 1;
                break;
            }
            if (stop_on_signal && spi_interrupted()) {
                ready = 0;
                break;
            }
            if ((uint32_t)(port_clock_ms() - start) >= (uint32_t)timeout_ms) {
                spi_flash_busy_timed_out = true;
                ready = 0;
                break;
            }
        }
        spi_end();
        if (ready)
            spi_flash_busy_timed_out = false;
        return ready;
    }
    if (pause_first)
        port_sleep_us(pause_us);
    for (;;) {
        if (!(spi_flash_status() & SPI_FLASH_SR_BUSY)) {
            spi_flash_busy_timed_out = false;
            return 1;
        }
        if (stop_on_signal && spi_interrupted())
            return 0;
        if ((uint32_t)(port_clock_ms() - start) >= (uint32_t)timeout_ms) {
            spi_flash_busy_timed_out = true;
            return 0;
        }
        port_sleep_us(pause_us);
    }
}

int spi_flash_poll_busy(int32_t timeout_ms, uint32_t pause_us, bool stop_on_signal)
{
    return poll_busy(timeout_ms, pause_us, stop_on_signal, false);
}

int spi_flash_wait_busy(int32_t timeout_ms)
{
    return poll_busy(timeout_ms, SPI_FLASH_POLL_PAUSE_US, true, spi_flash_wait_pauses_first);
}

void spi_flash_settle(void)
{
    if (!spi_flash_busy_timed_out)
        spi_flash_poll_busy(SPI_FLASH_PAGE_TIMEOUT_MS, SPI_FLASH_POLL_PAUSE_US, false);
}

int spi_flash_write_enable_check(void)
{
    spi_write_byte(SPI_FLASH_WREN);
    uint8_t status = spi_flash_status();
    printf("Status = %02Xh, WE bit is %s\n", (unsigned)status,
           (status & SPI_FLASH_SR_WEL) ? "enabled" : "disabled");
    return (status & SPI_FLASH_SR_WEL) ? status : -1;
}

// STOPPABLE: a signal ends the read early (false then).
static bool read_block(uint32_t start_address, uint32_t blk_size, bool stoppable)
{
    if (blk_size > SPI_FLASH_READ_MAX) {
        printf("ERROR: block read size (%luB) exceeds SPI read buffer (%luB)\n",
               (unsigned long)blk_size, (unsigned long)SPI_BUFFER_SIZE);
        return true;
    }
    // Two bits a clock where the job reads through IO0 too: straight into
    // the buffer, after a header that stays in spi_do_buffer.
    if (spi_flash_dual_reads) {
        const uint32_t header =
            spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_READ_DUAL, start_address);
        return spi_dual_read(spi_do_buffer, header, spi_di_buffer, blk_size, stoppable) == blk_size;
    }
    const uint32_t header =
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_READ, start_address);
    // With 4 address bytes the largest block's last byte does not fit the
    // buffer: it comes in a read of its own.
    const uint32_t n = blk_size < SPI_BUFFER_SIZE - header ? blk_size : SPI_BUFFER_SIZE - header;
    if (stoppable) {
        if (spi_read_block_header(spi_do_buffer, spi_di_buffer, header + n, header) < header + n)
            return false;
    } else {
        spi_rw_block_header(spi_do_buffer, spi_di_buffer, header + n, header);
    }
    // Overlapping move towards the start: memmove copies it safely.
    memmove(spi_di_buffer, spi_di_buffer + header, n);
    if (n < blk_size) {
        uint8_t last[SPI_FLASH_HEADER_MAX + 1];
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_READ, start_address + n);
        spi_rw_block_header(spi_do_buffer, last, header + 1, header);
        spi_di_buffer[n] = last[header];
    }
    return true;
}

void spi_flash_read_block(uint32_t start_address, uint32_t blk_size)
{
    read_block(start_address, blk_size, false);
}

bool spi_flash_read_block_stoppable(uint32_t start_address, uint32_t blk_size)
{
    return read_block(start_address, blk_size, true);
}
