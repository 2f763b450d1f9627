// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The link layer on cables other than the program's own: the same bits on
// the chip's pins whatever register and inversion each line has, the held
// lines set before the first transaction and put back at the way out, and
// the own cable's pins given as another cable clocked access for access as
// the own cable is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cable.h"
#include "fake_port.h"
#include "interrupt.h"
#include "probe.h"
#include "spi.h"

namespace {

void start(bool fast, const lpt_cable *cable)
{
    const spi_settings settings = {0x378, 0, fast, cable};
    spi_start(&settings);
}

const lpt_cable &row(const char *name)
{
    for (const lpt_cable &c : LPT_CABLES)
        if (std::strcmp(c.name, name) == 0)
            return c;
    throw std::runtime_error(name);
}

// A pin's level from the two output registers.
bool pin_level(const lpt_line &line, uint8_t data, uint8_t control)
{
    const uint8_t reg = line.reg == LPT_CONTROL ? control : data;
    return ((reg & lpt_mask(line)) != 0) != line.inverted;
}

// What the chip sees on a cable, from the writes of a run: 'S'/'D' at
// CS# edges, '0'/'1' for MOSI at each rising SCK edge while selected; in
// *violations the mode-0 breaks (CS# moving while SCK is high, MOSI moving
// with SCK high and the chip selected), in *held_bad the transactions
// begun while a held line was not at its level in use.
std::string seen_on(const lpt_cable &c, const std::vector<PortAccess> &accesses, uint8_t data,
                    uint8_t control, int *violations, int *held_bad)
{
    std::string seen;
    *violations = *held_bad = 0;
    bool cs = pin_level(c.cs, data, control), sck = pin_level(c.sck, data, control),
         mosi = pin_level(c.mosi, data, control);
    for (const PortAccess &a : accesses) {
        if (!a.write)
            continue;
        if (a.port == 0x378)
            data = a.value;
        else if (a.port == 0x37A)
            control = a.value;
        const bool ncs = pin_level(c.cs, data, control), nsck = pin_level(c.sck, data, control),
                   nmosi = pin_level(c.mosi, data, control);
        if ((ncs != cs && (sck || nsck)) || (nmosi != mosi && !cs && !ncs && nsck))
            ++*violations;
        if (ncs != cs) {
            seen += ncs ? 'D' : 'S';
            for (unsigned h = 0; !ncs && h < c.held_count; h++)
                if (pin_level(c.held[h].line, data, control) != c.held[h].in_use_high)
                    ++*held_bad;
        }
        if (nsck && !sck && !ncs)
            seen += nmosi ? '1' : '0';
        cs = ncs, sck = nsck, mosi = nmosi;
    }
    return seen;
}

struct Transfers {
    std::vector<PortAccess> accesses;
    size_t init_accesses = 0; // those of spi_init
    std::vector<uint8_t> received;
};

// A few transfers on a cable, MISO answering 0x69 then 0x3C.
Transfers transfers(bool fast, const lpt_cable *cable)
{
    fake_port.reset();
    // The port as a BIOS leaves it: pin 1 (STROBE#) high, so that a map's
    // SCK there starts high, and pin 17 (SELECTIN#) low.
    fake_port.control = 0x0C;
    const lpt_cable &c = cable ? *cable : LPT_CABLE;
    fake_port.miso_mask = lpt_mask(c.miso);
    fake_port.miso_inverted = c.miso.inverted;
    start(fast, cable);
    spi_init();
    const size_t init_accesses = fake_port.accesses.size();
    // 0x69 for the ID byte; the default mode samples the write enable and
    // the read's header too; then 0x3C.
    fake_port.miso = {0, 1, 1, 0, 1, 0, 0, 1};
    if (!fast)
        fake_port.miso.insert(fake_port.miso.end(), 8 * 5, 1);
    for (int bit : {0, 0, 1, 1, 1, 1, 0, 0})
        fake_port.miso.push_back(bit);
    Transfers r;
    r.init_accesses = init_accesses;
    r.received.push_back(spi_rw_byte(0x9F));
    spi_write_byte(0x06);
    std::memset(spi_do_buffer, 0, 8);
    spi_do_buffer[0] = 0x03, spi_do_buffer[1] = 0xA5, spi_do_buffer[2] = 0x0F;
    spi_do_buffer[3] = 0x81;
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, 5, 4);
    r.received.push_back(spi_di_buffer[4]);
    spi_release();
    r.accesses = fake_port.accesses;
    start(false, nullptr);
    return r;
}

class CableLink : public ::testing::TestWithParam<bool> {};

