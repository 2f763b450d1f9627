// The bench model: port registers, cable lines, the flash chip, the virtual
// clock and the run's outputs (image, VCD trace, transaction log, report).
#include "bench.h"

#include <cerrno>
#include <cstring>

// ---- buffered output file ---------------------------------------------------

class Bench::Writer {
public:
    explicit Writer(std::FILE *f) : f_(f) {}
    ~Writer() { close(); }

    void put(char c)
    {
        if (len_ == sizeof buf_)
            flush();
        buf_[len_++] = c;
    }
    void put(const char *s)
    {
        while (*s)
            put(*s++);
    }
    void put_u64(uint64_t v)
    {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n)
            put(tmp[--n]);
    }
    void put_hex_bytes(const uint8_t *p, size_t n)
    {
        static const char digits[] = "0123456789abcdef";
        for (size_t i = 0; i < n; ++i) {
            put(digits[p[i] >> 4]);
            put(digits[p[i] & 15]);
        }
    }
    void flush()
    {
        if (f_ && len_)
            std::fwrite(buf_, 1, len_, f_);
        len_ = 0;
    }
    void close()
    {
        if (!f_)
            return;
        flush();
        std::fclose(f_);
        f_ = nullptr;
    }

private:
    std::FILE *f_;
    size_t len_ = 0;
    char buf_[1 << 16];
};

namespace {

std::FILE *open_output(const std::string &path, const char *setting)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw SettingError(std::string("lapwing-sim: bad ") + setting + " value '" + path + "'");
    return f;
}

constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kNsPerS = 1000000000ull;

} // namespace

// ---- BIOS timer -------------------------------------------------------------

uint32_t bios_tick_at(uint64_t ns)
{
    // Timer cycles elapsed, split by whole seconds so nothing overflows.
    const uint64_t cycles = ns / kNsPerS * kPitHz + ns % kNsPerS * kPitHz / kNsPerS;
    return static_cast<uint32_t>(cycles >> 16);
}

uint64_t bios_tick_edge_ns(uint64_t tick)
{
    // Smallest ns whose elapsed cycle count reaches tick * 65536.
    const uint64_t cycles = tick << 16;
    return cycles / kPitHz * kNsPerS + (cycles % kPitHz * kNsPerS + kPitHz - 1) / kPitHz;
}

uint32_t dos_sleep_units(uint32_t us)
{
    return us / 1024 * 91 / 977;
}

// ---- construction and the run's end ------------------------------------------

