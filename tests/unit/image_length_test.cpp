// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A file's length from its st_size where off_t has 64 bits (both Linux
// builds) and where it has 32 (DJGPP): a FAT32 file of 2 GB or more has a
// negative 32-bit st_size, and its length is that number read as unsigned.
#include <gtest/gtest.h>

#include <cstdint>

#include "image_file.h"

TEST(ImageFileLength, ThirtyTwoBitOffsetsReadAsUnsigned)
{
    struct Case {
        int64_t st_size;
        unsigned off_t_bytes;
        uint64_t length;
    };
    const Case cases[] = {
        {0, 4, 0},
        {4096, 4, 4096},
        {0x7FFFFFFF, 4, 0x7FFFFFFFu},
        {(int32_t)0x80000000u, 4, 0x80000000u}, // 2 GB
        {(int32_t)0xC0000000u, 4, 0xC0000000u}, // 3 GB, seen as -1073741824
        {(int32_t)0xFFFFFFFFu, 4, 0xFFFFFFFFu}, // 4 GB - 1, FAT32's largest
        {0x80000000LL, 8, 0x80000000u},
        {0x100000000LL, 8, 0x100000000u}, // 4 GB, only with 64-bit offsets
        {0x123456789LL, 8, 0x123456789u},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_file_length(c.st_size, c.off_t_bytes), c.length)
            << c.st_size << " with " << c.off_t_bytes << "-byte off_t";
}
