// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Test-side SPI master: drives a Bench through its port registers the way
// lapwing does, mode 0, one register write per line change:
// per bit write MOSI, raise SCK, read the status register, lower SCK.
#ifndef LAPWING_TESTS_SIM_WIRE_H
#define LAPWING_TESTS_SIM_WIRE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "bench.h"

class Wire {
public:
    explicit Wire(Bench &b, uint16_t base = 0x378) : b_(b), base_(base)
    {
        shadow_ = b_.in(base_);
        shadow_ = static_cast<uint8_t>((shadow_ | Bench::kCs) & ~Bench::kSck);
        write();
    }

    void select() { set(Bench::kCs, false); }
    void deselect() { set(Bench::kCs, true); }
    void sck(bool high) { set(Bench::kSck, high); }
    void mosi(bool high) { set(Bench::kMosi, high); }
    bool miso() { return (b_.in(static_cast<uint16_t>(base_ + 1)) & Bench::kMisoStatusBit) != 0; }

    // One clock: MOSI, SCK high, sample MISO, SCK low.
    bool clock(bool out)
    {
        mosi(out);
        sck(true);
        const bool in = miso();
        sck(false);
        return in;
    }

    uint8_t byte(uint8_t out)
    {
        uint8_t in = 0;
        for (int i = 7; i >= 0; --i)
            in = static_cast<uint8_t>((in << 1) | clock((out >> i) & 1));
        return in;
    }

    // A whole transaction: sends `out`, then `extra` bytes of 0x00; returns
    // every byte received.
    std::vector<uint8_t> txn(const std::vector<uint8_t> &out, size_t extra = 0)
    {
        select();
        std::vector<uint8_t> in;
        for (uint8_t v : out)
            in.push_back(byte(v));
        for (size_t i = 0; i < extra; ++i)
            in.push_back(byte(0x00));
        deselect();
        return in;
    }

    // A transaction of `bits` clocks sending the bits of `out` MSB first.
    void txn_bits(const std::vector<uint8_t> &out, size_t bits)
    {
        select();
        for (size_t i = 0; i < bits; ++i) {
            const uint8_t v = i / 8 < out.size() ? out[i / 8] : 0;
            clock((v >> (7 - i % 8)) & 1);
        }
        deselect();
    }

    // Flash commands.
    void wren() { txn({0x06}); }
    void wrdi() { txn({0x04}); }
    uint8_t status() { return txn({0x05}, 1)[1]; }
    std::vector<uint8_t> id(size_t n)
    {
        auto in = txn({0x9F}, n);
        return std::vector<uint8_t>(in.begin() + 1, in.end());
    }
    std::vector<uint8_t> read(uint32_t addr, size_t n)
    {
        auto in = txn({0x03, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)}, n);
        return std::vector<uint8_t>(in.begin() + 4, in.end());
    }
    void program(uint32_t addr, const std::vector<uint8_t> &data)
    {
        std::vector<uint8_t> out{0x02, uint8_t(addr >> 16), uint8_t(addr >> 8), uint8_t(addr)};
        out.insert(out.end(), data.begin(), data.end());
        txn(out);
    }
    void erase() { txn({0xC7}); }
    void write_status(uint8_t v) { txn({0x01, v}); }

    uint8_t shadow() const { return shadow_; }
    void raw(uint8_t v)
    {
        shadow_ = v;
        write();
    }

private:
    void set(uint8_t bit, bool high)
    {
        shadow_ = static_cast<uint8_t>(high ? (shadow_ | bit) : (shadow_ & ~bit));
        write();
    }
    void write() { b_.out(base_, shadow_); }

    Bench &b_;
    uint16_t base_;
    uint8_t shadow_;
};

// A scratch file name in the test temp directory, removed on destruction.
class TempFile {
public:
    explicit TempFile(const std::string &name)
        : path_(::testing::TempDir() + "lapwing_sim_" + std::to_string(::getpid()) + "_" + name)
    {
        std::remove(path_.c_str());
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

    void write(const std::vector<uint8_t> &bytes) const
    {
        std::FILE *f = std::fopen(path_.c_str(), "wb");
        // An empty vector's data() may be null, which fwrite must not get.
        if (!bytes.empty())
            std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string text() const
    {
        std::string s;
        std::FILE *f = std::fopen(path_.c_str(), "rb");
        if (!f)
            return s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
        return s;
    }
    bool exists() const
    {
        std::FILE *f = std::fopen(path_.c_str(), "rb");
        if (f)
            std::fclose(f);
        return f != nullptr;
    }

private:
    std::string path_;
};

#endif
