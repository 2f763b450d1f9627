// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The cable check's five steps. Each prints one line, "N. What: finding",
// the finding ending in "OK" or in what is wrong and which pin to check, so
// that a user with only the cable and a meter knows where to look. The
// pins named are the parallel port's, as the cable puts the lines on them
// (cable.h), unless the chip's are said.
#include "check.h"

#include <stdio.h>
#include <string.h>

#include "address.h"
#include "cable.h"
#include "dual.h"
#include "flash.h"
#include "interrupt.h"
#include "lpt.h"
#include "probe.h"
#include "sfdp.h"
#include "spi.h"

// How many ID bytes each program reads, the delays step 5 tries and where to
// find the port are each program's own (build_linux.cpp | build_dos.cpp).
constexpr unsigned ID_BYTES_MAX = SPI_FLASH_CHECK_ID_BYTES_MAX;

constexpr unsigned MISO_SAMPLES = 16;
// Reads of the ID in step 3; fewer when the clock delay makes each one long.
constexpr unsigned ID_READS = 32;
constexpr unsigned ID_READS_SLOW = 8;
constexpr uint32_t ID_SLOW_DELAY_US = 1000;
// Reads at each delay step 5 tries.
constexpr unsigned TIMING_READS = 16;
// Status reads after each command of step 4.
constexpr unsigned STATUS_READS = 4;

// The port's pins the advice names: the cable's the run drives, taken as
// each line of a step starts (print_step).
static unsigned PIN_CS, PIN_SCK, PIN_MOSI, PIN_MISO, PIN_GROUND;

static void take_cable_pins(void)
{
    const struct lpt_cable &c = *spi_cable();
    PIN_CS = c.cs.pin;
    PIN_SCK = c.sck.pin;
    PIN_MOSI = c.mosi.pin;
    PIN_MISO = c.miso.pin;
    PIN_GROUND = c.ground;
}

static const char *const step_names[SPI_CHECK_STEPS_MAX] = {
    "Port", "MISO", "JEDEC ID", "Commands", "Timing margin", "IO0",
};

// Step 3's answer for step 5: the ID bytes when every read agreed.
static uint8_t check_id[ID_BYTES_MAX];
static bool check_id_agreed;

static void print_step(int step)
{
    take_cable_pins();
    printf("%d. %s", step, step_names[step - 1]);
    if (step == 1)
        printf(" at %Xh", (unsigned)lpt_base);
    if (step == 2)
        printf(" (pin %u) with the chip deselected", PIN_MISO);
    if (step == SPI_CHECK_STEP_IO0)
        printf(" (pin %u)", (unsigned)spi_cable()->io0.pin);
}

// ---- the ID as the program reads it ---------------------------------------------

// The manufacturer and device codes in these bytes, taken as the program's
// identification takes them.
static struct spi_flash_id decode_id(const uint8_t *bytes)
{
    struct spi_flash_id id;
    spi_flash_decode_id(bytes, spi_flash_check_id_bytes, &id);
    return id;
}

// Print the maker's label without its closing space.
static void print_maker(const char *label)
{
    printf("%.*s", (int)strlen(label) - 1, label);
}

static void read_id_bytes(uint8_t *bytes)
{
    memset(spi_do_buffer, 0, spi_flash_check_id_bytes + 1);
    spi_do_buffer[0] = SPI_FLASH_RDID;
    spi_rw_block_header(spi_do_buffer, spi_di_buffer, spi_flash_check_id_bytes + 1, 1);
    memcpy(bytes, spi_di_buffer + 1, spi_flash_check_id_bytes);
}

// Read the ID `reads` times into first (the first read); the number of
// reads that differ from it, the first of them in *other. With `reference`,
// a read that differs from it counts too.
static unsigned read_ids(unsigned reads, uint8_t *first, uint8_t *other, const uint8_t *reference)
{
    unsigned differ = 0;
    uint8_t bytes[ID_BYTES_MAX];
    for (unsigned r = 0; r < reads; r++) {
        if (spi_interrupted())
            spi_interrupt_exit("the FlashROM was not changed");
        read_id_bytes(r == 0 ? first : bytes);
        const uint8_t *against = reference ? reference : first;
        const uint8_t *read = r == 0 ? first : bytes;
        if ((r > 0 || reference) && memcmp(read, against, spi_flash_check_id_bytes) != 0 &&
            differ++ == 0)
            memcpy(other, read, spi_flash_check_id_bytes);
    }
    return differ;
}

