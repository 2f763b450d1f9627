// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The SPI transfers (mode 0: SCK idles low, data sampled on the rising edge),
// written once against the line operations of lines.h.
//
// Each transfer has two bit loops: the default one, and the fast mode's
// (spi_fast), which writes only the line changes that alter the data
// register and does not sample MISO for bytes whose answer is not used.
// The mode is chosen once per transaction (or per byte for the routines
// that clock bytes themselves), never inside a loop.
#include "spi.h"

#include <string.h>

#include "lines.h"

uint8_t spi_do_buffer[SPI_BUFFER_SIZE];
uint8_t spi_di_buffer[SPI_BUFFER_SIZE];
uint32_t spi_sck_pulse_delay;
bool spi_fast;

// Set once spi_init has driven the lines: before that the port is not ours
// to touch (and no copy of the data register is valid).
static bool spi_lines_ready;

void spi_init(void)
{
    if (spi_fast) {
        lines_init_fast();
        line_cs_fast(true);
        line_sck_fast(false);
        line_mosi_fast(false);
    } else {
        lines_init();
        line_cs(true);
        line_sck(false);
        line_mosi(false);
    }
    spi_lines_ready = true;
    memset(spi_do_buffer, 0, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0, sizeof spi_di_buffer);
}

// Between transactions SCK is already low and CS# high; MOSI holds the last
// bit sent. SCK goes first, so that CS# never moves while SCK is high.
void spi_idle(void)
{
    if (!spi_lines_ready)
        return;
    if (spi_fast) {
        line_sck_fast(false);
        line_cs_fast(true);
        line_mosi_fast(false);
    } else {
        line_sck(false);
        line_cs(true);
        line_mosi(false);
    }
}

static inline uint8_t rw_byte(uint8_t data_out)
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

// Fast mode: the same edges in the same order; MOSI is written only when
// the bit differs from the one on the line (never while reading, when every
// bit sent is 0).
static inline uint8_t rw_byte_fast(uint8_t data_out)
{
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        line_mosi_fast((data_out & 0x80) != 0);
        spi_delay();
        line_sck_fast(true);
        data_in = (uint8_t)((data_in << 1) | (line_miso() ? 1 : 0));
        spi_delay();
        line_sck_fast(false);
        data_out = (uint8_t)(data_out << 1);
    }
    return data_in;
}

// Fast mode, a byte whose answer is not used: no MISO sample. The high
// phase still lasts one port access (or the delay).
static inline void write_byte_fast(uint8_t data_out)
{
    for (int bit = 0; bit < 8; bit++) {
        line_mosi_fast((data_out & 0x80) != 0);
        spi_delay();
        line_sck_fast(true);
        spi_delay();
        line_sck_fast(false);
        data_out = (uint8_t)(data_out << 1);
    }
}

uint8_t spi_rw_byte_no_cs(uint8_t data_out)
{
    return spi_fast ? rw_byte_fast(data_out) : rw_byte(data_out);
}

void spi_write_byte_no_cs(uint8_t data_out)
{
    if (spi_fast)
        write_byte_fast(data_out);
    else
        rw_byte(data_out);
}

// SCK is dropped first so that CS# never falls while SCK is high (the chip
// would take that as the start of a mode 3 transfer).
void spi_begin(void)
{
    if (spi_fast) {
        line_sck_fast(false);
        line_cs_fast(false);
    } else {
        line_sck(false);
        line_cs(false);
    }
    spi_delay();
}

void spi_end(void)
{
    spi_delay();
    spi_cs_high();
}

void spi_cs_low(void)
{
    if (spi_fast)
        line_cs_fast(false);
    else
        line_cs(false);
}

void spi_cs_high(void)
{
    if (spi_fast)
        line_cs_fast(true);
    else
        line_cs(true);
}

uint8_t spi_rw_byte(uint8_t data_out)
{
    spi_begin();
    uint8_t data_in = spi_rw_byte_no_cs(data_out);
    spi_end();
    return data_in;
}

void spi_write_byte(uint8_t data_out)
{
    spi_begin();
    spi_write_byte_no_cs(data_out);
    spi_end();
}

void spi_rw_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size)
{
    spi_rw_block_header(p_do_buffer, p_di_buffer, blk_size, 0);
}

// The default loop samples every byte; the fast one only those after the
// header.
void spi_rw_block_header(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                         uint32_t header_size)
{
    spi_begin();
    if (spi_fast) {
        if (header_size > blk_size)
            header_size = blk_size;
        uint32_t i = 0;
        for (; i < header_size; i++)
            write_byte_fast(p_do_buffer[i]);
        for (; i < blk_size; i++)
            p_di_buffer[i] = rw_byte_fast(p_do_buffer[i]);
    } else {
        for (uint32_t i = 0; i < blk_size; i++)
            p_di_buffer[i] = rw_byte(p_do_buffer[i]);
    }
    spi_end();
}

void spi_write_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size)
{
    spi_rw_block_header(p_do_buffer, p_di_buffer, blk_size, blk_size);
}
