// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The SPI transfers (mode 0: SCK idles low, data sampled on the rising edge),
// written once against the line operations of lines.h.
//
// One byte routine serves every transfer; its variations are compile-time
// flags: the line method (the program's own or the fast mode's) and whether
// MISO is sampled. Each mode is a row of routines built from it, and
// spi_init picks the row once: no transfer asks which mode it is in.
#include "spi.h"

#include <string.h>

#include "interrupt.h"
#include "lines.h"

uint8_t spi_do_buffer[SPI_BUFFER_SIZE];
uint8_t spi_di_buffer[SPI_BUFFER_SIZE];
uint32_t spi_sck_pulse_delay;

// The mode spi_start was given, for spi_init to pick its routines by.
static bool spi_fast;

// Set once spi_init has driven the lines: before that the port is not ours
// to touch (and no copy of the data register is valid).
static bool spi_lines_ready;

// Eight bits, most significant first. The default mode samples every byte;
// the fast one only those whose answer is used (SAMPLE). follow is the bit
// MOSI takes as the last one's clock falls: the first bit of the next byte
// of the transaction, or this byte's last bit when none follows.
template <bool FAST, bool SAMPLE> static inline uint8_t shift_byte(uint8_t data_out, bool follow)
{
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        // SCK is low: put the bit on MOSI and let it settle. In fast mode it
        // is there already (set as SCK fell), but for a byte's first bit
        // when the caller could not say what it would be.
        line_mosi<FAST>((data_out & 0x80) != 0);
        spi_delay();
        // Rising edge: the chip takes MOSI; its DO holds the bit it shifted
        // out on the previous falling edge, read it now. Unsampled, the high
        // phase still lasts one port access (or the delay).
        line_sck<FAST>(true);
        if constexpr (SAMPLE)
            data_in = (uint8_t)((data_in << 1) | (line_miso() ? 1 : 0));
        spi_delay();
        // Falling edge: the chip shifts its next bit out on DO; MOSI may
        // take the next bit with it.
        data_out = (uint8_t)(data_out << 1);
        line_sck_fall<FAST>(bit < 7 ? (data_out & 0x80) != 0 : follow);
    }
    return data_in;
}

template <bool FAST> static void init_lines(void)
{
    lines_init<FAST>();
    line_cs<FAST>(true);
    line_sck<FAST>(false);
    line_mosi<FAST>(false);
}

// Between transactions SCK is already low and CS# high; MOSI holds the last
// bit sent. SCK goes first, so that CS# never moves while SCK is high.
template <bool FAST> static void idle_lines(void)
{
    line_sck<FAST>(false);
    line_cs<FAST>(true);
    line_mosi<FAST>(false);
}

// SCK is dropped first so that CS# never falls while SCK is high (the chip
// would take that as the start of a mode 3 transfer). first is the first
// bit to send, which the fast mode puts on MOSI as CS# falls.
template <bool FAST> static void select_chip(bool first)
{
    line_sck<FAST>(false);
    line_cs_select<FAST>(first);
    spi_delay();
}

template <bool FAST> static void begin_transaction(void)
{
    select_chip<FAST>(line_mosi_written());
}

template <bool FAST> static void end_transaction(void)
{
    spi_delay();
    line_cs<FAST>(true);
}

template <bool FAST> static void drive_cs(bool high)
{
    if (high)
        line_cs<FAST>(true);
    else
        line_cs_select<FAST>(line_mosi_written());
}

// What MOSI takes after byte i of a block: the next byte's first bit, or
// byte i's last.
static inline bool follow_bit(const uint8_t *p_do_buffer, uint32_t i, uint32_t blk_size)
{
    return i + 1 < blk_size ? (p_do_buffer[i + 1] & 0x80) != 0 : (p_do_buffer[i] & 1) != 0;
}

// A byte on its own: MOSI keeps its last bit.
template <bool FAST> static uint8_t rw_byte(uint8_t data_out)
{
    return shift_byte<FAST, true>(data_out, data_out & 1);
}

// A byte whose answer is not used: sampled all the same by the default mode.
template <bool FAST> static void write_byte(uint8_t data_out)
{
    shift_byte<FAST, !FAST>(data_out, data_out & 1);
}

// A one-byte transaction.
template <bool FAST> static uint8_t rw_transaction(uint8_t data_out)
{
    select_chip<FAST>(data_out & 0x80);
    const uint8_t data_in = rw_byte<FAST>(data_out);
    end_transaction<FAST>();
    return data_in;
}

template <bool FAST> static void write_transaction(uint8_t data_out)
{
    select_chip<FAST>(data_out & 0x80);
    write_byte<FAST>(data_out);
    end_transaction<FAST>();
}