Bench::Bench(const Settings &s)
    : io_ns_(s.io_ns), base_(s.port), status_port_(static_cast<uint16_t>(s.port + 1)),
      data_(s.data), status_high_(static_cast<uint8_t>(s.status_port & ~kMisoStatusBit)),
      mem_(s.size, 0xFF), size_(s.size), chip_present_(s.chip_present), id_(s.id),
      sr_(static_cast<uint8_t>(s.status & 0xFC)), wp_low_(s.wp_low), program_unit_(s.program_unit),
      no_wel_(s.fault_no_wel), stuck_busy_(s.fault_stuck_busy), no_program_(s.fault_no_program),
      no_erase_(s.fault_no_erase), stuck_after_(s.fault_stuck_busy_after),
      stuck_after_n_(s.stuck_busy_after), byte_us_(s.byte_us), page_us_(s.page_us),
      erase_ms_(s.erase_ms), wrsr_ms_(s.wrsr_ms), iopl_allowed_(s.iopl_allowed),
      bios_tick_start_(s.bios_tick), image_path_(s.image), report_path_(s.report)
{
    if (!image_path_.empty()) {
        std::FILE *f = std::fopen(image_path_.c_str(), "rb");
        if (f) {
            const size_t got = std::fread(mem_.data(), 1, mem_.size(), f);
            const bool failed = std::ferror(f) != 0;
            std::fclose(f);
            (void)got; // a short file leaves the rest erased
            if (failed)
                throw SettingError("lapwing-sim: bad LAPWING_SIM_IMAGE value '" + image_path_ +
                                   "'");
        } else if (errno != ENOENT) {
            throw SettingError("lapwing-sim: bad LAPWING_SIM_IMAGE value '" + image_path_ + "'");
        }
    }
    if (!s.report.empty()) {
        // Opened now so that a bad path stops the run before it starts.
        std::fclose(open_output(s.report, "LAPWING_SIM_REPORT"));
    }
    if (!s.log.empty())
        log_out_ = new Writer(open_output(s.log, "LAPWING_SIM_LOG"));
    if (!s.trace.empty()) {
        trace_out_ = new Writer(open_output(s.trace, "LAPWING_SIM_TRACE"));
        Writer &w = *trace_out_;
        w.put(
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
        w.put((data_ & kCs) ? "1c\n" : "0c\n");
        w.put((data_ & kSck) ? "1k\n" : "0k\n");
        w.put((data_ & kMosi) ? "1o\n" : "0o\n");
        w.put("1i\n$end\n");
        trace_levels_ = static_cast<uint8_t>((data_ & (kCs | kSck | kMosi)) | 1u);
        trace_ = true;
    }
}

Bench::~Bench()
{
    delete trace_out_;
    delete log_out_;
}

void Bench::finish()
{
    if (finished_)
        return;
    finished_ = true;
    refresh_busy();
    if (!image_path_.empty() && memory_changed()) {
        std::FILE *f = std::fopen(image_path_.c_str(), "wb");
        if (!f || std::fwrite(mem_.data(), 1, mem_.size(), f) != mem_.size())
            std::fprintf(stderr, "lapwing-sim: cannot write image '%s'\n", image_path_.c_str());
        if (f)
            std::fclose(f);
    }
    if (trace_out_) {
        // Mark the end of the run, at least one access period after the
        // last change, so that tools sampling the trace see the final edge.
        const uint64_t end = now_ > trace_last_time_ ? now_ : trace_last_time_ + io_ns_;
        trace_out_->put('#');
        trace_out_->put_u64(end);
        trace_out_->put('\n');
        trace_out_->close();
        trace_ = false;
    }
    if (log_out_)
        log_out_->close();
    if (!report_path_.empty()) {
        const std::string json = report_json(report());
        std::FILE *f = std::fopen(report_path_.c_str(), "wb");
        if (!f || std::fwrite(json.data(), 1, json.size(), f) != json.size())
            std::fprintf(stderr, "lapwing-sim: cannot write report '%s'\n", report_path_.c_str());
        if (f)
            std::fclose(f);
    }
}

// ---- ports ----------------------------------------------------------------------

uint8_t Bench::in_other(uint16_t port)
{
    ++stray_;
    ++stray_reads_[port];
    return 0xFF;
}

void Bench::out_other(uint16_t port, uint8_t)
{
    if (port == status_port_) {
        ++status_writes_; // a read-only register: the write goes nowhere
        return;
    }
    ++stray_;
    ++stray_writes_[port];
}

// Any data register write that is not a lone SCK edge.
void Bench::lines(uint8_t v, uint8_t changed)
{
    const uint8_t old = data_;
    data_ = v;
    if (changed & 0x1F)
        ++low_changed_;
    if (!(changed & (kCs | kSck | kMosi)))
        return;

    // Mode 0 wants MOSI and CS# to move only while SCK is low. A change made
    // by the same write that moves SCK is not separated from the high phase
    // either, so it counts too.
    const bool sck_high = ((old | v) & kSck) != 0;
    const bool cs_low = ((old & v) & kCs) == 0;
    if (sck_high && ((changed & kCs) || ((changed & kMosi) && cs_low)))
        ++violations_;

    if ((changed & kCs) && !(v & kCs))
        begin_transaction();
    if (selected_ && (changed & kSck)) {
        if (v & kSck)
            rising();
        else
            miso_ = (tx_ >> (7 - bit_)) & 1u;
    }
    if ((changed & kCs) && (v & kCs) && selected_)
        end_transaction();
    if (trace_)
        trace_update();
}

// ---- SPI transactions ----------------------------------------------------------

void Bench::begin_transaction()
{
    selected_ = true;
    ++transactions_;
    txn_start_ = now_;
    txn_clocks_ = 0;
    txn_bytes_ = 0;
    bit_ = 0;
    shift_in_ = shift_rx_ = 0;
    cmd_ = kNone;
    tx_ = 0xFF;
    miso_ = 1;
    pp_count_ = 0;
}

void Bench::byte_done()
{
    const uint8_t b = shift_in_;
    const uint32_t idx = txn_bytes_++;
    if (idx < 16) {
        log_mosi_[idx] = b;
        log_miso_[idx] = shift_rx_;
    }
    bit_ = 0;
    uint8_t next = 0xFF;

    if (idx == 0) {
        if (opcode_count_[b]++ == 0)
            opcode_order_.push_back(b);
        if (!chip_present_) {
            cmd_ = kIgnore;
        } else {
            refresh_busy();
            if (busy_ && b != 0x05) {
                cmd_ = kIgnore;
            } else {
                switch (b) {
                case 0x03:
                    cmd_ = kRead;
                    addr_ = 0;
                    break;
                case 0x05:
                    cmd_ = kStatus;
                    next = status_now();
                    break;
                case 0x9F:
                    cmd_ = kReadId;
                    if (!id_.empty())
                        next = id_[0];
                    break;
                case 0x06:
                    cmd_ = kWren;
                    break;
                case 0x04:
                    cmd_ = kWrdi;
                    break;
                case 0xC7:
                    cmd_ = kErase;
                    break;
                case 0x01:
                    cmd_ = kWrsr;
                    break;
                case 0x02:
                    cmd_ = kProgram;
                    addr_ = 0;
                    break;
                default:
                    cmd_ = kIgnore;
                    break;
                }
            }
        }
        tx_ = next;
        return;
    }

    switch (cmd_) {
    case kRead:
        if (idx < 3) {
            addr_ = (addr_ << 8) | b;
            break;
        }
        if (idx == 3)
            addr_ = ((addr_ << 8) | b) % size_;
        next = mem_[addr_];
        if (++addr_ == size_)
            addr_ = 0;
        break;
    case kStatus:
        next = status_now();
        break;
    case kReadId:
        if (idx < id_.size())
            next = id_[idx];
        break;
    case kProgram:
        if (idx < 3) {
            addr_ = (addr_ << 8) | b;
        } else if (idx == 3) {
            addr_ = ((addr_ << 8) | b) % size_;
        } else {
            // The address wraps inside the page; past 256 bytes the last 256 count.
            if (program_unit_ == 1) {
                if (pp_count_ == 0)
                    pp_buf_[0] = b;
            } else {
                pp_buf_[(addr_ + pp_count_) & 0xFF] = b;
            }
            ++pp_count_;
        }
        break;
    case kWrsr:
        if (idx == 1)
            wrsr_value_ = b;
        break;
    default:
        break;
    }
    tx_ = next;
}

void Bench::end_transaction()
{
    execute();
    if (log_out_) {
        Writer &w = *log_out_;
        const uint32_t n = txn_bytes_ < 16 ? txn_bytes_ : 16;
        w.put_u64(txn_start_);
        w.put(' ');
        w.put_u64(now_);
        w.put(' ');
        w.put_u64(txn_clocks_);
        w.put(' ');
        if (n) {
            w.put_hex_bytes(log_mosi_, n);
            w.put(' ');
            w.put_hex_bytes(log_miso_, n);
        } else {
            w.put("- -");
        }
        w.put('\n');
    }
    selected_ = false;
    miso_ = 1;
    tx_ = 0xFF;
}

// The command takes effect as CS# rises.
void Bench::execute()
{
    const uint8_t kWel = 0x02;
    const bool whole_bytes = bit_ == 0;
    switch (cmd_) {
    case kWren:
        if (!no_wel_)
            sr_ |= kWel;
        break;
    case kWrdi:
        sr_ &= static_cast<uint8_t>(~kWel);
        break;
    case kErase:
        if (!(sr_ & kWel))
            break;
        if (txn_clocks_ != 8 || (sr_ & 0x3C)) {
            sr_ &= static_cast<uint8_t>(~kWel);
            break;
        }
        if (!no_erase_) {
            bool any = false;
            for (uint8_t m : mem_)
                if (m != 0xFF) {
                    any = true;
                    break;
                }
            if (any) {
                keep_original();
                std::memset(mem_.data(), 0xFF, mem_.size());
            }
        }
        start_busy(uint64_t(erase_ms_) * 1000000u, stuck_busy_);
        break;
    case kWrsr:
        if (!(sr_ & kWel))
            break;
        if (txn_clocks_ != 16 || ((sr_ & 0x80) && wp_low_)) {
            sr_ &= static_cast<uint8_t>(~kWel);
            break;
        }
        sr_ = static_cast<uint8_t>((wrsr_value_ & 0xFC) | (sr_ & 0x03));
        start_busy(uint64_t(wrsr_ms_) * 1000000u, stuck_busy_);
        break;
    case kProgram: {
        if (!(sr_ & kWel))
            break;
        if (!whole_bytes || pp_count_ == 0) {
            sr_ &= static_cast<uint8_t>(~kWel);
            break;
        }
        const uint32_t start = addr_;
        // Block protection covers the whole array: the chip goes busy for
        // the page time as usual but leaves the memory as it is.
        const bool protect = (sr_ & 0x3C) != 0;
        if (protect)
            sr_ &= static_cast<uint8_t>(~kWel);
        const bool write = !no_program_ && !protect;
        uint32_t n;
        if (program_unit_ == 1) {
            n = 1;
            if (write && (mem_[start] & pp_buf_[0]) != mem_[start]) {
                keep_original();
                mem_[start] &= pp_buf_[0];
            }
        } else {
            n = pp_count_ < 256 ? pp_count_ : 256;
            if (write) {
                const uint32_t page = start & ~0xFFu;
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t off = (start + i) & 0xFF; // all 256 when n == 256
                    const uint32_t a = (page + off) % size_;
                    const uint8_t v = static_cast<uint8_t>(mem_[a] & pp_buf_[off]);
                    if (v != mem_[a]) {
                        keep_original();
                        mem_[a] = v;
                    }
                }
            }
        }
        // Linear from one byte to a full page.
        const int64_t one = int64_t(byte_us_) * 1000;
        const int64_t full = int64_t(page_us_) * 1000;
        const int64_t ns = one + (full - one) * int64_t(n - 1) / 255;
        ++programs_;
        start_busy(ns > 0 ? uint64_t(ns) : 0,
                   stuck_busy_ || (stuck_after_ && programs_ > stuck_after_n_));
        break;
    }
    default:
        break;
    }
}

