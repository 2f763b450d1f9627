// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /w: bring the chip to an image, erasing and programming only what differs.
//
// The chip is taken a window at a time, in address order: the largest block
// it erases, and at least 64 KB. Each window is read and compared with what
// it must hold (the image inside the range, what it held outside it):
// nothing is sent for an equal one; where only bits from 1 to 0 are needed
// the differing pages are programmed; otherwise the planner (update_plan.cpp)
// chooses the erases, which are made, and the pages that are not all 0xFF
// then programmed. What changed is read back and compared.
//
// The net under the erase facts and the cable. The bytes outside the range
// in a window that is to be written are read twice and must agree. Before a
// block holding any of them is erased they go to the recovery file
// (recovery.cpp), removed once the window is verified. After the erases,
// one known byte (not 0xFF) of every 4 KB sector of the aligned 256 KB
// around the window (the largest erase any chip has) is read again: a
// sector that an erase took beyond what was meant reads all 0xFF, and is
// programmed back when its bytes are known (the window's, or the image's
// for the range), else the run stops, naming what is lost. A planned erase
// that left a sample unchanged (an erase smaller than the facts) is sent
// again where the block still holds data. Any other difference between two
// reads is the cable's: the run stops, writing nothing back.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "address.h"
#include "flash.h"
#include "image_file.h"
#include "interrupt.h"
#include "params.h"
#include "port.h"
#include "recovery.h"
#include "sfdp.h"
#include "spi.h"
#include "update_plan.h"

namespace {

constexpr uint32_t SMALLEST_ERASE = SECTOR_SIZE;
constexpr uint32_t WINDOW_MAX = UPDATE_REACH; // the largest erase taken
constexpr uint32_t READ_CHUNK = 32768;        // bytes per read command
constexpr unsigned MAX_OPS = UPDATE_MAX_OPS;
constexpr unsigned MAX_GRANULES = UPDATE_MAX_GRANULES;
constexpr unsigned PAGES_MAX = WINDOW_MAX / PAGE_SIZE;
constexpr uint32_t PROBE = 16; // bytes read first to find a sector's sample
// Sector and block erases take up to 2 s (4 KB: 0.4 s) by the datasheets.
constexpr int32_t ERASE_TIMEOUT_MS = 10000;

// The erases the chip has, one per size, smallest first.
spi_flash_erase_op ops[MAX_OPS];
uint32_t op_typical_ms[MAX_OPS]; // of each; 0: not known
unsigned op_count;

void add_op(uint8_t opcode, uint32_t size, uint32_t typical_ms, uint32_t total_size)
{
    // A power of two from 4 KB to 256 KB that tiles the chip; one per size.
    if (size < SMALLEST_ERASE || size > WINDOW_MAX || (size & (size - 1)) != 0 ||
        total_size % size != 0 || op_count == MAX_OPS)
        return;
    unsigned at = 0;
    while (at < op_count && ops[at].size < size)
        at++;
    if (at < op_count && ops[at].size == size)
        return;
    memmove(ops + at + 1, ops + at, (op_count - at) * sizeof ops[0]);
    memmove(op_typical_ms + at + 1, op_typical_ms + at, (op_count - at) * sizeof op_typical_ms[0]);
    ops[at].opcode = opcode;
    ops[at].size = size;
    op_typical_ms[at] = typical_ms;
    op_count++;
}

// From the chip's parameters (the catalogue's erase column, or else its
// SFDP tables, checked as they are read: params.cpp, sfdp.cpp), each with
// the opcode it is sent with in the job's addressing and its typical time.
// With the 4-byte commands that is its 4-byte form; an erase without one is
// not used, since sent with 3 address bytes it would erase a block below
// 16 MB.
void find_erase_ops(uint32_t total_size)
{
    op_count = 0;
    const bool four_byte_commands = spi_flash_addressing == SPI_FLASH_ADDR4_OPCODES;
    for (unsigned e = 0; e < spi_flash_chip_params.erase_count; e++) {
        const spi_flash_erase_type &op = spi_flash_chip_params.erase[e];
        const uint8_t opcode = four_byte_commands ? op.opcode4 : op.opcode;
        if (opcode)
            add_op(opcode, op.size, op.typical_ms, total_size);
    }
}

// The planner's view of the erases found.
update_ops plan_ops;

// The window under work: what it held when read (and, once erased, what it
// holds), and what it must hold.
uint8_t held[WINDOW_MAX];
uint8_t target[WINDOW_MAX];
uint8_t spare[SECTOR_SIZE]; // a sector read again, or the image's bytes of one

// Per granule (the smallest erase, 4 KB without one) of the window.
update_granule granules[MAX_GRANULES];
bool granule_read[MAX_GRANULES];   // held[] has it
bool granule_erased[MAX_GRANULES]; // a planned erase covered it
uint32_t granule_size;
bool page_changed[PAGES_MAX]; // programmed or erased: read back
update_erase plan[MAX_GRANULES];

// The net's sample of each sector of the aligned 256 KB block (reach_base):
// a byte that is not 0xFF and its value, known from a read or from what a
// finished window wrote; a blank sector loses nothing to an erase.
enum { SAMPLE_UNKNOWN, SAMPLE_BLANK, SAMPLE_KNOWN };
uint8_t sample_state[UPDATE_REACH_SECTORS];
uint16_t sample_at[UPDATE_REACH_SECTORS];
uint8_t sample_value[UPDATE_REACH_SECTORS];
uint32_t reach_base = ~(uint32_t)0;

// The recovery file: its name, whether it is on disk now, and the bytes
// an earlier run left in it while they are put back (outside_from: the
// window's bytes outside the range come from there, not from the chip).
char recovery_path[RECOVERY_PATH_MAX];
bool recovery_named, recovery_kept;
uint8_t recovered[WINDOW_MAX];
const uint8_t *outside_from;

struct totals {
    unsigned long unchanged, programmed, erased, pages;
};

struct job {
    FILE *f;
    const char *file_name;
    uint32_t total_size, start, length;
};
const job *the_job;

// An ERROR line; while the recovery file holds bytes, it is named.
__attribute__((format(printf, 1, 2))) void fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    fputs("ERROR: ", stdout);
    vprintf(format, ap);
    va_end(ap);
    if (recovery_kept)
        printf(
            "; the bytes outside the range are kept in %s, the next /w of this range "
            "puts them back",
            recovery_path);
    putchar('\n');
}

