// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chip erase: refused while any block is protected, then one command, a
// busy wait long enough for the largest chips, and a look at a sample of
// the chip to see that it took.
#include <stdio.h>

#include "address.h"
#include "flash.h"
#include "interrupt.h"
#include "spi.h"

constexpr uint32_t SAMPLE_SIZE = 256;  // a page at each place looked at
constexpr uint32_t SAMPLE_SPREAD = 16; // places over the chip besides the last page

// The first address of the sample that does not read 0xFF, as the one
// element of `context`; left at 0xFFFFFFFF when all of it is blank. The
// first and the last page, and pages spread evenly between; only the first
// page of a chip whose size is unknown.
static int find_unerased(void *context)
{
    uint32_t *first = (uint32_t *)context;
    const uint32_t size = spi_flash_size;
    const uint32_t samples = size >= SAMPLE_SIZE ? SAMPLE_SPREAD + 1 : 1;
    for (uint32_t k = 0; k < samples; k++) {
        uint32_t at = k == SAMPLE_SPREAD ? size - SAMPLE_SIZE
                                         : (uint32_t)((uint64_t)size * k / SAMPLE_SPREAD) /
                                               SAMPLE_SIZE * SAMPLE_SIZE;
        const uint32_t n = size != 0 && size < SAMPLE_SIZE ? size : SAMPLE_SIZE;
        spi_flash_read_block(at, n);
        for (uint32_t i = 0; i < n; i++)
            if (spi_di_buffer[i] != 0xFF) {
                *first = at + i;
                return 0;
            }
    }
    return 0;
}

int spi_flash_erase(void)
{
    int status = spi_flash_write_enable_check();
    if (status < 0)
        return -1;
    // A chip with any block protected ignores chip erase.
    if (status & SPI_FLASH_SR_BP) {
        spi_write_byte(SPI_FLASH_WRDI); // the latch just set
        puts("ERROR: FlashROM is write protected, unlock it with /u first");
        return -1;
    }
    if (spi_interrupted()) {
        spi_write_byte(SPI_FLASH_WRDI);
        spi_interrupt_exit("nothing erased");
    }
    spi_write_byte(SPI_FLASH_CE);
    printf("Please wait...");
    if (!spi_flash_wait_busy(SPI_FLASH_ERASE_TIMEOUT_MS)) {
        if (spi_interrupted()) {
            putchar('\n');
            spi_interrupt_exit("the FlashROM may still be erasing, erase it again with /e");
        }
        spi_write_byte(SPI_FLASH_WRDI);
        puts(" failed.");
        printf("ERROR: chip erase did not finish within %ld s\n",
               (long)(SPI_FLASH_ERASE_TIMEOUT_MS / 1000));
        return -2;
    }
    // A chip that ignored the erase (its blocks locked by other means than
    // the status register) is ready at once with its data unchanged.
    uint32_t first = 0xFFFFFFFFu;
    int result = spi_flash_job(spi_flash_size, find_unerased, &first);
    if (first != 0xFFFFFFFFu) {
        puts(" failed.");
        printf("ERROR: chip erase did not take, %08lXh is not blank\n", (unsigned long)first);
        return -2;
    }
    if (result != 0) {
        puts(" failed.");
        return result;
    }
    puts(" done.");
    return 0;
}
