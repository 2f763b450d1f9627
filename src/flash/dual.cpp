// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Dual-output reads and their checks. A fault on the IO0 wire shows in the
// data only where the chip sends the level the fault does not give: a
// missing wire reads IO0 high, a wire to the port's side of MOSI's series
// resistor (or a chip that ignores the command) reads it as MOSI, held
// low. So the wire is checked first on its own, both levels, and a sample
// counts only where bits 0, 2, 4 and 6 (the bits IO0 carries) hold both
// levels: then any of those faults, or IO0 read a clock late or early,
// changes it.
#include "dual.h"

#include <stdio.h>
#include <string.h>

#include "flash.h"
#include "opcodes.h"
#include "params.h"
#include "sfdp.h"
#include "spi.h"

bool spi_flash_dual_reads;

// Where the samples are taken: the start, the middle and the end of the
// chip; the first that can show a fault is enough.
constexpr unsigned SAMPLE_PLACES = 3;

// The end of every ERROR line of a check: the pin and the cable to look at.
static void name_pin(void)
{
    const struct lpt_cable *c = spi_cable();
    printf(" IO0 (pin %u of the %s cable): check its wire to the chip's DI, nothing was read or "
           "written\n",
           (unsigned)c->io0.pin, c->name);
}

int spi_flash_dual_check_wire(void)
{
    // Deselected, the chip leaves DI to the port, which drives it through
    // MOSI's series resistor: the wire brings back MOSI's level.
    spi_line(SPI_LINE_MOSI, true);
    spi_delay();
    const bool high = spi_io0();
    spi_line(SPI_LINE_MOSI, false); // back to its idle level
    spi_delay();
    const bool follows = high && !spi_io0();
    if (follows)
        return 0;
    printf("ERROR: MOSI (pin %u) does not come back on", (unsigned)spi_cable()->mosi.pin);
    name_pin();
    return -1;
}

int spi_flash_dual_compare(uint32_t address, uint32_t n, bool *informative)
{
    static uint8_t single[SPI_FLASH_DUAL_SAMPLE], dual[SPI_FLASH_DUAL_SAMPLE];
    if (n > SPI_FLASH_DUAL_SAMPLE)
        n = SPI_FLASH_DUAL_SAMPLE;
    const bool was = spi_flash_dual_reads;
    spi_flash_dual_reads = false;
    spi_flash_read_block(address, n);
    spi_flash_dual_reads = was;
    memcpy(single, spi_di_buffer, n);
    const uint32_t header =
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_READ_DUAL, address);
    spi_dual_read(spi_do_buffer, header, dual, n, false);
    uint8_t ones = 0, zeros = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (single[i] != dual[i]) {
            printf("ERROR: FlashROM reads %02Xh at %08lXh on MISO alone, %02Xh with", (unsigned)single[i],
                   (unsigned long)(address + i), (unsigned)dual[i]);
            name_pin();
            return -1;
        }
        ones = (uint8_t)(ones | (single[i] & 0x55));
        zeros = (uint8_t)(zeros | (~single[i] & 0x55));
    }
    *informative = ones != 0 && zeros != 0;
    return 0;
}

// Whether the chip has the dual-output read of the job's addressing.
static bool chip_has_dual(void)
{
    const uint8_t want =
        spi_flash_addressing == SPI_FLASH_ADDR4_OPCODES ? SPI_FLASH_DUAL_3C : SPI_FLASH_DUAL_3B;
    return (spi_flash_chip_params.dual & want) != 0;
}

int spi_flash_dual_begin(uint32_t size)
{
    spi_flash_dual_reads = false;
    if (!spi_has_io0() || !chip_has_dual())
        return 0;
    if (spi_flash_dual_check_wire() != 0)
        return -1;
    const uint32_t n = size != 0 && size < SPI_FLASH_DUAL_SAMPLE ? size : SPI_FLASH_DUAL_SAMPLE;
    const uint32_t places[SAMPLE_PLACES] = {0, size / 2 / n * n, size > n ? size - n : 0};
    for (unsigned p = 0; p < SAMPLE_PLACES; p++) {
        bool informative = false;
        if (spi_flash_dual_compare(places[p], n, &informative) != 0)
            return -1;
        if (informative) {
            spi_flash_dual_reads = true;
            return 0;
        }
    }
    printf("Reading on one line: the FlashROM's samples cannot show a fault on IO0 (pin %u)\n",
           (unsigned)spi_cable()->io0.pin);
    return 0;
}

void spi_flash_dual_end(void)
{
    spi_flash_dual_reads = false;
}