// Two reads of the same bytes differ: nothing more is written.
int unreliable(uint32_t address)
{
    fail(
        "two reads of %08lXh differ, the cable reads unreliably (run /c); nothing was "
        "written back",
        (unsigned long)address);
    return -2;
}

// Read n bytes from address into out, READ_CHUNK at a time.
void read_into(uint32_t address, uint8_t *out, uint32_t n)
{
    for (uint32_t done = 0; done < n; done += READ_CHUNK) {
        const uint32_t k = n - done < READ_CHUNK ? n - done : READ_CHUNK;
        spi_flash_read_block(address + done, k);
        memcpy(out + done, spi_di_buffer, k);
    }
}

uint8_t read_byte(uint32_t address)
{
    spi_flash_read_block(address, 1);
    return spi_di_buffer[0];
}

// Read n bytes from address again and compare with was: -1 at the first
// offset that differs, else n.
int64_t read_again(uint32_t address, const uint8_t *was, uint32_t n)
{
    for (uint32_t done = 0; done < n; done += READ_CHUNK) {
        const uint32_t k = n - done < READ_CHUNK ? n - done : READ_CHUNK;
        spi_flash_read_block(address + done, k);
        for (uint32_t i = 0; i < k; i++)
            if (spi_di_buffer[i] != was[done + i])
                return done + i;
    }
    return -1;
}

// Wait for the operation just sent. The default pacing pauses between
// polls; fast mode polls back to back. A signal does not end the wait: a
// window is finished before the run stops.
bool ready(int32_t timeout_ms, bool pause)
{
    return spi_flash_poll_busy(timeout_ms, pause ? SPI_FLASH_POLL_PAUSE_US : 0, false) != 0;
}

bool erase(const spi_flash_erase_op &op, uint32_t address)
{
    // The opcode is the one the job's addressing takes (find_erase_ops):
    // it stands for both forms.
    const spi_flash_operation row = {op.opcode, op.opcode, 0, 1};
    const uint32_t n = spi_flash_header(spi_do_buffer, row, address, spi_flash_addressing);
    spi_write_byte(SPI_FLASH_WREN);
    spi_write_block(spi_do_buffer, spi_di_buffer, n);
    return ready(ERASE_TIMEOUT_MS, true);
}

