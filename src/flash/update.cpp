// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /w: bring the chip to an image, erasing and programming only what differs.
//
// The chip is taken a window at a time, in address order: the largest block
// it erases, and at least 64 KB. Each window is read and compared with what
// it must hold (the image inside the range, what it held outside it):
// nothing is sent for an equal one; where only bits from 1 to 0 are needed
// the differing pages are programmed; otherwise the sectors and blocks that
// must be erased are erased with the cheapest cover (modelled below), and
// the pages that are not all 0xFF then programmed. What changed is read back
// and compared.
//
// The net under the erase facts: an erase that is not the whole window is
// followed by a read of the whole window, compared with what was read
// before. Anything it took beyond what was meant is programmed back from
// that before going on, and the run says so.
#include <stdio.h>
#include <string.h>

#include "address.h"
#include "flash.h"
#include "image_file.h"
#include "interrupt.h"
#include "port.h"
#include "sfdp.h"
#include "spi.h"

namespace {

constexpr uint32_t PAGE_SIZE = 256;
constexpr uint32_t SMALLEST_ERASE = 4096;
constexpr uint32_t NET_SIZE = 65536;    // a window is never smaller (within the chip)
constexpr uint32_t WINDOW_MAX = 262144; // the largest erase taken
constexpr uint32_t READ_CHUNK = 32768;  // bytes per read command
constexpr unsigned MAX_OPS = 4;
constexpr unsigned MAX_GRANULES = WINDOW_MAX / SMALLEST_ERASE;
constexpr unsigned PAGES_MAX = WINDOW_MAX / PAGE_SIZE;
// Sector and block erases take up to 2 s (4 KB: 0.4 s) by the datasheets.
constexpr int32_t ERASE_TIMEOUT_MS = 10000;

// The model the erase cover is chosen by, in microseconds: typical erase
// times of each size, a page program over the cable (some 2100 clocks at a
// few port accesses each, and the chip's own time: 6 ms at 1 us per access),
// and the read of a byte (8 clocks: 24 us).
constexpr uint32_t PAGE_COST_US = 6000;
constexpr uint32_t READ_COST_US_PER_BYTE = 24;
uint32_t erase_cost_us(uint32_t size)
{
    switch (size) {
    case 4096:
        return 45000;
    case 8192:
        return 60000;
    case 16384:
        return 80000;
    case 32768:
        return 120000;
    case 65536:
        return 150000;
    case 131072:
        return 300000;
    default:
        return 600000;
    }
}
constexpr uint64_t NEVER = ~(uint64_t)0 / 4; // a cover that cannot be (sums stay below overflow)

// The erases the chip has, one per size, smallest first, each with the
// opcode it is sent with.
spi_flash_erase_op ops[MAX_OPS];
unsigned op_count;

// The window under work: what it held when read (and, once erased, what it
// holds), and what it must hold.
uint8_t held[WINDOW_MAX];
uint8_t target[WINDOW_MAX];

// Per granule (the smallest erase, 4 KB without one) of the window.
struct granule {
    bool read;          // held[] has it
    bool needs_erase;   // some bit must go from 0 to 1
    bool erased;        // an erase covered it
    uint16_t differ;    // pages that differ (programmed if it is not erased)
    uint16_t not_blank; // pages of the target that are not all 0xFF (programmed if it is)
};
granule granules[MAX_GRANULES];
uint32_t granule_size;
bool page_changed[PAGES_MAX]; // programmed or erased: read back

struct totals {
    unsigned long unchanged, programmed, erased, pages;
};

unsigned long percent(uint64_t done, uint64_t total)
{
    return (unsigned long)(done * 100u / total);
}

void add_op(uint8_t opcode, uint32_t size, uint32_t total_size)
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
    ops[at].opcode = opcode;
    ops[at].size = size;
    op_count++;
}

