// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Protection unlock: a status register write of 0 clears the block
// protection and the status register protect bit, unless WP# holds them.
// Chips that lock every block at power-up, apart from the status register
// (the SST26 family), take the global unlock too.
//
// Whatever becomes of the unlock, the write-enable latch is left clear: a
// status write refused for WP# or one that did not finish, a global unlock
// the chip does not know, or a run cut short after the write enable may
// leave it set, and then the next stray command could write the chip. (A
// chip still busy ignores the write disable; once it has finished, the
// write itself clears the latch.)
#include <stdio.h>

#include "flash.h"
#include "interrupt.h"
#include "params.h"
#include "spi.h"

int spi_flash_unlock(void)
{
    if (spi_flash_write_enable_check() < 0)
        return -1;
    if (spi_interrupted()) {
        spi_write_byte(SPI_FLASH_WRDI);
        spi_interrupt_exit("the status register was not written");
    }
    spi_do_buffer[0] = SPI_FLASH_WRSR;
    spi_do_buffer[1] = 0x00;
    spi_write_block(spi_do_buffer, spi_di_buffer, 2);
    puts("Unlocking...");
    if (!spi_flash_wait_busy(SPI_FLASH_WRSR_TIMEOUT_MS)) {
        spi_write_byte(SPI_FLASH_WRDI);
        if (spi_interrupted())
            spi_interrupt_exit("the status register write may not have finished");
        puts("ERROR: FlashROM still busy after the status write");
        return -2;
    }
    if (spi_flash_chip_params.ulbpr) {
        spi_write_byte(SPI_FLASH_WREN);
        spi_write_byte(SPI_FLASH_GLOBAL_UNLOCK);
        if (!spi_flash_wait_busy(SPI_FLASH_WRSR_TIMEOUT_MS)) {
            spi_write_byte(SPI_FLASH_WRDI);
            if (spi_interrupted())
                spi_interrupt_exit("the global unlock may not have finished");
            puts("ERROR: FlashROM still busy after the global unlock");
            return -2;
        }
    }
    uint8_t status = spi_flash_status();
    printf("Status = %02Xh, ", (unsigned)status);
    if (status & SPI_FLASH_SR_PROTECT) {
        puts("unlock failed, set WP# pin level high.");
        spi_write_byte(SPI_FLASH_WRDI); // the refused write may have kept the latch
        return -2;
    }
    puts("device is unlocked now.");
    if (status & SPI_FLASH_SR_WEL)
        spi_write_byte(SPI_FLASH_WRDI); // a write the chip ignored
    return 0;
}