// ---- status and busy -----------------------------------------------------------

void Bench::start_busy(uint64_t ns, bool stuck)
{
    busy_ = true;
    busy_stuck_ = stuck;
    busy_end_ = stuck ? UINT64_MAX : now_ + ns;
}

void Bench::refresh_busy()
{
    if (busy_ && !busy_stuck_ && now_ >= busy_end_) {
        busy_ = false;
        sr_ &= static_cast<uint8_t>(~0x02); // the write is over: WEL clears
    }
}

uint8_t Bench::status_now()
{
    refresh_busy();
    return static_cast<uint8_t>(sr_ | (busy_ ? 1 : 0));
}

uint32_t Bench::bios_day_ticks() const
{
    return static_cast<uint32_t>((uint64_t(bios_tick_start_) + bios_tick_at(now_)) %
                                 kBiosTicksPerDay);
}

uint8_t Bench::status_register()
{
    return status_now();
}

void Bench::keep_original()
{
    if (!has_original_) {
        original_ = mem_;
        has_original_ = true;
    }
}

bool Bench::memory_changed() const
{
    return has_original_ && original_ != mem_;
}

// ---- sleeping ----------------------------------------------------------------------

void Bench::sleep_us(uint32_t us)
{
    ++sleep_calls_;
    sleep_us_total_ += us;
    now_ += uint64_t(us) * 1000u;
}

