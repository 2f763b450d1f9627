// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The chip's SFDP space (JESD216B): the header, the parameter headers, the
// basic flash parameter table and, if asked for, the 4-byte address
// instruction table. The chip describes what the bench models: its sector
// and block erases, of the fast and multi-line reads only the dual-output
// ones when it has them (LAPWING_SIM_DUAL), no suspend, no deep power-down.
#include "bench.h"

namespace {

// clang-format off
constexpr uint32_t kSignature     = 0x50444653; // "SFDP", read from address 0 on
constexpr uint32_t kBasicTable    = 0x30;       // where the basic table starts
constexpr uint32_t kBasicDwords   = 16;         // JESD216B's basic table
constexpr uint32_t kFourBaitTable = kBasicTable + 4 * kBasicDwords;
constexpr uint32_t kFourBaitDwords = 2;

// Basic table, 1st DWORD.
constexpr uint32_t kDw1Unused        = 0xFF8000E0; // bits 31:23 and 7:5 read as ones
constexpr uint32_t kDw1No4kErase     = 0x0000FF03; // bits 1:0 = 11b, no opcode in 15:8
constexpr uint32_t kDw14kErase       = 0x00000001; // bits 1:0 = 01b, the opcode in 15:8
constexpr uint32_t kDw1WriteGran64   = 1u << 2;    // page writes of 64 bytes or more
constexpr uint32_t kDw1Read112       = 1u << 16;   // 1-1-2 fast read
constexpr uint32_t kDw1Addr3Only     = 0u << 17;   // bits 18:17: address bytes
constexpr uint32_t kDw1Addr3Or4      = 1u << 17;
// 4th DWORD, low half: the 1-1-2 fast read's instruction (15:8), mode clocks
// (7:5) and dummy clocks (4:0); the high half is 1-2-2's.
constexpr uint32_t kDw4Read112       = 0x3Bu << 8 | 0u << 5 | 8u;
// 16th DWORD: how to enter (bits 31:24) and leave (bits 23:14) 4-byte addressing.
constexpr uint32_t kDw16EnterB7      = 1u << 24;   // issue 0xB7
constexpr uint32_t kDw16EnterWrenB7  = 1u << 25;   // issue 0x06, then 0xB7
constexpr uint32_t kDw16EnterEar     = 1u << 26;   // extended address register, 0xC5 / 0xC8
constexpr uint32_t kDw16Opcodes4     = 1u << 29;   // a dedicated 4-byte instruction set
constexpr uint32_t kDw16ExitE9       = 1u << 14;   // issue 0xE9
constexpr uint32_t kDw16ExitWrenE9   = 1u << 15;   // issue 0x06, then 0xE9
constexpr uint32_t kDw16ExitEar      = 1u << 16;   // extended address register back to 0
constexpr uint32_t kDw16Reserved     = 1u << 7;
constexpr uint32_t kDw16Sr1Wren      = 1u << 0;    // status register 1 non-volatile, written after 0x06
// 4-byte address instruction table, 1st DWORD (the 2nd holds the 4-byte
// opcode of each erase type whose bit is set, 0xFF for the others).
constexpr uint32_t k4baitRead13      = 1u << 0;
constexpr uint32_t k4baitRead3C      = 1u << 2;    // 1-1-2 fast read
constexpr uint32_t k4baitProgram12   = 1u << 6;
constexpr uint32_t k4baitEraseType1  = 1u << 9;    // types 2 to 4 in bits 10 to 12
// clang-format on

void put32(std::vector<uint8_t> &t, uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        t[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One parameter header: ID, revision, length in DWORDs, table address.
void parameter_header(std::vector<uint8_t> &t, uint32_t at, uint16_t id, uint8_t major,
                      uint8_t minor, uint32_t dwords, uint32_t table)
{
    t[at] = static_cast<uint8_t>(id);
    t[at + 1] = minor;
    t[at + 2] = major;
    t[at + 3] = static_cast<uint8_t>(dwords);
    t[at + 4] = static_cast<uint8_t>(table);
    t[at + 5] = static_cast<uint8_t>(table >> 8);
    t[at + 6] = static_cast<uint8_t>(table >> 16);
    t[at + 7] = static_cast<uint8_t>(id >> 8);
}

} // namespace

std::vector<uint8_t> sfdp_table(const Settings &s)
{
    const Sfdp kind = s.sfdp;
    const uint32_t size = s.size;
    const Addr4 addr4 = s.addr4;
    const uint32_t program_unit = s.program_unit;
    if (kind == Sfdp::None)
        return {};
    if (kind == Sfdp::File)
        return s.sfdp_file;
    const bool four_bait = kind == Sfdp::FourBait;
    const bool big = size > chip::k3ByteLimit;
    const bool mode = big && addr4 != Addr4::Opcodes;
    const bool opcodes = big && (addr4 == Addr4::Opcodes || addr4 == Addr4::All);

    std::vector<uint8_t> t(
        four_bait ? kFourBaitTable + 4 * kFourBaitDwords : kBasicTable + 4 * kBasicDwords, 0xFF);
    // Header: signature, revision 1.6 (JESD216B), parameter headers - 1,
    // 0xFF for the access protocol (3 address bytes, 8 dummy clocks).
    put32(t, 0, kSignature);
    t[4] = 0x06;
    t[5] = 0x01;
    t[6] = four_bait ? 1 : 0;
    t[7] = 0xFF;
    parameter_header(t, 0x08, 0xFF00, 1, 6, kBasicDwords, kBasicTable);
    if (four_bait)
        parameter_header(t, 0x10, 0xFF84, 1, 0, kFourBaitDwords, kFourBaitTable);

    // The basic table.
    uint32_t dw[kBasicDwords] = {};
    // The erases: the first 4 KB one in DWORD 1, each as an erase type (size
    // as 2^N, opcode) in DWORDs 8 and 9, in the order of the setting.
    uint32_t erase4k = kDw1No4kErase;
    uint16_t types[4] = {0xFF00, 0xFF00, 0xFF00, 0xFF00}; // no such type
    for (size_t i = 0; i < s.erases.size() && i < 4; ++i) {
        const auto [op, bytes] = s.erases[i];
        if (bytes == 4u << 10 && erase4k == kDw1No4kErase)
            erase4k = kDw14kErase | uint32_t(op) << 8;
        types[i] = static_cast<uint16_t>(op << 8 | __builtin_ctz(bytes));
    }
    dw[0] = kDw1Unused | erase4k | (program_unit >= 64 ? kDw1WriteGran64 : 0) |
            (big ? kDw1Addr3Or4 : kDw1Addr3Only) | (s.dual ? kDw1Read112 : 0);
    dw[1] = static_cast<uint32_t>(uint64_t(size) * 8 - 1); // density: bits - 1, bit 31 clear
    dw[2] = 0x00000000;                                    // no 1-1-4 or 1-4-4 fast read
    dw[3] = s.dual ? kDw4Read112 : 0x00000000;             // no 1-2-2 fast read
    dw[4] = 0xFFFFFFEE;                                    // no 2-2-2 or 4-4-4 fast read
    dw[5] = 0x0000FFFF;
    dw[6] = 0x0000FFFF;
    dw[7] = uint32_t(types[1]) << 16 | types[0];
    dw[8] = uint32_t(types[3]) << 16 | types[2];
    dw[9] = 0x00000000;
    // Page size as 2^N in bits 7:4.
    dw[10] = 0x80000000u | ((program_unit == 256 ? 8u : 0u) << 4);
    dw[11] = 0x80000000; // no suspend and resume
    dw[12] = 0x00000000;
    dw[13] = 0x80000007; // no deep power-down; busy from status bit 0 (0x05)
    dw[14] = 0x00000000; // no quad enable bit, no 0-4-4 or 4-4-4 mode
    dw[15] = kDw16Reserved | kDw16Sr1Wren;
    if (mode)
        dw[15] |= addr4 == Addr4::WrenB7 ? kDw16EnterWrenB7 | kDw16ExitWrenE9
                                         : kDw16EnterB7 | kDw16ExitE9;
    if (opcodes)
        dw[15] |= kDw16Opcodes4;
    if (s.ear != Ear::None)
        dw[15] |= kDw16EnterEar | kDw16ExitEar;
    for (uint32_t i = 0; i < kBasicDwords; ++i)
        put32(t, kBasicTable + 4 * i, dw[i]);

    if (four_bait) {
        // The 4-byte forms the chip has of its erase types (0xD7 has none).
        uint32_t dword1 = opcodes ? k4baitRead13 | k4baitProgram12 : 0;
        if (opcodes && s.dual)
            dword1 |= k4baitRead3C;
        uint32_t dword2 = 0xFFFFFFFF;
        for (size_t i = 0; i < s.erases.size() && i < 4 && opcodes; ++i) {
            const uint8_t op = s.erases[i].first;
            const uint8_t op4 = op == 0x20 ? 0x21 : op == 0x52 ? 0x5C : op == 0xD8 ? 0xDC : 0;
            if (op4 == 0)
                continue;
            dword1 |= k4baitEraseType1 << i;
            dword2 &= ~(0xFFu << (8 * i));
            dword2 |= uint32_t(op4) << (8 * i);
        }
        put32(t, kFourBaitTable, dword1);
        put32(t, kFourBaitTable + 4, dword2);
    }

    if (kind == Sfdp::BadSignature)
        t[0] ^= 0x20; // "sFDP"
    if (kind == Sfdp::Truncated)
        t.resize(kBasicTable); // the header promises a table that is not there
    return t;
}
