// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The files of a bench run: image, VCD trace, transaction log, report.
#include "bench_outputs.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "bench.h"

// ---- plain files ----------------------------------------------------------------

namespace {

// Every file of the bench is binary (DOS would open it as text), and none
// is handed to a program the bench starts.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0 // DOS starts no program alongside
#endif
constexpr int kFileFlags = O_BINARY | O_CLOEXEC;

int create(const std::string &path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | kFileFlags, 0666);
}

bool write_all(int fd, const char *p, size_t n)
{
    while (n) {
        const ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

} // namespace

OutFile::OutFile(const std::string &path, const char *setting) : fd_(create(path))
{
    if (fd_ < 0)
        throw SettingError(std::string("lapwing-sim: bad ") + setting + " value '" + path + "'");
}

OutFile::~OutFile()
{
    close();
}

void OutFile::put(const char *s)
{
    while (*s)
        put(*s++);
}

void OutFile::put(const char *p, size_t n)
{
    while (n--)
        put(*p++);
}

void OutFile::put_u64(uint64_t v)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        put(tmp[--n]);
}

void OutFile::put_hex_bytes(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        put(digits[p[i] >> 4]);
        put(digits[p[i] & 15]);
    }
}

void OutFile::flush()
{
    if (fd_ >= 0 && len_ && !write_all(fd_, buf_, len_))
        failed_ = true;
    len_ = 0;
}

bool OutFile::close()
{
    if (fd_ < 0)
        return !failed_;
    flush();
    if (::close(fd_) != 0)
        failed_ = true;
    fd_ = -1;
    return !failed_;
}

bool load_image(const std::string &path, std::vector<uint8_t> &mem)
{
    const int fd = ::open(path.c_str(), O_RDONLY | kFileFlags);
    if (fd < 0)
        return errno == ENOENT;
    size_t got = 0;
    while (got < mem.size()) {
        const ssize_t k = ::read(fd, mem.data() + got, mem.size() - got);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0) {
            ::close(fd);
            return false; // e.g. a directory
        }
        if (k == 0)
            break; // a short file leaves the rest erased
        got += size_t(k);
    }
    ::close(fd);
    return true;
}

bool write_whole_file(const std::string &path, const void *data, size_t n)
{
    const int fd = create(path);
    if (fd < 0)
        return false;
    const bool ok = write_all(fd, static_cast<const char *>(data), n);
    return ::close(fd) == 0 && ok;
}

// ---- VCD trace -------------------------------------------------------------------

VcdTrace::VcdTrace(const std::string &path, uint8_t levels)
    : out_(path, "LAPWING_SIM_TRACE"), levels_(levels)
{
    out_.put(
        "$version lapwing-sim $end\n"
        "$timescale 1 ns $end\n"
        "$scope module lpt $end\n"
        "$var wire 1 c cs $end\n"
        "$var wire 1 k sck $end\n"
        "$var wire 1 o mosi $end\n"
        "$var wire 1 i miso $end\n"
        "$upscope $end\n"
        "$enddefinitions $end\n"
        "#0\n"
        "$dumpvars\n");
    out_.put((levels & Bench::kCs) ? "1c\n" : "0c\n");
    out_.put((levels & Bench::kSck) ? "1k\n" : "0k\n");
    out_.put((levels & Bench::kMosi) ? "1o\n" : "0o\n");
    out_.put((levels & 1) ? "1i\n" : "0i\n");
    out_.put("$end\n");
}

void VcdTrace::change(uint64_t now, uint8_t levels)
{
    const uint8_t diff = levels ^ levels_;
    if (!diff)
        return;
    levels_ = levels;
    if (now != last_time_) {
        out_.put('#');
        out_.put_u64(now);
        out_.put('\n');
        last_time_ = now;
    }
    // clang-format off
    static constexpr struct { uint8_t bit; char id; } kSignals[] = {
        {Bench::kCs,   'c'},
        {Bench::kSck,  'k'},
        {Bench::kMosi, 'o'},
        {1,            'i'},
    };
    // clang-format on
    for (const auto &s : kSignals) {
        if (diff & s.bit) {
            out_.put((levels & s.bit) ? '1' : '0');
            out_.put(s.id);
            out_.put('\n');
        }
    }
}

