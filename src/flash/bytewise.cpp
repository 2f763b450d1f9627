// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Byte-wise programming (DOS program): one page-program command per byte,
// for chips whose page program writes only one byte, and a counting test
// pattern. Nothing checks the bytes written; /v does. (The Linux program has
// neither command: it is not built there.)
#include <stdio.h>

#include "flash.h"
#include "image_file.h"
#include "interrupt.h"
#include "opcodes.h"
#include "port.h"
#include "spi.h"

// Write enable, a five-byte program command framed here with CS# alone (no
// wait), write disable, and a 1 ms pause that the runtime's sleep does not
// wait for: only the port accesses pace the bytes.
static void program_byte(uint32_t address, uint8_t value)
{
    spi_write_byte(SPI_FLASH_WREN);
    spi_cs_low();
    uint8_t header[SPI_FLASH_HEADER_MAX];
    const uint32_t n = spi_flash_command_header(header, SPI_FLASH_OP_PAGE_PROGRAM, address);
    for (uint32_t i = 0; i < n; i++)
        spi_write_byte_no_cs(header[i]);
    spi_write_byte_no_cs(value);
    spi_cs_high();
    spi_write_byte(SPI_FLASH_WRDI);
    port_sleep_us(SPI_FLASH_PROGRAM_PAUSE_US);
}

// In fast mode nothing paces the bytes: the next write enable waits until
// the chip has finished the byte before (a chip still busy ignores the
// write enable, and then the byte). The default mode keeps its pacing by
// the port accesses alone. 1 when the chip is ready, else 0 (with the
// message unless a signal came). After the last byte, `address` is where
// the next would have gone.
static int byte_ready(uint32_t address, bool last)
{
    if (!spi_flash_fast_pages || spi_flash_poll_busy(SPI_FLASH_PAGE_TIMEOUT_MS, 0, true))
        return 1;
    if (spi_interrupted())
        return 0;
    if (last)
        puts("\nERROR: FlashROM still busy after the last byte, it may not have finished");
    else
        printf("\nERROR: FlashROM still busy, byte at %lXh not programmed\n",
               (unsigned long)address);
    return 0;
}

int spi_slow_program(const char *filename)
{
    // The file's end ends the job: a device has none.
    FILE *f = image_open(filename);
    if (!f)
        return -1;
    printf("Programming with %s\n", filename);
    uint32_t address = 0;
    uint8_t value;
    for (; fread(&value, 1, 1, f) == 1; address++) {
        if (spi_interrupted()) {
            putchar('\n');
            spi_interrupt_exit("%lu bytes programmed", (unsigned long)address);
        }
        if ((address & 0x7FFF) == 0)
            printf("\n%lx ", (unsigned long)address);
        if ((address & 0x3FF) == 0) {
            putchar('.');
            fflush(stdout);
        }
        // Programming can only clear bits: in fast mode a byte of 0xFF,
        // which changes nothing, is not sent.
        if (spi_flash_fast_pages && value == 0xFF)
            continue;
        if (!byte_ready(address, false)) {
            if (spi_interrupted()) {
                putchar('\n');
                spi_interrupt_exit("%lu bytes programmed", (unsigned long)address);
            }
            return -2;
        }
        program_byte(address, value);
    }
    if (!byte_ready(address, true)) {
        if (spi_interrupted()) {
            putchar('\n');
            spi_interrupt_exit("%lu bytes programmed, the last may not have finished",
                               (unsigned long)address);
        }
        return -2;
    }
    putchar('\n');
    if (ferror(f)) {
        printf("ERROR: cannot read file %s\n", filename);
        return -2;
    }
    fclose(f);
    return 0;
}

int spi_program_test(uint32_t start, uint32_t count, uint16_t pattern)
{
    printf("Starting at %ld for %ld bytes set to %02x\n", (long)(int32_t)start,
           (long)(int32_t)count, (unsigned)pattern);
    fflush(stdout);
    for (uint32_t i = 0; i < count; i++) {
        if (spi_interrupted()) {
            putchar('\n');
            spi_interrupt_exit("%lu of %lu bytes programmed", (unsigned long)i,
                               (unsigned long)count);
        }
        putchar('.');
        if ((i & 0x3FF) == 0)
            fflush(stdout);
        if (!byte_ready(start, false)) {
            if (spi_interrupted()) {
                putchar('\n');
                spi_interrupt_exit("%lu of %lu bytes programmed", (unsigned long)i,
                                   (unsigned long)count);
            }
            return -2;
        }
        program_byte(start, (uint8_t)pattern);
        pattern = (uint16_t)(pattern + 1);
        start++;
    }
    if (!byte_ready(start, true)) {
        if (spi_interrupted()) {
            putchar('\n');
            spi_interrupt_exit("%lu of %lu bytes programmed, the last may not have finished",
                               (unsigned long)count, (unsigned long)count);
        }
        return -2;
    }
    putchar('\n');
    return 0;
}
