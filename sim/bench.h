// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The simulated bench: a PC parallel port with a 25-series SPI flash chip
// wired to it through a passive cable, on a virtual clock. The cable is the
// program's own (data bit 5 = CS#, bit 6 = SCK, bit 7 = MOSI; status bit 6 =
// MISO) unless LAPWING_SIM_CABLE names another or gives a pin map
// (bench_cable.h).
//
// Two ways in:
//   - the process-wide bench, bench_process(), built from the LAPWING_SIM_*
//     environment variables before main() runs and finished (image, trace,
//     log, report) however the process ends (bench.cpp); the port layers
//     (port_sim.cpp, dosrt.cpp) call it;
//   - class Bench, built from explicit Settings, for the unit tests.
//
// bench_model.cpp is the port, the cable and the clock, bench_cable.cpp the
// cables' pinouts, chip.cpp the flash chip, settings.cpp the settings'
// parser, bench_outputs.cpp the files a run reads and writes.
#ifndef LAPWING_SIM_BENCH_H
#define LAPWING_SIM_BENCH_H

#include "chip.h"
#include "settings.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// ---- the report -------------------------------------------------------------

struct Report {
    std::vector<std::pair<uint16_t, uint64_t>> port_reads; // by port, ascending
    std::vector<std::pair<uint16_t, uint64_t>> port_writes;
    uint64_t stray_accesses = 0;
    uint8_t data_register = 0;
    uint64_t low_bits_changed = 0;
    uint64_t transactions = 0;
    std::vector<std::pair<uint8_t, uint64_t>> opcodes; // in order of first use
    uint64_t clocks = 0;
    uint64_t mode0_violations = 0;
    bool cs_low_at_exit = false;
    uint64_t sleep_calls = 0;
    uint64_t sleep_us = 0;
    uint64_t virtual_ns = 0;
    uint8_t status_register = 0;
    bool busy_at_exit = false;
    bool memory_changed = false;
    bool addr4_at_exit = false;
    uint8_t ear_at_exit = 0;
    std::string access = "none";
    bool claimed_at_exit = false;
    std::vector<std::pair<std::string, uint64_t>> ioctls; // by name, ascending
    uint8_t control_register = 0x0C;
    bool held_lines_ok = true;
    uint64_t io0_contention_clocks = 0;
};

std::string report_json(const Report &r);

// ---- BIOS timer arithmetic --------------------------------------------------
// The PC timer runs at 1193182 Hz and the BIOS counts one tick every 65536
// of its cycles (about 54.925 ms, 18.2 per second); its count of the day
// starts over at midnight.

constexpr uint32_t kBiosTicksPerDay = 0x1800B0;

uint32_t bios_tick_at(uint64_t ns);        // ticks completed at virtual time ns
uint64_t bios_tick_edge_ns(uint64_t tick); // first ns at which `tick` ticks are complete

// Units of 1/91 s the DOS extender's usleep waits for a request of `us`.
uint32_t dos_sleep_units(uint32_t us);

// ---- signals ----------------------------------------------------------------
// A signal that ends the program waits while the bench is in the middle of
// a change its outputs must not show half done (a transaction's start or
// end, a trace record): the bench's handler (bench.cpp) sees `settling`,
// leaves the signal in `pending` and returns; the bench calls `deliver` with
// it when the change is complete.

struct BenchSignals {
    static inline volatile std::sig_atomic_t settling = 0;
    static inline volatile std::sig_atomic_t pending = 0;
    static inline void (*deliver)(int) = nullptr; // none: the signal stays pending
    // How the bench sends the program a signal (LAPWING_SIM_SIGNAL); the
    // process-wide bench raises it, a unit test may record it. None: not sent.
    static inline void (*send)(int) = nullptr;
};

// ---- the bench --------------------------------------------------------------

class VcdTrace;
class TransactionLog;

