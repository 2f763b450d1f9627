// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The SFDP parser over any SFDP space: the input is the space from address
// 0, 0xFF past its end (as a chip answers). Whatever the space, the parser
// reads only within the 24-bit SFDP address space, in pieces no longer than
// its buffers, and what it reports holds together: a size is a whole number
// of kB up to 256 MB, the basic table's DWORDs past its length are 0, every
// erase is a sector or block erase that exists (opcode, its own 4-byte
// form, a size from 4 KB to 256 KB that tiles the chip, one per size), and
// nothing at all is reported for a space it does not trust.
#include <cstdint>
#include <cstring>

#include "fuzz_common.h"
#include "sfdp.h"

namespace {

const uint8_t *g_data;
size_t g_size;

void read_space(uint32_t address, uint8_t *out, uint32_t n)
{
    FUZZ_CHECK(n >= 1 && n <= 4 * SFDP_BFPT_DWORD_MAX);
    FUZZ_CHECK((uint64_t)address + n <= 0x1000000);
    for (uint32_t i = 0; i < n; i++)
        out[i] = address + i < g_size ? g_data[address + i] : 0xFF;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    g_data = data;
    g_size = size;
    spi_flash_sfdp sfdp;
    std::memset(&sfdp, 0xA5, sizeof sfdp);
    spi_flash_parse_sfdp(read_space, &sfdp);
    FUZZ_CHECK(sfdp.size % 1024 == 0 && sfdp.size <= 0x10000000);
    FUZZ_CHECK(sfdp.addr4 <= SPI_FLASH_ADDR4_MODE);
    if (!sfdp.valid) {
        FUZZ_CHECK(sfdp.size == 0 && sfdp.addr4 == SPI_FLASH_ADDR4_NONE && !sfdp.ear);
        FUZZ_CHECK(sfdp.bfpt.dwords == 0 && sfdp.erase_count == 0);
        return 0;
    }
    FUZZ_CHECK(sfdp.erase_count <= SFDP_ERASE_TYPES);
    for (unsigned e = 0; e < sfdp.erase_count; e++) {
        const spi_flash_sfdp_erase &op = sfdp.erase[e];
        const uint8_t forms[][2] = {{0x20, 0x21}, {0x52, 0x5C}, {0xD7, 0x00}, {0xD8, 0xDC}};
        bool known = false;
        for (const auto &f : forms)
            known = known || (op.opcode == f[0] && (op.opcode4 == 0 || op.opcode4 == f[1]));
        FUZZ_CHECK(known);
        FUZZ_CHECK(op.size >= 4096 && op.size <= 262144 && (op.size & (op.size - 1)) == 0);
        FUZZ_CHECK(sfdp.size % op.size == 0);
        for (unsigned o = 0; o < e; o++)
            FUZZ_CHECK(sfdp.erase[o].size != op.size);
    }
    FUZZ_CHECK(sfdp.bfpt.dwords >= 9 && sfdp.bfpt.dwords <= SFDP_BFPT_DWORD_MAX);
    for (unsigned i = sfdp.bfpt.dwords; i < SFDP_BFPT_DWORD_MAX; i++)
        FUZZ_CHECK(sfdp.bfpt.dword[i] == 0);
    // The same space parses the same way.
    spi_flash_sfdp again;
    spi_flash_parse_sfdp(read_space, &again);
    FUZZ_CHECK(spi_flash_sfdp_same(&sfdp, &again));
    return 0;
}
