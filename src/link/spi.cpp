// The SPI transfers (mode 0: SCK idles low, data sampled on the rising edge),
// written once against the line operations of lines.h.
#include "spi.h"

#include <string.h>

#include "lines.h"

uint8_t spi_do_buffer[SPI_BUFFER_SIZE];
uint8_t spi_di_buffer[SPI_BUFFER_SIZE];
uint32_t spi_sck_pulse_delay;

void spi_init(void)
{
    lines_init();
    line_cs(true);
    line_sck(false);
    line_mosi(false);
    memset(spi_do_buffer, 0, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0, sizeof spi_di_buffer);
}

uint8_t spi_rw_byte_no_cs(uint8_t data_out)
{
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        // SCK is low: put the next bit on MOSI and let it settle.
        line_mosi((data_out & 0x80) != 0);
        spi_delay();
        // Rising edge: the chip takes MOSI; its DO holds the bit it shifted
        // out on the previous falling edge, read it now.
        line_sck(true);
        data_in = (uint8_t)((data_in << 1) | (line_miso() ? 1 : 0));
        spi_delay();
        // Falling edge: the chip shifts its next bit out on DO.
        line_sck(false);
        data_out = (uint8_t)(data_out << 1);
    }
    return data_in;
}

// SCK is dropped first so that CS# never falls while SCK is high (the chip
// would take that as the start of a mode 3 transfer).
void spi_begin(void)
{
    line_sck(false);
    line_cs(false);
    spi_delay();
}

void spi_end(void)
{
    spi_delay();
    line_cs(true);
}

void spi_cs_low(void)
{
    line_cs(false);
}

void spi_cs_high(void)
{
    line_cs(true);
}

uint8_t spi_rw_byte(uint8_t data_out)
{
    spi_begin();
    uint8_t data_in = spi_rw_byte_no_cs(data_out);
    spi_end();
    return data_in;
}

void spi_rw_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size)
{
    spi_begin();
    for (uint32_t i = 0; i < blk_size; i++)
        p_di_buffer[i] = spi_rw_byte_no_cs(p_do_buffer[i]);
    spi_end();
}
