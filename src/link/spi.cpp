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

#include <stdlib.h>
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
template <class L, bool SAMPLE> static inline uint8_t shift_byte(uint8_t data_out, bool follow)
{
    uint8_t data_in = 0;
    for (int bit = 0; bit < 8; bit++) {
        // SCK is low: put the bit on MOSI and let it settle. In fast mode it
        // is there already (set as SCK fell), but for a byte's first bit
        // when the caller could not say what it would be.
        L::mosi((data_out & 0x80) != 0);
        spi_delay();
        // Rising edge: the chip takes MOSI; its DO holds the bit it shifted
        // out on the previous falling edge, read it now. Unsampled, the high
        // phase still lasts one port access (or the delay).
        L::sck(true);
        if constexpr (SAMPLE)
            data_in = (uint8_t)((data_in << 1) | (L::miso() ? 1 : 0));
        spi_delay();
        // Falling edge: the chip shifts its next bit out on DO; MOSI may
        // take the next bit with it.
        data_out = (uint8_t)(data_out << 1);
        L::sck_fall(bit < 7 ? (data_out & 0x80) != 0 : follow);
    }
    return data_in;
}

// The own cable raises CS# first, as it always has (its start leaves SCK
// low on the data register). On another cable SCK may start high (a
// control register pin the port left so): it falls first, so that CS# never
// moves while SCK is high.
template <class L> static void init_lines(void)
{
    L::init();
    if constexpr (L::own) {
        L::cs(true);
        L::sck(false);
    } else {
        L::sck(false);
        L::cs(true);
    }
    L::mosi(false);
}

// Between transactions SCK is already low and CS# high; MOSI holds the last
// bit sent. SCK goes first, so that CS# never moves while SCK is high.
template <class L> static void idle_lines(void)
{
    L::sck(false);
    L::cs(true);
    L::mosi(false);
}

// SCK is dropped first so that CS# never falls while SCK is high (the chip
// would take that as the start of a mode 3 transfer). first is the first
// bit to send, which the fast mode puts on MOSI as CS# falls.
template <class L> static void select_chip(bool first)
{
    L::sck(false);
    L::cs_select(first);
    spi_delay();
}

template <class L> static void begin_transaction(void)
{
    select_chip<L>(L::mosi_written());
}

template <class L> static void end_transaction(void)
{
    spi_delay();
    L::cs(true);
}

template <class L> static void drive_cs(bool high)
{
    if (high)
        L::cs(true);
    else
        L::cs_select(L::mosi_written());
}

template <class L> static void drive_line(enum spi_line_id line, bool high)
{
    if (line == SPI_LINE_CS)
        L::cs(high);
    else if (line == SPI_LINE_SCK)
        L::sck(high);
    else
        L::mosi(high);
}

template <class L> static bool sample_miso(void)
{
    return L::miso();
}

// What MOSI takes after byte i of a block: the next byte's first bit, or
// byte i's last.
static inline bool follow_bit(const uint8_t *p_do_buffer, uint32_t i, uint32_t blk_size)
{
    return i + 1 < blk_size ? (p_do_buffer[i + 1] & 0x80) != 0 : (p_do_buffer[i] & 1) != 0;
}

// A byte on its own: MOSI keeps its last bit.
template <class L> static uint8_t rw_byte(uint8_t data_out)
{
    return shift_byte<L, true>(data_out, data_out & 1);
}

// A byte whose answer is not used: sampled all the same by the default mode.
template <class L> static void write_byte(uint8_t data_out)
{
    shift_byte<L, !L::fast>(data_out, data_out & 1);
}

// A one-byte transaction.
template <class L> static uint8_t rw_transaction(uint8_t data_out)
{
    select_chip<L>(data_out & 0x80);
    const uint8_t data_in = rw_byte<L>(data_out);
    end_transaction<L>();
    return data_in;
}

template <class L> static void write_transaction(uint8_t data_out)
{
    select_chip<L>(data_out & 0x80);
    write_byte<L>(data_out);
    end_transaction<L>();
}

// The first header_size bytes are sent only (in the default mode sampled
// all the same); the later ones are sampled into p_di_buffer. Each byte's
// first bit goes out as the clock of the byte before falls. STOPPABLE: once
// a signal has come, the transaction ends after the byte on the wire (for
// reads, which any byte may end). Returns the bytes clocked.
template <class L, bool STOPPABLE = false>
static uint32_t transfer_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                               uint32_t header_size)
{
    select_chip<L>(blk_size > 0 && (p_do_buffer[0] & 0x80));
    uint32_t i = 0;
    if constexpr (L::fast) {
        if (header_size > blk_size)
            header_size = blk_size;
        for (; i < header_size; i++)
            shift_byte<L, false>(p_do_buffer[i], follow_bit(p_do_buffer, i, blk_size));
    }
    for (; i < blk_size; i++) {
        if constexpr (STOPPABLE)
            if (spi_interrupted())
                break;
        p_di_buffer[i] = shift_byte<L, true>(p_do_buffer[i], follow_bit(p_do_buffer, i, blk_size));
    }
    end_transaction<L>();
    return i;
}