// The first header_size bytes are sent only (in the default mode sampled
// all the same); the later ones are sampled into p_di_buffer. Each byte's
// first bit goes out as the clock of the byte before falls. STOPPABLE: once
// a signal has come, the transaction ends after the byte on the wire (for
// reads, which any byte may end). Returns the bytes clocked.
template <bool FAST, bool STOPPABLE = false>
static uint32_t transfer_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                               uint32_t header_size)
{
    select_chip<FAST>(blk_size > 0 && (p_do_buffer[0] & 0x80));
    uint32_t i = 0;
    if constexpr (FAST) {
        if (header_size > blk_size)
            header_size = blk_size;
        for (; i < header_size; i++)
            shift_byte<FAST, false>(p_do_buffer[i], follow_bit(p_do_buffer, i, blk_size));
    }
    for (; i < blk_size; i++) {
        if constexpr (STOPPABLE)
            if (spi_interrupted())
                break;
        p_di_buffer[i] =
            shift_byte<FAST, true>(p_do_buffer[i], follow_bit(p_do_buffer, i, blk_size));
    }
    end_transaction<FAST>();
    return i;
}

template <bool FAST>
static void transfer_whole_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer,
                                 uint32_t blk_size, uint32_t header_size)
{
    transfer_block<FAST>(p_do_buffer, p_di_buffer, blk_size, header_size);
}

// The routines of one mode.
struct spi_mode {
    void (*init)(void);
    void (*idle)(void);
    void (*begin)(void);
    void (*end)(void);
    void (*cs)(bool high);
    void (*line)(uint8_t bit, bool high);
    uint8_t (*rw_byte)(uint8_t data_out);
    void (*write_byte)(uint8_t data_out);
    uint8_t (*rw_transaction)(uint8_t data_out);
    void (*write_transaction)(uint8_t data_out);
    void (*block)(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                  uint32_t header_size);
    uint32_t (*read_block)(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                           uint32_t header_size);
};

template <bool FAST>
constexpr struct spi_mode MODE = {init_lines<FAST>,
                                  idle_lines<FAST>,
                                  begin_transaction<FAST>,
                                  end_transaction<FAST>,
                                  drive_cs<FAST>,
                                  line_write<FAST>,
                                  rw_byte<FAST>,
                                  write_byte<FAST>,
                                  rw_transaction<FAST>,
                                  write_transaction<FAST>,
                                  transfer_whole_block<FAST>,
                                  transfer_block<FAST, true>};

// The default mode until spi_init picks the one spi_start chose.
static const struct spi_mode *spi_mode_now = &MODE<false>;

void spi_start(const struct spi_settings *settings)
{
    lpt_base = settings->lpt_base;
    spi_sck_pulse_delay = settings->sck_pulse_delay;
    spi_fast = settings->fast;
}

void spi_init(void)
{
    spi_mode_now = spi_fast ? &MODE<true> : &MODE<false>;
    port_data_forward(lpt_base);
    spi_mode_now->init();
    spi_lines_ready = true;
    memset(spi_do_buffer, 0, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0, sizeof spi_di_buffer);
}

void spi_idle(void)
{
    if (spi_lines_ready)
        spi_mode_now->idle();
}

uint8_t spi_rw_byte_no_cs(uint8_t data_out)
{
    return spi_mode_now->rw_byte(data_out);
}

void spi_write_byte_no_cs(uint8_t data_out)
{
    spi_mode_now->write_byte(data_out);
}

void spi_begin(void)
{
    spi_mode_now->begin();
}

void spi_end(void)
{
    spi_mode_now->end();
}

void spi_cs_low(void)
{
    spi_mode_now->cs(false);
}

void spi_cs_high(void)
{
    spi_mode_now->cs(true);
}

void spi_line(uint8_t bit, bool high)
{
    spi_mode_now->line(bit, high);
}

uint8_t spi_rw_byte(uint8_t data_out)
{
    return spi_mode_now->rw_transaction(data_out);
}

void spi_write_byte(uint8_t data_out)
{
    spi_mode_now->write_transaction(data_out);
}

void spi_rw_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size)
{
    spi_mode_now->block(p_do_buffer, p_di_buffer, blk_size, 0);
}

void spi_rw_block_header(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                         uint32_t header_size)
{
    spi_mode_now->block(p_do_buffer, p_di_buffer, blk_size, header_size);
}

uint32_t spi_read_block_header(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                               uint32_t header_size)
{
    return spi_mode_now->read_block(p_do_buffer, p_di_buffer, blk_size, header_size);
}

void spi_write_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size)
{
    spi_mode_now->block(p_do_buffer, p_di_buffer, blk_size, blk_size);
}
