// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The answer to the size prompt, read from the fuzz input as standard input
// would be. Whatever is accepted is a size of 1 to 262144 kB written in the
// answer itself; a plain number in range is always accepted; an answer too
// long for the input buffer is always refused.
//   Linux: the first line, white space around it aside, is the answer.
//   DOS:   the first word after any white space (blank lines too); the rest
//          of its line must be blank.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "cli.h"
#include "fuzz_common.h"

namespace {

// The number the answer text holds, as strtoll reads a whole "%li" number
// (blanks and the line end after it aside).
bool plain_number(const std::string &text, long long *kb)
{
    size_t b = 0, e = text.size();
    while (b < e && isspace((unsigned char)text[b]))
        b++;
    while (e > b && strchr(" \t\r\n", text[e - 1]) && text[e - 1])
        e--;
    const std::string t = text.substr(b, e - b);
    if (t.empty() || t.find('\0') != std::string::npos)
        return false;
    const char *s = t.c_str();
    const char *p = s + ((*s == '+' || *s == '-') ? 1 : 0);
    if (!isdigit((unsigned char)*p))
        return false;
    char *end;
    errno = 0;
    *kb = strtoll(s, &end, 0);
    return *end == '\0' && errno == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *in = fmemopen(size ? (void *)data : (void *)"", size, "r");
    if (!in)
        return 0;
    uint32_t bytes = 0xDEADBEEF;
    const int rc = spi_flash_read_size(in, &bytes);
    fclose(in);
    const std::string all((const char *)data, size);

#ifdef LAPWING_DOS
    size_t b = 0;
    while (b < all.size() && isspace((unsigned char)all[b]))
        b++;
    size_t e = b;
    while (e < all.size() && !isspace((unsigned char)all[e]))
        e++;
    const std::string answer = all.substr(b, e - b);
    const bool too_long = answer.size() > 79;
    bool trailing = false; // more than blanks after the word on its line
    for (size_t j = e; j < all.size() && all[j] != '\n'; j++)
        trailing = trailing || !isspace((unsigned char)all[j]);
#else
    const size_t nl = all.find('\n');
    const std::string answer = all.substr(0, nl == std::string::npos ? all.size() : nl + 1);
    const bool too_long = answer.size() > 79 || (answer.size() == 79 && answer.back() != '\n');
    const bool trailing = false; // part of the line, judged by plain_number
#endif
    long long kb = 0;
    const bool plain = plain_number(answer, &kb);

    // A NUL byte ends the text the number is read from (C strings): what
    // follows it is not looked at.
    const bool has_nul = answer.find('\0') != std::string::npos;
    if (rc == 0) {
        FUZZ_CHECK(bytes % 1024 == 0 && bytes >= 1024 && bytes <= 262144u * 1024);
        FUZZ_CHECK(!too_long || has_nul);
        FUZZ_CHECK(!trailing);
        // The answer, up to any NUL in it, is the number accepted.
        const std::string upto = answer.substr(0, answer.find('\0'));
        long long typed;
        FUZZ_CHECK(plain_number(upto, &typed) && typed * 1024 == (long long)bytes);
    } else {
        FUZZ_CHECK(bytes == 0xDEADBEEF);
        FUZZ_CHECK(too_long || has_nul || trailing || !plain || kb < 1 || kb > 262144);
    }
    return 0;
}
