// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the document generators (tools/chips, tools/cable) share: reading and
// writing a whole document, and the first line where the document and the
// generated text part, for the check's message.
#ifndef LAPWING_DOC_TEXT_H
#define LAPWING_DOC_TEXT_H

#include <fstream>
#include <sstream>
#include <string>

inline bool read_file(const std::string &path, std::string &text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    return true;
}

inline bool write_file(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out);
}

// "line N: has '...', SOURCE gives '...'", or "" when the texts are equal.
inline std::string first_difference(const std::string &a, const std::string &b,
                                    const std::string &source)
{
    std::istringstream sa(a), sb(b);
    std::string la, lb;
    for (int line = 1;; line++) {
        bool ga = bool(std::getline(sa, la)), gb = bool(std::getline(sb, lb));
        if (!ga && !gb)
            return "";
        if (!ga || !gb || la != lb)
            return "line " + std::to_string(line) + ": has '" + (ga ? la : "(end)") + "', " +
                   source + " gives '" + (gb ? lb : "(end)") + "'";
    }
}

#endif
