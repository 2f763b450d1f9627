// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The planner of /w (update_plan.cpp): which erases bring a window to what
// it must hold, and which sectors around them the net watches. Nothing here
// touches the cable or prints: the window, its granules and the erase facts
// go in, the erase list comes out. update.cpp runs the plan.
#ifndef LAPWING_UPDATE_PLAN_H
#define LAPWING_UPDATE_PLAN_H

#include <stdint.h>

#include "flash.h"

// The largest erase any chip has: the reach of an erase whatever the facts
// say, and the net's (the aligned block of this size around a window).
constexpr uint32_t UPDATE_REACH = 262144;
constexpr uint32_t UPDATE_NET_SIZE = 65536; // a window is never smaller (within the chip)
constexpr unsigned UPDATE_MAX_OPS = 4;
constexpr unsigned UPDATE_MAX_GRANULES = UPDATE_REACH / SECTOR_SIZE;
constexpr unsigned UPDATE_REACH_SECTORS = UPDATE_REACH / SECTOR_SIZE;

// The erases a chip has, one per size, smallest first.
struct update_ops {
    struct spi_flash_erase_op op[UPDATE_MAX_OPS];
    unsigned count;
    uint32_t typical_ms[UPDATE_MAX_OPS]; // of each, from the chip's parameters; 0: not known
};

// One granule (the smallest erase, 4 KB without one) of a window.
struct update_granule {
    bool needs_erase;   // some bit must go from 0 to 1
    uint16_t differ;    // pages that differ (programmed if it is not erased)
    uint16_t not_blank; // pages of the target that are not all 0xFF (programmed if it is)
};

// One erase of the plan: ops->op[op] at granule `first` of the window.
struct update_erase {
    unsigned op;
    unsigned first;
};

// The window size for these erases: the largest, and at least
// UPDATE_NET_SIZE; the granule: the smallest, SECTOR_SIZE without one.
uint32_t update_window_size(const struct update_ops *ops);
uint32_t update_granule_size(const struct update_ops *ops);

// Compare bytes [from, to) of a window (what it holds against what it must
// hold) into one granule; the pages of target there that are not all 0xFF.
void update_look_at(struct update_granule *g, const uint8_t *held, const uint8_t *target,
                    uint32_t from, uint32_t to);
uint16_t update_not_blank(const uint8_t *target, uint32_t from, uint32_t to);

// The erases of least modelled time that bring the window's n granules to
// the target (every granule that needs an erase is covered); their count,
// at most n, in address order in out.
unsigned update_plan(const struct update_ops *ops, const struct update_granule *granules,
                     unsigned n, struct update_erase *out);

// Whether the rest of a window made only of image bytes (after its first
// `read` granules, one of which needs an erase) can be left unread: one
// erase of the whole window is the cheapest way on, whatever the rest holds.
bool update_whole_erase_certain(const struct update_ops *ops, const struct update_granule *granules,
                                unsigned n, unsigned read, uint32_t window_length);

// The sectors the net watches after the plan's erases in the window at
// `base` (length bytes) of a chip of total_size bytes: every sector of the
// aligned UPDATE_REACH block around the window that no planned erase
// covers. watch[k] is sector k of that block (from update_reach_base);
// the count of sectors in the block within the chip is returned.
uint32_t update_reach_base(uint32_t base);
unsigned update_watch(const struct update_ops *ops, uint32_t base, uint32_t total_size,
                      const struct update_erase *erases, unsigned count, uint32_t granule_size,
                      bool watch[UPDATE_REACH_SECTORS]);

#endif
