// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Dual-output reads and their checks. A fault on the IO0 wire shows in the
// data only where the chip sends the level the fault does not give: a
// missing wire reads IO0 high, a wire to the port's side of MOSI's series
// resistor (or a chip that ignores the command) reads it as MOSI, held
// low. So the wire is checked first on its own, both levels, and a sample
// counts only where bits 0, 2, 4 and 6 (the bits IO0 carries) hold both
// levels: then any of those faults, or IO0 read a clock late or early,
// changes it, and the job's reads through IO0 are as sure as its reads on
// MISO alone.
#include "dual.h"

#include <stdio.h>
#include <string.h>

#include "flash.h"
#include "opcodes.h"
#include "params.h"
#include "spi.h"

bool spi_flash_dual_reads;

bool spi_flash_chip_has_dual(void)
{
    const uint8_t want =
        spi_flash_addressing == SPI_FLASH_ADDR4_OPCODES ? SPI_FLASH_DUAL_3C : SPI_FLASH_DUAL_3B;
    return (spi_flash_chip_params.dual & want) != 0;
}

bool spi_flash_io0_follows_mosi(void)
{
    spi_line(SPI_LINE_MOSI, true);
    spi_delay();
    const bool high = spi_io0();
    spi_line(SPI_LINE_MOSI, false); // back to its idle level
    spi_delay();
    return high && !spi_io0();
}

bool spi_flash_dual_agrees(uint32_t address, uint32_t n, bool *informative, uint32_t *at,
                           uint8_t *single, uint8_t *dual)
{
    static uint8_t one[SPI_FLASH_DUAL_SAMPLE], two[SPI_FLASH_DUAL_SAMPLE];
    if (n > SPI_FLASH_DUAL_SAMPLE)
        n = SPI_FLASH_DUAL_SAMPLE;
    const bool was = spi_flash_dual_reads;
    spi_flash_dual_reads = false;
    spi_flash_read_block(address, n);
    spi_flash_dual_reads = was;
    memcpy(one, spi_di_buffer, n);
    const uint32_t header =
        spi_flash_command_header(spi_do_buffer, SPI_FLASH_OP_READ_DUAL, address);
    spi_dual_read(spi_do_buffer, header, two, n, false);
    uint8_t ones = 0, zeros = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (one[i] != two[i]) {
            *at = address + i;
            *single = one[i];
            *dual = two[i];
            return false;
        }
        ones = (uint8_t)(ones | (one[i] & 0x55));
        zeros = (uint8_t)(zeros | (~one[i] & 0x55));
    }
    *informative = ones != 0 && zeros != 0;
    return true;
}

uint32_t spi_flash_dual_places(uint32_t size, uint32_t *places)
{
    const uint32_t n = size != 0 && size < SPI_FLASH_DUAL_SAMPLE ? size : SPI_FLASH_DUAL_SAMPLE;
    places[0] = 0;
    places[1] = size / 2 / n * n;
    places[2] = size > n ? size - n : 0;
    return n;
}

// The end of the job's ERROR lines: the pin and the cable to look at.
static void name_pin(void)
{
    const struct lpt_cable *c = spi_cable();
    printf(
        " IO0 (pin %u of the %s cable): check its wire to the chip's DI, nothing was read or "
        "written\n",
        (unsigned)c->io0.pin, c->name);
}

int spi_flash_dual_begin(uint32_t size)
{
    spi_flash_dual_reads = false;
    if (!spi_has_io0() || !spi_flash_chip_has_dual())
        return 0;
    if (!spi_flash_io0_follows_mosi()) {
        printf("ERROR: MOSI (pin %u) does not come back on", (unsigned)spi_cable()->mosi.pin);
        name_pin();
        return -1;
    }
    uint32_t places[SPI_FLASH_DUAL_PLACES];
    const uint32_t n = spi_flash_dual_places(size, places);
    for (unsigned p = 0; p < SPI_FLASH_DUAL_PLACES; p++) {
        bool informative = false;
        uint32_t at;
        uint8_t single, dual;
        if (!spi_flash_dual_agrees(places[p], n, &informative, &at, &single, &dual)) {
            printf("ERROR: FlashROM reads %02Xh at %08lXh on MISO alone, %02Xh with",
                   (unsigned)single, (unsigned long)at, (unsigned)dual);
            name_pin();
            return -1;
        }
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
