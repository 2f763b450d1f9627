// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Whole-chip transfers between the flash and a raw image file (byte k of the
// file is the byte at chip address k): dump, program and verify; and the
// block that /r lists. Each runs as one job of the chip's addressing
// (address.h), once its file is open.
#include <stdio.h>
#include <string.h>

#include "address.h"
#include "image_file.h"
#include "flash.h"
#include "interrupt.h"
#include "port.h"
#include "spi.h"

// What a transfer's job works on, once its file is open.
struct transfer {
    FILE *f;
    const char *file_name;
    uint32_t total_size; // the chip's
    uint32_t length;     // the image's, for /v
};

// Ends the run (254) when a signal came, saying what the dump left: the
// sectors before `address` are wholly in the file.
static void stop_dump_if_interrupted(FILE *f, const char *file_name, uint32_t address)
{
    if (!spi_interrupted())
        return;
    const bool temp = dump_is_temporary(), replaces = dump_replaces();
    dump_abandon(f);
    if (replaces)
        spi_interrupt_exit("dump not finished, %s is unchanged", file_name);
    if (temp)
        spi_interrupt_exit("dump not finished, no file %s made", file_name);
    spi_interrupt_exit("dump not finished, %s holds the first %lu sectors", file_name,
                       (unsigned long)(address / SECTOR_SIZE));
}

// Set once the dump's job has begun its sectors: the file is then the
// job's to finish or abandon.
static bool dump_begun;

