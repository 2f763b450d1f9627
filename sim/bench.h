// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The simulated bench: a PC parallel port with a 25-series SPI flash chip
// wired to it through the passive cable (data bit 5 = CS#, bit 6 = SCK,
// bit 7 = MOSI; status bit 6 = MISO), on a virtual clock.
//
// Two ways in:
//   - the process-wide bench, bench_process(), built from the LAPWING_SIM_*
//     environment variables before main() runs and finished (image, trace,
//     log, report) however the process ends (bench.cpp); the port layers
//     (port_sim.cpp, dosrt.cpp) call it;
//   - class Bench, built from explicit Settings, for the unit tests.
//
// bench_model.cpp is the port, the cable and the chip; bench_outputs.cpp the
// files a run reads and writes.
#ifndef LAPWING_SIM_BENCH_H
#define LAPWING_SIM_BENCH_H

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

// ---- settings ---------------------------------------------------------------

// What the chip answers to read SFDP (LAPWING_SIM_SFDP).
enum class Sfdp : uint8_t {
    None,         // the command is unknown: MISO floats high
    Basic,        // header, one parameter header, the basic parameter table
    FourBait,     // and the 4-byte address instruction table
    BadSignature, // as Basic, the signature's first byte changed
    Truncated,    // as Basic, but every byte from the table on reads 0xFF
};

// The 4-byte addressing of a chip over 16 MB (LAPWING_SIM_ADDR4).
enum class Addr4 : uint8_t {
    B7,      // 0xB7 enters and 0xE9 leaves 4-byte address mode
    WrenB7,  // as B7, but both act only while WEL is set, and clear it
    Opcodes, // only the 4-byte commands 0x13 and 0x12
    All,     // B7 and Opcodes
};

// The chip's extended address register (LAPWING_SIM_EAR).
enum class Ear : uint8_t {
    None,      // no register
    Plain,     // 0xC5 writes it (needs WEL), 0xC8 reads it
    SetOnExit, // as Plain, and 0xE9 leaving 4-byte address mode sets it to 1
};

struct Settings {
    bool chip_present = true; // LAPWING_SIM_ID=none clears it
    std::vector<uint8_t> id{0xEF, 0x40, 0x16};
    uint32_t size = 4u << 20;
    std::string image;     // empty: none
    uint8_t status = 0x00; // bits 0 and 1 always start clear
    bool wp_low = false;
    uint32_t program_unit = 256; // 256 or 1
    bool fault_no_wel = false;
    bool fault_stuck_busy = false;
    bool fault_stuck_busy_after = false; // stuck-busy-after=N
    uint32_t stuck_busy_after = 0;       // N: page programs that still end
    bool fault_no_program = false;
    bool fault_no_erase = false;
    uint32_t byte_us = 30;
    uint32_t page_us = 700;
    uint32_t erase_ms = 4000;
    uint32_t wrsr_ms = 15;
    uint32_t io_ns = 1000;
    uint16_t port = 0x378;
    uint8_t data = 0x00;
    uint8_t status_port = 0x87;
    bool iopl_allowed = true;
    // The kernel beneath lapwing-ppdev-sim (sim/ppdev_sim.cpp).
    std::string ppdev = "ok";          // LAPWING_SIM_PPDEV: ok, absent, denied, busy
    std::vector<uint16_t> ppdev_bases; // LAPWING_SIM_PPDEV_BASES; empty: `port`
    uint32_t bios_tick = 0;            // BIOS day count at the start, below kBiosTicksPerDay
    // LAPWING_SIM_ERASE: the sector and block erases, opcode (0x20, 0x52,
    // 0xD7, 0xD8) and size in bytes, in the order given.
    std::vector<std::pair<uint8_t, uint32_t>> erases{
        {0x20, 4u << 10}, {0x52, 32u << 10}, {0xD8, 64u << 10}};
    // LAPWING_SIM_ERASE_TIMES: busy ms of the 4k, 32k, 64k and 256k erases.
    uint32_t erase_4k_ms = 45, erase_32k_ms = 120, erase_64k_ms = 150, erase_256k_ms = 600;
    Sfdp sfdp = Sfdp::None;
    Addr4 addr4 = Addr4::All;
    Ear ear = Ear::None;
    // LAPWING_SIM_SIGNAL: `signal` (0: none) right after transaction
    // `signal_after` ends, or when the program first waits for standard input.
    int signal = 0;
    uint64_t signal_after = 0;
    bool signal_on_input = false;
    std::string trace; // empty: none
    std::string log;
    std::string report;
};

