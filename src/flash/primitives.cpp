// The flash command primitives: status, busy wait, JEDEC ID, block read.
#include <stdio.h>
#include <string.h>

#include "flash.h"
#include "port.h"
#include "spi.h"

uint32_t spi_flash_size;

uint8_t spi_flash_status(void)
{
    // Byte 1 goes out as filler, whatever it holds.
    spi_do_buffer[0] = SPI_FLASH_RDSR;
    spi_rw_block(spi_do_buffer, spi_di_buffer, 2);
    return spi_di_buffer[1];
}

#ifdef LAPWING_DOS
// Sleep first, then poll. The runtime's sleep does not wait for a request of
// a millisecond, so the polls run back to back and only the clock bounds them.
int spi_flash_wait_busy(int32_t timeout_ms)
{
    if (timeout_ms <= 0)
        return 0;
    uint32_t start = port_clock_ms();
    do {
        port_sleep_us(1000);
        if (!(spi_flash_status() & SPI_FLASH_SR_BUSY))
            return 1;
    } while ((uint32_t)(port_clock_ms() - start) < (uint32_t)timeout_ms);
    return 0;
}
#else
int spi_flash_wait_busy(int32_t timeout_ms)
{
    if (timeout_ms <= 0)
        return 0;
    uint32_t start = port_clock_ms();
    for (;;) {
        if (!(spi_flash_status() & SPI_FLASH_SR_BUSY))
            return 1;
        if ((uint32_t)(port_clock_ms() - start) >= (uint32_t)timeout_ms)
            return 0;
        port_sleep_us(1000);
    }
}
#endif

#ifdef LAPWING_DOS
uint32_t spi_flash_read_jid(void)
{
    memset(spi_do_buffer, 0, 4);
    spi_do_buffer[0] = SPI_FLASH_RDID;
    spi_rw_block(spi_do_buffer, spi_di_buffer, 4);
    return (uint32_t)spi_di_buffer[1] << 16 | (uint32_t)spi_di_buffer[2] << 8 | spi_di_buffer[3];
}
#else
// Manufacturer codes beyond the first bank are preceded by continuation codes
// (0x7F); up to four of them are folded into manufacturer_id, most
// significant first.
int spi_flash_read_jid(struct spi_jedec_id *id)
{
    spi_begin();
    spi_rw_byte_no_cs(SPI_FLASH_RDID);
    id->manufacturer_id = 0;
    for (int continuation = 0;;) {
        uint8_t code = spi_rw_byte_no_cs(0x00);
        id->manufacturer_id |= code;
        if (code != 0x7F)
            break;
        id->manufacturer_id <<= 8;
        if (++continuation == 4)
            break;
    }
    uint8_t high = spi_rw_byte_no_cs(0x00);
    uint8_t low = spi_rw_byte_no_cs(0x00);
    id->device_id = (uint16_t)(high << 8 | low);
    spi_end();

    // JEDEC codes carry odd parity in their eight bits.
    uint8_t code = (uint8_t)id->manufacturer_id;
    int parity = 0;
    for (; code; code &= (uint8_t)(code - 1))
        parity ^= 1;
    return parity;
}
#endif

void spi_flash_read_block(uint32_t start_address, uint32_t blk_size)
{
    if (blk_size > SPI_FLASH_READ_MAX) {
        printf("ERROR: block read size (%luB) exceeds SPI read buffer (%luB)\n",
               (unsigned long)blk_size, (unsigned long)SPI_BUFFER_SIZE);
        return;
    }
    spi_do_buffer[0] = SPI_FLASH_READ;
    spi_do_buffer[1] = (uint8_t)(start_address >> 16);
    spi_do_buffer[2] = (uint8_t)(start_address >> 8);
    spi_do_buffer[3] = (uint8_t)start_address;
    spi_rw_block(spi_do_buffer, spi_di_buffer, blk_size + 4);
    // Overlapping move towards the start: memmove copies it safely.
    memmove(spi_di_buffer, spi_di_buffer + 4, blk_size);
}
