// Chip erase and protection unlock: the two status-changing commands.
#include <stdio.h>

#include "flash.h"
#include "spi.h"

// 16 MB parts take well over 100 s by their datasheets' maximum figures.
#define ERASE_TIMEOUT_MS 400000
#define WRSR_TIMEOUT_MS  5000

// Set the write-enable latch and show it; the status read, or -1 when the
// latch did not set.
static int write_enable_check(void)
{
    spi_rw_byte(SPI_FLASH_WREN);
    uint8_t status = spi_flash_status();
    printf("Status = %02Xh, WE bit is %s\n", (unsigned)status,
           (status & SPI_FLASH_SR_WEL) ? "enabled" : "disabled");
    return (status & SPI_FLASH_SR_WEL) ? status : -1;
}

int spi_flash_erase(void)
{
    int status = write_enable_check();
    if (status < 0)
        return -1;
    // A chip with any block protected ignores chip erase.
    if (status & SPI_FLASH_SR_BP) {
        puts("ERROR: FlashROM is write protected, unlock it with /u first");
        return -1;
    }
    spi_rw_byte(SPI_FLASH_CE);
    printf("Please wait...");
    if (!spi_flash_wait_busy(ERASE_TIMEOUT_MS)) {
        puts(" failed.");
        puts("ERROR: chip erase did not finish within 400 s");
        return -2;
    }
    puts(" done.");
    return 0;
}

int spi_flash_unlock(void)
{
    if (write_enable_check() < 0)
        return -1;
    spi_do_buffer[0] = SPI_FLASH_WRSR;
    spi_do_buffer[1] = 0x00;
    spi_rw_block(spi_do_buffer, spi_di_buffer, 2);
    puts("Unlocking...");
    if (!spi_flash_wait_busy(WRSR_TIMEOUT_MS)) {
        puts("ERROR: FlashROM still busy after the status write");
        return -2;
    }
    uint8_t status = spi_flash_status();
    printf("Status = %02Xh, ", (unsigned)status);
    if (status & SPI_FLASH_SR_PROTECT) {
        puts("unlock failed, set WP# pin level high.");
        return -2;
    }
    puts("device is unlocked now.");
    return 0;
}
