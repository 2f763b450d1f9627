// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Dual-output reads on a cable with an IO0 input: the header clocked as a
// block's header is, then two bits a clock (MISO the higher, IO0 the
// lower), MOSI held low through the data phase, 3 accesses a clock in fast
// mode; a signal ends the read after the byte on the wire; a cable without
// IO0 clocks nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cable.h"
#include "fake_port.h"
#include "interrupt.h"
#include "spi.h"

namespace {

const lpt_cable &dual_cable()
{
    for (const lpt_cable &c : LPT_CABLES)
        if (std::strcmp(c.name, "dual") == 0)
            return c;
    throw std::runtime_error("dual");
}

const uint8_t kHeader[] = {0x3B, 0xA1, 0x5A, 0xC3, 0x00};
const std::vector<uint8_t> kData = {0xB4, 0x0F, 0x96, 0x01, 0xFE};

// The port answers kData two bits a status read, after `before` reads
// answered 1 on both inputs (the default mode samples the header too).
void script(size_t before)
{
    const lpt_cable &c = dual_cable();
    fake_port.miso_mask = lpt_mask(c.miso);
    fake_port.io0_mask = lpt_mask(c.io0);
    fake_port.miso.assign(before, 1);
    fake_port.io0.assign(before, 1);
    for (uint8_t b : kData)
        for (int clock = 0; clock < 4; clock++) {
            fake_port.miso.push_back((b >> (7 - 2 * clock)) & 1);
            fake_port.io0.push_back((b >> (6 - 2 * clock)) & 1);
        }
}

// What the chip sees: MOSI at each rising SCK edge while CS# is low, and
// the mode-0 breaks (CS# moving with SCK high, MOSI moving with SCK high
// while selected).
struct Seen {
    std::string mosi;
    int violations = 0;
    int transactions = 0;
};

Seen seen(const std::vector<PortAccess> &accesses)
{
    const lpt_cable &c = dual_cable();
    Seen r;
    uint8_t data = 0;
    bool cs = true, sck = false, mosi = false;
    for (const PortAccess &a : accesses) {
        if (!a.write || a.port != 0x378)
            continue;
        data = a.value;
        const bool ncs = data & lpt_mask(c.cs), nsck = data & lpt_mask(c.sck),
                   nmosi = data & lpt_mask(c.mosi);
        if ((ncs != cs && (sck || nsck)) || (nmosi != mosi && !cs && !ncs && nsck))
            r.violations++;
        if (!ncs && cs)
            r.transactions++;
        if (nsck && !sck && !ncs)
            r.mosi += nmosi ? '1' : '0';
        cs = ncs, sck = nsck, mosi = nmosi;
    }
    return r;
}

std::string bits(const uint8_t *p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        for (int b = 7; b >= 0; b--)
            s += ((p[i] >> b) & 1) ? '1' : '0';
    return s;
}

class DualLink : public ::testing::TestWithParam<bool> {};

TEST_P(DualLink, ReadsTwoBitsAClockWithMosiHeldLow)
{
    const bool fast = GetParam();
    fake_port.reset();
    const spi_settings settings = {0x378, 0, fast, &dual_cable()};
    spi_start(&settings);
    spi_init();
    ASSERT_TRUE(spi_has_io0());
    script(fast ? 0 : 8 * sizeof kHeader);
    fake_port.accesses.clear();
    std::vector<uint8_t> got(kData.size(), 0xEE);
    EXPECT_EQ(spi_dual_read(kHeader, sizeof kHeader, got.data(), (uint32_t)got.size(), false),
              kData.size());
    EXPECT_EQ(got, kData);
    const Seen s = seen(fake_port.accesses);
    EXPECT_EQ(s.violations, 0);
    EXPECT_EQ(s.transactions, 1);
    // The header's 40 bits, then MOSI low at every one of the data clocks.
    EXPECT_EQ(s.mosi, bits(kHeader, sizeof kHeader) + std::string(4 * kData.size(), '0'));
    EXPECT_TRUE(fake_port.data & lpt_mask(dual_cable().cs)); // deselected at the end
    // Every status read of the data phase is one clock's pair; fast mode
    // spends 3 accesses a clock: CS# with the first bit, 2 a header bit,
    // 12 a byte, CS#.
    if (fast)
        EXPECT_EQ(fake_port.accesses.size(), 1 + 2 * 8 * sizeof kHeader + 12 * kData.size() + 1);
    else // the Linux program's own method: SCK and CS# written apart, 4 a
         // header bit, 3 a data clock
        EXPECT_EQ(fake_port.accesses.size(), 2 + 4 * 8 * sizeof kHeader + 12 * kData.size() + 1);
    spi_start(&SPI_DEFAULT_SETTINGS);
}

TEST_P(DualLink, ASignalEndsTheReadAfterTheByteOnTheWire)
{
    const bool fast = GetParam();
    fake_port.reset();
    const spi_settings settings = {0x378, 0, fast, &dual_cable()};
    spi_start(&settings);
    spi_init();
    script(fast ? 0 : 8 * sizeof kHeader);
    fake_port.accesses.clear();
    // The signal comes during the second data byte's clocks.
    const size_t header_accesses = fast ? 1 + 2 * 8 * sizeof kHeader : 2 + 4 * 8 * sizeof kHeader;
    fake_port.signal_at = header_accesses + 12 + 5;
    std::vector<uint8_t> got(kData.size(), 0xEE);
    const uint32_t n =
        spi_dual_read(kHeader, sizeof kHeader, got.data(), (uint32_t)got.size(), true);
    spi_interrupt_signal = 0;
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(got[0], kData[0]);
    EXPECT_EQ(got[1], kData[1]);
    EXPECT_EQ(got[2], 0xEE);
    EXPECT_EQ(seen(fake_port.accesses).violations, 0);
    EXPECT_TRUE(fake_port.data & lpt_mask(dual_cable().cs));
    spi_start(&SPI_DEFAULT_SETTINGS);
}

INSTANTIATE_TEST_SUITE_P(Modes, DualLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "fast" : "plain";
                         });

TEST(DualLinkCable, ACableWithoutIo0ClocksNothing)
{
    for (const lpt_cable &c : LPT_CABLES) {
        if (c.io0.pin != 0)
            continue;
        SCOPED_TRACE(c.name);
        for (bool fast : {false, true}) {
            fake_port.reset();
            const spi_settings settings = {0x378, 0, fast, &c == &LPT_CABLE ? nullptr : &c};
            spi_start(&settings);
            spi_init();
            fake_port.accesses.clear();
            uint8_t got[4] = {};
            EXPECT_FALSE(spi_has_io0());
            EXPECT_EQ(spi_dual_read(kHeader, sizeof kHeader, got, sizeof got, false), 0u);
            EXPECT_TRUE(fake_port.accesses.empty());
        }
    }
    spi_start(&SPI_DEFAULT_SETTINGS);
}

} // namespace
