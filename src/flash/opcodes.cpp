// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The table of SPI operations and the one builder of their headers.
#include "opcodes.h"

uint8_t spi_flash_addressing;

const struct spi_flash_operation spi_flash_operations[SPI_FLASH_OP_COUNT] = {
    {0x03, SPI_FLASH_READ4, 0, 1}, // SPI_FLASH_OP_READ
    {0x0B, 0x0C, 8, 1},            // SPI_FLASH_OP_FAST_READ
    {0x02, SPI_FLASH_PP4, 0, 1},   // SPI_FLASH_OP_PAGE_PROGRAM
    {0x20, 0x21, 0, 1},            // SPI_FLASH_OP_ERASE_4K
    {0x52, 0x5C, 0, 1},            // SPI_FLASH_OP_ERASE_32K
    {0xD8, 0xDC, 0, 1},            // SPI_FLASH_OP_ERASE_64K
    {0x5A, 0, 8, 1},               // SPI_FLASH_OP_READ_SFDP
};

uint8_t spi_flash_erase_opcode4(uint8_t opcode)
{
    const enum spi_flash_op erases[] = {SPI_FLASH_OP_ERASE_4K, SPI_FLASH_OP_ERASE_32K,
                                        SPI_FLASH_OP_ERASE_64K};
    for (const enum spi_flash_op op : erases)
        if (spi_flash_operations[op].opcode == opcode)
            return spi_flash_operations[op].opcode4;
    return 0;
}

uint32_t spi_flash_header(uint8_t *buffer, const struct spi_flash_operation &op, uint32_t address,
                          uint8_t addressing)
{
    uint32_t n = 0;
    buffer[n++] = addressing == SPI_FLASH_ADDR4_OPCODES ? op.opcode4 : op.opcode;
    if (addressing != SPI_FLASH_ADDR4_NONE)
        buffer[n++] = (uint8_t)(address >> 24);
    buffer[n++] = (uint8_t)(address >> 16);
    buffer[n++] = (uint8_t)(address >> 8);
    buffer[n++] = (uint8_t)address;
    for (unsigned d = 0; d < op.dummy_clocks / 8u; d++)
        buffer[n++] = 0;
    return n;
}

uint32_t spi_flash_command_header(uint8_t *buffer, enum spi_flash_op op, uint32_t address)
{
    return spi_flash_header(buffer, spi_flash_operations[op], address, spi_flash_addressing);
}

uint32_t spi_flash_header_length(enum spi_flash_op op)
{
    return (spi_flash_addressing == SPI_FLASH_ADDR4_NONE ? 4u : 5u) +
           spi_flash_operations[op].dummy_clocks / 8u;
}
