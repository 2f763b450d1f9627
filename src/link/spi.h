// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Bit-banged SPI (mode 0) over the parallel-port cable, written once over the
// line operations of lines.h (one implementation per program).
#ifndef LAPWING_SPI_H
#define LAPWING_SPI_H

#include <stddef.h>
#include <stdint.h>

#include "cable.h"
#include "lpt.h"
#include "port.h"

constexpr uint32_t SPI_BUFFER_SIZE = 100000;

// A transaction of n bytes sends byte i of spi_do_buffer and stores the byte
// received at the same clock in byte i of spi_di_buffer.
extern uint8_t spi_do_buffer[SPI_BUFFER_SIZE];
extern uint8_t spi_di_buffer[SPI_BUFFER_SIZE];

// Microseconds added to each half clock period and around CS# edges.
extern uint32_t spi_sck_pulse_delay;

// How the link is to run, as the command line gave it.
struct spi_settings {
    uint16_t lpt_base;        // the port's data register (/l=)
    uint32_t sck_pulse_delay; // microseconds, spi_sck_pulse_delay (/d=)
    // Fast mode (/f=1): the same levels on the cable in the same order, with
    // fewer port accesses. A line change that would leave the data register
    // as it is makes no write, the DOS program writes from a copy of the
    // register as the Linux program does, and the bytes whose answer the
    // caller does not use (the spi_write_ routines, a block's header) are
    // clocked without sampling MISO. Off, every transfer is the default
    // one, access for access.
    bool fast;
    // The cable the chip hangs on (/a=): a row of LPT_CABLES or a pin map
    // the option built. NULL is the program's own cable, LPT_CABLE, driven
    // as compile-time constants.
    const struct lpt_cable *cable;
};

constexpr struct spi_settings SPI_DEFAULT_SETTINGS = {LPT_DEFAULT_BASE, 0, false, NULL};

// Take the settings, before spi_init: lpt_base, spi_sck_pulse_delay and the
// mode's transfer routines. Touches no line.
void spi_start(const struct spi_settings *settings);

// Idle the lines (CS# high, SCK low, MOSI low), set the cable's held lines
// to their levels in use, and clear both buffers.
void spi_init(void);

// Put the lines back to idle between transactions (SCK low, CS# high, MOSI
// low), by the same access method as every other change; nothing before the
// first spi_init.
void spi_idle(void);

// Clock eight bits, most significant first, without touching CS#.
uint8_t spi_rw_byte_no_cs(uint8_t data_out);

// One-byte transaction; returns the byte received.
uint8_t spi_rw_byte(uint8_t data_out);

// A transaction of blk_size bytes; CS# stays low for all its clocks.
void spi_rw_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size);

// The same for bytes whose answer the caller does not use. Outside fast mode
// they are exactly the routines above (spi_write_byte is spi_rw_byte, and so
// on, p_di_buffer filled as usual); in fast mode MISO is not sampled for those
// bytes and their places in p_di_buffer are left as they were.
void spi_write_byte_no_cs(uint8_t data_out);
void spi_write_byte(uint8_t data_out);
void spi_write_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size);
// A block whose first header_size bytes (opcode, address) are sent only and
// whose later answers are used.
void spi_rw_block_header(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                         uint32_t header_size);

// The same for a read that a signal may cut short: once spi_interrupted(),
// the transaction ends after the byte on the wire (a read may end at any
// byte). Returns the number of bytes clocked, blk_size when none came.
uint32_t spi_read_block_header(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                               uint32_t header_size);

// Transaction framing for routines that clock bytes themselves:
// spi_begin drops SCK, then CS#, and waits the delay; spi_end waits and
// raises CS#.
void spi_begin(void);
void spi_end(void);

// CS# alone, with no wait.
void spi_cs_low(void);
void spi_cs_high(void);

// One line of the cable driven high or low, with no wait, by the mode's
// method, and MISO as it reads now: for checks of the cable, not for
// transfers.
enum spi_line_id { SPI_LINE_CS, SPI_LINE_SCK, SPI_LINE_MOSI };
void spi_line(enum spi_line_id line, bool high);
bool spi_miso(void);

// The cable the run drives (spi_start's, LPT_CABLE by default).
const struct lpt_cable *spi_cable(void);

// Put the cable's held lines (buffer enables, supplies) to their exit
// levels, the lines idle first; nothing for a cable without them. Runs at
// exit too (spi_init has it run there); idempotent.
void spi_release(void);

// Wait the clock delay; a zero delay makes no sleep request at all.
static inline void spi_delay(void)
{
    if (spi_sck_pulse_delay != 0)
        port_sleep_us(spi_sck_pulse_delay);
}

#endif