static bool all_bytes(const uint8_t *bytes, unsigned n, uint8_t value)
{
    for (unsigned i = 0; i < n; i++)
        if (bytes[i] != value)
            return false;
    return true;
}

// The maker's label in the whole maker table (whichever program), or 0.
static const char *any_maker_label(uint32_t manufacturer_id)
{
    for (unsigned m = 0; m < spi_flash_maker_count; m++)
        if (spi_flash_makers[m].manufacturer_id == manufacturer_id)
            return spi_flash_makers[m].label;
    return 0;
}

// The ID these bytes are one bit out of step with: read one bit late (each
// bit the one before it, as when the chip shifts early and MISO is sampled
// after it moved) or one bit early, the bit that was never read tried both
// ways. A catalogued chip's ID first (*chip set). Else, when the maker code
// as read lacks the odd parity of every JEDEC code, one whose maker code
// shifted has it and names a known maker (*chip 0): the chip may be
// missing from this program's catalogue, but the code as read is none.
// False when neither.
static bool shifted_id(const uint8_t *bytes, struct spi_flash_id *true_id,
                       const struct spi_flash_chip **chip)
{
    const bool read_as_code = spi_flash_odd_parity((uint8_t)decode_id(bytes).manufacturer_id);
    bool by_parity = false;
    for (int way = 0; way < 3; way++) {
        uint8_t t[ID_BYTES_MAX];
        for (unsigned i = 0; i < spi_flash_check_id_bytes; i++) {
            if (way == 0) // read late: the true bits are one place further left
                t[i] = (uint8_t)(bytes[i] << 1 |
                                 (i + 1 < spi_flash_check_id_bytes ? bytes[i + 1] >> 7 : 1));
            else // read early: one place further right, the first bit unknown
                t[i] = (uint8_t)(bytes[i] >> 1 | (i > 0 ? bytes[i - 1] << 7 : (way - 1) << 7));
        }
        struct spi_flash_id id = decode_id(t);
        const struct spi_flash_chip *found = spi_flash_id_chip(&id);
        if (found) {
            *true_id = id;
            *chip = found;
            return true;
        }
        if (!read_as_code && !by_parity && spi_flash_odd_parity((uint8_t)id.manufacturer_id) &&
            any_maker_label(id.manufacturer_id)) {
            *true_id = id;
            by_parity = true;
        }
    }
    *chip = 0;
    return by_parity;
}

// ---- the steps -----------------------------------------------------------------

// The end of a line where no chip answers (nothing, all zeros, or no ID a
// chip sends): on a cable the option chose, the cable this check drove, and
// how to choose another, as the wrong cable and the wrong wiring look the
// same from here. Nothing more on the program's own cable.
static void print_cable_assumed(void)
{
    const struct lpt_cable *c = spi_cable();
    bool named = false; // a row of the table, else a map the option built
    for (unsigned i = 0; i < LPT_CABLE_COUNT; i++)
        named = named || c == &LPT_CABLES[i];
    if (c == &LPT_CABLE)
        printf("\n");
    else if (named)
        printf("; this check assumed the cable %s (%s): /a= names another cable or a pin map\n",
               c->name, c->title);
    else
        printf("; this check assumed the pin map %s: /a= names another, or a cable\n", c->name);
}

int spi_check_port(void)
{
    enum lpt_register reg = LPT_DATA;
    uint8_t expected = 0, seen = 0;
    int wrong = spi_probe_echo(&reg, &expected, &seen);
    print_step(1);
    // The registers the cable's outputs are on: the data register alone but
    // for a cable with an output on the control register.
    const struct lpt_cable &c = *spi_cable();
    const bool data = c.cs.reg == LPT_DATA || c.sck.reg == LPT_DATA || c.mosi.reg == LPT_DATA;
    const bool control =
        c.cs.reg == LPT_CONTROL || c.sck.reg == LPT_CONTROL || c.mosi.reg == LPT_CONTROL;
    if (wrong == 0) {
        if (!control)
            puts(": the data register reads back SCK and MOSI as driven: OK");
        else
            printf(": the %s back CS#, SCK and MOSI as driven: OK\n",
                   data ? "data and control registers read" : "control register reads");
        return SPI_CHECK_OK;
    }
    printf(": no parallel port answers at %Xh (wrote %02Xh", (unsigned)lpt_base,
           (unsigned)expected);
    if (reg == LPT_CONTROL)
        printf(" to the control register");
    printf(", read back %02Xh): %s\n", (unsigned)seen, spi_flash_check_port_hint);
    return SPI_CHECK_FAILED;
}

