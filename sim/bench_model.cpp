// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The bench model: port registers, cable lines, the flash chip and the
// virtual clock. The files a run reads and writes are in bench_outputs.cpp.
#include "bench.h"

#include <cstring>

#include "bench_outputs.h"

using chip::Opcode;

namespace {

constexpr uint64_t kPitHz = 1193182;
constexpr uint64_t kNsPerS = 1000000000ull;
constexpr uint8_t kLowBits = 0x1F; // data register bits 0 to 4, not on the cable

// Marks a change that an ending signal must not cut short (BenchSignals).
class Settle {
public:
    Settle() : outer_(BenchSignals::settling) { BenchSignals::settling = 1; }
    ~Settle()
    {
        BenchSignals::settling = outer_;
        if (!outer_ && BenchSignals::pending && BenchSignals::deliver)
            BenchSignals::deliver(BenchSignals::pending);
    }
    Settle(const Settle &) = delete;
    Settle &operator=(const Settle &) = delete;

private:
    std::sig_atomic_t outer_;
};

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
      sr_(static_cast<uint8_t>(s.status & chip::kWritable)), wp_low_(s.wp_low),
      program_unit_(s.program_unit), no_wel_(s.fault_no_wel), stuck_busy_(s.fault_stuck_busy),
      no_program_(s.fault_no_program), no_erase_(s.fault_no_erase),
      stuck_after_(s.fault_stuck_busy_after), stuck_after_n_(s.stuck_busy_after),
      byte_us_(s.byte_us), page_us_(s.page_us), erase_ms_(s.erase_ms), wrsr_ms_(s.wrsr_ms),
      iopl_allowed_(s.iopl_allowed), bios_tick_start_(s.bios_tick),
      mode4_(s.size > chip::k3ByteLimit && s.addr4 != Addr4::Opcodes),
      mode4_needs_wel_(s.addr4 == Addr4::WrenB7),
      opcodes4_(s.size > chip::k3ByteLimit && (s.addr4 == Addr4::Opcodes || s.addr4 == Addr4::All)),
      ear_kind_(s.ear), sfdp_(sfdp_table(s)), signal_(s.signal_on_input ? 0 : s.signal),
      signal_after_(s.signal_after), image_path_(s.image), report_path_(s.report)
{
    // The 4-byte forms of 0x20, 0x52 and 0xD8, on a chip with 4-byte commands.
    static const std::pair<uint8_t, uint8_t> kFourByteForm[] = {
        {0x20, 0x21}, {0x52, 0x5C}, {0xD8, 0xDC}};
    for (const auto &[op, bytes] : s.erases) {
        const uint32_t ms = bytes == 4u << 10    ? s.erase_4k_ms
                            : bytes == 32u << 10 ? s.erase_32k_ms
                            : bytes == 64u << 10 ? s.erase_64k_ms
                                                 : s.erase_256k_ms;
        erase_size_[op] = bytes;
        erase_ns_[op] = uint64_t(ms) * 1000000u;
        for (const auto &[three, four] : kFourByteForm)
            if (op == three && opcodes4_) {
                erase_size_[four] = bytes;
                erase_ns_[four] = erase_ns_[op];
            }
    }
    if (!image_path_.empty() && !load_image(image_path_, mem_))
        throw SettingError("lapwing-sim: bad LAPWING_SIM_IMAGE value '" + image_path_ + "'");
    if (!s.report.empty()) {
        // Created now so that a bad path stops the run before it starts.
        OutFile(s.report, "LAPWING_SIM_REPORT").close();
    }
    if (!s.log.empty())
        log_ = std::make_unique<TransactionLog>(s.log);
    if (!s.trace.empty())
        trace_ = std::make_unique<VcdTrace>(s.trace, (data_ & (kCs | kSck | kMosi)) | 1u);
}

Bench::~Bench() = default;

void Bench::finish()
{
    if (finished_)
        return;
    finished_ = true;
    refresh_busy();
    if (!image_path_.empty() && memory_changed() &&
        !write_whole_file(image_path_, mem_.data(), mem_.size()))
        std::fprintf(stderr, "lapwing-sim: cannot write image '%s'\n", image_path_.c_str());
    if (trace_) {
        trace_->end(now_, io_ns_);
        trace_.reset();
    }
    if (log_)
        log_->close();
    if (!report_path_.empty()) {
        const std::string json = report_json(report());
        if (!write_whole_file(report_path_, json.data(), json.size()))
            std::fprintf(stderr, "lapwing-sim: cannot write report '%s'\n", report_path_.c_str());
    }
}

void Bench::trace_change()
{
    const Settle settle;
    trace_->change(now_, static_cast<uint8_t>((data_ & (kCs | kSck | kMosi)) | miso_));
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

// Any data register write that is not a lone SCK edge (inlined in both
// branches of lines()).
[[gnu::always_inline]] inline void Bench::change_lines(uint8_t v, uint8_t changed)
{
    const uint8_t old = data_;
    data_ = v;
    if (changed & kLowBits)
        ++low_changed_;
    if (!(changed & (kCs | kSck | kMosi)))
        return;

    // Mode 0 wants MOSI and CS# to move only while SCK is low. The chip
    // samples MOSI on the rising edge only, so MOSI may change with the write
    // that lowers SCK (the high phase is over), but not with one that raises
    // SCK or leaves it high. CS# must not move with either edge.
    const bool cs_low = ((old & v) & kCs) == 0;
    const bool cs_bad = (changed & kCs) && ((old | v) & kSck);
    const bool mosi_bad = (changed & kMosi) && cs_low && (v & kSck);
    if (cs_bad || mosi_bad)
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
        trace_change();
}

void Bench::lines(uint8_t v, uint8_t changed)
{
    if (changed & kCs)
        cs_edge(v, changed);
    else
        change_lines(v, changed);
}

// A transaction starts or ends: counters, chip, log and trace agree however
// the program ends. Kept out of lines() so that its other writes stay lean.
[[gnu::noinline]] void Bench::cs_edge(uint8_t v, uint8_t changed)
{
    const bool ends = selected_ && (v & kCs);
    {
        const Settle settle;
        change_lines(v, changed);
    }
    // Sent once the transaction is over in every output, so that a run cut
    // short here shows it whole.
    if (ends && signal_ && transactions_ == signal_after_) {
        const int sig = signal_;
        signal_ = 0;
        if (BenchSignals::send)
            BenchSignals::send(sig);
    }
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
    phase_ = Phase::Ignore;
    tx_ = 0xFF;
    miso_ = 1;
    pp_count_ = 0;
}

// A whole byte has been clocked in (and one out): decide the next one out.
void Bench::byte_done()
{
    const uint8_t in = shift_in_;
    const uint32_t index = txn_bytes_++;
    if (index < 16) {
        log_mosi_[index] = in;
        log_miso_[index] = shift_rx_;
    }
    bit_ = 0;
    tx_ = index == 0 ? opcode(in) : next_byte(in, index);
}

// The first byte of a transaction: chooses what the rest of it means.
uint8_t Bench::opcode(uint8_t op)
{
    if (opcode_count_[op]++ == 0)
        opcode_order_.push_back(op);
    phase_ = Phase::Ignore;
    if (!chip_present_)
        return 0xFF;
    refresh_busy();
    cmd_ = Opcode(op);
    if (busy_ && cmd_ != Opcode::ReadStatus)
        return 0xFF; // while a write runs, only the status register answers
    switch (cmd_) {
    case Opcode::Read:
    case Opcode::PageProgram:
        address_phase(addr4_ ? 4 : 3, 0);
        break;
    case Opcode::Read4:
    case Opcode::PageProgram4:
        if (opcodes4_)
            address_phase(4, 0);
        break;
    case Opcode::ReadSfdp:
        if (!sfdp_.empty())
            address_phase(3, 1);
        break;
    case Opcode::Enter4:
    case Opcode::Exit4:
        if (mode4_)
            phase_ = Phase::Command;
        break;
    case Opcode::ReadStatus:
        phase_ = Phase::Status;
        return status_now();
    case Opcode::ReadId:
        phase_ = Phase::Id;
        return id_.empty() ? 0xFF : id_[0];
    case Opcode::WriteEnable:
    case Opcode::WriteDisable:
    case Opcode::ChipErase:
        phase_ = Phase::Command;
        break;
    case Opcode::WriteStatus:
        phase_ = Phase::WriteStatus;
        break;
    case Opcode::WriteEar:
        if (ear_kind_ != Ear::None)
            phase_ = Phase::WriteEar;
        break;
    case Opcode::Erase20:
    case Opcode::Erase52:
    case Opcode::EraseD7:
    case Opcode::EraseD8:
        if (erase_size_[op])
            address_phase(addr4_ ? 4 : 3, 0);
        break;
    case Opcode::Erase20_4:
    case Opcode::Erase52_4:
    case Opcode::EraseD8_4:
        if (erase_size_[op])
            address_phase(4, 0);
        break;
    case Opcode::ReadEar:
        if (ear_kind_ == Ear::None)
            break;
        phase_ = Phase::Ear;
        return ear_;
    default:
        break; // unknown: ignored
    }
    return 0xFF;
}

void Bench::address_phase(uint32_t address_bytes, uint32_t dummy_bytes)
{
    phase_ = Phase::Address;
    addr_bytes_ = address_bytes;
    header_ = 1 + address_bytes + dummy_bytes;
    addr_ = 0;
}

// Byte `index` (from 1) of the transaction has come in: the next one out.
uint8_t Bench::next_byte(uint8_t in, uint32_t index)
{
    switch (phase_) {
    case Phase::Address:
        if (index <= addr_bytes_)
            addr_ = (addr_ << 8) | in;
        if (index + 1 < header_)
            break;
        if (cmd_ == Opcode::ReadSfdp) {
            phase_ = Phase::Sfdp;
            return addr_ < sfdp_.size() ? sfdp_[addr_++] : 0xFF;
        }
        if (addr_bytes_ == 3)
            addr_ |= uint32_t(ear_) << 24; // no register: 0
        addr_ %= size_;
        if (erase_size_[uint8_t(cmd_)]) {
            phase_ = Phase::Erase;
            break;
        }
        if (cmd_ == Opcode::PageProgram || cmd_ == Opcode::PageProgram4) {
            phase_ = Phase::Program;
            break;
        }
        phase_ = Phase::Read;
        [[fallthrough]];
    case Phase::Read: {
        const uint8_t out = mem_[addr_];
        if (++addr_ == size_)
            addr_ = 0;
        return out;
    }
    case Phase::Sfdp:
        return addr_ < sfdp_.size() ? sfdp_[addr_++] : 0xFF;
    case Phase::Program:
        // The address wraps inside the page; past 256 bytes the last 256 count.
        if (program_unit_ == 1) {
            if (pp_count_ == 0)
                pp_buf_[0] = in;
        } else {
            pp_buf_[(addr_ + pp_count_) & 0xFF] = in;
        }
        ++pp_count_;
        break;
    case Phase::Status:
        return status_now();
    case Phase::Id:
        return index < id_.size() ? id_[index] : 0xFF;
    case Phase::WriteStatus:
        if (index == 1)
            wrsr_value_ = in;
        break;
    case Phase::WriteEar:
        if (index == 1)
            ear_value_ = in;
        break;
    case Phase::Ear:
        return ear_;
    case Phase::Ignore:
    case Phase::Command:
    case Phase::Erase:
        break;
    }
    return 0xFF;
}

void Bench::end_transaction()
{
    execute();
    if (log_)
        log_->transaction(txn_start_, now_, txn_clocks_, log_mosi_, log_miso_,
                          txn_bytes_ < 16 ? txn_bytes_ : 16);
    selected_ = false;
    miso_ = 1;
    tx_ = 0xFF;
}

// The command takes effect as CS# rises. Every write needs WEL, and clears it
// when it ends or is refused.
void Bench::execute()
{
    if (phase_ == Phase::Ignore)
        return;
    const auto clear_wel = [this] { sr_ &= static_cast<uint8_t>(~chip::kWel); };
    switch (cmd_) {
    case Opcode::WriteEnable:
        if (!no_wel_)
            sr_ |= chip::kWel;
        break;
    case Opcode::WriteDisable:
        clear_wel();
        break;
    case Opcode::ChipErase:
        if (!(sr_ & chip::kWel))
            break;
        if (txn_clocks_ != 8 || (sr_ & chip::kBlockProtect)) {
            clear_wel();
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
    case Opcode::WriteStatus:
        if (!(sr_ & chip::kWel))
            break;
        if (txn_clocks_ != 16 || ((sr_ & chip::kSrp) && wp_low_)) {
            clear_wel();
            break;
        }
        sr_ = static_cast<uint8_t>((wrsr_value_ & chip::kWritable) | (sr_ & ~chip::kWritable));
        start_busy(uint64_t(wrsr_ms_) * 1000000u, stuck_busy_);
        break;
    case Opcode::PageProgram:
    case Opcode::PageProgram4:
        if (!(sr_ & chip::kWel))
            break;
        if (bit_ != 0 || pp_count_ == 0) {
            clear_wel(); // not a whole number of bytes, or no data
            break;
        }
        program_page();
        break;
    case Opcode::Erase20:
    case Opcode::Erase20_4:
    case Opcode::Erase52:
    case Opcode::Erase52_4:
    case Opcode::EraseD7:
    case Opcode::EraseD8:
    case Opcode::EraseD8_4:
        if (!(sr_ & chip::kWel))
            break;
        // The opcode and the address bytes, nothing more or less.
        if (phase_ != Phase::Erase || txn_clocks_ != 8u * (1 + addr_bytes_) ||
            (sr_ & chip::kBlockProtect)) {
            clear_wel();
            break;
        }
        erase_block();
        break;
    case Opcode::WriteEar:
        if (!(sr_ & chip::kWel))
            break;
        if (txn_clocks_ == 16)
            ear_ = ear_value_;
        clear_wel();
        break;
    case Opcode::Enter4:
    case Opcode::Exit4: {
        if (mode4_needs_wel_) {
            if (!(sr_ & chip::kWel))
                break;
            clear_wel();
        }
        // Some chips point the register at the second 16 MB as they leave.
        if (cmd_ == Opcode::Exit4 && addr4_ && ear_kind_ == Ear::SetOnExit)
            ear_ = 1;
        addr4_ = cmd_ == Opcode::Enter4;
        break;
    }
    default:
        break;
    }
}

void Bench::program_page()
{
    const uint32_t start = addr_;
    // Block protection covers the whole array: the chip goes busy for the
    // page time as usual but leaves the memory as it is.
    const bool protect = (sr_ & chip::kBlockProtect) != 0;
    if (protect)
        sr_ &= static_cast<uint8_t>(~chip::kWel);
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
}

// The aligned block of the erase's size that holds the address goes to 0xFF
// (up to the chip's end, for a block larger than what is left of it).
void Bench::erase_block()
{
    const uint8_t op = uint8_t(cmd_);
    const uint64_t bytes = erase_size_[op];
    const uint64_t start = addr_ / bytes * bytes;
    const uint64_t end = start + bytes < size_ ? start + bytes : size_;
    if (!no_erase_) {
        for (uint64_t a = start; a < end; ++a)
            if (mem_[a] != 0xFF) {
                keep_original();
                std::memset(mem_.data() + start, 0xFF, end - start);
                break;
            }
    }
    start_busy(erase_ns_[op], stuck_busy_);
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
        sr_ &= static_cast<uint8_t>(~chip::kWel); // the write is over: WEL clears
    }
}

uint8_t Bench::status_now()
{
    refresh_busy();
    return static_cast<uint8_t>(sr_ | (busy_ ? chip::kBusy : 0));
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
    r.ear_at_exit = ear_;
    r.access = access_;
    r.claimed_at_exit = claimed_;
    r.ioctls.assign(ioctls_.begin(), ioctls_.end());
    return r;
}