static int dump_sectors(void *context)
{
    dump_begun = true;
    const struct transfer *t = (const struct transfer *)context;
    FILE *f = t->f;
    const char *file_name = t->file_name;
    const uint32_t total_size = t->total_size;
    for (uint32_t address = 0; address < total_size; address += SECTOR_SIZE) {
        stop_dump_if_interrupted(f, file_name, address);
        printf("Reading sector at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + SECTOR_SIZE, total_size));
        fflush(stdout);
        spi_flash_read_block(address, SECTOR_SIZE);
        if (fwrite(spi_di_buffer, 1, SECTOR_SIZE, f) < SECTOR_SIZE) {
            // A write that waited (a slow device, a FIFO nobody reads) and
            // was cut short by the signal is no write error.
            stop_dump_if_interrupted(f, file_name, address);
            return dump_write_failed(f, file_name, address, total_size);
        }
    }
    if (dump_finish(f, file_name, total_size) != 0)
        return -2;
    putchar('\n');
    return 0;
}

int spi_flash_dump(const char *file_name, uint32_t total_size)
{
    struct transfer t = {dump_open(file_name), file_name, total_size, 0};
    if (!t.f)
        return -1;
    dump_begun = false;
    const int result = spi_flash_job(total_size, dump_sectors, &t);
    // A job that failed before its first sector (the chip's addressing, the
    // IO0 wire) leaves no file that could pass for a dump.
    if (result != 0 && !dump_begun)
        dump_abandon(t.f);
    return result;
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

// Ends the run (254) when a signal came, saying how far /p got: the pages
// before `address`, the last of them finished first.
static void stop_if_interrupted(uint32_t address, unsigned long pages)
{
    if (!spi_interrupted())
        return;
    spi_flash_settle();
    spi_interrupt_exit("%lu of %lu pages programmed", (unsigned long)(address / PAGE_SIZE), pages);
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

// The byte of a page sent that is looked at once the chip has finished it:
// its last byte that is not 0xFF (a chip that programs only the first byte
// of a page leaves it as it was).
struct page_check {
    bool pending;
    uint32_t address;
    uint8_t value;
};

static void note_page(struct page_check *check, const uint8_t *page, uint32_t address)
{
    check->pending = false;
    for (uint32_t i = PAGE_SIZE; i-- > 0;)
        if (page[i] != 0xFF) {
            check->pending = true;
            check->address = address + i;
            check->value = page[i];
            return;
        }
}

// Whether the page noted took: programming only clears bits, so every bit
// the file has clear must read clear (over a chip that was not erased the
// others may be clear too). One byte read per page, once the chip is ready
// again; the full comparison is /v's.
static bool page_took(struct page_check *check)
{
    if (!check->pending)
        return true;
    check->pending = false;
    // A read of its own: the transfer buffer may hold the next page already.
    uint8_t command[SPI_FLASH_HEADER_MAX + 1] = {}, answer[SPI_FLASH_HEADER_MAX + 1];
    const uint32_t header = spi_flash_command_header(command, SPI_FLASH_OP_READ, check->address);
    spi_rw_block_header(command, answer, header + 1, header);
    const uint8_t got = answer[header];
    if ((got & (uint8_t)~check->value) == 0)
        return true;
    printf("ERROR: FlashROM did not program page %lu, %08lXh reads %02Xh, the file has %02Xh\n",
           (unsigned long)(check->address / PAGE_SIZE), (unsigned long)check->address,
           (unsigned)got, (unsigned)check->value);
    return false;
}

static int program_pages(void *context)
{
    const struct transfer *t = (const struct transfer *)context;
    FILE *f = t->f;
    const char *file_name = t->file_name;
    const uint32_t total_size = t->total_size;
    const unsigned long pages = (unsigned long)(((uint64_t)total_size + PAGE_SIZE - 1) / PAGE_SIZE);
    uint32_t last_page = total_size > 0 ? (total_size - 1) / PAGE_SIZE : 0;
    const uint32_t header = spi_flash_header_length(SPI_FLASH_OP_PAGE_PROGRAM);
    struct page_check check = {};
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
        if (!page_took(&check))
            return -2;
        // A chip that does not set its latch ignores the page program.
        spi_write_byte(SPI_FLASH_WREN);
        const uint8_t status = spi_flash_status();
        if (!(status & SPI_FLASH_SR_WEL)) {
            printf("ERROR: FlashROM write enable failed (status %02Xh), page %lu not programmed\n",
                   (unsigned)status, (unsigned long)(address / PAGE_SIZE));
            return -2;
        }
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_PAGE_PROGRAM, address);
        if (!spi_flash_fast_pages && !read_page(f, page, address))
            return -2;
        spi_write_block(spi_do_buffer, spi_di_buffer, header + PAGE_SIZE);
        note_page(&check, page, address);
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
    if (!page_took(&check))
        return -2;
    if (image_close_checked(f, file_name, total_size, false) != 0)
        return -2;
    putchar('\n');
    return 0;
}

int spi_flash_program(const char *file_name, uint32_t total_size)
{
    struct transfer t = {0, file_name, total_size, 0};
    uint64_t length;
    if (image_open_for_chip(file_name, total_size, &t.f, &length))
        return -1;
    // A protected block ignores page programs: the job would look done and
    // leave the chip as it was.
    if (spi_flash_status() & SPI_FLASH_SR_BP) {
        puts("ERROR: FlashROM is write protected, unlock it with /u first");
        fclose(t.f);
        return -1;
    }
    return spi_flash_write_job(total_size, program_pages, &t);
}

static int verify_sectors(void *context)
{
    static uint8_t file_sector[SECTOR_SIZE];
    const struct transfer *t = (const struct transfer *)context;
    FILE *f = t->f;
    const char *file_name = t->file_name;
    const uint32_t size = t->length;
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
    // A tail written since the length was taken was not compared.
    if (image_close_checked(f, file_name, size, true) != 0)
        return -2;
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

int spi_flash_verify(const char *file_name, uint32_t total_size)
{
    struct transfer t = {0, file_name, total_size, 0};
    uint64_t length;
    if (image_open_for_chip(file_name, total_size, &t.f, &length))
        return -1;
    t.length = (uint32_t)length;
    return spi_flash_job(total_size, verify_sectors, &t);
}

// The block /r lists, copied out of the transfer buffer: the way out of
// 4-byte address mode reads the status through that buffer.
static uint8_t listing[SPI_FLASH_READ_MAX];

struct block {
    uint32_t address, size;
};

// A signal ends the read at once: a long block at a long clock delay takes
// minutes.
static int read_listing(void *context)
{
    const struct block *b = (const struct block *)context;
    if (spi_interrupted() || !spi_flash_read_block_stoppable(b->address, b->size))
        spi_interrupt_exit("the FlashROM was not changed");
    memcpy(listing, spi_di_buffer, b->size);
    return 0;
}

int spi_flash_read(uint32_t address, uint32_t size, const uint8_t **data)
{
    if (size > SPI_FLASH_READ_MAX) {
        spi_flash_read_block(address, size); // refuses it, with a message
        return -1;
    }
    struct block b = {address, size};
    int result = spi_flash_job(spi_flash_size, read_listing, &b);
    *data = listing;
    return result;
}