template <class L>
static void transfer_whole_block(const uint8_t *p_do_buffer, uint8_t *p_di_buffer,
                                 uint32_t blk_size, uint32_t header_size)
{
    transfer_block<L>(p_do_buffer, p_di_buffer, blk_size, header_size);
}

// The routines of one mode.
struct spi_mode {
    void (*init)(void);
    void (*idle)(void);
    void (*begin)(void);
    void (*end)(void);
    void (*cs)(bool high);
    uint8_t (*rw_byte)(uint8_t data_out);
    void (*write_byte)(uint8_t data_out);
    uint8_t (*rw_transaction)(uint8_t data_out);
    void (*write_transaction)(uint8_t data_out);
    void (*block)(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                  uint32_t header_size);
    uint32_t (*read_block)(const uint8_t *p_do_buffer, uint8_t *p_di_buffer, uint32_t blk_size,
                           uint32_t header_size);
    void (*line)(enum spi_line_id line, bool high);
    bool (*miso)(void);
};

template <class L>
constexpr struct spi_mode MODE = {init_lines<L>,
                                  idle_lines<L>,
                                  begin_transaction<L>,
                                  end_transaction<L>,
                                  drive_cs<L>,
                                  rw_byte<L>,
                                  write_byte<L>,
                                  rw_transaction<L>,
                                  write_transaction<L>,
                                  transfer_whole_block<L>,
                                  transfer_block<L, true>,
                                  drive_line<L>,
                                  sample_miso<L>};

// The default mode until spi_init picks the one spi_start chose.
static const struct spi_mode *spi_mode_now = &MODE<own_lines<false>>;

// The cable spi_start was given; whether it is another than the own.
static const struct lpt_cable *spi_cable_now = &LPT_CABLE;
static bool spi_any_cable;

// A connector pin as the line methods drive it.
static struct lines_wire wire_of(const struct lpt_line &line)
{
    const uint8_t mask = lpt_mask(line);
    return {line.reg, mask, line.inverted ? (uint8_t)0 : mask};
}

void spi_start(const struct spi_settings *settings)
{
    lpt_base = settings->lpt_base;
    spi_sck_pulse_delay = settings->sck_pulse_delay;
    spi_fast = settings->fast;
    spi_cable_now = settings->cable ? settings->cable : &LPT_CABLE;
    spi_any_cable = spi_cable_now != &LPT_CABLE;
    const struct lpt_cable &c = *spi_cable_now;
    lines_any.cs = wire_of(c.cs);
    lines_any.sck = wire_of(c.sck);
    lines_any.mosi = wire_of(c.mosi);
    lines_any.miso = wire_of(c.miso);
    lines_any.io0 = c.io0.pin ? wire_of(c.io0) : lines_wire{LPT_STATUS, 0, 0};
    lines_any.control =
        c.cs.reg == LPT_CONTROL || c.sck.reg == LPT_CONTROL || c.mosi.reg == LPT_CONTROL;
    for (unsigned h = 0; h < c.held_count; h++)
        lines_any.control = lines_any.control || c.held[h].line.reg == LPT_CONTROL;
}

const struct lpt_cable *spi_cable(void)
{
    return spi_cable_now;
}

// The cable's held lines, each to its level in use or at exit, by the
// mode's method.
static void drive_held_lines(bool in_use)
{
    const struct lpt_cable &c = *spi_cable_now;
    for (unsigned h = 0; h < c.held_count; h++) {
        const struct lines_wire w = wire_of(c.held[h].line);
        const bool high = in_use ? c.held[h].in_use_high : c.held[h].exit_high;
        if (spi_fast)
            wire_write<true>(w, high);
        else
            wire_write<false>(w, high);
    }
}

// At every way out once the lines are ours: the lines idle, the held lines
// at their exit levels. Nothing for a cable without held lines, whose lines
// every transaction leaves idle.
static void release_lines(void)
{
    if (!spi_lines_ready || spi_cable_now->held_count == 0)
        return;
    spi_mode_now->idle();
    drive_held_lines(false);
    spi_lines_ready = false;
}

void spi_init(void)
{
    if (spi_any_cable)
        spi_mode_now = spi_fast ? &MODE<any_lines<true>> : &MODE<any_lines<false>>;
    else
        spi_mode_now = spi_fast ? &MODE<own_lines<true>> : &MODE<own_lines<false>>;
    port_data_forward(lpt_base);
    spi_mode_now->init();
    // The lines idle before a buffer is enabled: the chip never sees them
    // otherwise.
    drive_held_lines(true);
    spi_lines_ready = true;
    static bool exit_handler;
    if (spi_cable_now->held_count > 0 && !exit_handler) {
        atexit(release_lines);
        exit_handler = true;
    }
    memset(spi_do_buffer, 0, sizeof spi_do_buffer);
    memset(spi_di_buffer, 0, sizeof spi_di_buffer);
}

void spi_release(void)
{
    release_lines();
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

void spi_line(enum spi_line_id line, bool high)
{
    spi_mode_now->line(line, high);
}

bool spi_miso(void)
{
    return spi_mode_now->miso();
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