bool program_page(uint32_t address, const uint8_t *data)
{
    spi_write_byte(SPI_FLASH_WREN);
    const uint32_t header =
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_PAGE_PROGRAM, address);
    memcpy(spi_do_buffer + header, data, PAGE_SIZE);
    spi_write_block(spi_do_buffer, spi_di_buffer, header + PAGE_SIZE);
    if (!spi_flash_fast_pages)
        port_sleep_us(SPI_FLASH_PROGRAM_PAUSE_US);
    return ready(SPI_FLASH_PAGE_TIMEOUT_MS, !spi_flash_fast_pages);
}

// The first byte of data[0, n) that is not 0xFF, or -1.
int32_t first_not_blank(const uint8_t *data, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++)
        if (data[i] != 0xFF)
            return (int32_t)i;
    return -1;
}

// Sector s of the reach block: its sample from bytes the program knows.
void sample_from(unsigned s, const uint8_t *sector)
{
    const int32_t at = first_not_blank(sector, SECTOR_SIZE);
    sample_state[s] = at < 0 ? SAMPLE_BLANK : SAMPLE_KNOWN;
    sample_at[s] = at < 0 ? 0 : (uint16_t)at;
    sample_value[s] = at < 0 ? 0xFF : sector[at];
}

// A sample for every sector of the reach block around the window at base
// (held[] has the window's granules that were read): from held[] inside
// the window, from a read of the chip for the others not known yet (read
// twice), but for the range's sectors still to come. 0, or -2 after its
// message.
int take_samples(uint32_t base, uint32_t length, unsigned sectors)
{
    const uint32_t rb = update_reach_base(base);
    if (rb != reach_base) {
        reach_base = rb;
        memset(sample_state, SAMPLE_UNKNOWN, sizeof sample_state);
    }
    for (unsigned s = 0; s < sectors; s++) {
        const uint32_t a = rb + s * SECTOR_SIZE;
        if (a >= base && a < base + length) {
            if (granule_read[(a - base) / granule_size])
                sample_from(s, held + (a - base));
            else
                sample_state[s] = SAMPLE_UNKNOWN; // erased whole, unread
            continue;
        }
        // A sector of the range that a later window writes needs none: an
        // erase there loses nothing that window does not write anyway.
        if (sample_state[s] != SAMPLE_UNKNOWN ||
            (a >= base + length && a >= the_job->start &&
             a + SECTOR_SIZE <= the_job->start + the_job->length))
            continue;
        read_into(a, spare, PROBE);
        if (first_not_blank(spare, PROBE) < 0)
            read_into(a + PROBE, spare + PROBE, SECTOR_SIZE - PROBE);
        sample_from(s, spare);
        if (sample_state[s] == SAMPLE_KNOWN && read_byte(a + sample_at[s]) != sample_value[s])
            return unreliable(a + sample_at[s]);
    }
    return 0;
}

// What became of sector s of the reach block, its sample read back
// changed: ERASED when the sample reads 0xFF three times and the whole
// sector twice; MISREAD when a read gives the sample after all or the
// reads disagree (*at: where); ERASED_NOISY when the sample keeps reading
// 0xFF but the sector's reads disagree (erased, as far as a noisy cable
// tells).
enum { ERASED, MISREAD, ERASED_NOISY };
int sector_fate(unsigned s, uint32_t *at)
{
    const uint32_t a = reach_base + s * SECTOR_SIZE;
    *at = a + sample_at[s];
    bool blank = true;
    for (int k = 0; k < 2; k++) {
        const uint8_t b = read_byte(*at);
        if (b == sample_value[s])
            return MISREAD;
        blank = blank && b == 0xFF;
    }
    if (!blank)
        return MISREAD;
    read_into(a, spare, SECTOR_SIZE);
    const int32_t first = first_not_blank(spare, SECTOR_SIZE);
    const int64_t differs = first >= 0 ? -1 : read_again(a, spare, SECTOR_SIZE);
    if (first >= 0 || differs >= 0) {
        *at = a + (uint32_t)(first >= 0 ? first : differs);
        return ERASED_NOISY;
    }
    return ERASED;
}