int spi_check_miso_idle(void)
{
    unsigned low = spi_probe_miso_low(MISO_SAMPLES);
    print_step(2);
    if (low == 0) {
        puts(": reads high: OK");
        return SPI_CHECK_OK;
    }
    if (low == MISO_SAMPLES) {
        printf(
            ": reads low: the chip's DO is held low, by a short to ground or by an unpowered "
            "chip: check pin %u's wire and the chip's 3.3 V supply\n",
            PIN_MISO);
        return SPI_CHECK_FAILED;
    }
    printf(
        ": reads low %u times in %u: the line picks up noise: shorten the cable and join pin "
        "%u to the chip's ground\n",
        low, MISO_SAMPLES, PIN_GROUND);
    return SPI_CHECK_FAILED;
}

int spi_check_id(void)
{
    const unsigned reads = spi_sck_pulse_delay >= ID_SLOW_DELAY_US ? ID_READS_SLOW : ID_READS;
    uint8_t first[ID_BYTES_MAX], other[ID_BYTES_MAX];
    unsigned differ = read_ids(reads, first, other, 0);
    struct spi_flash_id id = decode_id(first);
    char text[SPI_FLASH_ID_TEXT_MAX];
    spi_flash_id_text(&id, text);
    check_id_agreed = differ == 0;
    memcpy(check_id, first, spi_flash_check_id_bytes);
    print_step(3);
    printf(" (%u reads): ", reads);

    if (differ) {
        char second[SPI_FLASH_ID_TEXT_MAX];
        const struct spi_flash_id other_id = decode_id(other);
        spi_flash_id_text(&other_id, second);
        printf(
            "%u of them differ from the first (%s, then %s): the link is unreliable: "
            "shorten the cable, join pin %u to the chip's ground, or try /d= (step 5)\n",
            differ, text, second, PIN_GROUND);
        return SPI_CHECK_UNRELIABLE;
    }
    // The bytes that make the ID: all 0xFF or all 0x00 when nothing drives DO.
    const unsigned id_bytes = 3;
    if (all_bytes(first, id_bytes, 0xFF)) {
        printf(
            "%s, no chip answers: check the chip's 3.3 V supply, CS# (pin %u), SCK (pin %u) "
            "and MOSI (pin %u) not swapped, DO to pin %u, and the chip's HOLD# tied high",
            text, PIN_CS, PIN_SCK, PIN_MOSI, PIN_MISO);
        print_cable_assumed();
        return SPI_CHECK_NO_ID;
    }
    if (all_bytes(first, id_bytes, 0x00)) {
        printf(
            "%s, DO (pin %u) is held low: check the chip's 3.3 V supply (an unpowered chip "
            "pulls DO low) and pin %u's wire for a short to ground",
            text, PIN_MISO, PIN_MISO);
        print_cable_assumed();
        return SPI_CHECK_NO_ID;
    }
    const struct spi_flash_chip *chip = spi_flash_id_chip(&id);
    if (chip) {
        printf("%s every time, ", text);
        spi_flash_print_chip(chip);
        puts(": OK");
        return SPI_CHECK_OK;
    }
    struct spi_flash_id true_id = {0, 0};
    if (shifted_id(first, &true_id, &chip)) {
        char right[SPI_FLASH_ID_TEXT_MAX];
        spi_flash_id_text(&true_id, right);
        printf("%s every time, %s (", text, right);
        if (chip) {
            spi_flash_print_chip(chip);
        } else {
            print_maker(any_maker_label(true_id.manufacturer_id));
            printf(", a chip not in the catalogue");
        }
        printf(
            ") one bit out of step: MISO is sampled at the wrong moment, as when SCK rings: put "
            "a 100 to 470 ohm resistor in series with pin %u, or try /d=\n",
            PIN_SCK);
        return SPI_CHECK_NO_ID;
    }
    if (!spi_flash_odd_parity((uint8_t)id.manufacturer_id)) {
        printf(
            "%s every time, which no chip sends (its maker code lacks the odd parity of "
            "JEDEC codes): check SCK (pin %u), MOSI (pin %u) and DO (pin %u)",
            text, PIN_SCK, PIN_MOSI, PIN_MISO);
        print_cable_assumed();
        return SPI_CHECK_NO_ID;
    }
    // A chip that answers steadily but is missing from the catalogue: the
    // whole-chip commands take its size from its SFDP tables or ask for it.
    const char *maker = spi_flash_id_maker(&id);
    printf("%s every time, ", text);
    if (maker) {
        print_maker(maker);
        puts(", a chip not in the catalogue: OK");
    } else {
        puts("a maker not in the catalogue: OK");
    }
    return SPI_CHECK_OK;
}

