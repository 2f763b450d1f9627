// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A signal the bench sends the program after a chosen transaction: when it
// comes, and what the bench shows at that moment.
#include <gtest/gtest.h>

#include <csignal>

#include "bench.h"
#include "wire.h"

namespace {

// What the bench looked like each time it sent a signal.
struct Sent {
    int sig;
    uint64_t transactions;
    bool cs_low;
    bool operator==(const Sent &) const = default;
};

Bench *g_bench;
std::vector<Sent> g_sent;

void record(int sig)
{
    const Report r = g_bench->report();
    g_sent.push_back({sig, r.transactions, r.cs_low_at_exit});
}

class Recorder {
public:
    explicit Recorder(Bench &b)
    {
        g_bench = &b;
        g_sent.clear();
        BenchSignals::send = record;
    }
    ~Recorder()
    {
        BenchSignals::send = nullptr;
        g_bench = nullptr;
    }
};

struct SignalCase {
    const char *name;
    uint64_t after;
    bool on_input;
    int transactions; // ID reads the test makes
    std::vector<Sent> sent;
    friend void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }
};

class AfterTransaction : public ::testing::TestWithParam<SignalCase> {};

TEST_P(AfterTransaction, SentOnceWhenThatTransactionHasEnded)
{
    Settings s;
    s.size = 4096;
    s.signal = SIGTERM;
    s.signal_after = GetParam().after;
    s.signal_on_input = GetParam().on_input;
    Bench b(s);
    Recorder rec(b);
    Wire w(b);
    for (int i = 0; i < GetParam().transactions; ++i) {
        w.id(3);
        // A CS# edge that is not the end of a transaction sends nothing.
        w.deselect();
    }
    EXPECT_EQ(g_sent, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterTransaction,
    ::testing::Values(SignalCase{"first", 1, false, 3, {{SIGTERM, 1, false}}},
                      SignalCase{"third", 3, false, 5, {{SIGTERM, 3, false}}},
                      SignalCase{"last", 4, false, 4, {{SIGTERM, 4, false}}},
                      SignalCase{"never_reached", 5, false, 4, {}},
                      // Standard input is watched by the process, not the chip.
                      SignalCase{"on_input", 1, true, 3, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(AfterTransaction, NotSentWhenCsRisesWithoutHavingFallen)
{
    Settings s;
    s.size = 4096;
    s.signal = SIGINT;
    s.signal_after = 1;
    s.data = 0x00; // CS# low before the bench watched: no transaction
    Bench b(s);
    Recorder rec(b);
    b.out(0x378, 0x20);
    EXPECT_TRUE(g_sent.empty());
    Wire w(b);
    w.status();
    EXPECT_EQ(g_sent, (std::vector<Sent>{{SIGINT, 1, false}}));
}

} // namespace