// The planned erase e left data in its block (it erased less than the
// facts say, or nothing): send an erase again at the first address that
// still holds some, until the block reads all 0xFF. Where an erase leaves
// that address as it was, the smaller erases are tried there, then the
// larger ones (within the window: what they take beyond the block is the
// net's to put back). 0, or -2 after its message.
int finish_erase(uint32_t base, const update_erase &e)
{
    const uint32_t from = base + e.first * granule_size;
    const uint32_t end = from + plan_ops.op[e.op].size;
    unsigned order[UPDATE_MAX_OPS], tries = 0, next = 0;
    for (unsigned k = e.op + 1; k-- > 0;)
        order[tries++] = k;
    for (unsigned k = e.op + 1; k < plan_ops.count; k++)
        order[tries++] = k;
    uint32_t at = from, last_sent = ~(uint32_t)0;
    while (at < end) {
        const uint32_t k = end - at < READ_CHUNK ? end - at : READ_CHUNK;
        read_into(at, held + (at - base), k);
        const int32_t i = first_not_blank(held + (at - base), k);
        if (i < 0) {
            at += k;
            continue;
        }
        at += (uint32_t)i;
        if (read_byte(at) != held[at - base])
            return unreliable(at);
        if (at / SECTOR_SIZE == last_sent / SECTOR_SIZE)
            next++; // that erase did not take it: the next one
        if (next == tries) {
            fail("erase failed at %08lXh", (unsigned long)at);
            return -2;
        }
        const spi_flash_erase_op &op = plan_ops.op[order[next]];
        const uint32_t block = at / op.size * op.size;
        last_sent = at;
        if (!erase(op, block)) {
            fail("FlashROM still busy after the erase at %08lXh", (unsigned long)block);
            return -2;
        }
    }
    return 0;
}

// Program the image's bytes of the sector at address (wholly in the range,
// finished before this window, then erased by it) back and read them back.
// 0, or -2 after its message.
int restore_from_image(uint32_t address, unsigned long *beyond)
{
    FILE *f = the_job->f;
    if (fseek(f, (long)address, SEEK_SET) != 0 || fread(spare, 1, SECTOR_SIZE, f) != SECTOR_SIZE) {
        fail("cannot read file %s", the_job->file_name);
        return -2;
    }
    for (uint32_t p = 0; p < SECTOR_SIZE; p += PAGE_SIZE) {
        bool blank = true;
        for (uint32_t i = p; i < p + PAGE_SIZE; i++) {
            blank = blank && spare[i] == 0xFF;
            *beyond += spare[i] != 0xFF;
        }
        if (!blank && !program_page(address + p, spare + p)) {
            fail("FlashROM still busy, page %lu not finished",
                 (unsigned long)((address + p) / PAGE_SIZE));
            return -2;
        }
    }
    const int64_t differs = read_again(address, spare, SECTOR_SIZE);
    if (differs >= 0) {
        fail("verify failed at %08lXh", (unsigned long)(address + (uint32_t)differs));
        return -2;
    }
    return 0;
}

// Sectors outside the range that an erase took before they were read:
// [lost_from, lost_to), or none when lost_to is 0.
uint32_t lost_from, lost_to;

void say_lost(uint32_t base)
{
    fail(
        "an erase in the block at %08lXh also erased %08lXh to %08lXh, outside the range, "
        "which was not read before: restore it from the backup dump",
        (unsigned long)base, (unsigned long)lost_from, (unsigned long)(lost_to - 1));
}

