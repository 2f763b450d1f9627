// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// LAPWING_SIM_* settings: parsing and validation.
#include "bench.h"
#include "digits.h"
#include "settings.h"

#include <cstdio>

namespace {

// Hex number with an optional 0x prefix, at most `max`.
bool parse_hex(const std::string &s, uint32_t max, uint32_t &out)
{
    const size_t skip = has_hex_prefix(s.c_str()) ? 2 : 0;
    uint64_t v;
    if (!parse_digits(s.data() + skip, s.size() - skip, 16, max, &v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Decimal number, digits only, at most `max`.
bool parse_dec(const std::string &s, uint64_t max, uint64_t &out)
{
    return parse_digits(s.data(), s.size(), 10, max, &out);
}

bool parse_u32(const std::string &s, uint32_t &out)
{
    uint64_t v;
    if (!parse_dec(s, 0xFFFFFFFFu, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool parse_byte(const std::string &s, uint8_t &out)
{
    uint32_t v;
    if (!parse_hex(s, 0xFF, v))
        return false;
    out = static_cast<uint8_t>(v);
    return true;
}

bool parse_id(const std::string &s, Settings &out)
{
    if (s == "none") {
        out.chip_present = false;
        out.id.clear();
        return true;
    }
    if (s.empty() || s.size() % 2 != 0 || s.size() > 64)
        return false;
    std::vector<uint8_t> id;
    for (size_t i = 0; i < s.size(); i += 2) {
        uint64_t byte;
        if (!parse_digits(s.data() + i, 2, 16, 0xFF, &byte))
            return false;
        id.push_back(static_cast<uint8_t>(byte));
    }
    out.chip_present = true;
    out.id = id;
    return true;
}

// Bytes, with an optional k (1024) or M (1048576) suffix; 1 byte to 256M.
bool parse_size(const std::string &s, uint32_t &out)
{
    if (s.empty())
        return false;
    uint64_t mult = 1;
    std::string digits = s;
    const char last = s.back();
    if (last == 'k' || last == 'K') {
        mult = 1024;
        digits.pop_back();
    } else if (last == 'M') {
        mult = 1024 * 1024;
        digits.pop_back();
    }
    const uint64_t limit = 256ull << 20;
    uint64_t v;
    if (!parse_dec(digits, limit, v) || v == 0 || v * mult > limit)
        return false;
    out = static_cast<uint32_t>(v * mult);
    return true;
}

// Decimal, or hex after 0x, at most `max`.
bool parse_dec_or_hex(const std::string &s, uint32_t max, uint32_t &out)
{
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return parse_hex(s, max, out);
    uint64_t v;
    if (!parse_dec(s, max, v))
        return false;
    out = static_cast<uint32_t>(v);
    return true;
}

// Comma-separated I/O bases, hex with an optional 0x, numbered from 0 in
// order; an entry N=base takes number N instead (the next plain entry goes on
// from N + 1), so that the list can have gaps. A number without a port is 0
// in `out`. At most 16 numbers (as many ports as the kernel numbers), each
// used once.
bool parse_bases(const std::string &s, std::vector<uint16_t> &out)
{
    out.clear();
    size_t start = 0;
    uint32_t next = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        std::string item = s.substr(start, comma - start);
        uint32_t number = next, base;
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            uint64_t n;
            if (!parse_dec(item.substr(0, eq), 15, n))
                return false;
            number = static_cast<uint32_t>(n);
            item = item.substr(eq + 1);
        }
        if (number >= 16 || !parse_hex(item, 0xFFFE, base) || base == 0)
            return false;
        if (out.size() <= number)
            out.resize(number + 1, 0);
        if (out[number] != 0)
            return false;
        out[number] = static_cast<uint16_t>(base);
        next = number + 1;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

bool parse_faults(const std::string &s, Settings &out)
{
    out.fault_no_wel = out.fault_stuck_busy = out.fault_no_program = out.fault_no_erase = false;
    out.fault_stuck_busy_after = false;
    if (s.empty())
        return true;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        const std::string item =
            s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (item == "no-wel")
            out.fault_no_wel = true;
        else if (item == "stuck-busy")
            out.fault_stuck_busy = true;
        else if (item == "no-program")
            out.fault_no_program = true;
        else if (item == "no-erase")
            out.fault_no_erase = true;
        else if (item.rfind("stuck-busy-after=", 0) == 0 &&
                 parse_u32(item.substr(17), out.stuck_busy_after))
            out.fault_stuck_busy_after = true;
        else
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// One of a list of names.
template <typename T, size_t N>
bool one_of(const std::string &s, const std::pair<const char *, T> (&names)[N], T &out)
{
    for (const auto &[name, value] : names) {
        if (s == name) {
            out = value;
            return true;
        }
    }
    return false;
}

// Each item of a comma list, in order; false when `item` refuses one. An
// empty list has one empty item.
template <typename F> bool each_item(const std::string &s, F item)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        if (!item(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start)))
            return false;
        if (comma == std::string::npos)
            return true;
        start = comma + 1;
    }
}

// The sizes a sector or block erase can have.
bool parse_erase_size(const std::string &s, uint32_t &out)
{
    static const std::pair<const char *, uint32_t> sizes[] = {
        {"4k", 4u << 10}, {"32k", 32u << 10}, {"64k", 64u << 10}, {"256k", 256u << 10}};
    return one_of(s, sizes, out);
}

// none, or opcode:size items, each opcode at most once.
bool parse_erases(const std::string &s, Settings &out)
{
    out.erases.clear();
    if (s == "none")
        return true;
    return each_item(s, [&](const std::string &item) {
        static const std::pair<const char *, uint8_t> opcodes[] = {
            {"20", 0x20}, {"52", 0x52}, {"d7", 0xD7}, {"d8", 0xD8}, {"D7", 0xD7}, {"D8", 0xD8}};
        const size_t colon = item.find(':');
        uint8_t op;
        uint32_t bytes;
        if (colon == std::string::npos || !one_of(item.substr(0, colon), opcodes, op) ||
            !parse_erase_size(item.substr(colon + 1), bytes))
            return false;
        for (const auto &e : out.erases)
            if (e.first == op)
                return false;
        out.erases.emplace_back(op, bytes);
        return true;
    });
}

// size=ms items; a size not named keeps its time.
bool parse_erase_times(const std::string &s, Settings &out)
{
    return each_item(s, [&](const std::string &item) {
        const size_t eq = item.find('=');
        uint32_t bytes, ms;
        if (eq == std::string::npos || !parse_erase_size(item.substr(0, eq), bytes) ||
            !parse_u32(item.substr(eq + 1), ms))
            return false;
        (bytes == 4u << 10    ? out.erase_4k_ms
         : bytes == 32u << 10 ? out.erase_32k_ms
         : bytes == 64u << 10 ? out.erase_64k_ms
                              : out.erase_256k_ms) = ms;
        return true;
    });
}

// A probability from 0 to 1 in decimal ("0", "1", "0.25", ".5", "1.000"),
// as P * 2^32, exactly rounded down; at most nine decimals.
bool parse_probability(const std::string &s, uint64_t &out)
{
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    if ((whole.empty() && frac.empty()) || frac.size() > 9 || whole.size() > 1 ||
        (dot != std::string::npos && frac.empty()))
        return false;
    uint64_t w = 0, f = 0, scale = 1;
    if (!whole.empty() && !parse_dec(whole, 1, w))
        return false;
    if (!frac.empty() && !parse_dec(frac, 999999999, f))
        return false;
    for (size_t i = 0; i < frac.size(); ++i)
        scale *= 10;
    const uint64_t num = w * scale + f; // P = num / scale
    if (num > scale)
        return false;
    out = (num << 32) / scale;
    return true;
}

bool parse_wiring(const std::string &s, Settings &out)
{
    // clang-format off
    static const std::pair<const char *, Wiring> kinds[] = {
        {"ok",            Wiring::Ok},
        {"no-port",       Wiring::NoPort},
        {"miso-open",     Wiring::MisoOpen},
        {"miso-low",      Wiring::MisoLow},
        {"no-power",      Wiring::NoPower},
        {"sck-open",      Wiring::SckOpen},
        {"cs-open",       Wiring::CsOpen},
        {"swap-sck-mosi", Wiring::SwapSckMosi},
        {"early-do",      Wiring::EarlyDo},
    };
    // clang-format on
    if (s.rfind("noisy=", 0) == 0) {
        out.wiring = Wiring::Noisy;
        return parse_probability(s.substr(6), out.noise);
    }
    return one_of(s, kinds, out.wiring);
}

// The SFDP space a real chip gave, from address 0: at least one byte, at
// most what three address bytes reach.
bool read_sfdp_file(const std::string &path, std::vector<uint8_t> &out)
{
    std::FILE *f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out.clear();
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && out.size() <= 1u << 24)
        out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f) && !out.empty() && out.size() <= 1u << 24;
    std::fclose(f);
    return ok;
}

// N:SIG (N from 1) or input:SIG, SIG one of INT, TERM, HUP, QUIT, USR1,
// USR2, ALRM, PIPE, XFSZ; N:KILL, a power cut there; or N:STOP, the program
// stopped there (SIGSTOP) until a test lets it go on (SIGCONT). (DJGPP's
// library has neither SIGSTOP nor SIGXFSZ.)
bool parse_signal(const std::string &s, Settings &out)
{
    const size_t colon = s.find(':');
    if (colon == std::string::npos)
        return false;
    static const std::pair<const char *, int> names[] = {
        {"INT", SIGINT},   {"TERM", SIGTERM}, {"HUP", SIGHUP},
        {"QUIT", SIGQUIT}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2},
        {"ALRM", SIGALRM}, {"PIPE", SIGPIPE}, {"KILL", SIGKILL},
#ifdef SIGXFSZ
        {"XFSZ", SIGXFSZ},
#endif
#ifdef SIGSTOP
        {"STOP", SIGSTOP},
#endif
    };
    if (!one_of(s.substr(colon + 1), names, out.signal))
        return false;
    const std::string when = s.substr(0, colon);
    out.signal_on_input = when == "input";
    if (out.signal_on_input && out.signal == SIGKILL)
        return false;
    return out.signal_on_input ||
           (parse_dec(when, UINT64_MAX, out.signal_after) && out.signal_after > 0);
}

} // namespace

bool parse_settings(const EnvLookup &env, Settings &out, std::string &error)
{
    Settings s;
    const char *name = nullptr;
    std::string value;
    // Each step looks one variable up; a set variable must parse.
    auto get = [&](const char *n) {
        name = n;
        const char *v = env(n);
        if (!v)
            return false;
        value = v;
        return true;
    };
    auto bad = [&]() {
        error = std::string("lapwing-sim: bad ") + name + " value '" + value + "'";
        return false;
    };
    uint32_t u = 0;

    if (get("LAPWING_SIM_ID") && !parse_id(value, s))
        return bad();
    if (get("LAPWING_SIM_SIZE") && !parse_size(value, s.size))
        return bad();
    if (get("LAPWING_SIM_IMAGE"))
        s.image = value;
    if (get("LAPWING_SIM_STATUS")) {
        if (!parse_byte(value, s.status))
            return bad();
        s.status &= 0xFC;
    }
    if (get("LAPWING_SIM_WP")) {
        if (value == "high")
            s.wp_low = false;
        else if (value == "low")
            s.wp_low = true;
        else
            return bad();
    }
    if (get("LAPWING_SIM_PROGRAM_UNIT")) {
        if (value == "256")
            s.program_unit = 256;
        else if (value == "1")
            s.program_unit = 1;
        else
            return bad();
    }
    if (get("LAPWING_SIM_FAULT") && !parse_faults(value, s))
        return bad();
    if (get("LAPWING_SIM_BYTE_US") && !parse_u32(value, s.byte_us))
        return bad();
    if (get("LAPWING_SIM_PAGE_US") && !parse_u32(value, s.page_us))
        return bad();
    if (get("LAPWING_SIM_ERASE_MS") && !parse_u32(value, s.erase_ms))
        return bad();
    if (get("LAPWING_SIM_WRSR_MS") && !parse_u32(value, s.wrsr_ms))
        return bad();
    if (get("LAPWING_SIM_IO_NS") && !parse_u32(value, s.io_ns))
        return bad();
    if (get("LAPWING_SIM_PORT")) {
        // Hex, like every I/O address; the status register must fit above it.
        if (!parse_hex(value, 0xFFFE, u))
            return bad();
        s.port = static_cast<uint16_t>(u);
    }
    if (get("LAPWING_SIM_DATA") && !parse_byte(value, s.data))
        return bad();
    if (get("LAPWING_SIM_STATUS_PORT") && !parse_byte(value, s.status_port))
        return bad();
    if (get("LAPWING_SIM_CONTROL") && !parse_byte(value, s.control))
        return bad();
    if (get("LAPWING_SIM_IOPL")) {
        if (value == "allow") {
            s.iopl_allowed = true;
        } else if (value == "deny" || value == "lockdown" || value == "absent") {
            s.iopl_allowed = false;
            s.iopl_refusal = value;
        } else {
            return bad();
        }
    }
    if (get("LAPWING_SIM_PPDEV")) {
        if (value == "ok" || value == "absent" || value == "denied" || value == "busy" ||
            value == "datadir-fails")
            s.ppdev = value;
        else
            return bad();
    }
    if (get("LAPWING_SIM_PPDEV_BASES") && !parse_bases(value, s.ppdev_bases))
        return bad();
    if (get("LAPWING_SIM_SFDP")) {
        // clang-format off
        static const std::pair<const char *, Sfdp> kinds[] = {
            {"none",          Sfdp::None},
            {"basic",         Sfdp::Basic},
            {"4bait",         Sfdp::FourBait},
            {"bad-signature", Sfdp::BadSignature},
            {"truncated",     Sfdp::Truncated},
        };
        // clang-format on
        if (value.rfind("file:", 0) == 0) {
            s.sfdp = Sfdp::File;
            if (!read_sfdp_file(value.substr(5), s.sfdp_file))
                return bad();
        } else if (!one_of(value, kinds, s.sfdp)) {
            return bad();
        }
    }
    if (get("LAPWING_SIM_ADDR4")) {
        // clang-format off
        static const std::pair<const char *, Addr4> kinds[] = {
            {"b7",      Addr4::B7},
            {"wren-b7", Addr4::WrenB7},
            {"opcodes", Addr4::Opcodes},
            {"all",     Addr4::All},
        };
        // clang-format on
        if (!one_of(value, kinds, s.addr4))
            return bad();
    }
    if (get("LAPWING_SIM_ERASE") && !parse_erases(value, s))
        return bad();
    if (get("LAPWING_SIM_ERASE_TIMES") && !parse_erase_times(value, s))
        return bad();
    if (get("LAPWING_SIM_EAR")) {
        // clang-format off
        static const std::pair<const char *, Ear> kinds[] = {
            {"none",        Ear::None},
            {"plain",       Ear::Plain},
            {"set-on-exit", Ear::SetOnExit},
        };
        // clang-format on
        if (!one_of(value, kinds, s.ear))
            return bad();
    }
    if (get("LAPWING_SIM_DUAL")) {
        if (value == "yes")
            s.dual = true;
        else if (value == "no")
            s.dual = false;
        else
            return bad();
    }
    if (get("LAPWING_SIM_CABLE") && !parse_cable(value, s.cable))
        return bad();
    if (get("LAPWING_SIM_WIRING") && !parse_wiring(value, s))
        return bad();
    if (get("LAPWING_SIM_SEED") && !parse_dec(value, UINT64_MAX, s.seed))
        return bad();
    if (get("LAPWING_SIM_SIGNAL") && !parse_signal(value, s))
        return bad();
    if (get("LAPWING_SIM_BIOS_TICK") && !parse_dec_or_hex(value, kBiosTicksPerDay - 1, s.bios_tick))
        return bad();
    if (get("LAPWING_SIM_TRACE"))
        s.trace = value;
    if (get("LAPWING_SIM_LOG"))
        s.log = value;
    if (get("LAPWING_SIM_REPORT"))
        s.report = value;

    out = s;
    return true;
}
