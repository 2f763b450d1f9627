// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Helpers shared by the fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A broken property is a crash, so that libFuzzer keeps the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #cond);       \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The program's output is not under test here; keep it off the terminal.
inline void quiet_stdout()
{
    if (!std::freopen("/dev/null", "w", stdout))
        std::abort();
}

// Split at NUL bytes into at most max_parts strings.
inline std::vector<std::string> split_nul(const uint8_t *data, size_t size, size_t max_parts)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 0) {
            if (parts.size() == max_parts)
                break;
            parts.emplace_back();
        } else {
            parts.back() += (char)data[i];
        }
    }
    return parts;
}