// After the plan's erases in the window at base: read back the samples.
// In a planned block, a sample that still holds data has its erase sent
// again (finish_erase); in a sector the plan did not erase, one that reads
// otherwise is looked at whole: erased, it is put back from what the
// program knows, else the run stops. 0, or -2 after its message.
int check_samples(uint32_t base, uint32_t length, unsigned count, unsigned sectors)
{
    const job &j = *the_job;
    const uint32_t end = j.start + j.length;
    bool watch[UPDATE_REACH_SECTORS];
    update_watch(&plan_ops, base, j.total_size, plan, count, granule_size, watch);
    // The planned erases first: each of their samples reads 0xFF.
    for (unsigned e = 0; e < count; e++) {
        const uint32_t from = base + plan[e].first * granule_size;
        const uint32_t size = plan_ops.op[plan[e].op].size;
        for (uint32_t a = from; a < from + size; a += SECTOR_SIZE) {
            const unsigned s = (a - reach_base) / SECTOR_SIZE;
            bool left = false;
            if (sample_state[s] == SAMPLE_KNOWN) {
                left = read_byte(a + sample_at[s]) != 0xFF;
            } else if (sample_state[s] == SAMPLE_UNKNOWN) { // never read: its first bytes
                read_into(a, spare, PROBE);
                left = first_not_blank(spare, PROBE) >= 0;
            }
            if (left) {
                const int rc = finish_erase(base, plan[e]);
                if (rc)
                    return rc;
                break;
            }
        }
    }
    unsigned long beyond = 0;
    lost_from = lost_to = 0;
    bool misread = false;
    uint32_t misread_at = 0;
    bool restore[UPDATE_REACH_SECTORS] = {};
    for (unsigned s = 0; s < sectors; s++) {
        if (!watch[s] || sample_state[s] != SAMPLE_KNOWN)
            continue;
        const uint32_t a = reach_base + s * SECTOR_SIZE;
        if (read_byte(a + sample_at[s]) == sample_value[s])
            continue;
        uint32_t at;
        const int fate = sector_fate(s, &at);
        if (fate != ERASED && !misread) {
            misread = true;
            misread_at = at;
        }
        if (fate == MISREAD)
            continue;
        sample_state[s] = SAMPLE_BLANK; // it holds 0xFF now
        if (a >= base && a < base + length) {
            // The window's: programmed back from target below.
            for (uint32_t i = a - base; i < a - base + SECTOR_SIZE; i++) {
                beyond += held[i] != 0xFF;
                held[i] = 0xFF;
            }
            for (uint32_t p = a - base; p < a - base + SECTOR_SIZE; p += PAGE_SIZE)
                page_changed[p / PAGE_SIZE] = true;
        } else if (a >= j.start && a + SECTOR_SIZE <= end) {
            // Of the range: an earlier window's is the image's again; a later
            // window's is written when its turn comes.
            restore[s] = a < base;
        } else {
            if (lost_to == 0)
                lost_from = a;
            lost_to = a + SECTOR_SIZE;
        }
    }
    // What was lost is said in any case: nothing can bring it back. The
    // rest of the window is written back first (the run stops after it),
    // unless the cable misread.
    if (misread) {
        if (lost_to)
            say_lost(base);
        return unreliable(misread_at);
    }
    for (unsigned s = 0; s < sectors; s++)
        if (restore[s]) {
            const int rc = restore_from_image(reach_base + s * SECTOR_SIZE, &beyond);
            if (rc)
                return rc;
            sample_from(s, spare);
        }
    if (beyond)
        printf(
            "Erasing in the block at %08lXh took %lu bytes more than meant, they are "
            "written back\n",
            (unsigned long)base, beyond);
    return 0;
}

// Read back the pages marked changed and compare with the target; 0, or -2
// with the first address that differs (read twice: a byte that reads
// otherwise the second time is the cable's).
int verify_window(uint32_t base, uint32_t window_length)
{
    const unsigned pages = window_length / PAGE_SIZE;
    for (unsigned p = 0; p < pages;) {
        if (!page_changed[p]) {
            p++;
            continue;
        }
        unsigned q = p;
        while (q < pages && page_changed[q] && (q - p) * PAGE_SIZE < READ_CHUNK)
            q++;
        const uint32_t from = p * PAGE_SIZE, n = (q - p) * PAGE_SIZE;
        spi_flash_read_block(base + from, n);
        for (uint32_t i = 0; i < n; i++)
            if (spi_di_buffer[i] != target[from + i]) {
                const uint32_t at = base + from + i;
                const uint8_t first = spi_di_buffer[i];
                if (read_byte(at) != first)
                    return unreliable(at); // the two reads of it disagree
                fail("verify failed at %08lXh", (unsigned long)at);
                return -2;
            }
        p = q;
    }
    return 0;
}

// The window is as it must be: its samples are what it holds now, and the
// recovery file has done its work.
int window_done(uint32_t base, uint32_t length)
{
    if (update_reach_base(base) == reach_base)
        for (uint32_t o = 0; o + SECTOR_SIZE <= length; o += SECTOR_SIZE)
            sample_from((base + o - reach_base) / SECTOR_SIZE, target + o);
    if (recovery_kept) {
        if (!recovery_remove(recovery_path)) {
            fail("cannot remove the recovery file %s", recovery_path);
            return -2;
        }
        recovery_kept = false;
    }
    return 0;
}