void Bench::dos_usleep(uint32_t us)
{
    ++sleep_calls_;
    sleep_us_total_ += us;
    const uint32_t units = dos_sleep_units(us);
    if (units == 0)
        return;
    // Five units per tick; the tick under way counts as the first.
    const uint32_t ticks = (units + 4) / 5;
    now_ = bios_tick_edge_ns(uint64_t(bios_tick_at(now_)) + ticks);
}

// ---- trace ---------------------------------------------------------------------------

void Bench::trace_time()
{
    if (now_ != trace_last_time_) {
        trace_out_->put('#');
        trace_out_->put_u64(now_);
        trace_out_->put('\n');
        trace_last_time_ = now_;
    }
}

void Bench::trace_update()
{
    const uint8_t levels = static_cast<uint8_t>((data_ & (kCs | kSck | kMosi)) | miso_);
    const uint8_t diff = levels ^ trace_levels_;
    if (!diff)
        return;
    trace_levels_ = levels;
    trace_time();
    Writer &w = *trace_out_;
    if (diff & kCs) {
        w.put((levels & kCs) ? '1' : '0');
        w.put("c\n");
    }
    if (diff & kSck) {
        w.put((levels & kSck) ? '1' : '0');
        w.put("k\n");
    }
    if (diff & kMosi) {
        w.put((levels & kMosi) ? '1' : '0');
        w.put("o\n");
    }
    if (diff & 1) {
        w.put((levels & 1) ? '1' : '0');
        w.put("i\n");
    }
}

