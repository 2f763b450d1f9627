// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /w over random layouts, chip contents, images, ranges and argument
// orders, with erase facts that are wrong (erases larger, smaller or
// missing), a noisy cable, and a signal or a power cut at a random point.
// Whatever happens:
//   - a run that ends with 0 leaves the range as the image has it and every
//     byte outside it as it was;
//   - after a run that did not, a second /w of the same range (the cable
//     sound again, the same chip) ends with 0 and the same, except where
//     the erases cannot be made at all, or where a run named bytes outside
//     the range that an erase took before they were read (the ERROR line
//     says which; only those may differ).
// Seeded and bounded: a fixed number of trials of small chips (another
// seed in LAPWING_PROPERTY_SEED).
#include <cstdlib>
#include <random>
#include <regex>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

struct Layout {
    const char *id, *size;
    uint32_t bytes;
};
// Both programs know these: 0x20 4 KB and 0xD8 64 KB; 0x20, 0x52 32 KB, 0xD8.
const Layout kLayouts[] = {{"C22011", "128k", 128 * kK}, {"BF2541", "2M", 2048 * kK}};

// What the chip really erases (the facts stay the catalogue's).
const char *const kErases[] = {
    nullptr,                // as the facts say
    "20:64k,d8:64k",        // a sector erase that takes a block
    "20:4k,52:64k,d8:64k",  // a half block that takes a block
    "20:4k,52:32k,d8:256k", // a block erase that takes 256 KB
    "20:4k,d8:32k",         // a block erase that takes half
    "52:32k,d8:64k",        // no sector erase
    "20:4k",                // no block erase
    "none",                 // no erase at all
};

// Bytes outside the range allowed to differ: those a run named as lost.
struct Lost {
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    void add(const std::string &out)
    {
        static const std::regex named("also erased ([0-9A-F]{8})h to ([0-9A-F]{8})h");
        for (std::sregex_iterator i(out.begin(), out.end(), named), e; i != e; ++i)
            spans.emplace_back(std::stoul((*i)[1], nullptr, 16), std::stoul((*i)[2], nullptr, 16));
    }
    bool covers(uint32_t a) const
    {
        for (auto [from, to] : spans)
            if (a >= from && a <= to)
                return true;
        return false;
    }
};

// The first address outside [start, end) that differs from `was` and no
// run named lost; -1 for none.
int64_t first_changed_outside(const std::vector<uint8_t> &was, const std::vector<uint8_t> &now,
                              uint32_t start, uint32_t end, const Lost &lost)
{
    for (uint32_t a = 0; a < was.size(); a++)
        if ((a < start || a >= end) && was[a] != now[a] && !lost.covers(a))
            return a;
    return -1;
}

class UpdateProperty : public ::testing::TestWithParam<Flavour> {};