// Read the status STATUS_READS times: 0 with *status when every read
// agreed, else -1 with the first two that differ.
static int read_status(uint8_t *status, uint8_t *other)
{
    *status = spi_flash_status();
    for (unsigned i = 1; i < STATUS_READS; i++) {
        uint8_t s = spi_flash_status();
        if (s != *status) {
            *other = s;
            return -1;
        }
    }
    return 0;
}

int spi_check_commands(void)
{
    uint8_t before, enabled, disabled, other = 0;
    int unsteady = read_status(&before, &other);
    if (unsteady == 0 && (before & SPI_FLASH_SR_BUSY)) {
        print_step(4);
        printf(
            ": the chip is busy (status %02Xh): a write still runs, or the chip is stuck: wait, "
            "or power it off and on\n",
            (unsigned)before);
        return SPI_CHECK_FAILED;
    }
    uint8_t first = before;
    if (unsteady == 0) {
        spi_write_byte(SPI_FLASH_WREN);
        unsteady = read_status(&enabled, &other);
        first = enabled;
    }
    // Whatever came before, the latch is left clear.
    spi_write_byte(SPI_FLASH_WRDI);
    if (unsteady == 0) {
        unsteady = read_status(&disabled, &other);
        first = disabled;
    }
    print_step(4);
    if (unsteady) {
        printf(
            ": the status reads disagree (%02Xh, then %02Xh): the link is unreliable: shorten "
            "the cable and join pin %u to the chip's ground\n",
            (unsigned)first, (unsigned)other, PIN_GROUND);
        return SPI_CHECK_FAILED;
    }
    if (!(enabled & SPI_FLASH_SR_WEL)) {
        printf(
            ": write enable leaves the latch clear (status %02Xh), though the ID reads right: "
            "the chip refuses commands: is it a 25-series SPI flash, and not still busy?\n",
            (unsigned)enabled);
        return SPI_CHECK_FAILED;
    }
    if (disabled & SPI_FLASH_SR_WEL) {
        printf(
            ": write disable leaves the latch set (status %02Xh): the chip refuses commands: "
            "is it a 25-series SPI flash?\n",
            (unsigned)disabled);
        return SPI_CHECK_FAILED;
    }
    printf(": write enable sets the latch (status %02Xh), write disable clears it (%02Xh): OK\n",
           (unsigned)enabled, (unsigned)disabled);
    return SPI_CHECK_OK;
}

// Whether TIMING_READS reads at this delay all agree (with step 3's ID when
// it had one).
static bool reads_agree_at(uint32_t delay)
{
    spi_sck_pulse_delay = delay;
    uint8_t first[ID_BYTES_MAX], other[ID_BYTES_MAX];
    return read_ids(TIMING_READS, first, other, check_id_agreed ? check_id : 0) == 0;
}

// The smallest delay of the list from `least` on and below `below` at which
// every read agrees; -1 when there is none.
static long smallest_agreeing(uint32_t least, uint32_t below)
{
    for (unsigned i = 0; i < spi_flash_check_delay_count; i++) {
        uint32_t d = spi_flash_check_delays[i];
        if (d >= least && d < below && reads_agree_at(d))
            return (long)d;
    }
    return -1;
}