TEST_P(CableLink, EveryCableClocksTheSameBitsOnTheChipsPins)
{
    const bool fast = GetParam();
    // The bits the chip must see: three transactions.
    const std::string want = std::string("S") + "10011111" + "D" + "S" + "00000110" + "D" + "S" +
                             "00000011" + "10100101" + "00001111" + "10000001" + "00000000" + "D";
    // A map with SCK and CS# on the control register, both inverted, MOSI
    // on a data pin, MISO on BUSY: the hardest mix the port allows.
    lpt_cable mixed = row("own");
    mixed.name = "map";
    mixed.cs = lpt_pin(17), mixed.sck = lpt_pin(1), mixed.mosi = lpt_pin(2);
    mixed.miso = lpt_pin(11);
    mixed.held[0] = {lpt_pin(16), true, false};
    mixed.held_count = 1;
    std::vector<const lpt_cable *> cables = {&mixed};
    for (const lpt_cable &c : LPT_CABLES)
        cables.push_back(&c);
    for (const lpt_cable *c : cables) {
        SCOPED_TRACE(c->name);
        const Transfers r = transfers(fast, c);
        int violations, held_bad;
        const std::string seen = seen_on(*c, r.accesses, 0, 0x0C, &violations, &held_bad);
        // The first 'D' is spi_init raising CS#, when the start left it low.
        EXPECT_EQ(seen.substr(seen.size() - want.size()), want);
        EXPECT_EQ(violations, 0);
        EXPECT_EQ(held_bad, 0);
        EXPECT_EQ(r.received, (std::vector<uint8_t>{0x69, 0x3C}));
        // At the way out the held lines are at their exit levels and CS# high.
        for (unsigned h = 0; h < c->held_count; h++)
            EXPECT_EQ(pin_level(c->held[h].line, fake_port.data, fake_port.control),
                      c->held[h].exit_high)
                << "held pin " << unsigned(c->held[h].line.pin);
        EXPECT_TRUE(pin_level(c->cs, fake_port.data, fake_port.control));
        // Only the port's three registers are touched, the control
        // register only by a cable with a line there, and never its
        // direction bit.
        bool control_line = c->cs.reg == LPT_CONTROL || c->sck.reg == LPT_CONTROL;
        for (unsigned h = 0; h < c->held_count; h++)
            control_line = control_line || c->held[h].line.reg == LPT_CONTROL;
        for (const PortAccess &a : r.accesses) {
            EXPECT_TRUE(a.port >= 0x378 && a.port <= 0x37A);
            if (a.write && a.port == 0x37A) {
                EXPECT_TRUE(control_line);
                EXPECT_EQ(a.value & 0x20, 0);
            }
        }
    }
}

// The own cable's pins handed over as another cable take the general path,
// which must make the same accesses in the same order as the own one, but
// for spi_init's order (another cable lowers SCK before it raises CS#).
TEST_P(CableLink, TheOwnPinsAsAMapMakeTheOwnAccesses)
{
    const bool fast = GetParam();
    lpt_cable copy = LPT_CABLE;
    copy.name = "map";
    const Transfers own = transfers(fast, nullptr), as_map = transfers(fast, &copy);
    ASSERT_EQ(own.accesses.size(), as_map.accesses.size());
    ASSERT_EQ(own.init_accesses, as_map.init_accesses);
    for (size_t i = own.init_accesses; i < own.accesses.size(); i++) {
        EXPECT_EQ(own.accesses[i].write, as_map.accesses[i].write) << i;
        EXPECT_EQ(own.accesses[i].port, as_map.accesses[i].port) << i;
        EXPECT_EQ(own.accesses[i].value, as_map.accesses[i].value) << i;
    }
}

// The fast mode's accesses per bit where SCK and MOSI share the data
// register: 2 per sent bit, 3 per sampled one, whatever the cable.
TEST(CableLinkCost, FastModeKeepsItsAccessesPerBitOnTheDataRegister)
{
    for (const lpt_cable &c : LPT_CABLES) {
        if (c.sck.reg != LPT_DATA || c.mosi.reg != LPT_DATA)
            continue;
        SCOPED_TRACE(c.name);
        fake_port.reset();
        start(true, &c);
        spi_init();
        spi_do_buffer[0] = 0x55; // every bit moves MOSI
        std::memset(spi_do_buffer + 1, 0xAA, 16);
        fake_port.accesses.clear();
        spi_rw_block_header(spi_do_buffer, spi_di_buffer, 17, 1);
        // CS# (with the first bit), 8 sent bits, 16 sampled bytes, CS#.
        EXPECT_EQ(fake_port.accesses.size(), 1 + 8 * 2 + 16 * 8 * 3 + 1u);
        start(false, nullptr);
    }
}

TEST(CableLinkProbe, EchoChecksTheRegistersTheOutputsAreOn)
{
    const lpt_cable &bb = row("byteblastermv");
    lpt_cable on_control = bb;
    on_control.sck = lpt_pin(1); // SCK on STROBE#, inverted
    for (const lpt_cable *c : {&bb, static_cast<const lpt_cable *>(&on_control)}) {
        SCOPED_TRACE(c == &bb ? "data" : "control");
        fake_port.reset();
        start(false, c);
        spi_init();
        lpt_register reg = LPT_STATUS;
        uint8_t expected = 0, seen = 0;
        EXPECT_EQ(spi_probe_echo(&reg, &expected, &seen), 0);
        start(false, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CableLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return i.param ? "fast" : "plain";
                         });

} // namespace