// ---- report --------------------------------------------------------------------------

Report Bench::report()
{
    Report r;
    std::map<uint16_t, uint64_t> reads = stray_reads_, writes = stray_writes_;
    if (data_reads_)
        reads[base_] += data_reads_;
    if (status_reads_)
        reads[status_port_] += status_reads_;
    if (data_writes_)
        writes[base_] += data_writes_;
    if (status_writes_)
        writes[status_port_] += status_writes_;
    r.port_reads.assign(reads.begin(), reads.end());
    r.port_writes.assign(writes.begin(), writes.end());
    r.stray_accesses = stray_;
    r.data_register = data_;
    r.low_bits_changed = low_changed_;
    r.transactions = transactions_;
    for (uint8_t op : opcode_order_)
        r.opcodes.emplace_back(op, opcode_count_[op]);
    r.clocks = clocks_;
    r.mode0_violations = violations_;
    r.cs_low_at_exit = !(data_ & kCs);
    r.sleep_calls = sleep_calls_;
    r.sleep_us = sleep_us_total_;
    r.virtual_ns = now_;
    r.status_register = status_now();
    r.busy_at_exit = busy_;
    r.memory_changed = memory_changed();
    r.addr4_at_exit = addr4_;
    r.access = access_;
    r.claimed_at_exit = claimed_;
    r.ioctls.assign(ioctls_.begin(), ioctls_.end());
    return r;
}

std::string report_json(const Report &r)
{
    char buf[64];
    std::string out = "{\n";
    auto num = [&](uint64_t v) {
        std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
        return std::string(buf);
    };
    auto hex = [&](unsigned v, int digits) {
        std::snprintf(buf, sizeof buf, "\"0x%0*x\"", digits, v);
        return std::string(buf);
    };
    auto key = [&](const char *k, const std::string &v, bool last = false) {
        out += "  \"";
        out += k;
        out += "\": ";
        out += v;
        out += last ? "\n" : ",\n";
    };
    auto boolean = [](bool b) { return std::string(b ? "true" : "false"); };
    auto ports = [&](const std::vector<std::pair<uint16_t, uint64_t>> &m) {
        std::string s = "{";
        for (size_t i = 0; i < m.size(); ++i) {
            if (i)
                s += ", ";
            s += hex(m[i].first, 1) + ": " + num(m[i].second);
        }
        return s + "}";
    };

    key("port_reads", ports(r.port_reads));
    key("port_writes", ports(r.port_writes));
    key("stray_accesses", num(r.stray_accesses));
    key("data_register", hex(r.data_register, 2));
    key("low_bits_changed", num(r.low_bits_changed));
    key("transactions", num(r.transactions));
    std::string ops = "{";
    for (size_t i = 0; i < r.opcodes.size(); ++i) {
        if (i)
            ops += ", ";
        ops += hex(r.opcodes[i].first, 2) + ": " + num(r.opcodes[i].second);
    }
    key("opcodes", ops + "}");
    key("clocks", num(r.clocks));
    key("mode0_violations", num(r.mode0_violations));
    key("cs_low_at_exit", boolean(r.cs_low_at_exit));
    key("sleep_calls", num(r.sleep_calls));
    key("sleep_us", num(r.sleep_us));
    key("virtual_ns", num(r.virtual_ns));
    key("status_register", hex(r.status_register, 2));
    key("busy_at_exit", boolean(r.busy_at_exit));
    key("memory_changed", boolean(r.memory_changed));
    key("addr4_at_exit", boolean(r.addr4_at_exit));
    key("access", "\"" + r.access + "\"");
    key("claimed_at_exit", boolean(r.claimed_at_exit));
    std::string calls = "{";
    for (size_t i = 0; i < r.ioctls.size(); ++i) {
        if (i)
            calls += ", ";
        calls += "\"" + r.ioctls[i].first + "\": " + num(r.ioctls[i].second);
    }
    key("ioctls", calls + "}", true);
    return out + "}\n";
}
