// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The planner of /w: the erase cover of least time for a window, and the
// sectors around it the net watches (update_plan.h).
#include "update_plan.h"

#include <string.h>

namespace {

// The model the erase cover is chosen by, in microseconds: the typical time
// of each erase (the chip's own where its parameters give it, else a
// typical figure for its size), a page program over the cable (some 2100 clocks at a
// few port accesses each, and the chip's own time: 6 ms at 1 us per access),
// and the read of a byte (8 clocks: 24 us).
constexpr uint32_t PAGE_COST_US = 6000;
constexpr uint32_t READ_COST_US_PER_BYTE = 24;
uint32_t size_cost_us(uint32_t size)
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
uint32_t erase_cost_us(const update_ops *ops, unsigned level)
{
    const uint32_t ms = ops->typical_ms[level];
    return ms ? ms * 1000u : size_cost_us(ops->op[level].size);
}
constexpr uint64_t NEVER = ~(uint64_t)0 / 4; // a cover that cannot be (sums stay below overflow)

// The cheapest way to bring granules [first, first + count) to the target,
// at erase level `level` and below: leave them (program what differs, when
// no bit must go to 1), erase them with op[level], or treat each block of
// the next smaller size on its own. With out, the chosen erases are added
// at out[*made]; the cost is returned.
uint64_t cover(const update_ops *ops, const update_granule *granules, uint32_t granule_size,
               unsigned level, unsigned first, unsigned count, update_erase *out, unsigned *made)
{
    uint64_t leave = 0, fill = 0;
    for (unsigned g = first; g < first + count; g++) {
        leave = granules[g].needs_erase || leave == NEVER ? NEVER : leave + granules[g].differ;
        fill += granules[g].not_blank;
    }
    if (leave != NEVER)
        leave *= PAGE_COST_US;
    const uint64_t whole = erase_cost_us(ops, level) + fill * PAGE_COST_US;
    uint64_t split = NEVER;
    const unsigned step = level > 0 ? ops->op[level - 1].size / granule_size : 0;
    if (level > 0) {
        split = 0;
        for (unsigned g = first; g < first + count; g += step)
            split += cover(ops, granules, granule_size, level - 1, g, step, 0, 0);
    }
    const uint64_t best = leave <= whole && leave <= split ? leave : whole <= split ? whole : split;
    if (!out || best == leave)
        return best;
    if (best == whole) {
        out[*made].op = level;
        out[*made].first = first;
        ++*made;
        return best;
    }
    for (unsigned g = first; g < first + count; g += step)
        cover(ops, granules, granule_size, level - 1, g, step, out, made);
    return best;
}

} // namespace

uint32_t update_window_size(const update_ops *ops)
{
    return ops->count && ops->op[ops->count - 1].size > UPDATE_NET_SIZE
               ? ops->op[ops->count - 1].size
               : UPDATE_NET_SIZE;
}

uint32_t update_granule_size(const update_ops *ops)
{
    return ops->count ? ops->op[0].size : SECTOR_SIZE;
}

uint16_t update_not_blank(const uint8_t *target, uint32_t from, uint32_t to)
{
    uint16_t count = 0;
    for (uint32_t p = from; p < to; p += PAGE_SIZE) {
        bool blank = true;
        for (uint32_t i = p; i < p + PAGE_SIZE && blank; i++)
            blank = target[i] == 0xFF;
        count += !blank;
    }
    return count;
}

void update_look_at(update_granule *gr, const uint8_t *held, const uint8_t *target, uint32_t from,
                    uint32_t to)
{
    gr->needs_erase = false;
    gr->differ = 0;
    for (uint32_t p = from; p < to; p += PAGE_SIZE) {
        bool differ = false;
        for (uint32_t i = p; i < p + PAGE_SIZE; i++) {
            if (held[i] != target[i]) {
                differ = true;
                if (target[i] & ~held[i])
                    gr->needs_erase = true;
            }
        }
        gr->differ += differ;
    }
    gr->not_blank = update_not_blank(target, from, to);
}

unsigned update_plan(const update_ops *ops, const update_granule *granules, unsigned n,
                     update_erase *out)
{
    if (ops->count == 0)
        return 0;
    const uint32_t granule_size = ops->op[0].size;
    const unsigned top = ops->count - 1;
    const unsigned step = ops->op[top].size / granule_size;
    unsigned made = 0;
    for (unsigned g = 0; g < n; g += step)
        cover(ops, granules, granule_size, top, g, step < n - g ? step : n - g, out, &made);
    return made;
}

bool update_whole_erase_certain(const update_ops *ops, const update_granule *granules, unsigned n,
                                unsigned read, uint32_t window_length)
{
    if (ops->count == 0)
        return false;
    const unsigned top = ops->count - 1;
    if (ops->op[top].size != window_length)
        return false;
    if (top == 0)
        return true; // the one erase there is
    const uint32_t granule_size = ops->op[0].size;
    // Going on costs at least the read of the rest, and a cover without
    // that erase at least what the granules read so far need (the others
    // taken as equal, the cheapest they can be); the pages of the target that
    // are not all 0xFF are known for all of them.
    uint64_t fill = 0;
    for (unsigned g = 0; g < n; g++)
        fill += granules[g].not_blank;
    const unsigned step = ops->op[top - 1].size / granule_size;
    uint64_t split = 0;
    for (unsigned g = 0; g < n; g += step)
        split += cover(ops, granules, granule_size, top - 1, g, step, 0, 0);
    const uint64_t rest = (uint64_t)(n - read) * granule_size * READ_COST_US_PER_BYTE;
    return split + rest >= erase_cost_us(ops, top) + fill * PAGE_COST_US;
}

uint32_t update_reach_base(uint32_t base)
{
    return base / UPDATE_REACH * UPDATE_REACH;
}

unsigned update_watch(const update_ops *ops, uint32_t base, uint32_t total_size,
                      const update_erase *erases, unsigned count, uint32_t granule_size,
                      bool watch[UPDATE_REACH_SECTORS])
{
    const uint32_t reach = update_reach_base(base);
    const uint32_t end = total_size - reach < UPDATE_REACH ? total_size : reach + UPDATE_REACH;
    const unsigned sectors = (end - reach + SECTOR_SIZE - 1) / SECTOR_SIZE;
    memset(watch, 0, UPDATE_REACH_SECTORS * sizeof watch[0]);
    for (unsigned s = 0; s < sectors; s++)
        watch[s] = true;
    for (unsigned e = 0; e < count; e++) {
        const uint32_t from = base + erases[e].first * granule_size - reach;
        const uint32_t size = ops->op[erases[e].op].size;
        for (uint32_t a = from; a < from + size && a < end - reach; a += SECTOR_SIZE)
            watch[a / SECTOR_SIZE] = false;
    }
    return sectors;
}
