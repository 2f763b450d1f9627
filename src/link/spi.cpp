#include "spi.h"

#include <string.h>

#include "lpt.h"
#include "port.h"

uint8_t spi_do_buffer[SPI_BUFFER_SIZE];
uint8_t spi_di_buffer[SPI_BUFFER_SIZE];
uint32_t spi_sck_pulse_delay;

#ifdef LAPWING_DOS
// Every signal change reads the data register, changes its bit and writes it
// back, so whatever else drives the other pins is kept.
static inline void lpt_set(uint8_t bits)
{
    port_out(lpt_base, (uint8_t)(port_in(lpt_base) | bits));
}

static inline void lpt_clear(uint8_t bits)
{
    port_out(lpt_base, (uint8_t)(port_in(lpt_base) & ~bits));
}

void spi_init(void)
{
    lpt_set(LPT_CS);
    lpt_clear(LPT_SCK);
    lpt_clear(LPT_MOSI);
    memset(spi_do_buffer, 0, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0, sizeof spi_di_buffer);
}

uint8_t spi_rw_byte_no_cs(uint8_t data_out)
{
    const uint16_t status_port = (uint16_t)(lpt_base + 1);
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        if (data_out & 0x80)
            lpt_set(LPT_MOSI);
        else
            lpt_clear(LPT_MOSI);
        spi_delay();
        lpt_set(LPT_SCK);
        data_in = (uint8_t)((data_in << 1) | ((port_in(status_port) & LPT_MISO) ? 1 : 0));
        spi_delay();
        lpt_clear(LPT_SCK);
        data_out = (uint8_t)(data_out << 1);
    }
    return data_in;
}

void spi_begin(void)
{
    lpt_clear(LPT_SCK);
    lpt_clear(LPT_CS);
    spi_delay();
}

void spi_end(void)
{
    spi_delay();
    lpt_set(LPT_CS);
}

void spi_cs_low(void)
{
    lpt_clear(LPT_CS);
}

void spi_cs_high(void)
{
    lpt_set(LPT_CS);
}

#else

// The data register is read once, here; from then on lpt_data_shadow is the
// truth and every change is written from it.
void spi_init(void)
{
    uint8_t value = port_in(lpt_base);
    value |= LPT_CS;
    port_out(lpt_base, value);
    value &= (uint8_t)~LPT_SCK;
    port_out(lpt_base, value);
    value &= (uint8_t)~LPT_MOSI;
    port_out(lpt_base, value);
    lpt_data_shadow = value;
    memset(spi_do_buffer, 0, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0, sizeof spi_di_buffer);
}

uint8_t spi_rw_byte_no_cs(uint8_t data_out)
{
    const uint16_t data_port = lpt_base;
    const uint16_t status_port = (uint16_t)(lpt_base + 1);
    uint8_t value = lpt_data_shadow;
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        value = (data_out & 0x80) ? (uint8_t)(value | LPT_MOSI) : (uint8_t)(value & ~LPT_MOSI);
        port_out(data_port, value);
        spi_delay();
        value |= LPT_SCK;
        port_out(data_port, value);
        data_in = (uint8_t)((data_in << 1) | ((port_in(status_port) & LPT_MISO) ? 1 : 0));
        spi_delay();
        value &= (uint8_t)~LPT_SCK;
        port_out(data_port, value);
        data_out = (uint8_t)(data_out << 1);
    }
    lpt_data_shadow = value;
    return data_in;
}

// SCK is dropped from the copy without storing it; the CS# write that follows
// clears both bits in the copy, so copy and port agree again.
void spi_begin(void)
{
    port_out(lpt_base, (uint8_t)(lpt_data_shadow & ~LPT_SCK));
    spi_cs_low();
    spi_delay();
}

void spi_end(void)
{
    spi_delay();
    spi_cs_high();
}

void spi_cs_low(void)
{
    lpt_data_shadow &= (uint8_t) ~(LPT_CS | LPT_SCK);
    port_out(lpt_base, lpt_data_shadow);
}

void spi_cs_high(void)
{
    lpt_data_shadow |= LPT_CS;
    port_out(lpt_base, lpt_data_shadow);
}

#endif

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