// Looks a variable up by name; nullptr when it is not set.
using EnvLookup = std::function<const char *(const char *)>;

// Reads every LAPWING_SIM_* variable through `env`. On a value that cannot
// be parsed returns false with `error` set to the complete message
// ("lapwing-sim: bad LAPWING_SIM_xxx value '...'").
bool parse_settings(const EnvLookup &env, Settings &out, std::string &error);

// Thrown by the Bench constructor when a file named by a setting cannot be
// used; what() is the complete message as for a bad setting.
struct SettingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

// ---- the chip's commands and status bits ------------------------------------

namespace chip {

enum class Opcode : uint8_t {
    WriteStatus = 0x01,
    PageProgram = 0x02,
    Read = 0x03,
    WriteDisable = 0x04,
    ReadStatus = 0x05,
    WriteEnable = 0x06,
    PageProgram4 = 0x12, // always 4 address bytes
    Read4 = 0x13,        // always 4 address bytes
    Erase20 = 0x20,      // sector and block erases, as LAPWING_SIM_ERASE lists them
    Erase20_4 = 0x21,    // always 4 address bytes
    Erase52 = 0x52,
    ReadSfdp = 0x5A, // 3 address bytes, 8 dummy clocks
    Erase52_4 = 0x5C,
    EraseD7 = 0xD7,
    EraseD8 = 0xD8,
    EraseD8_4 = 0xDC,
    ReadId = 0x9F,
    Enter4 = 0xB7,   // 4-byte address mode for Read and PageProgram
    WriteEar = 0xC5, // extended address register: address bits 31 to 24
    ChipErase = 0xC7,
    ReadEar = 0xC8,
    Exit4 = 0xE9,
};

// Chips up to this size use 3-byte addresses only.
constexpr uint32_t k3ByteLimit = 16u << 20;

// Status register bits.
enum StatusBit : uint8_t {
    kBusy = 0x01,
    kWel = 0x02,          // write enable latch
    kBlockProtect = 0x3C, // bits 2 to 5: any set protects the whole array here
    kSrp = 0x80,          // status register protect: with WP# low, no status writes
    kWritable = 0xFC,     // what a status write sets
};

} // namespace chip

// The chip's SFDP space, as read from address 0 on; 0xFF past its end. Empty
// for Sfdp::None.
std::vector<uint8_t> sfdp_table(const Settings &s);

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

class Bench {
public:
    // Cable lines in the data register.
    static constexpr uint8_t kCs = 0x20;
    static constexpr uint8_t kSck = 0x40;
    static constexpr uint8_t kMosi = 0x80;
    static constexpr uint8_t kMisoStatusBit = 0x40;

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
            return static_cast<uint8_t>(status_high_ | (miso_ << 6));
        }
        if (port == base_) {
            // The DOS program reads the data register before every line change.
            ++data_reads_;
            return data_;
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
        const uint8_t changed = static_cast<uint8_t>(data_ ^ v);
        if (changed == kSck) {
            // The common case: a clock edge and nothing else.
            data_ = v;
            if (selected_) {
                if (v & kSck)
                    rising();
                else
                    miso_ = (tx_ >> (7 - bit_)) & 1u;
            }
            if (trace_)
                trace_change();
        } else if (changed) {
            lines(v, changed);
        }
    }

    void sleep_us(uint32_t us);   // Linux-style wait: advances exactly us, one sleep request
    void dos_usleep(uint32_t us); // DOS extender sleep (BIOS tick rule), one sleep request
    uint64_t now_ns() const { return now_; }
    uint32_t bios_ticks() const { return bios_tick_at(now_); } // since the run started
    uint32_t bios_day_ticks() const;                           // what rawclock() reads
    bool iopl_allowed() const { return iopl_allowed_; }        // LAPWING_SIM_IOPL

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
    const std::vector<uint8_t> &memory() const { return mem_; }
    uint8_t status_register(); // with BUSY as of now
    bool memory_changed() const;

