// Bit-banged SPI (mode 0) over the parallel-port cable, written once over the
// line operations of lines.h (one implementation per program).
#ifndef LAPWING_SPI_H
#define LAPWING_SPI_H

#include <stdint.h>

#include "port.h"

constexpr uint32_t SPI_BUFFER_SIZE = 100000;

// A transaction of n bytes sends byte i of spi_do_buffer and stores the byte
// received at the same clock in byte i of spi_di_buffer.
extern uint8_t spi_do_buffer[SPI_BUFFER_SIZE];
extern uint8_t spi_di_buffer[SPI_BUFFER_SIZE];

// Microseconds added to each half clock period and around CS# edges.
extern uint32_t spi_sck_pulse_delay;

// Idle the lines (CS# high, SCK low, MOSI low) and clear both buffers.
void spi_init(void);

// Clock eight bits, most significant first, without touching CS#.
uint8_t spi_rw_byte_no_cs(uint8_t data_out);

// One-byte transaction; returns the byte received.
uint8_t spi_rw_byte(uint8_t data_out);

// A transaction of blk_size bytes; CS# stays low for all its clocks.
void spi_rw_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size);

// Transaction framing for routines that clock bytes themselves:
// spi_begin drops SCK, then CS#, and waits the delay; spi_end waits and
// raises CS#.
void spi_begin(void);
void spi_end(void);

// CS# alone, with no wait.
void spi_cs_low(void);
void spi_cs_high(void);

// Wait the clock delay; a zero delay makes no sleep request at all.
static inline void spi_delay(void)
{
    if (spi_sck_pulse_delay != 0)
        port_sleep_us(spi_sck_pulse_delay);
}

#endif