TEST_P(UpdateProperty, NothingOutsideTheRangeChangesWithoutAnError)
{
    const Flavour &f = GetParam();
    const int trials = f.dos ? 100 : 300;
    // LAPWING_PROPERTY_SEED replays another sequence of trials.
    const char *seed = getenv("LAPWING_PROPERTY_SEED");
    std::mt19937 rng(seed ? uint32_t(std::stoul(seed)) : 20270102u);
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    for (int trial = 0; trial < trials; trial++) {
        Bench bench;
        const Layout &l = kLayouts[pick(2)];
        const char *erase = kErases[pick(sizeof kErases / sizeof kErases[0])];
        bench.env["LAPWING_SIM_ID"] = l.id;
        bench.env["LAPWING_SIM_SIZE"] = l.size;
        if (erase)
            bench.env["LAPWING_SIM_ERASE"] = erase;

        // The chip: random data, blank sectors and zeros here and there.
        std::vector<uint8_t> old = random_bytes(l.bytes, rng());
        for (int k = int(pick(6)); k-- > 0;) {
            const uint32_t at = pick(l.bytes / 4096) * 4096, n = (1 + pick(24)) * 4096;
            std::fill(old.begin() + at, old.begin() + std::min(l.bytes, at + n),
                      uint8_t(pick(2) ? 0xFF : 0x00));
        }
        // The image: the chip with some bytes changed, or other data.
        std::vector<uint8_t> image = old;
        if (pick(3) == 0) {
            image = random_bytes(l.bytes, rng());
        } else {
            for (int k = int(1 + pick(40)); k-- > 0;)
                image[pick(l.bytes)] = uint8_t(rng());
        }
        // The range (or the whole chip), the options around it in any order.
        uint32_t start = 0, length = l.bytes;
        const bool whole = pick(6) == 0;
        if (!whole) {
            start = pick(l.bytes);
            const uint32_t most = std::min<uint32_t>(l.bytes - start, 0x50000);
            length = 1 + (pick(2) ? pick(std::min<uint32_t>(most, 0x2000)) : pick(most));
        }
        write_file(bench.path("chip.bin"), old);
        bench.use_image("chip.bin");
        write_file(bench.path("image.bin"), image);
        std::vector<std::string> rest;
        if (!whole)
            rest = {"0x" +
                        [&] {
                            char b[16];
                            snprintf(b, sizeof b, "%X", start);
                            return std::string(b);
                        }(),
                    std::to_string(length)};
        const std::string fast = pick(2) ? "/f=1" : "/f=0";
        rest.insert(rest.begin() + pick(uint32_t(rest.size() + 1)), fast);
        std::vector<std::string> args{"/w", "image.bin"};
        args.insert(args.end(), rest.begin(), rest.end());

        // What goes wrong in the first run.
        std::string trouble;
        const uint32_t noise = pick(4);
        if (noise) {
            const char *levels[] = {"", "noisy=0.000001", "noisy=0.000004", "noisy=0.00002"};
            bench.env["LAPWING_SIM_WIRING"] = levels[noise];
            bench.env["LAPWING_SIM_SEED"] = std::to_string(1 + pick(1000));
            trouble += levels[noise];
        }
        if (pick(2)) {
            const std::string at = std::to_string(1 + pick(1500)) + (pick(3) ? ":KILL" : ":INT");
            bench.env["LAPWING_SIM_SIGNAL"] = at;
            trouble += " " + at;
        }
        SCOPED_TRACE("trial " + std::to_string(trial) + ": " + l.id + " erase " +
                     (erase ? erase : "as listed") + ", range " + std::to_string(start) + "+" +
                     std::to_string(length) + ", " + fast + " " + trouble);

        const uint32_t end = start + length;
        Lost lost;
        Result first = bench.run(f, args);
        lost.add(first.out);
        std::vector<uint8_t> now = read_file(bench.path("chip.bin"));
        if (first.status == 0) {
            EXPECT_TRUE(std::equal(now.begin() + start, now.begin() + end, image.begin() + start))
                << first.out;
            EXPECT_EQ(first_changed_outside(old, now, start, end, Lost{}), -1) << first.out;
            continue;
        }
        bench.env.erase("LAPWING_SIM_WIRING");
        bench.env.erase("LAPWING_SIM_SIGNAL");
        Result second = bench.run(f, args);
        lost.add(second.out);
        now = read_file(bench.path("chip.bin"));
        EXPECT_EQ(first_changed_outside(old, now, start, end, lost), -1)
            << first.out << "\n--- then\n"
            << second.out;
        const bool may_fail = (erase && std::string(erase) == "none") || !lost.spans.empty();
        if (!may_fail) {
            EXPECT_EQ(second.status, 0) << first.out << "\n--- then\n" << second.out;
        }
        if (second.status == 0) {
            EXPECT_TRUE(std::equal(now.begin() + start, now.begin() + end, image.begin() + start))
                << second.out;
        }
        if (HasFailure())
            break; // one trial's story is enough
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, UpdateProperty, ::testing::ValuesIn(all_flavours()),
                         flavour_name);

} // namespace
