// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The bench's settings (the LAPWING_SIM_* variables) and their parser
// (settings.cpp).
#ifndef LAPWING_SIM_SETTINGS_H
#define LAPWING_SIM_SETTINGS_H

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_cable.h"

// ---- settings ---------------------------------------------------------------

// How the cable and the chip's supply fail (LAPWING_SIM_WIRING).
enum class Wiring : uint8_t {
    Ok,
    NoPort,      // nothing at the base: data and status registers read 0xFF
    MisoOpen,    // MISO always reads high
    MisoLow,     // MISO always reads low
    NoPower,     // the chip sees nothing; its clamped inputs pull MISO low
    SckOpen,     // the chip never sees SCK
    CsOpen,      // the chip's CS# stays high
    SwapSckMosi, // the port's SCK reaches the chip's DI and MOSI its CLK
    EarlyDo,     // the chip shifts its next bit out on the rising SCK edge
    Noisy,       // each MISO sample inverted with probability noise / 2^32
};

// What the chip answers to read SFDP (LAPWING_SIM_SFDP).
enum class Sfdp : uint8_t {
    None,         // the command is unknown: MISO floats high
    Basic,        // header, one parameter header, the basic parameter table
    FourBait,     // and the 4-byte address instruction table
    BadSignature, // as Basic, the signature's first byte changed
    Truncated,    // as Basic, but every byte from the table on reads 0xFF
    File,         // the bytes of a file (Settings::sfdp_file), as read from a chip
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
    uint8_t control = 0x0C; // LAPWING_SIM_CONTROL; bit 5: data lines in reverse (input) mode
    bool iopl_allowed = true;
    // How iopl(3) is refused (LAPWING_SIM_IOPL): deny (a user without the
    // right), lockdown (root, on a kernel locked down for integrity), absent
    // (a kernel built without iopl). lapwing-ppdev-sim refuses it always,
    // as `deny` unless told otherwise.
    std::string iopl_refusal = "deny";
    // The kernel beneath lapwing-ppdev-sim (sim/ppdev_sim.cpp).
    std::string ppdev = "ok";          // LAPWING_SIM_PPDEV: ok, absent, denied, busy, datadir-fails
    std::vector<uint16_t> ppdev_bases; // LAPWING_SIM_PPDEV_BASES by number (0: none); empty: `port`
    uint32_t bios_tick = 0;            // BIOS day count at the start, below kBiosTicksPerDay
    // LAPWING_SIM_ERASE: the sector and block erases, opcode (0x20, 0x52,
    // 0xD7, 0xD8) and size in bytes, in the order given.
    std::vector<std::pair<uint8_t, uint32_t>> erases{
        {0x20, 4u << 10}, {0x52, 32u << 10}, {0xD8, 64u << 10}};
    // LAPWING_SIM_ERASE_TIMES: busy ms of the 4k, 32k, 64k and 256k erases.
    uint32_t erase_4k_ms = 45, erase_32k_ms = 120, erase_64k_ms = 150, erase_256k_ms = 600;
    Sfdp sfdp = Sfdp::None;
    std::vector<uint8_t> sfdp_file; // Sfdp::File: the SFDP space from address 0
    Addr4 addr4 = Addr4::All;
    Ear ear = Ear::None;
    bool dual = false; // LAPWING_SIM_DUAL: the dual-output reads 0x3B and 0x3C
    // LAPWING_SIM_SIGNAL: `signal` (0: none) right after transaction
    // `signal_after` ends, or when the program first waits for standard input.
    int signal = 0;
    uint64_t signal_after = 0;
    bool signal_on_input = false;
    CableWiring cable;          // LAPWING_SIM_CABLE
    Wiring wiring = Wiring::Ok; // LAPWING_SIM_WIRING, on whichever cable
    uint64_t noise = 0;         // noisy=P: P * 2^32, at most 2^32
    uint64_t seed = 1;          // LAPWING_SIM_SEED
    std::string trace;          // empty: none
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

#endif