void VcdTrace::end(uint64_t now, uint64_t io_ns)
{
    out_.put('#');
    out_.put_u64(now > last_time_ ? now : last_time_ + io_ns);
    out_.put('\n');
    out_.close();
}

// ---- transaction log ---------------------------------------------------------------

TransactionLog::TransactionLog(const std::string &path) : out_(path, "LAPWING_SIM_LOG") {}

void TransactionLog::transaction(uint64_t start, uint64_t end, uint64_t clocks, const uint8_t *mosi,
                                 const uint8_t *miso, uint32_t bytes)
{
    out_.put_u64(start);
    out_.put(' ');
    out_.put_u64(end);
    out_.put(' ');
    out_.put_u64(clocks);
    out_.put(' ');
    if (bytes) {
        out_.put_hex_bytes(mosi, bytes);
        out_.put(' ');
        out_.put_hex_bytes(miso, bytes);
    } else {
        out_.put("- -");
    }
    out_.put('\n');
}

// ---- report --------------------------------------------------------------------------

namespace {

// The report's JSON, one key per line in a fixed order.
class Json {
public:
    std::string text = "{\n";

    void key(const char *k)
    {
        if (text.size() > 2)
            text += ",\n";
        text += "  \"";
        text += k;
        text += "\": ";
    }
    void num(uint64_t v) { text += std::to_string(v); }
    void hex(unsigned v, int digits)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\"0x%0*x\"", digits, v);
        text += buf;
    }
    void boolean(bool b) { text += b ? "true" : "false"; }
    void str(const std::string &s) { text += '"' + s + '"'; } // names of our own: no escapes
    // An object of counts by key, in the order given.
    template <typename K, typename Name>
    void counts(const std::vector<std::pair<K, uint64_t>> &m, Name name)
    {
        text += '{';
        for (size_t i = 0; i < m.size(); ++i) {
            if (i)
                text += ", ";
            name(m[i].first);
            text += ": ";
            num(m[i].second);
        }
        text += '}';
    }
    std::string done() { return text + "\n}\n"; }
};

} // namespace

std::string report_json(const Report &r)
{
    Json j;
    auto port = [&](uint16_t p) { j.hex(p, 1); };
    j.key("port_reads");
    j.counts(r.port_reads, port);
    j.key("port_writes");
    j.counts(r.port_writes, port);
    j.key("stray_accesses");
    j.num(r.stray_accesses);
    j.key("data_register");
    j.hex(r.data_register, 2);
    j.key("low_bits_changed");
    j.num(r.low_bits_changed);
    j.key("transactions");
    j.num(r.transactions);
    j.key("opcodes");
    j.counts(r.opcodes, [&](uint8_t op) { j.hex(op, 2); });
    j.key("clocks");
    j.num(r.clocks);
    j.key("mode0_violations");
    j.num(r.mode0_violations);
    j.key("cs_low_at_exit");
    j.boolean(r.cs_low_at_exit);
    j.key("sleep_calls");
    j.num(r.sleep_calls);
    j.key("sleep_us");
    j.num(r.sleep_us);
    j.key("virtual_ns");
    j.num(r.virtual_ns);
    j.key("status_register");
    j.hex(r.status_register, 2);
    j.key("busy_at_exit");
    j.boolean(r.busy_at_exit);
    j.key("memory_changed");
    j.boolean(r.memory_changed);
    j.key("addr4_at_exit");
    j.boolean(r.addr4_at_exit);
    j.key("ear_at_exit");
    j.hex(r.ear_at_exit, 2);
    j.key("access");
    j.str(r.access);
    j.key("claimed_at_exit");
    j.boolean(r.claimed_at_exit);
    j.key("ioctls");
    j.counts(r.ioctls, [&](const std::string &name) { j.str(name); });
    j.key("control_register");
    j.hex(r.control_register, 2);
    j.key("held_lines_ok");
    j.boolean(r.held_lines_ok);
    j.key("io0_contention_clocks");
    j.num(r.io0_contention_clocks);
    return j.done();
}
