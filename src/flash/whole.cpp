// Whole-chip transfers between the flash and a raw image file (byte k of the
// file is the byte at chip address k): dump, program and verify.
#include <stdio.h>
#include <string.h>

#include "flash.h"
#include "port.h"
#include "spi.h"

constexpr uint32_t SECTOR_SIZE = 4096; // a dump or verify reads this much at a time
constexpr uint32_t PAGE_SIZE = 256;    // a page program writes this much

// Share of the job done once `done` of `total` bytes are through, in percent;
// wide enough that no 32-bit size overflows it.
static unsigned long percent(uint32_t done, uint32_t total)
{
    return (unsigned long)((uint64_t)done * 100u / total);
}

int spi_flash_dump(const char *file_name, uint32_t total_size)
{
    FILE *f = fopen(file_name, "wb");
    if (!f) {
        printf("ERROR: cannot create file %s\n", file_name);
        return -1;
    }
    for (uint32_t address = 0; address < total_size; address += SECTOR_SIZE) {
        printf("Reading sector at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + SECTOR_SIZE, total_size));
        spi_flash_read_block(address, SECTOR_SIZE);
        if (fwrite(spi_di_buffer, 1, SECTOR_SIZE, f) < SECTOR_SIZE) {
            printf("ERROR: cannot write sector %lu to file\n",
                   (unsigned long)(address / SECTOR_SIZE));
            return -2;
        }
    }
    // The last sectors may still sit in the stdio buffer: a full disk shows
    // only here.
    if (fclose(f) != 0) {
        printf("ERROR: cannot write file %s\n", file_name);
        return -2;
    }
    putchar('\n');
    return 0;
}

// Open an image for reading and find its length; refuse one that cannot be
// read (a directory opens, but does not read) or that is longer than the
// chip. -1 (with a message) when the image cannot be used.
static int open_image(const char *file_name, uint32_t total_size, FILE **f, long *length)
{
    *f = fopen(file_name, "rb");
    if (!*f) {
        printf("ERROR: cannot open file %s\n", file_name);
        return -1;
    }
    int first = fgetc(*f);
    if (ferror(*f) || fseek(*f, 0, SEEK_END) != 0 || (*length = ftell(*f)) < 0 ||
        fseek(*f, 0, SEEK_SET) != 0 || (first == EOF && *length != 0)) {
        printf("ERROR: cannot read file %s\n", file_name);
        fclose(*f);
        return -1;
    }
    if ((unsigned long)*length > total_size) {
        printf("ERROR: image file %s is %lu bytes, longer than the FlashROM (%lu bytes)\n",
               file_name, (unsigned long)*length, (unsigned long)total_size);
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

// Wait for the page before the next one. The specified pacing polls, with a
// pause after each busy answer, and pauses after every page; fast mode polls
// back to back instead, so the next page goes out as soon as the chip shows
// ready. Both give up after the same time.
static int page_ready(void)
{
    return spi_fast ? spi_flash_poll_busy(SPI_FLASH_PAGE_TIMEOUT_MS)
                    : spi_flash_wait_busy(SPI_FLASH_PAGE_TIMEOUT_MS);
}

int spi_flash_program(const char *file_name, uint32_t total_size)
{
    FILE *f;
    long length;
    if (open_image(file_name, total_size, &f, &length))
        return -1;
    uint32_t last_page = total_size > 0 ? (total_size - 1) / PAGE_SIZE : 0;
    for (uint32_t address = 0; address < total_size; address += PAGE_SIZE) {
        printf("Programming page at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + PAGE_SIZE, total_size));
        uint8_t *page = spi_do_buffer + 4;
        if (spi_fast) {
            // The page is read first: a blank one is not sent at all.
            if (fread(page, 1, PAGE_SIZE, f) < PAGE_SIZE) {
                printf("ERROR: cannot read page %lu from file\n",
                       (unsigned long)(address / PAGE_SIZE));
                return -2;
            }
            if (page_is_blank(page))
                continue;
        }
        if (!page_ready()) {
            printf("ERROR: FlashROM still busy, page %lu not programmed\n",
                   (unsigned long)(address / PAGE_SIZE));
            return -2;
        }
        spi_write_byte(SPI_FLASH_WREN);
        spi_do_buffer[0] = SPI_FLASH_PP;
        spi_do_buffer[1] = (uint8_t)(address >> 16);
        spi_do_buffer[2] = (uint8_t)(address >> 8);
        spi_do_buffer[3] = (uint8_t)address;
        if (!spi_fast && fread(page, 1, PAGE_SIZE, f) < PAGE_SIZE) {
            printf("ERROR: cannot read page %lu from file\n", (unsigned long)(address / PAGE_SIZE));
            return -2;
        }
        spi_write_block(spi_do_buffer, spi_di_buffer, 4 + PAGE_SIZE);
        last_page = address / PAGE_SIZE;
        if (!spi_fast)
            port_sleep_us(SPI_FLASH_PROGRAM_PAUSE_US);
    }
    // Done means written: the last page sent must have finished too.
    if (total_size > 0 && !page_ready()) {
        printf("ERROR: FlashROM still busy after the last page, page %lu not finished\n",
               (unsigned long)last_page);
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
    long length;
    if (open_image(file_name, total_size, &f, &length))
        return -1;
    uint32_t size = (uint32_t)length;
    uint32_t differ = 0, first_at = 0;
    uint8_t first_chip = 0, first_file = 0;
    for (uint32_t address = 0; address < size; address += SECTOR_SIZE) {
        uint32_t n = size - address < SECTOR_SIZE ? size - address : SECTOR_SIZE;
        printf("Verifying sector at: %08lXh (%lu%%)\r", (unsigned long)address,
               percent(address + n, size));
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
