// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The bench model: port registers, the cable and its faults, the virtual
// clock and the counts. The chip is in chip.cpp, the files a run reads and
// writes in bench_outputs.cpp.
#include "bench.h"

#include <cstring>

#include "bench_outputs.h"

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

namespace {

// splitmix64: small, and the same numbers on every platform.
uint64_t next_random(uint64_t &state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

Bench::Bench(const Settings &s)
    : io_ns_(s.io_ns), base_(s.port), status_port_(static_cast<uint16_t>(s.port + 1)),
      data_(s.data), status_high_(static_cast<uint8_t>(s.status_port & ~kMisoStatusBit)),
      straight_(s.cable.name == "own" && (s.wiring == Wiring::Ok || s.wiring == Wiring::EarlyDo)),
      no_port_(s.wiring == Wiring::NoPort), chip_(s, now_), wiring_(s.wiring), noise_(s.noise),
      noise_state_(s.seed), iopl_allowed_(s.iopl_allowed), iopl_refusal_(s.iopl_refusal),
      control_(s.control), reverse_((s.control & kReverse) != 0), latch_(s.data),
      bios_tick_start_(s.bios_tick), signal_(s.signal_on_input ? 0 : s.signal),
      signal_after_(s.signal_after), image_path_(s.image), report_path_(s.report)
{
    if (reverse_)
        data_ = 0xFF; // the pins float high: nothing drives them
    const CableWiring &c = s.cable;
    cs_bit_ = static_cast<uint8_t>(output_pin_bit(c.cs));
    sck_bit_ = static_cast<uint8_t>(output_pin_bit(c.sck));
    mosi_bit_ = static_cast<uint8_t>(output_pin_bit(c.mosi));
    cs_on_control_ = cs_bit_ >= 8;
    for (const HeldLine &h : c.held) {
        const uint16_t bit = static_cast<uint16_t>(1u << output_pin_bit(h.pin));
        held_mask_ |= bit;
        if (h.high)
            held_levels_ |= bit;
    }
    miso_bit_ = static_cast<uint8_t>(status_pin_bit(c.miso));
    miso_invert_ = status_pin_inverted(c.miso) ? 1 : 0;
    // Every status bit that no input of the cable drives reads as
    // LAPWING_SIM_STATUS_PORT has it: with MISO on another pin, bit 6 (ACK#)
    // too is the setting's, and the setting's bit for MISO's pin is unused.
    uint8_t driven = static_cast<uint8_t>(1u << miso_bit_);
    if (c.io0) {
        io0_bit_ = status_pin_bit(c.io0);
        io0_invert_ = status_pin_inverted(c.io0) ? 1 : 0;
        driven = static_cast<uint8_t>(driven | 1u << io0_bit_);
    }
    status_fixed_ = static_cast<uint8_t>(s.status_port & ~driven);
    if (!straight_) {
        const uint16_t levels = output_levels(data_, control_);
        lines_ =
            static_cast<uint8_t>(((levels >> cs_bit_) & 1) << 5 | ((levels >> sck_bit_) & 1) << 6 |
                                 ((levels >> mosi_bit_) & 1) << 7);
        held_ = (levels & held_mask_) == held_levels_;
    }
    if (!image_path_.empty() && !load_image(image_path_, chip_.memory()))
        throw SettingError("lapwing-sim: bad LAPWING_SIM_IMAGE value '" + image_path_ + "'");
    if (!s.report.empty()) {
        // Created now so that a bad path stops the run before it starts.
        OutFile(s.report, "LAPWING_SIM_REPORT").close();
    }
    if (!s.log.empty())
        log_ = std::make_unique<TransactionLog>(s.log);
    if (!s.trace.empty())
        trace_ = std::make_unique<VcdTrace>(s.trace,
                                            (port_lines() & (kCs | kSck | kMosi)) | miso_line());
}

Bench::~Bench() = default;

void Bench::finish()
{
    if (finished_)
        return;
    finished_ = true;
    const std::vector<uint8_t> &mem = chip_.memory();
    if (!image_path_.empty() && chip_.memory_changed() &&
        !write_whole_file(image_path_, mem.data(), mem.size()))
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
    trace_->change(now_, static_cast<uint8_t>((port_lines() & (kCs | kSck | kMosi)) | miso_line()));
}

// ---- the cable ----------------------------------------------------------------

// The status register off the straight path: MISO on its pin, the chip's DI
// on the IO0 pin where the cable has one, the other bits as set.
uint8_t Bench::wired_status()
{
    if (no_port_)
        return 0xFF;
    uint8_t miso = wired_miso();
    if (wiring_ == Wiring::Noisy && (next_random(noise_state_) >> 32) < noise_)
        miso ^= 1u;
    uint8_t r = static_cast<uint8_t>(status_fixed_ | (miso ^ miso_invert_) << miso_bit_);
    if (io0_bit_ >= 0) {
        // The chip's DI pin: the chip's level while it drives it, else the
        // port's MOSI through the series resistor.
        const uint8_t io0 = held_ && chip_.io0_driven() ? chip_.io0() : lines_ >> 7;
        r = static_cast<uint8_t>(r | (io0 ^ io0_invert_) << io0_bit_);
    }
    return r;
}

// MISO at the cable's pin. A buffer not enabled (a held line off its level)
// lets it float high.
uint8_t Bench::wired_miso() const
{
    switch (wiring_) {
    case Wiring::MisoOpen:
        return 1;
    case Wiring::MisoLow:
        return 0;
    case Wiring::NoPower:
        return held_ ? 0 : 1;
    default:
        return held_ ? chip_.miso() : 1;
    }
}

// The port's lines have changed: the chip's pins follow through the cable.
// CS# falling first, then an SCK edge, then CS# rising, as on a straight
// cable. While a held line is off its level the cable's buffer passes
// nothing: the chip's inputs float high, so that it is not selected.
void Bench::wire_chip()
{
    bool cs_low = !(lines_ & kCs), sck = (lines_ & kSck) != 0, di = (lines_ & kMosi) != 0;
    if (!held_)
        cs_low = false, sck = di = true;
    switch (wiring_) {
    case Wiring::NoPower:
    case Wiring::CsOpen:
        return; // the chip never takes part
    case Wiring::SckOpen:
        sck = false;
        break;
    case Wiring::SwapSckMosi:
        std::swap(sck, di);
        break;
    default:
        break;
    }
    if (cs_low && !chip_.selected())
        chip_.select();
    if (sck != chip_sck_) {
        chip_sck_ = sck;
        if (chip_.selected()) {
            if (sck)
                chip_.rise(di);
            else
                chip_.fall();
        }
    }
    if (!cs_low && chip_.selected())
        chip_.deselect();
}

// A data register write off the straight path.
void Bench::cable_write(uint8_t v)
{
    if ((data_ ^ v) & kLowBits)
        ++low_changed_;
    data_ = v;
    cable_update();
}

// The port's output pins have changed (a data or control register write, the
// data lines turned around): the cable's lines and held lines follow.
void Bench::cable_update()
{
    const uint16_t levels = output_levels(data_, control_);
    const uint8_t now =
        static_cast<uint8_t>(((levels >> cs_bit_) & 1) << 5 | ((levels >> sck_bit_) & 1) << 6 |
                             ((levels >> mosi_bit_) & 1) << 7);
    const bool held = (levels & held_mask_) == held_levels_;
    const uint8_t changed = static_cast<uint8_t>(lines_ ^ now);
    if (!changed && held == held_)
        return;
    if (!(changed & kCs)) {
        cable_lines(now, changed, held);
        return;
    }
    const bool ends = selected_ && (now & kCs);
    {
        const Settle settle;
        cable_lines(now, changed, held);
    }
    signal_if_due(ends);
}

// The general path's change of lines: as change_lines() on the straight
// path, with the chip behind the cable's wiring.
void Bench::cable_lines(uint8_t now, uint8_t changed, bool held)
{
    check_mode0(lines_, now, changed);
    const bool rises = (changed & kSck) && (now & kSck);
    if (rises && selected_ && held_ && chip_.io0_driven())
        contend(now); // as the clock rises, before the chip takes the edge
    lines_ = now;
    held_ = held;
    // The chip first, so that MISO at the port is as the chip left it.
    wire_chip();
    if ((changed & kCs) && !(now & kCs)) {
        begin_transaction();
        if (!held_)
            held_ok_ = false;
    }
    if (selected_ && rises)
        rising(now);
    if ((changed & kCs) && (now & kCs) && selected_)
        end_transaction();
    if (trace_ && changed)
        trace_change();
}

// ---- ports ----------------------------------------------------------------------

uint8_t Bench::in_other(uint16_t port)
{
    if (port == static_cast<uint16_t>(base_ + 2)) {
        ++control_reads_;
        return control_;
    }
    ++stray_;
    ++stray_reads_[port];
    return 0xFF;
}

void Bench::out_other(uint16_t port, uint8_t v)
{
    if (port == status_port_) {
        ++status_writes_; // a read-only register: the write goes nowhere
        return;
    }
    if (port == static_cast<uint16_t>(base_ + 2)) {
        ++control_writes_;
        set_control(v);
        return;
    }
    ++stray_;
    ++stray_writes_[port];
}

// The control register changes. Bits 0 to 3 drive pins 1, 14, 16, 17, which
// the own cable does not use and another may; bit 5 turns the data pins
// around: in reverse mode the port stops driving them and they float high
// (the chip sees the lines on them high) while the latch keeps what is
// written; back in forward mode the pins take the latch again.
void Bench::set_control(uint8_t v)
{
    control_ = v;
    const bool reverse = (v & kReverse) != 0;
    if (reverse != reverse_) {
        const uint8_t latch = reverse_ ? latch_ : data_;
        const uint8_t pins = reverse ? 0xFF : latch;
        reverse_ = reverse;
        latch_ = latch;
        if (pins != data_) {
            if (no_port_ || !straight_) {
                data_ = pins; // the general path follows below
            } else {
                // The pins move, but no write to the data register moved them.
                const uint64_t low_changed = low_changed_;
                lines(pins, static_cast<uint8_t>(data_ ^ pins));
                low_changed_ = low_changed;
            }
        }
    }
    if (!straight_ && !no_port_)
        cable_update();
}

// A data register write in reverse mode: the latch takes it, the pins do
// not follow.
void Bench::latch_write(uint8_t v)
{
    if ((latch_ ^ v) & kLowBits)
        ++low_changed_;
    latch_ = v;
}

// Mode 0 wants MOSI and CS# to move only while SCK is low. The chip samples
// MOSI on the rising edge only, so MOSI may change with the write that lowers
// SCK (the high phase is over), but not with one that raises SCK or leaves it
// high. CS# must not move with either edge. (Lines in kCs, kSck, kMosi.)
inline void Bench::check_mode0(uint8_t old, uint8_t now, uint8_t changed)
{
    const bool cs_low = ((old & now) & kCs) == 0;
    const bool cs_bad = (changed & kCs) && ((old | now) & kSck);
    const bool mosi_bad = (changed & kMosi) && cs_low && (now & kSck);
    if (cs_bad || mosi_bad)
        ++violations_;
}

// On the straight path, any data register write that is not a lone SCK edge
// (inlined in both branches of lines()).
[[gnu::always_inline]] inline void Bench::change_lines(uint8_t v, uint8_t changed)
{
    const uint8_t old = data_;
    data_ = v;
    if (changed & kLowBits)
        ++low_changed_;
    if (!(changed & (kCs | kSck | kMosi)))
        return;

    check_mode0(old, v, changed);
    if ((changed & kCs) && !(v & kCs))
        begin_transaction();
    if (selected_ && (changed & kSck))
        straight_sck(v);
    if ((changed & kCs) && (v & kCs) && selected_)
        end_transaction();
    if (trace_)
        trace_change();
}

void Bench::lines(uint8_t v, uint8_t changed)
{
    if (!straight_)
        cable_write(v);
    else if (changed & kCs)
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
    signal_if_due(ends);
}

// Sent once the transaction is over in every output, so that a run cut short
// here shows it whole.
void Bench::signal_if_due(bool ends)
{
    if (ends && signal_ && transactions_ == signal_after_) {
        const int sig = signal_;
        signal_ = 0;
        if (BenchSignals::send)
            BenchSignals::send(sig);
    }
}

// ---- transactions at the port ------------------------------------------------

void Bench::begin_transaction()
{
    selected_ = true;
    ++transactions_;
    txn_start_ = now_;
    txn_clocks_ = 0;
    txn_bytes_ = 0;
    shift_in_ = shift_rx_ = 0;
    if (straight_)
        chip_.select();
}

// A whole byte has gone out on MOSI (and one come in on MISO).
void Bench::byte_seen()
{
    const uint32_t index = txn_bytes_++;
    if (index < 16) {
        log_mosi_[index] = shift_in_;
        log_miso_[index] = shift_rx_;
    }
    if (index == 0 && opcode_count_[shift_in_]++ == 0)
        opcode_order_.push_back(shift_in_);
}

void Bench::end_transaction()
{
    if (straight_)
        chip_.deselect();
    if (log_)
        log_->transaction(txn_start_, now_, txn_clocks_, log_mosi_, log_miso_,
                          txn_bytes_ < 16 ? txn_bytes_ : 16);
    selected_ = false;
}

// ---- clock ---------------------------------------------------------------------

uint32_t Bench::bios_day_ticks() const
{
    return static_cast<uint32_t>((uint64_t(bios_tick_start_) + bios_tick_at(now_)) %
                                 kBiosTicksPerDay);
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
    if (control_reads_)
        reads[static_cast<uint16_t>(base_ + 2)] += control_reads_;
    if (control_writes_)
        writes[static_cast<uint16_t>(base_ + 2)] += control_writes_;
    r.port_reads.assign(reads.begin(), reads.end());
    r.port_writes.assign(writes.begin(), writes.end());
    r.stray_accesses = stray_;
    r.data_register = reverse_ ? latch_ : data_;
    r.low_bits_changed = low_changed_;
    r.transactions = transactions_;
    for (uint8_t op : opcode_order_)
        r.opcodes.emplace_back(op, opcode_count_[op]);
    r.clocks = clocks_;
    r.mode0_violations = violations_;
    // As the program left CS#, once it drove the register that carries it.
    r.cs_low_at_exit =
        (cs_on_control_ ? control_writes_ : data_writes_) && !no_port_ && !(port_lines() & kCs);
    r.sleep_calls = sleep_calls_;
    r.sleep_us = sleep_us_total_;
    r.virtual_ns = now_;
    r.status_register = chip_.status_register();
    r.busy_at_exit = (r.status_register & chip::kBusy) != 0;
    r.memory_changed = chip_.memory_changed();
    r.addr4_at_exit = chip_.addr4();
    r.ear_at_exit = chip_.ear();
    r.access = access_;
    r.claimed_at_exit = claimed_;
    r.ioctls.assign(ioctls_.begin(), ioctls_.end());
    r.control_register = control_;
    r.held_lines_ok = held_ok_;
    r.io0_contention_clocks = io0_contention_;
    return r;
}
