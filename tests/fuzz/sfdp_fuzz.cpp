// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The SFDP parser over any SFDP space: the input is the space from address
// 0, 0xFF past its end (as a chip answers). Whatever the space, the parser
// reads only within the 24-bit SFDP address space, in pieces no longer than
// its buffers, and what it reports holds together: a size is a whole number
// of kB up to 256 MB, the basic table's DWORDs past its length are 0, and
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
        FUZZ_CHECK(sfdp.bfpt.dwords == 0);
        return 0;
    }
    FUZZ_CHECK(sfdp.bfpt.dwords >= 9 && sfdp.bfpt.dwords <= SFDP_BFPT_DWORD_MAX);
    for (unsigned i = sfdp.bfpt.dwords; i < SFDP_BFPT_DWORD_MAX; i++)
        FUZZ_CHECK(sfdp.bfpt.dword[i] == 0);
    // The same space parses the same way.
    spi_flash_sfdp again;
    spi_flash_parse_sfdp(read_space, &again);
    FUZZ_CHECK(std::memcmp(&sfdp, &again, sizeof sfdp) == 0);
    return 0;
}