private:
    // What the chip does with each byte after the opcode.
    enum class Phase : uint8_t {
        Ignore,      // nothing: no chip, busy, an unknown opcode
        Command,     // a command without further bytes; it runs when CS# rises
        Address,     // address (and dummy) bytes of a read or program
        Read,        // memory out from addr_, wrapping at the chip size
        Sfdp,        // SFDP bytes out from addr_
        Program,     // data in for a page program
        Erase,       // a sector or block erase has its address
        Status,      // the status register, fresh for every byte
        Id,          // the ID bytes, then 0xFF
        WriteStatus, // the new status value in
        WriteEar,    // the new extended address register value in
        Ear,         // the extended address register, for every byte
    };

    // Hot state first.
    uint64_t now_ = 0;
    uint32_t io_ns_;
    uint16_t base_;
    uint16_t status_port_;
    uint8_t data_;
    uint8_t status_high_; // status register bits other than MISO
    uint8_t miso_ = 1;
    bool selected_ = false; // inside a transaction (CS# fell while we watched)
    uint8_t tx_ = 0xFF;     // byte the chip shifts out now
    uint32_t bit_ = 0;      // bits of the current byte clocked so far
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

    // The command being clocked.
    chip::Opcode cmd_{};
    Phase phase_ = Phase::Ignore;
    uint32_t header_ = 1;     // opcode, address and dummy bytes
    uint32_t addr_bytes_ = 0; // of those, address bytes
    uint32_t addr_ = 0;

    void rising()
    {
        ++clocks_;
        ++txn_clocks_;
        shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | (data_ >> 7));
        shift_rx_ = static_cast<uint8_t>((shift_rx_ << 1) | miso_);
        if (++bit_ == 8)
            byte_done();
    }

    uint8_t in_other(uint16_t port);
    void out_other(uint16_t port, uint8_t v);
    void lines(uint8_t v, uint8_t changed);
    void change_lines(uint8_t v, uint8_t changed);
    void cs_edge(uint8_t v, uint8_t changed);
    void byte_done();
    uint8_t opcode(uint8_t op);
    uint8_t next_byte(uint8_t in, uint32_t index);
    void begin_transaction();
    void end_transaction();
    void execute();
    void address_phase(uint32_t address_bytes, uint32_t dummy_bytes);
    void program_page();
    void erase_block();
    void start_busy(uint64_t ns, bool stuck);
    void refresh_busy();
    uint8_t status_now();
    void keep_original();
    void trace_change();

    // Chip.
    std::vector<uint8_t> mem_;
    std::vector<uint8_t> original_; // memory as loaded, kept from the first change on
    bool has_original_ = false;
    uint32_t size_;
    bool chip_present_;
    std::vector<uint8_t> id_;
    uint8_t sr_; // status register without BUSY
    bool busy_ = false;
    uint64_t busy_end_ = 0;
    bool wp_low_;
    uint32_t program_unit_;
    bool no_wel_, stuck_busy_, no_program_, no_erase_;
    bool stuck_after_;        // stuck-busy-after=N
    uint32_t stuck_after_n_;  // N
    uint32_t programs_ = 0;   // page programs that started a write
    bool busy_stuck_ = false; // this write never ends
    uint32_t byte_us_, page_us_, erase_ms_, wrsr_ms_;
    bool iopl_allowed_;
    uint32_t bios_tick_start_;
    bool addr4_ = false;   // 4-byte address mode
    bool mode4_;           // 0xB7 and 0xE9 work
    bool mode4_needs_wel_; // only while WEL is set
    bool opcodes4_;        // 0x13 and 0x12 work
    // Sector and block erases by opcode (4-byte forms included): block
    // size, 0 for none; busy time.
    uint32_t erase_size_[256] = {};
    uint64_t erase_ns_[256] = {};
    Ear ear_kind_;
    uint8_t ear_ = 0;           // extended address register
    uint8_t ear_value_ = 0;     // 0xC5's data byte
    std::vector<uint8_t> sfdp_; // empty: 0x5A is unknown
    std::string access_ = "none";
    bool claimed_ = false;
    std::map<std::string, uint64_t> ioctls_;

    // Transaction being clocked.
    uint64_t txn_start_ = 0;
    uint8_t log_mosi_[16] = {};
    uint8_t log_miso_[16] = {};
    uint8_t wrsr_value_ = 0;
    uint32_t pp_count_ = 0;
    uint8_t pp_buf_[256] = {};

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