// The data register's bit that drives a data pin (2 to 9) of the connector.
constexpr uint8_t bench_data_pin(int pin)
{
    return static_cast<uint8_t>(1u << (pin - 2));
}

// The port, the cable to the chip (LAPWING_SIM_CABLE, LAPWING_SIM_WIRING), the
// virtual clock and what a run counts and writes. The counts, the log and the
// trace show the cable at the port: its lines as the program drives them and
// MISO as it finds it there; the chip (chip.h) sees its pins through the
// wiring.
//
// Two paths carry a port access to the chip: the straight one for the own
// cable without a wiring fault, where the data register is the cable (every
// test and benchmark runs it, so it stays lean), and the general one for any
// other cable or a fault, which finds the cable's lines on the connector's
// pins. A pin map takes the general path even where it equals the own cable,
// so that such a run checks the one path against the other.
class Bench {
public:
    // The own cable as the bench wires it: its own model of the connector and
    // of the program's cable, kept apart from the program's cable table
    // (src/link/cable.h, lpt.h) on purpose. The bench is what the program is
    // tested against: were it wired from the same table, a wrong pin or bit
    // there would move the bench's chip with it and every test would pass.
    // Data pins 2 to 9 are bits 0 to 7 of the data register (bench_data_pin);
    // pin 10 (ACK) is bit 6 of the status register, read as the pin's level.
    // The general path keeps any cable's CS#, SCK and MOSI in these bits too.
    static constexpr uint8_t kCs = bench_data_pin(7);
    static constexpr uint8_t kSck = bench_data_pin(8);
    static constexpr uint8_t kMosi = bench_data_pin(9);
    static constexpr uint8_t kMisoStatusBit = 0x40; // pin 10
    // Control register bit 5: the data lines in reverse (input) mode.
    static constexpr uint8_t kReverse = 0x20;

    explicit Bench(const Settings &s); // loads the image, opens trace and log; throws SettingError
    ~Bench();
    Bench(const Bench &) = delete;
    Bench &operator=(const Bench &) = delete;

    // One port read or write; each advances the clock by LAPWING_SIM_IO_NS.
    uint8_t in(uint16_t port)
    {
        now_ += io_ns_;
        if (port == status_port_) {
            ++status_reads_;
            if (straight_)
                return static_cast<uint8_t>(status_high_ | (chip_.miso() << 6));
            return wired_status();
        }
        if (port == base_) {
            // The DOS program reads the data register before every line change.
            ++data_reads_;
            return no_port_ ? 0xFF : data_;
        }
        return in_other(port);
    }

    void out(uint16_t port, uint8_t v)
    {
        now_ += io_ns_;
        if (port != base_) {
            out_other(port, v);
            return;
        }
        ++data_writes_;
        if (reverse_) {
            latch_write(v);
            return;
        }
        const uint8_t changed = static_cast<uint8_t>(data_ ^ v);
        if (changed == kSck && straight_) {
            // The common case: a clock edge and nothing else.
            data_ = v;
            if (selected_)
                straight_sck(v);
            if (trace_)
                trace_change();
        } else if (changed && !no_port_) {
            lines(v, changed);
        }
    }

    void sleep_us(uint32_t us);   // Linux-style wait: advances exactly us, one sleep request
    void dos_usleep(uint32_t us); // DOS extender sleep (BIOS tick rule), one sleep request
    uint64_t now_ns() const { return now_; }
    uint32_t bios_ticks() const { return bios_tick_at(now_); }        // since the run started
    uint32_t bios_day_ticks() const;                                  // what rawclock() reads
    bool iopl_allowed() const { return iopl_allowed_; }               // LAPWING_SIM_IOPL
    const std::string &iopl_refusal() const { return iopl_refusal_; } // deny, lockdown, absent

    // The data lines' direction as the kernel's driver sets it (PPDATADIR),
    // not counted as a port access: control register bit 5.
    void set_reverse(bool reverse)
    {
        set_control(static_cast<uint8_t>(reverse ? control_ | kReverse : control_ & ~kReverse));
    }