// From the catalogue's erase column, or else from the chip's parameters
// (checked as they are read, sfdp.cpp), each with the opcode it is sent
// with in the job's addressing. With the 4-byte commands that is its 4-byte
// form; an erase without one is not used, since sent with 3 address bytes
// it would erase a block below 16 MB. (The catalogue's chips are all within
// 16 MB.)
void find_erase_ops(uint32_t total_size)
{
    op_count = 0;
    const bool four_byte_commands = spi_flash_addressing == SPI_FLASH_ADDR4_OPCODES;
    if (spi_flash_known_chip) {
        for (unsigned k = 0; k < spi_flash_erase_kind_count && !four_byte_commands; k++)
            if (spi_flash_known_chip->ops & spi_flash_erase_kinds[k].bit)
                add_op(spi_flash_erase_kinds[k].op.opcode, spi_flash_erase_kinds[k].op.size,
                       total_size);
        return;
    }
    for (unsigned e = 0; e < spi_flash_sfdp_found.erase_count; e++) {
        const spi_flash_sfdp_erase &op = spi_flash_sfdp_found.erase[e];
        const uint8_t opcode = four_byte_commands ? op.opcode4 : op.opcode;
        if (opcode)
            add_op(opcode, op.size, total_size);
    }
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

// Wait for the operation just sent. The default pacing pauses between
// polls; fast mode polls back to back. A signal does not end the wait: a
// window is finished before the run stops.
bool ready(int32_t timeout_ms, bool pause)
{
    return spi_flash_poll_busy(timeout_ms, pause ? SPI_FLASH_POLL_PAUSE_US : 0, false) != 0;
}

bool erase(const spi_flash_erase_op &op, uint32_t address)
{
    uint8_t *b = spi_do_buffer;
    uint32_t n = 0;
    b[n++] = op.opcode; // as the job's addressing takes it (find_erase_ops)
    if (spi_flash_addressing != SPI_FLASH_ADDR4_NONE)
        b[n++] = (uint8_t)(address >> 24);
    b[n++] = (uint8_t)(address >> 16);
    b[n++] = (uint8_t)(address >> 8);
    b[n++] = (uint8_t)address;
    spi_write_byte(SPI_FLASH_WREN);
    spi_write_block(spi_do_buffer, spi_di_buffer, n);
    return ready(ERASE_TIMEOUT_MS, true);
}

bool program_page(uint32_t address, const uint8_t *data)
{
    spi_write_byte(SPI_FLASH_WREN);
    const uint32_t header = spi_flash_command_header(spi_do_buffer, SPI_FLASH_PP, address);
    memcpy(spi_do_buffer + header, data, PAGE_SIZE);
    spi_write_block(spi_do_buffer, spi_di_buffer, header + PAGE_SIZE);
    if (!spi_flash_fast_pages)
        port_sleep_us(SPI_FLASH_PROGRAM_PAUSE_US);
    return ready(SPI_FLASH_PAGE_TIMEOUT_MS, !spi_flash_fast_pages);
}

// Pages of granule g of the target that are not all 0xFF.
uint16_t not_blank(unsigned g, uint32_t window_length)
{
    const uint32_t from = g * granule_size;
    const uint32_t to = from + granule_size < window_length ? from + granule_size : window_length;
    uint16_t count = 0;
    for (uint32_t p = from; p < to; p += PAGE_SIZE) {
        bool blank = true;
        for (uint32_t i = p; i < p + PAGE_SIZE && blank; i++)
            blank = target[i] == 0xFF;
        count += !blank;
    }
    return count;
}

// Compare granule g of the window, once read (held against target).
void look_at(unsigned g, uint32_t window_length)
{
    granule &gr = granules[g];
    const uint32_t from = g * granule_size;
    const uint32_t to = from + granule_size < window_length ? from + granule_size : window_length;
    gr.read = true;
    gr.needs_erase = false;
    gr.differ = 0;
    for (uint32_t p = from; p < to; p += PAGE_SIZE) {
        bool differ = false;
        for (uint32_t i = p; i < p + PAGE_SIZE; i++) {
            if (held[i] != target[i]) {
                differ = true;
                if (target[i] & ~held[i])
                    gr.needs_erase = true;
            }
        }
        gr.differ += differ;
    }
    gr.not_blank = not_blank(g, window_length);
}

// The cheapest way to bring granules [first, first + count) to the target,
// at erase level `level` and below: leave them (program what differs, when
// no bit must go to 1), erase them with ops[level], or treat each block of
// the next smaller size on its own. With plan, the chosen erases are made
// too; 0 when one fails (with its message), else the cost.
uint64_t cover(unsigned level, unsigned first, unsigned count, uint32_t base, bool plan,
               bool *failed)
{
    uint64_t leave = 0, fill = 0;
    for (unsigned g = first; g < first + count; g++) {
        leave = granules[g].needs_erase || leave == NEVER ? NEVER : leave + granules[g].differ;
        fill += granules[g].not_blank;
    }
    if (leave != NEVER)
        leave *= PAGE_COST_US;
    const uint64_t whole = erase_cost_us(ops[level].size) + fill * PAGE_COST_US;
    uint64_t split = NEVER;
    const unsigned step = level > 0 ? ops[level - 1].size / granule_size : 0;
    if (level > 0) {
        split = 0;
        for (unsigned g = first; g < first + count; g += step)
            split += cover(level - 1, g, step, base, false, failed);
    }
    const uint64_t best = leave <= whole && leave <= split ? leave : whole <= split ? whole : split;
    if (!plan || best == leave)
        return best;
    if (best == whole) {
        const uint32_t address = base + first * granule_size;
        if (!erase(ops[level], address)) {
            printf("ERROR: FlashROM still busy after the erase at %08lXh\n",
                   (unsigned long)address);
            *failed = true;
            return best;
        }
        for (unsigned g = first; g < first + count; g++)
            granules[g].erased = true;
        return best;
    }
    for (unsigned g = first; g < first + count && !*failed; g += step)
        cover(level - 1, g, step, base, true, failed);
    return best;
}

// Cover the whole window (the top level taken block by block); the cost,
// or with plan the erases made.
uint64_t cover_window(unsigned n, uint32_t base, bool plan, bool *failed)
{
    const unsigned top = op_count - 1;
    const unsigned step = ops[top].size / granule_size;
    uint64_t cost = 0;
    for (unsigned g = 0; g < n && !*failed; g += step)
        cost += cover(top, g, step, base, plan, failed);
    return cost;
}

// Whether the rest of the window (after its first `read` granules) can be
// left unread: one erase of the whole window is the cheapest way on,
// whatever the rest holds. Going on costs at least the read of the rest,
// and a cover without that erase at least what the granules read so far
// need (the others taken as equal, the cheapest they can be); the pages of
// the target that are not all 0xFF are known for all of them (the whole
// window is the image's).
bool whole_erase_certain(unsigned n, unsigned read, uint32_t window_length)
{
    const unsigned top = op_count - 1;
    if (ops[top].size != window_length)
        return false;
    if (top == 0)
        return true; // the one erase there is
    uint64_t fill = 0;
    for (unsigned g = 0; g < n; g++)
        fill += granules[g].not_blank;
    bool failed = false;
    const unsigned step = ops[top - 1].size / granule_size;
    uint64_t split = 0;
    for (unsigned g = 0; g < n; g += step)
        split += cover(top - 1, g, step, 0, false, &failed);
    const uint64_t rest = (uint64_t)(n - read) * granule_size * READ_COST_US_PER_BYTE;
    return split + rest >= erase_cost_us(ops[top].size) + fill * PAGE_COST_US;
}

// Read back the pages marked changed and compare with the target; 0, or -2
// with the first address that differs.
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
                printf("ERROR: verify failed at %08lXh\n", (unsigned long)(base + from + i));
                return -2;
            }
        p = q;
    }
    return 0;
}