// Before the first erase of a window that holds bytes outside the range:
// the window's bytes to the recovery file. 0, or -1 / -2 after its message.
int keep_outside(uint32_t base, uint32_t length, bool changed)
{
    if (recovery_kept)
        return 0;
    const job &j = *the_job;
    const recovery_header h = {j.total_size, j.start, j.length, base, length};
    if (!recovery_named || !recovery_write(recovery_path, &h, target)) {
        fail("cannot write the recovery file %s, the bytes outside the range are not erased",
             recovery_named ? recovery_path : j.file_name);
        return changed ? -2 : -1;
    }
    recovery_kept = true;
    return 0;
}

// The window [base, base + length): bring it to the target. Returns 0, or
// -1 / -2 after its message (changed: something of the chip was changed
// before).
int update_window(uint32_t base, uint32_t length, uint32_t lo, uint32_t hi, bool changed,
                  struct totals *t)
{
    FILE *f = the_job->f;
    // The image's part; the rest is what the chip holds, once read (or what
    // the recovery file kept of it).
    if (fseek(f, (long)lo, SEEK_SET) != 0 ||
        fread(target + (lo - base), 1, hi - lo, f) != hi - lo) {
        fail("cannot read file %s", the_job->file_name);
        return -2;
    }
    const bool all_image = lo == base && hi == base + length;
    const unsigned n = (length + granule_size - 1) / granule_size;
    memset(granules, 0, sizeof granules);
    memset(granule_read, 0, sizeof granule_read);
    memset(granule_erased, 0, sizeof granule_erased);
    memset(page_changed, 0, sizeof page_changed);
    lost_to = 0;
    if (all_image)
        for (unsigned g = 0; g < n; g++) {
            const uint32_t from = g * granule_size;
            const uint32_t to = from + granule_size < length ? from + granule_size : length;
            granules[g].not_blank = update_not_blank(target, from, to);
        }
    bool early = false;
    for (unsigned g = 0; g < n && !early; g++) {
        const uint32_t from = g * granule_size;
        const uint32_t k = length - from < granule_size ? length - from : granule_size;
        // A window wholly of the image: a granule whose first bytes already
        // need an erase is erased whatever the rest holds, and what it held
        // is never needed, so the rest of it is not read (it reads as an
        // unread granule: erased whole). Its first bytes are read on their
        // own where that is likely: first in the window, or after a granule
        // that needed an erase (elsewhere it would cost a command for
        // nothing).
        uint32_t got = 0;
        if (all_image && op_count > 0 && k > PROBE && (g == 0 || granules[g - 1].needs_erase)) {
            read_into(base + from, held + from, PROBE);
            got = PROBE;
            bool needs_erase = false;
            for (uint32_t i = from; i < from + PROBE; i++)
                needs_erase = needs_erase || (target[i] & ~held[i]) != 0;
            if (needs_erase) {
                granules[g].needs_erase = true;
                granules[g].differ = 1;
                early =
                    g + 1 < n && update_whole_erase_certain(&plan_ops, granules, n, g + 1, length);
                continue;
            }
        }
        read_into(base + from + got, held + from + got, k - got);
        for (uint32_t i = from; i < from + k; i++)
            if (base + i < lo || base + i >= hi)
                target[i] = outside_from ? outside_from[i] : held[i];
        update_look_at(&granules[g], held, target, from, from + k);
        granule_read[g] = true;
        early = all_image && granules[g].needs_erase && op_count > 0 && g + 1 < n &&
                update_whole_erase_certain(&plan_ops, granules, n, g + 1, length);
    }
    bool differ = early, needs_erase = early;
    for (unsigned g = 0; g < n; g++) {
        differ = differ || granules[g].differ != 0;
        needs_erase = needs_erase || granules[g].needs_erase;
    }
    if (!differ) {
        t->unchanged++;
        return window_done(base, length);
    }
    if (needs_erase && op_count == 0) {
        fail("the erase blocks of this FlashROM are unknown, use /e and /p");
        return changed ? -2 : -1;
    }
    // The bytes outside the range are written back as read: a second read
    // must find them the same.
    if (!all_image) {
        int64_t differs = lo > base ? read_again(base, held, lo - base) : -1;
        if (differs >= 0)
            return unreliable(base + (uint32_t)differs);
        differs = hi < base + length ? read_again(hi, held + (hi - base), base + length - hi) : -1;
        if (differs >= 0)
            return unreliable(hi + (uint32_t)differs);
    }