    // How the program reached the port, for the report's access, claimed_at_exit
    // and ioctls. The port layer that stands in for the program's access step
    // says what happened: "iopl" (lapwing-sim), "dos" (lapwing-dos-sim),
    // "ppdev" (lapwing-ppdev-sim, once the device is claimed), "none" (no
    // route succeeded, also the value until a layer sets one).
    // lapwing-ppdev-sim also says whether the device is claimed, and counts
    // each ioctl by its name ("PPCLAIM", "PPWDATA", ...); the report lists the
    // names in ascending order. Its data and status accesses go through in()
    // and out() as well, at the register's address, so that they are counted
    // in port_reads and port_writes and reach the chip as for the others.
    void set_access(const char *route) { access_ = route; }
    void set_claimed(bool claimed) { claimed_ = claimed; }
    void count_ioctl(const char *name) { ++ioctls_[name]; }

    // Ends the run: writes the image back if memory changed, closes the trace
    // and the log and writes the report. Later calls do nothing.
    void finish();

    // Snapshot of the counters as the report would show them now.
    Report report();

    // Inspection for tests.
    const std::vector<uint8_t> &memory() const { return chip_.memory(); }
    uint8_t status_register() { return chip_.status_register(); } // with BUSY as of now
    bool memory_changed() const { return chip_.memory_changed(); }

private:
    // A clock edge at the port while CS# is low there: what the program sent
    // (`lines` in kCs, kSck, kMosi) and found on MISO, for the log and the counts.
    void rising(uint8_t lines)
    {
        ++clocks_;
        ++txn_clocks_;
        shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | (lines >> 7));
        shift_rx_ = static_cast<uint8_t>((shift_rx_ << 1) | miso_line());
        if ((txn_clocks_ & 7) == 0)
            byte_seen();
    }
    // An SCK edge on the straight path while CS# is low: the chip takes it.
    [[gnu::always_inline]] void straight_sck(uint8_t v)
    {
        if (v & kSck) {
            if (chip_.io0_driven()) [[unlikely]]
                contend(v);
            chip_.rise(v >> 7);
            rising(v);
        } else {
            chip_.fall();
        }
    }
    // MISO at the port, as the cable brings it (without noise).
    uint8_t miso_line() const { return straight_ ? chip_.miso() : wired_miso(); }
    // CS#, SCK and MOSI at the port, in kCs, kSck, kMosi.
    uint8_t port_lines() const { return straight_ ? data_ : lines_; }
    // A clock rises while the chip drives its DI pin: it fights the port's
    // MOSI (`lines` in kMosi) when their levels differ.
    void contend(uint8_t lines)
    {
        if (chip_.io0() != (lines >> 7))
            ++io0_contention_;
    }

    uint8_t wired_status();
    uint8_t wired_miso() const;
    void wire_chip();
    void cable_write(uint8_t v);
    void cable_update();
    void cable_lines(uint8_t now, uint8_t changed, bool held);
    void signal_if_due(bool ended);
    void check_mode0(uint8_t old, uint8_t now, uint8_t changed);
    uint8_t in_other(uint16_t port);
    void out_other(uint16_t port, uint8_t v);
    void set_control(uint8_t v);
    void latch_write(uint8_t v);
    void lines(uint8_t v, uint8_t changed);
    void change_lines(uint8_t v, uint8_t changed);
    void cs_edge(uint8_t v, uint8_t changed);
    void byte_seen();
    void begin_transaction();
    void end_transaction();
    void trace_change();

    // Hot state first.
    uint64_t now_ = 0;
    uint32_t io_ns_;
    uint16_t base_;
    uint16_t status_port_;
    // The data pins as the chip and the counts see them. In forward mode they
    // are the data latch; in reverse mode (control bit 5) nothing drives
    // them, they read high, and the latch is in latch_.
    uint8_t data_;
    uint8_t status_high_;   // status register bits other than MISO
    bool straight_;         // the own cable, and the chip sees its lines and MISO arrives unchanged
    bool no_port_;          // LAPWING_SIM_WIRING=no-port
    bool selected_ = false; // CS# low at the port (it fell while we watched)
    uint8_t shift_in_ = 0;
    uint8_t shift_rx_ = 0;
    std::unique_ptr<VcdTrace> trace_;
    uint64_t data_writes_ = 0;
    uint64_t data_reads_ = 0;
    uint64_t status_reads_ = 0;
    uint64_t status_writes_ = 0;
    uint64_t clocks_ = 0;
    uint64_t txn_clocks_ = 0;
    uint32_t txn_bytes_ = 0;
    Chip chip_;

    // The cable (LAPWING_SIM_WIRING) and the chip's lines through it.
    Wiring wiring_;
    bool chip_sck_ = false;
    uint64_t io0_contention_ = 0;

    // The general path: the cable (LAPWING_SIM_CABLE) on the connector's pins,
    // found in the word of output levels (bench_cable.h).
    uint8_t lines_ = 0; // CS#, SCK and MOSI at the port, in kCs, kSck, kMosi
    uint8_t cs_bit_, sck_bit_, mosi_bit_;
    bool cs_on_control_;       // CS# is a control register pin
    uint16_t held_mask_ = 0;   // the held lines' bits
    uint16_t held_levels_ = 0; // and their levels in use
    bool held_ = true;         // every held line at its in-use level now
    bool held_ok_ = true;      // and at every transaction so far
    uint8_t miso_bit_;         // MISO's status register bit
    uint8_t miso_invert_;      // 1: the port inverts it
    int io0_bit_ = -1;         // the chip's DI as an input too; -1: not wired
    uint8_t io0_invert_ = 0;
    uint8_t status_fixed_; // the status bits no input of the cable drives
    uint64_t noise_;       // threshold of a 32-bit draw
    uint64_t noise_state_; // the generator

    bool iopl_allowed_;
    std::string iopl_refusal_;
    // The control register (base + 2) and, in reverse mode, the data latch.
    uint8_t control_;
    bool reverse_;
    uint8_t latch_;
    uint64_t control_reads_ = 0;
    uint64_t control_writes_ = 0;
    uint32_t bios_tick_start_;
    std::string access_ = "none";
    bool claimed_ = false;
    std::map<std::string, uint64_t> ioctls_;

    // Transaction being clocked.
    uint64_t txn_start_ = 0;
    uint8_t log_mosi_[16] = {};
    uint8_t log_miso_[16] = {};

    // Counters off the hot path.
    uint64_t transactions_ = 0;
    uint64_t violations_ = 0;
    uint64_t low_changed_ = 0;
    uint64_t stray_ = 0;
    std::map<uint16_t, uint64_t> stray_reads_, stray_writes_;
    uint64_t opcode_count_[256] = {};
    std::vector<uint8_t> opcode_order_;
    uint64_t sleep_calls_ = 0;
    uint64_t sleep_us_total_ = 0;
    int signal_; // sent after transaction signal_after_ ends; 0: none
    uint64_t signal_after_;

    // Outputs.
    std::string image_path_, report_path_;
    std::unique_ptr<TransactionLog> log_;
    bool finished_ = false;
};

// The access route of the process-wide bench from the start, for a port
// layer without an access step of its own (the DOS runtime defines it as
// "dos"); "none" when no layer defines it.
extern const char *const bench_initial_access __attribute__((weak));

// The process-wide bench itself, for the port layers that call it on every
// access (defined in bench.cpp, constructed before main()).
extern unsigned char bench_process_storage[];

inline Bench &bench_process()
{
    return *std::launder(reinterpret_cast<Bench *>(bench_process_storage));
}

#endif
