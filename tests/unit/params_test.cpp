// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip's parameters from a catalogue row: its erases, and the flags of
// its own (the global unlock, the extended address register) that the jobs
// act on; a 32 MB row that says it has the register gets it written back to
// 0 on the way out of 4-byte address mode, and one that does not is left
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "address.h"
#include "fake_port.h"
#include "flash.h"
#include "params.h"
#include "spi.h"

namespace {

constexpr uint8_t CS = 0x20, SCK = 0x40, MOSI = 0x80;

// The bytes sent in each transaction (CS# low), MOSI taken at each rising
// edge of SCK.
std::vector<std::vector<uint8_t>> transactions()
{
    std::vector<std::vector<uint8_t>> out;
    uint8_t last = 0xFF;
    unsigned bits = 0;
    uint8_t byte = 0;
    for (const PortAccess &a : fake_port.accesses) {
        if (!a.write || a.port != 0x378)
            continue;
        const bool selected = !(a.value & CS);
        if (selected && (last & CS)) {
            out.emplace_back();
            bits = 0;
        }
        if (selected && (a.value & SCK) && !(last & SCK)) {
            byte = (uint8_t)(byte << 1 | ((a.value & MOSI) ? 1 : 0));
            if (++bits % 8 == 0)
                out.back().push_back(byte);
        }
        last = a.value;
    }
    return out;
}

int nothing(void *)
{
    return 0;
}

TEST(ChipParams, RowFlagsReachTheJobs)
{
    const struct spi_flash_params saved = spi_flash_chip_params;
    for (const bool ear : {false, true}) {
        const spi_flash_chip row = {0xEF,
                                    0x4019,
                                    "TEST",
                                    32768,
                                    false,
                                    0,
                                    (uint16_t)(SPI_FLASH_E20_4K | SPI_FLASH_ED8_64K |
                                               (ear ? SPI_FLASH_EAR : SPI_FLASH_ULBPR))};
        spi_flash_params_from_row(&row);
        EXPECT_EQ(spi_flash_chip_params.size, 32u << 20);
        EXPECT_EQ(spi_flash_chip_params.addr4, SPI_FLASH_ADDR4_NONE); // the mode, 0xB7
        EXPECT_EQ(spi_flash_chip_params.ear, ear);
        EXPECT_EQ(spi_flash_chip_params.ulbpr, !ear);
        ASSERT_EQ(spi_flash_chip_params.erase_count, 2u);
        EXPECT_EQ(spi_flash_chip_params.erase[0].opcode, 0x20);
        EXPECT_EQ(spi_flash_chip_params.erase[0].size, 4096u);
        EXPECT_EQ(spi_flash_chip_params.erase[1].opcode, 0xD8);
        EXPECT_EQ(spi_flash_chip_params.erase[1].size, 65536u);
        EXPECT_EQ(spi_flash_chip_params.erase[1].opcode4, 0); // none known

        // MISO floats high: both confirming reads agree, the chip stays busy.
        fake_port.reset();
        const spi_settings settings = {0x378, 0, false, nullptr};
        spi_start(&settings);
        spi_init();
        testing::internal::CaptureStdout();
        spi_flash_job(spi_flash_chip_params.size, nothing, nullptr);
        testing::internal::GetCapturedStdout();
        const std::vector<uint8_t> clear = {SPI_FLASH_WREAR, 0x00};
        const auto sent = transactions();
        bool cleared = false;
        for (const auto &t : sent)
            cleared = cleared || t == clear;
        EXPECT_EQ(cleared, ear);
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[2], std::vector<uint8_t>{SPI_FLASH_EN4B}) << ear;
    }
    spi_flash_chip_params = saved;
}

// A row's 4-byte commands, erase times and byte program reach the record:
// 0x20 and 0xD8 get their 4-byte forms from the operations table (0x52 and
// 0xD7 none), each erase its time in the order of the erase column.
TEST(ChipParams, RowAddressingAndEraseTimes)
{
    const struct spi_flash_params saved = spi_flash_chip_params;
    struct Case {
        uint16_t ops;
        uint8_t addr4;
        std::vector<std::vector<uint32_t>> erases; // opcode, 4-byte form, size, ms
        bool byte_program;
    } cases[] = {
        {SPI_FLASH_E20_4K | SPI_FLASH_E52_32K | SPI_FLASH_ED8_64K | SPI_FLASH_OPCODES4,
         SPI_FLASH_ADDR4_OPCODES,
         {{0x20, 0x21, 4096, 45}, {0x52, 0, 32768, 120}, {0xD8, 0xDC, 65536, 150}},
         false},
        {SPI_FLASH_E20_4K | SPI_FLASH_E52_32K | SPI_FLASH_ED8_64K,
         SPI_FLASH_ADDR4_NONE,
         {{0x20, 0, 4096, 45}, {0x52, 0, 32768, 120}, {0xD8, 0, 65536, 150}},
         false},
        {SPI_FLASH_ED7_4K | SPI_FLASH_ED8_256K | SPI_FLASH_OPCODES4 | SPI_FLASH_BYTE_PROGRAM,
         SPI_FLASH_ADDR4_OPCODES,
         {{0xD7, 0, 4096, 45}, {0xD8, 0xDC, 262144, 120}},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ops);
        const spi_flash_chip row = {0xEF, 0x4020, "TEST", 65536, false, 0, c.ops, {45, 120, 150}};
        spi_flash_params_from_row(&row);
        EXPECT_EQ(spi_flash_chip_params.addr4, c.addr4);
        EXPECT_EQ(spi_flash_chip_params.byte_program, c.byte_program);
        ASSERT_EQ(spi_flash_chip_params.erase_count, c.erases.size());
        for (unsigned e = 0; e < c.erases.size(); e++) {
            const spi_flash_erase_type &got = spi_flash_chip_params.erase[e];
            EXPECT_EQ((std::vector<uint32_t>{got.opcode, got.opcode4, got.size, got.typical_ms}),
                      c.erases[e]);
        }
    }
    spi_flash_chip_params = saved;
}

} // namespace
