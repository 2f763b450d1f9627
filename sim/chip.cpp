// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The flash chip: its commands, memory, status register and busy times.
#include "chip.h"

#include <cstring>

using chip::Opcode;

Chip::Chip(const Settings &s, const uint64_t &clock)
    : now_(clock), shift_on_rise_(s.wiring == Wiring::EarlyDo), mem_(s.size, 0xFF), size_(s.size),
      present_(s.chip_present), id_(s.id), sr_(static_cast<uint8_t>(s.status & chip::kWritable)),
      wp_low_(s.wp_low), program_unit_(s.program_unit), no_wel_(s.fault_no_wel),
      stuck_busy_(s.fault_stuck_busy), no_program_(s.fault_no_program), no_erase_(s.fault_no_erase),
      stuck_after_(s.fault_stuck_busy_after), stuck_after_n_(s.stuck_busy_after),
      byte_us_(s.byte_us), page_us_(s.page_us), erase_ms_(s.erase_ms), wrsr_ms_(s.wrsr_ms),
      mode4_(s.size > chip::k3ByteLimit && s.addr4 != Addr4::Opcodes),
      mode4_needs_wel_(s.addr4 == Addr4::WrenB7),
      opcodes4_(s.size > chip::k3ByteLimit && (s.addr4 == Addr4::Opcodes || s.addr4 == Addr4::All)),
      dual_(s.dual), dual4_(s.dual && opcodes4_), ear_kind_(s.ear), sfdp_(sfdp_table(s))
{
    plain_fall_ = !shift_on_rise_;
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
}

// ---- transactions --------------------------------------------------------------

void Chip::select()
{
    selected_ = true;
    clocks_ = 0;
    bytes_ = 0;
    bit_ = 0;
    shift_in_ = 0;
    phase_ = Phase::Ignore;
    tx_ = 0xFF;
    do_ = 1;
    pp_count_ = 0;
    plain_fall_ = !shift_on_rise_;
    io0_driven_ = false;
    io0_ = 1;
}

// A whole byte has been clocked in (and one out): decide the next one out.
void Chip::byte_done()
{
    const uint32_t index = bytes_++;
    bit_ = 0;
    tx_ = index == 0 ? opcode(shift_in_) : next_byte(shift_in_, index);
}

// The first byte of a transaction: chooses what the rest of it means.
uint8_t Chip::opcode(uint8_t op)
{
    phase_ = Phase::Ignore;
    if (!present_)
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
    case Opcode::ReadDual:
        if (dual_)
            address_phase(addr4_ ? 4 : 3, 1);
        break;
    case Opcode::ReadDual4:
        if (dual4_)
            address_phase(4, 1);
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

void Chip::address_phase(uint32_t address_bytes, uint32_t dummy_bytes)
{
    phase_ = Phase::Address;
    addr_bytes_ = address_bytes;
    header_ = 1 + address_bytes + dummy_bytes;
    addr_ = 0;
}

// Byte `index` (from 1) of the transaction has come in: the next one out.
uint8_t Chip::next_byte(uint8_t in, uint32_t index)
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
        if (cmd_ == Opcode::ReadDual || cmd_ == Opcode::ReadDual4) {
            phase_ = Phase::ReadDual;
            plain_fall_ = false;
            return dual_pair();
        }
        phase_ = Phase::Read;
        [[fallthrough]];
    case Phase::Read: {
        const uint8_t out = mem_[addr_];
        if (++addr_ == size_)
            addr_ = 0;
        return out;
    }
    case Phase::ReadDual:
        return dual_pair();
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

// The next two memory bytes of a dual-output read, for the next eight clocks:
// each clock puts one bit pair out, the higher bit on DO and the lower on DI,
// the first byte's four pairs first. Returns the DO bits; the DI bits go to
// tx0_.
uint8_t Chip::dual_pair()
{
    // Bits 6, 4, 2, 0 of v, as a 4-bit number (bit 6 the highest).
    const auto even = [](uint32_t v) {
        v &= 0x55;
        v = (v | v >> 1) & 0x33;
        return (v | v >> 2) & 0x0F;
    };
    const uint8_t a = mem_[addr_];
    if (++addr_ == size_)
        addr_ = 0;
    const uint8_t b = mem_[addr_];
    if (++addr_ == size_)
        addr_ = 0;
    tx0_ = static_cast<uint8_t>(even(a) << 4 | even(b));
    return static_cast<uint8_t>(even(a >> 1) << 4 | even(b >> 1));
}

// The next bit out, on the edge the wiring shifts on: DO's, and in a
// dual-output read DI's beside it.
void Chip::shift_out()
{
    do_ = (tx_ >> (7 - bit_)) & 1u;
    if (phase_ == Phase::ReadDual) {
        io0_ = (tx0_ >> (7 - bit_)) & 1u;
        io0_driven_ = true;
    }
}

void Chip::deselect()
{
    execute();
    selected_ = false;
    do_ = 1;
    tx_ = 0xFF;
    plain_fall_ = !shift_on_rise_;
    io0_driven_ = false;
    io0_ = 1;
}

// The command takes effect as CS# rises. Every write needs WEL, and clears it
// when it ends or is refused.
void Chip::execute()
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
        if (clocks_ != 8 || (sr_ & chip::kBlockProtect)) {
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
        if (clocks_ != 16 || ((sr_ & chip::kSrp) && wp_low_)) {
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
        if (phase_ != Phase::Erase || clocks_ != 8u * (1 + addr_bytes_) ||
            (sr_ & chip::kBlockProtect)) {
            clear_wel();
            break;
        }
        erase_block();
        break;
    case Opcode::WriteEar:
        if (!(sr_ & chip::kWel))
            break;
        if (clocks_ == 16)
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

void Chip::program_page()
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
void Chip::erase_block()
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

void Chip::start_busy(uint64_t ns, bool stuck)
{
    busy_ = true;
    busy_stuck_ = stuck;
    busy_end_ = stuck ? UINT64_MAX : now_ + ns;
}

void Chip::refresh_busy()
{
    if (busy_ && !busy_stuck_ && now_ >= busy_end_) {
        busy_ = false;
        sr_ &= static_cast<uint8_t>(~chip::kWel); // the write is over: WEL clears
    }
}

uint8_t Chip::status_now()
{
    refresh_busy();
    return static_cast<uint8_t>(sr_ | (busy_ ? chip::kBusy : 0));
}

uint8_t Chip::status_register()
{
    return status_now();
}

void Chip::keep_original()
{
    if (!has_original_) {
        original_ = mem_;
        has_original_ = true;
    }
}

bool Chip::memory_changed() const
{
    return has_original_ && original_ != mem_;
}

bool Chip::busy()
{
    refresh_busy();
    return busy_;
}