// The end of step 5's line when the reads disagree at the delay the
// commands would use: the delay that helps, or that none does.
static void print_remedy(long found)
{
    if (found >= 0)
        printf("every read agrees from /d=%ld on: give /d=%ld to every command\n", found, found);
    else
        spi_flash_check_print_no_delay_helps(PIN_GROUND, PIN_MISO);
}

int spi_check_timing(void)
{
    const uint32_t given = spi_sck_pulse_delay;
    if (!check_id_agreed) {
        // Step 3's reads disagreed at the delay given: try longer ones.
        long found = smallest_agreeing(given + 1, UINT32_MAX);
        spi_sck_pulse_delay = given;
        print_step(5);
        printf(": ");
        print_remedy(found);
        return SPI_CHECK_FAILED;
    }
    // Step 3's reads agreed: repeat them with no extra delay.
    bool agree = reads_agree_at(0);
    long found = agree ? 0 : smallest_agreeing(1, given > 0 ? given : UINT32_MAX);
    spi_sck_pulse_delay = given;
    print_step(5);
    if (agree) {
        puts(": every read agrees with no extra delay: OK");
        return SPI_CHECK_OK;
    }
    if (given > 0) {
        // The delay given works; found is a smaller one that does too.
        printf(
            ": reads disagree with no extra delay and agree from /d=%lu on, as with the "
            "/d=%lu given: OK\n",
            (unsigned long)(found >= 0 ? (uint32_t)found : given), (unsigned long)given);
        return SPI_CHECK_OK;
    }
    printf(": reads disagree now and then with no extra delay; ");
    print_remedy(found);
    return SPI_CHECK_FAILED;
}

int spi_check_io0(void)
{
    const unsigned mosi = spi_cable()->mosi.pin;
    if (!spi_flash_io0_follows_mosi()) {
        print_step(SPI_CHECK_STEP_IO0);
        printf(
            ": does not follow MOSI (pin %u) with the chip deselected: check its wire to the "
            "chip's DI (IO0), on the chip's side of MOSI's series resistor\n",
            mosi);
        return SPI_CHECK_FAILED;
    }
    spi_flash_dual_from_sfdp();
    if (!spi_flash_chip_has_dual()) {
        print_step(SPI_CHECK_STEP_IO0);
        puts(
            ": follows MOSI with the chip deselected; the chip declares no dual-output read, "
            "reads stay on one line: OK");
        return SPI_CHECK_OK;
    }
    // What 3 address bytes reach: a smaller chip wraps round.
    uint32_t places[SPI_FLASH_DUAL_PLACES];
    const uint32_t n = spi_flash_dual_places(SPI_FLASH_ADDR3_SPAN, places);
    bool shows = false;
    for (unsigned p = 0; p < SPI_FLASH_DUAL_PLACES; p++) {
        if (spi_interrupted())
            spi_interrupt_exit("the FlashROM was not changed");
        bool informative = false;
        uint32_t at;
        uint8_t single, dual;
        if (!spi_flash_dual_agrees(places[p], n, &informative, &at, &single, &dual)) {
            print_step(SPI_CHECK_STEP_IO0);
            printf(
                ": reads %02Xh at %08lXh through 0x3B (dual output), %02Xh through 0x03: check "
                "its wire to the chip's DI (IO0), on the chip's side of MOSI's series resistor\n",
                (unsigned)dual, (unsigned long)at, (unsigned)single);
            return SPI_CHECK_FAILED;
        }
        shows = shows || informative;
    }
    print_step(SPI_CHECK_STEP_IO0);
    if (shows)
        puts(
            ": follows MOSI with the chip deselected, and the chip's data reads the same "
            "through 0x3B (dual output) as through 0x03: OK");
    else
        puts(
            ": follows MOSI with the chip deselected, and 0x3B reads as 0x03, but the data "
            "sampled cannot show a fault on IO0 (reads then stay on one line): OK");
    return SPI_CHECK_OK;
}

void spi_check_skip(int step, int cause)
{
    print_step(step);
    printf(": not checked (step %d failed)\n", cause);
}