    unsigned count = 0;
    if (needs_erase) {
        if (early) { // the cover is the one erase of the whole window
            plan[0].op = op_count - 1;
            plan[0].first = 0;
            count = 1;
        } else {
            count = update_plan(&plan_ops, granules, n, plan);
        }
        int rc = all_image ? 0 : keep_outside(base, length, changed);
        bool every[UPDATE_REACH_SECTORS];
        const unsigned sectors =
            update_watch(&plan_ops, base, the_job->total_size, plan, 0, granule_size, every);
        if (rc == 0)
            rc = take_samples(base, length, sectors);
        if (rc)
            return rc;
        for (unsigned e = 0; e < count; e++) {
            const uint32_t address = base + plan[e].first * granule_size;
            if (!erase(plan_ops.op[plan[e].op], address)) {
                fail("FlashROM still busy after the erase at %08lXh", (unsigned long)address);
                return -2;
            }
            const unsigned span = plan_ops.op[plan[e].op].size / granule_size;
            for (unsigned g = plan[e].first; g < plan[e].first + span; g++)
                granule_erased[g] = true;
        }
        for (unsigned g = 0; g < n; g++)
            if (granule_erased[g]) {
                const uint32_t from = g * granule_size;
                const uint32_t to = from + granule_size < length ? from + granule_size : length;
                memset(held + from, 0xFF, to - from);
                for (uint32_t p = from; p < to; p += PAGE_SIZE)
                    page_changed[p / PAGE_SIZE] = true;
            }
        rc = check_samples(base, length, count, sectors);
        if (rc)
            return rc;
    }

    // Program every page that is not as it must be.
    for (uint32_t p = 0; p < length; p += PAGE_SIZE) {
        if (memcmp(held + p, target + p, PAGE_SIZE) == 0)
            continue;
        for (uint32_t i = p; i < p + PAGE_SIZE; i++)
            if (target[i] & ~held[i]) {
                fail("erase failed at %08lXh", (unsigned long)(base + i));
                return -2;
            }
        if (!program_page(base + p, target + p)) {
            fail("FlashROM still busy, page %lu not finished",
                 (unsigned long)((base + p) / PAGE_SIZE));
            return -2;
        }
        page_changed[p / PAGE_SIZE] = true;
        t->pages++;
    }
    if (needs_erase)
        t->erased++;
    else
        t->programmed++;
    int rc = verify_window(base, length);
    if (rc == 0)
        rc = window_done(base, length);
    if (rc == 0 && lost_to) {
        say_lost(base);
        rc = -2;
    }
    return rc;
}

// A recovery file an earlier run left: its bytes outside the range go back
// first (with the image's inside it), when it is of this range. 0, or -1 /
// -2 after its message.
int put_back(uint32_t window)
{
    const job &j = *the_job;
    recovery_header h;
    const int found = recovery_read(recovery_path, &h, recovered, WINDOW_MAX);
    if (found == 0)
        return 0;
    if (found == -1) {
        // Cut short while it was written: its erase was never sent.
        if (!recovery_remove(recovery_path)) {
            fail("cannot remove the incomplete recovery file %s", recovery_path);
            return -1;
        }
        printf("The recovery file %s was left incomplete before its erase, it is removed\n",
               recovery_path);
        return 0;
    }
    if (found < 0) {
        fail("cannot read the recovery file %s, remove it if it is not one", recovery_path);
        return -1;
    }
    const uint32_t end = j.start + j.length;
    if (h.total_size != j.total_size || h.start != j.start || h.length != j.length ||
        h.base >= j.total_size || h.base % window != 0 ||
        h.window_length != (j.total_size - h.base < window ? j.total_size - h.base : window) ||
        h.base + h.window_length <= j.start || h.base >= end) {
        fail(
            "the recovery file %s keeps the bytes outside the range %08lXh to %08lXh of an "
            "earlier /w of a chip of %lu bytes: run that /w again first",
            recovery_path, (unsigned long)h.start,
            (unsigned long)((uint64_t)h.start + h.length - 1), (unsigned long)h.total_size);
        return -1;
    }
    printf("Putting back the bytes outside the range that an earlier run left in %s\n",
           recovery_path);
    recovery_kept = true;
    outside_from = recovered;
    struct totals t = {0, 0, 0, 0};
    const uint32_t lo = h.base > j.start ? h.base : j.start;
    const uint32_t hi = h.base + h.window_length < end ? h.base + h.window_length : end;
    const int rc = update_window(h.base, h.window_length, lo, hi, true, &t);
    outside_from = 0;
    return rc;
}

} // namespace

