// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Chip erase: refused while any block is protected, then one command and a
// busy wait long enough for the largest chips.
#include <stdio.h>

#include "flash.h"
#include "interrupt.h"
#include "spi.h"

int spi_flash_erase(void)
{
    int status = spi_flash_write_enable_check();
    if (status < 0)
        return -1;
    // A chip with any block protected ignores chip erase.
    if (status & SPI_FLASH_SR_BP) {
        puts("ERROR: FlashROM is write protected, unlock it with /u first");
        return -1;
    }
    if (spi_interrupted())
        spi_interrupt_exit("nothing erased");
    spi_write_byte(SPI_FLASH_CE);
    printf("Please wait...");
    if (!spi_flash_wait_busy(SPI_FLASH_ERASE_TIMEOUT_MS)) {
        if (spi_interrupted()) {
            putchar('\n');
            spi_interrupt_exit("the FlashROM may still be erasing, erase it again with /e");
        }
        puts(" failed.");
        printf("ERROR: chip erase did not finish within %ld s\n",
               (long)(SPI_FLASH_ERASE_TIMEOUT_MS / 1000));
        return -2;
    }
    puts(" done.");
    return 0;
}
