// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The 25-series SPI flash chip of the bench. It sees only its pins: CS#,
// SCK and DI (the cable's MOSI), and drives DO (MISO), and DI too in the
// data phase of a dual-output read; time comes from the bench's virtual
// clock. The port, the cable between them and what a run counts are the
// bench's (bench.h).
#ifndef LAPWING_SIM_CHIP_H
#define LAPWING_SIM_CHIP_H

#include <cstdint>
#include <vector>

#include "settings.h"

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
    ReadDual = 0x3B,     // fast read dual output: 8 dummy clocks, 2 bits per clock
    ReadDual4 = 0x3C,    // the same, always 4 address bytes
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

class Chip {
public:
    // `clock`: the bench's virtual time in ns, read for busy times.
    Chip(const Settings &s, const uint64_t &clock);
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    // The pins. A transaction is everything between select() (CS# falls) and
    // deselect() (CS# rises, when a command takes effect); rise() and fall()
    // are SCK's edges in between. DO floats high (1) while not driven.
    void select();
    void deselect();
    void rise(bool di)
    {
        shift_in_ = static_cast<uint8_t>((shift_in_ << 1) | di);
        ++clocks_;
        if (++bit_ == 8)
            byte_done();
        if (shift_on_rise_)
            shift_out();
    }
    void fall()
    {
        if (plain_fall_)
            do_ = (tx_ >> (7 - bit_)) & 1u;
        else if (!shift_on_rise_)
            shift_out();
    }
    bool selected() const { return selected_; }
    uint8_t miso() const { return do_; }
    // Whether the chip drives its DI pin now (the data phase of a dual-output read), and the level.
    bool io0_driven() const { return io0_driven_; }
    uint8_t io0() const { return io0_; }

    // State, for the report and the tests.
    std::vector<uint8_t> &memory() { return mem_; } // to load an image into, before the run
    const std::vector<uint8_t> &memory() const { return mem_; }
    bool memory_changed() const;
    uint8_t status_register(); // with BUSY as of now
    bool busy();
    bool addr4() const { return addr4_; }
    uint8_t ear() const { return ear_; }

private:
    // What the chip does with each byte after the opcode.
    enum class Phase : uint8_t {
        Ignore,      // nothing: no chip, busy, an unknown opcode
        Command,     // a command without further bytes; it runs when CS# rises
        Address,     // address (and dummy) bytes of a read or program
        Read,        // memory out from addr_, wrapping at the chip size
        ReadDual,    // the same, two bits per clock on DO and DI
        Sfdp,        // SFDP bytes out from addr_
        Program,     // data in for a page program
        Erase,       // a sector or block erase has its address
        Status,      // the status register, fresh for every byte
        Id,          // the ID bytes, then 0xFF
        WriteStatus, // the new status value in
        WriteEar,    // the new extended address register value in
        Ear,         // the extended address register, for every byte
    };

    void byte_done();
    uint8_t opcode(uint8_t op);
    uint8_t next_byte(uint8_t in, uint32_t index);
    uint8_t dual_pair();
    void shift_out();
    void execute();
    void address_phase(uint32_t address_bytes, uint32_t dummy_bytes);
    void program_page();
    void erase_block();
    void start_busy(uint64_t ns, bool stuck);
    void refresh_busy();
    uint8_t status_now();
    void keep_original();

    // Hot state first.
    const uint64_t &now_;
    uint8_t do_ = 1;
    bool selected_ = false;
    bool shift_on_rise_;      // LAPWING_SIM_WIRING=early-do
    bool plain_fall_ = true;  // a falling edge shifts the next bit of tx_ out on DO, nothing else
    uint8_t tx_ = 0xFF;       // byte shifted out now (in a dual-output read: its DO bits)
    uint8_t tx0_ = 0xFF;      // a dual-output read's DI bits, beside tx_
    uint8_t io0_ = 1;         // DI's level while the chip drives it
    bool io0_driven_ = false; // from the first data pair until CS# rises
    uint32_t bit_ = 0;        // bits of the current byte clocked so far
    uint8_t shift_in_ = 0;
    uint32_t bytes_ = 0;  // whole bytes of this transaction
    uint64_t clocks_ = 0; // of this transaction

    // The command being clocked.
    chip::Opcode cmd_{};
    Phase phase_ = Phase::Ignore;
    uint32_t header_ = 1;     // opcode, address and dummy bytes
    uint32_t addr_bytes_ = 0; // of those, address bytes
    uint32_t addr_ = 0;
    uint8_t wrsr_value_ = 0;
    uint8_t ear_value_ = 0; // 0xC5's data byte
    uint32_t pp_count_ = 0;
    uint8_t pp_buf_[256] = {};

    std::vector<uint8_t> mem_;
    std::vector<uint8_t> original_; // memory as loaded, kept from the first change on
    bool has_original_ = false;
    uint32_t size_;
    bool present_;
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
    bool addr4_ = false;   // 4-byte address mode
    bool mode4_;           // 0xB7 and 0xE9 work
    bool mode4_needs_wel_; // only while WEL is set
    bool opcodes4_;        // 0x13 and 0x12 work
    bool dual_;            // 0x3B works (LAPWING_SIM_DUAL)
    bool dual4_;           // and 0x3C
    // Sector and block erases by opcode (4-byte forms included): block
    // size, 0 for none; busy time.
    uint32_t erase_size_[256] = {};
    uint64_t erase_ns_[256] = {};
    Ear ear_kind_;
    uint8_t ear_ = 0;           // extended address register
    std::vector<uint8_t> sfdp_; // empty: 0x5A is unknown
};

#endif