// The window [base, base + length): bring it to the target. Returns 0, or
// -1 / -2 after its message (changed: something of the chip was changed
// before).
int update_window(FILE *f, const char *file_name, uint32_t base, uint32_t length, uint32_t lo,
                  uint32_t hi, bool changed, struct totals *t)
{
    // The image's part; the rest is what the chip holds, once read.
    if (fread(target + (lo - base), 1, hi - lo, f) != hi - lo) {
        printf("ERROR: cannot read file %s\n", file_name);
        return -2;
    }
    const bool all_image = lo == base && hi == base + length;
    const unsigned n = (length + granule_size - 1) / granule_size;
    memset(granules, 0, sizeof granules);
    memset(page_changed, 0, sizeof page_changed);
    if (all_image)
        for (unsigned g = 0; g < n; g++)
            granules[g].not_blank = not_blank(g, length);
    bool early = false;
    for (unsigned g = 0; g < n && !early; g++) {
        const uint32_t from = g * granule_size;
        const uint32_t k = length - from < granule_size ? length - from : granule_size;
        read_into(base + from, held + from, k);
        for (uint32_t i = from; i < from + k; i++)
            if (base + i < lo || base + i >= hi)
                target[i] = held[i];
        look_at(g, length);
        early = all_image && granules[g].needs_erase && op_count > 0 && g + 1 < n &&
                whole_erase_certain(n, g + 1, length);
    }
    bool differ = early, needs_erase = early;
    for (unsigned g = 0; g < n; g++) {
        differ = differ || granules[g].differ != 0;
        needs_erase = needs_erase || granules[g].needs_erase;
    }
    if (!differ) {
        t->unchanged++;
        return 0;
    }
    if (needs_erase && op_count == 0) {
        printf("ERROR: the erase blocks of this FlashROM are unknown, use /e and /p\n");
        return changed ? -2 : -1;
    }

    bool failed = false;
    unsigned erases_whole = 0;
    if (needs_erase) {
        if (early) // the cover is the one erase of the whole window
            for (unsigned g = 0; g < n; g++)
                granules[g].needs_erase = true;
        cover_window(n, base, true, &failed);
        if (failed)
            return -2;
        erases_whole = granules[0].erased;
        for (unsigned g = 0; g < n; g++)
            erases_whole = erases_whole && granules[g].erased;
    }

    // After erases that left part of the window, the net: read it all again.
    unsigned long beyond = 0;
    if (needs_erase && !erases_whole) {
        for (uint32_t from = 0; from < length; from += READ_CHUNK) {
            const uint32_t k = length - from < READ_CHUNK ? length - from : READ_CHUNK;
            spi_flash_read_block(base + from, k);
            for (uint32_t i = 0; i < k; i++) {
                const uint8_t was = held[from + i], now = spi_di_buffer[i];
                if (granules[(from + i) / granule_size].erased) {
                    if (now != 0xFF) {
                        printf("ERROR: erase failed at %08lXh\n", (unsigned long)(base + from + i));
                        return -2;
                    }
                } else if (now != was) {
                    beyond++;
                    page_changed[(from + i) / PAGE_SIZE] = true;
                }
                held[from + i] = now;
            }
        }
        if (beyond)
            printf(
                "Erasing in the block at %08lXh took %lu bytes more than meant, they are "
                "written back\n",
                (unsigned long)base, beyond);
    } else if (needs_erase) {
        memset(held, 0xFF, length);
    }
    for (unsigned g = 0; g < n; g++)
        if (granules[g].erased)
            for (uint32_t p = g * granule_size; p < (g + 1) * granule_size && p < length;
                 p += PAGE_SIZE)
                page_changed[p / PAGE_SIZE] = true;

    // Program every page that is not as it must be.
    for (uint32_t p = 0; p < length; p += PAGE_SIZE) {
        if (memcmp(held + p, target + p, PAGE_SIZE) == 0)
            continue;
        for (uint32_t i = p; i < p + PAGE_SIZE; i++)
            if (target[i] & ~held[i]) {
                printf("ERROR: erase failed at %08lXh\n", (unsigned long)(base + i));
                return -2;
            }
        if (!program_page(base + p, target + p)) {
            printf("ERROR: FlashROM still busy, page %lu not finished\n",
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
    return verify_window(base, length);
}

struct job {
    FILE *f;
    const char *file_name;
    uint32_t total_size, start, length;
};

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
        if (fseek(f, (long)start, SEEK_SET) != 0) {
            printf("ERROR: cannot read file %s\n", file_name);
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
    const int result = spi_flash_write_job(total_size, update_windows, &job);
    fclose(f);
    return result;
}

// The windows in address order, once the chip's addressing is set.
static int update_windows(void *context)
{
    const struct job *job = (const struct job *)context;
    FILE *f = job->f;
    const char *file_name = job->file_name;
    const uint32_t total_size = job->total_size, start = job->start, length = job->length;
    find_erase_ops(total_size);
    granule_size = op_count ? ops[0].size : SMALLEST_ERASE;
    uint32_t window =
        op_count && ops[op_count - 1].size > NET_SIZE ? ops[op_count - 1].size : NET_SIZE;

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
        int rc = update_window(f, file_name, base, wlen, lo, hi, changed, &t);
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