static int update_windows(void *context);

int spi_flash_update(const char *file_name, uint32_t total_size, bool ranged, uint32_t start,
                     uint32_t length)
{
    uint64_t file_length;
    FILE *f = image_open_for_update(file_name, &file_length);
    if (!f)
        return -1;
    if (!ranged) {
        start = 0;
        length = total_size;
        if (file_length != total_size) {
            printf("ERROR: image file %s is %llu bytes, the FlashROM is %lu bytes\n", file_name,
                   (unsigned long long)file_length, (unsigned long)total_size);
            fclose(f);
            return -1;
        }
    } else {
        const uint64_t end = (uint64_t)start + length;
        if (length == 0) {
            puts("ERROR: the range is empty, its size is 0");
            fclose(f);
            return -1;
        }
        if (end > total_size) {
            printf("ERROR: range %08lXh to %08llXh is outside the FlashROM (%lu bytes)\n",
                   (unsigned long)start, (unsigned long long)(end - 1), (unsigned long)total_size);
            fclose(f);
            return -1;
        }
        if (end > file_length) {
            printf("ERROR: range %08lXh to %08llXh is outside the image file %s (%llu bytes)\n",
                   (unsigned long)start, (unsigned long long)(end - 1), file_name,
                   (unsigned long long)file_length);
            fclose(f);
            return -1;
        }
    }
    // A protected block ignores erases and page programs.
    if (spi_flash_status() & SPI_FLASH_SR_BP) {
        puts("ERROR: FlashROM is write protected, unlock it with /u first");
        fclose(f);
        return -1;
    }
    struct job job = {f, file_name, total_size, start, length};
    the_job = &job;
    recovery_named = recovery_name(file_name, recovery_path);
    recovery_kept = false;
    reach_base = ~(uint32_t)0;
    const int result = spi_flash_write_job(total_size, update_windows, &job);
    the_job = 0;
    fclose(f);
    return result;
}

// The windows in address order, once the chip's addressing is set.
static int update_windows(void *context)
{
    const struct job *job = (const struct job *)context;
    const uint32_t total_size = job->total_size, start = job->start, length = job->length;
    find_erase_ops(total_size);
    plan_ops.count = op_count;
    memcpy(plan_ops.op, ops, sizeof ops);
    memcpy(plan_ops.typical_ms, op_typical_ms, sizeof op_typical_ms);
    granule_size = update_granule_size(&plan_ops);
    const uint32_t window = update_window_size(&plan_ops);
    if (recovery_named) {
        const int rc = put_back(window);
        if (rc)
            return rc;
    }

    struct totals t = {0, 0, 0, 0};
    const uint32_t end = start + length; // within 32 bits: the chip ends at 256 MB at most
    for (uint32_t base = start / window * window; base < end; base += window) {
        const uint32_t wlen = total_size - base < window ? total_size - base : window;
        const uint32_t lo = base > start ? base : start;
        const uint32_t hi = base + wlen < end ? base + wlen : end;
        if (spi_interrupted())
            spi_interrupt_exit(
                "the FlashROM is written up to %08lXh and holds what it held from "
                "there on, run /w again to finish",
                (unsigned long)lo);
        printf("Writing block at: %08lXh (%lu%%)\r", (unsigned long)base,
               percent(hi - start, length));
        fflush(stdout);
        const bool changed = t.programmed + t.erased != 0;
        int rc = update_window(base, wlen, lo, hi, changed, &t);
        if (rc != 0)
            return rc;
        if (spi_interrupted())
            spi_interrupt_exit(
                "the block at %08lXh was finished first, the FlashROM is written "
                "up to %08lXh; run /w again to finish",
                (unsigned long)base, (unsigned long)hi);
    }
    putchar('\n');
    printf(
        "Blocks: %lu unchanged, %lu programmed without erase, %lu erased; pages programmed: "
        "%lu; verified\n",
        t.unchanged, t.programmed, t.erased, t.pages);
    return 0;
}
