// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The planner of /w over tables of layouts: the erases it chooses, that
// they cover every granule that needs one and nothing twice, and that
// whatever an erase really takes (any aligned block up to 256 KB, the facts
// wrong), the net watches every sector it could take beyond the plan.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "update_plan.h"

namespace {

constexpr uint32_t kK = 1024;

update_ops make_ops(std::vector<std::pair<uint8_t, uint32_t>> list)
{
    update_ops ops = {};
    for (auto [opcode, size] : list)
        ops.op[ops.count++] = {opcode, size};
    return ops;
}

// A window whose target is all data (every page not blank), where the
// granules `need` need an erase and nothing else differs.
std::vector<update_granule> window(const update_ops &ops, uint32_t length,
                                   const std::set<unsigned> &need)
{
    const uint32_t g = update_granule_size(&ops);
    std::vector<update_granule> v(length / g);
    for (unsigned i = 0; i < v.size(); i++)
        v[i] = {need.count(i) != 0, uint16_t(need.count(i) ? g / PAGE_SIZE : 0),
                uint16_t(g / PAGE_SIZE)};
    return v;
}

// The plan as "size@offset" entries, in order.
std::vector<std::string> planned(const update_ops &ops, const std::vector<update_granule> &g)
{
    update_erase out[UPDATE_MAX_GRANULES];
    const unsigned n = update_plan(&ops, g.data(), unsigned(g.size()), out);
    std::vector<std::string> v;
    for (unsigned e = 0; e < n; e++)
        v.push_back(std::to_string(ops.op[out[e].op].size / kK) + "k@" +
                    std::to_string(out[e].first * update_granule_size(&ops) / kK) + "k");
    return v;
}

const update_ops kUsual = make_ops({{0x20, 4 * kK}, {0x52, 32 * kK}, {0xD8, 64 * kK}});
const update_ops kSector64 = make_ops({{0x20, 4 * kK}, {0xD8, 64 * kK}});
const update_ops kBlock64 = make_ops({{0xD8, 64 * kK}});
const update_ops kBlock32 = make_ops({{0xD8, 32 * kK}});
const update_ops kBig = make_ops({{0x20, 4 * kK}, {0xD8, 256 * kK}});

TEST(UpdatePlan, WindowAndGranuleFollowTheErases)
{
    struct Case {
        const update_ops *ops;
        uint32_t window, granule;
    } cases[] = {{&kUsual, 64 * kK, 4 * kK},
                 {&kBlock32, 64 * kK, 32 * kK},
                 {&kBlock64, 64 * kK, 64 * kK},
                 {&kBig, 256 * kK, 4 * kK}};
    for (const Case &c : cases) {
        EXPECT_EQ(update_window_size(c.ops), c.window);
        EXPECT_EQ(update_granule_size(c.ops), c.granule);
    }
    const update_ops none = {};
    EXPECT_EQ(update_window_size(&none), 64 * kK);
    EXPECT_EQ(update_granule_size(&none), 4 * kK);
}

TEST(UpdatePlan, TheCoverOfLeastTime)
{
    struct Case {
        const char *what;
        const update_ops *ops;
        uint32_t length;
        std::set<unsigned> need;
        std::vector<std::string> plan;
    } cases[] = {
        {"nothing to erase", &kUsual, 64 * kK, {}, {}},
        {"one sector", &kUsual, 64 * kK, {3}, {"4k@12k"}},
        {"two sectors", &kUsual, 64 * kK, {0, 15}, {"4k@0k", "4k@60k"}},
        {"a half block", &kUsual, 64 * kK, {8, 9, 10, 11, 12, 13, 14, 15}, {"32k@32k"}},
        {"a whole block",
         &kUsual,
         64 * kK,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {"64k@0k"}},
        {"no 32 KB erase: a half block by sectors (the 64 KB erase would program twice the pages)",
         &kSector64,
         64 * kK,
         {8, 9, 10, 11, 12, 13, 14, 15},
         {"4k@32k", "4k@36k", "4k@40k", "4k@44k", "4k@48k", "4k@52k", "4k@56k", "4k@60k"}},
        {"no 32 KB erase: most of the block by the 64 KB erase",
         &kSector64,
         64 * kK,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13},
         {"64k@0k"}},
        {"64 KB erase only", &kBlock64, 64 * kK, {0}, {"64k@0k"}},
        {"32 KB erase only, the upper half", &kBlock32, 64 * kK, {1}, {"32k@32k"}},
        {"a 256 KB window, one sector", &kBig, 256 * kK, {40}, {"4k@160k"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(planned(*c.ops, window(*c.ops, c.length, c.need)), c.plan);
    }
}

// The chip's own typical times choose the cover: where its 4 KB erase is
// slow (400 ms, as on some large chips), two sectors go by one 32 KB erase;
// a slow 64 KB erase is given up for its halves.
TEST(UpdatePlan, TheChipsOwnTimesChooseTheCover)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> typical_ms;
        std::set<unsigned> need;
        std::vector<std::string> plan;
    } cases[] = {
        {"times not known: the model's", {0, 0, 0}, {0, 1}, {"4k@0k", "4k@4k"}},
        {"a slow 4 KB erase", {400, 120, 150}, {0, 1}, {"32k@0k"}},
        {"a slow 64 KB erase",
         {45, 120, 2000},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
         {"32k@0k", "32k@32k"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        update_ops ops = kUsual;
        for (unsigned k = 0; k < c.typical_ms.size(); k++)
            ops.typical_ms[k] = c.typical_ms[k];
        EXPECT_EQ(planned(ops, window(ops, 64 * kK, c.need)), c.plan);
    }
}

// Random layouts: every granule that needs an erase is erased once, no
// erase overlaps another or leaves the window, each is aligned to its size.
TEST(UpdatePlan, EveryGranuleThatNeedsAnEraseIsCoveredOnce)
{
    std::mt19937 rng(2026);
    for (const update_ops *ops : {&kUsual, &kSector64, &kBlock64, &kBlock32, &kBig}) {
        const uint32_t length = update_window_size(ops), g = update_granule_size(ops);
        for (int trial = 0; trial < 200; trial++) {
            std::vector<update_granule> gr(length / g);
            for (auto &x : gr) {
                x.needs_erase = rng() % 4 == 0;
                x.differ = uint16_t(x.needs_erase ? 1 + rng() % (g / PAGE_SIZE) : rng() % 3);
                x.not_blank = uint16_t(rng() % (g / PAGE_SIZE + 1));
            }
            update_erase out[UPDATE_MAX_GRANULES];
            const unsigned n = update_plan(ops, gr.data(), unsigned(gr.size()), out);
            std::vector<int> covered(gr.size(), 0);
            for (unsigned e = 0; e < n; e++) {
                const uint32_t size = ops->op[out[e].op].size, at = out[e].first * g;
                EXPECT_EQ(at % size, 0u);
                EXPECT_LE(at + size, length);
                for (uint32_t k = out[e].first; k < out[e].first + size / g; k++)
                    covered[k]++;
            }
            for (unsigned k = 0; k < gr.size(); k++) {
                EXPECT_LE(covered[k], 1) << "granule " << k;
                if (gr[k].needs_erase) {
                    EXPECT_EQ(covered[k], 1) << "granule " << k;
                }
            }
        }
    }
}

// The wrong facts: an erase that really takes any aligned block from 4 KB to
// 256 KB around its address. Each sector it takes beyond the plan is one
// the net watches; no sector of the plan's own blocks is watched.
TEST(UpdatePlan, TheNetWatchesAllThatAWrongEraseCanTake)
{
    std::mt19937 rng(29);
    struct Layout {
        const update_ops *ops;
        uint32_t total;
    } layouts[] = {{&kUsual, 4096 * kK},
                   {&kSector64, 128 * kK},
                   {&kBlock32, 64 * kK},
                   {&kBlock64, 512 * kK},
                   {&kBig, 1024 * kK}};
    for (const Layout &l : layouts) {
        const uint32_t window = update_window_size(l.ops), g = update_granule_size(l.ops);
        for (int trial = 0; trial < 50; trial++) {
            const uint32_t base = uint32_t(rng() % (l.total / window)) * window;
            const uint32_t length = std::min(window, l.total - base);
            std::vector<update_granule> gr(length / g);
            for (auto &x : gr)
                x = {rng() % 3 == 0, 1, uint16_t(g / PAGE_SIZE)};
            update_erase out[UPDATE_MAX_GRANULES];
            const unsigned n = update_plan(l.ops, gr.data(), unsigned(gr.size()), out);
            bool watch[UPDATE_REACH_SECTORS];
            const unsigned sectors = update_watch(l.ops, base, l.total, out, n, g, watch);
            const uint32_t reach = update_reach_base(base);
            EXPECT_EQ(reach % UPDATE_REACH, 0u);
            EXPECT_EQ(sectors, std::min(UPDATE_REACH, l.total - reach) / SECTOR_SIZE);
            std::vector<bool> planned_sector(sectors, false);
            for (unsigned e = 0; e < n; e++)
                for (uint32_t a = base + out[e].first * g;
                     a < base + out[e].first * g + l.ops->op[out[e].op].size; a += SECTOR_SIZE)
                    planned_sector[(a - reach) / SECTOR_SIZE] = true;
            for (unsigned s = 0; s < sectors; s++) {
                EXPECT_NE(watch[s], planned_sector[s]) << "sector " << s;
            }
            for (unsigned e = 0; e < n; e++) {
                const uint32_t at = base + out[e].first * g;
                for (uint32_t real = 4 * kK; real <= UPDATE_REACH; real *= 2) {
                    const uint32_t from = at / real * real;
                    for (uint32_t a = from; a < from + real && a < l.total; a += SECTOR_SIZE) {
                        ASSERT_GE(a, reach);
                        ASSERT_LT(a, reach + UPDATE_REACH);
                        const unsigned s = (a - reach) / SECTOR_SIZE;
                        EXPECT_TRUE(planned_sector[s] || watch[s])
                            << "an erase of " << real << " at " << at << " takes " << a
                            << " unwatched";
                    }
                }
            }
        }
    }
}

// One erase of the whole window is certain when it is the only erase, or
// when the rest of the window cannot be cheaper than its read.
TEST(UpdatePlan, AWholeEraseIsCertainOnlyWhenNothingCheaperCanBe)
{
    // 64 KB erase only, window 64 KB: the one erase there is.
    std::vector<update_granule> one = window(kBlock64, 64 * kK, {0});
    EXPECT_TRUE(update_whole_erase_certain(&kBlock64, one.data(), 1, 1, 64 * kK));
    // The window is larger than the largest erase: never.
    std::vector<update_granule> half = window(kBlock32, 64 * kK, {0});
    EXPECT_FALSE(update_whole_erase_certain(&kBlock32, half.data(), 2, 1, 64 * kK));
    // A blank target: reading the rest costs more than the one erase.
    std::vector<update_granule> blank = window(kSector64, 64 * kK, {0});
    for (auto &x : blank)
        x.not_blank = 0;
    EXPECT_TRUE(update_whole_erase_certain(&kSector64, blank.data(), 16, 1, 64 * kK));
    // All data, one sector read: a sector erase and fewer pages may be cheaper.
    std::vector<update_granule> first = window(kSector64, 64 * kK, {0});
    EXPECT_FALSE(update_whole_erase_certain(&kSector64, first.data(), 16, 1, 64 * kK));
    // All data, every sector read so far needing an erase: the 64 KB erase.
    std::vector<update_granule> full =
        window(kSector64, 64 * kK, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_TRUE(update_whole_erase_certain(&kSector64, full.data(), 16, 12, 64 * kK));
}

} // namespace
