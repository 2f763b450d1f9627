// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The files of a bench run, apart from the chip model: the image loaded at
// the start and written back at the end, the VCD trace, the transaction log
// and the report (bench.h: report_json). Files are written through their
// descriptors in large blocks, without stdio, since the bench may write them
// from a signal handler.
#ifndef LAPWING_SIM_BENCH_OUTPUTS_H
#define LAPWING_SIM_BENCH_OUTPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A file being written, buffered.
class OutFile {
public:
    // Creates or empties the file; throws SettingError, naming `setting`,
    // when it cannot.
    OutFile(const std::string &path, const char *setting);
    ~OutFile();
    OutFile(const OutFile &) = delete;
    OutFile &operator=(const OutFile &) = delete;

    void put(char c)
    {
        if (len_ == sizeof buf_)
            flush();
        buf_[len_++] = c;
    }
    void put(const char *s);
    void put(const char *p, size_t n);
    void put_u64(uint64_t v); // decimal
    void put_hex_bytes(const uint8_t *p, size_t n);
    bool close(); // false when any write failed; later calls do nothing

private:
    void flush();

    int fd_;
    bool failed_ = false;
    size_t len_ = 0;
    char buf_[1 << 16];
};

// Fills `mem` from the start of the file (a shorter file leaves the rest as
// it is). A missing file is no error.
bool load_image(const std::string &path, std::vector<uint8_t> &mem);

// Replaces the file's content with n bytes; false when it cannot.
bool write_whole_file(const std::string &path, const void *data, size_t n);

// VCD waveform of cs, sck, mosi and miso on the virtual clock (1 ns steps).
// Levels: cs, sck and mosi in their data register bits, MISO in bit 0.
class VcdTrace {
public:
    VcdTrace(const std::string &path, uint8_t levels); // header and initial values
    void change(uint64_t now, uint8_t levels);         // records what differs
    // The last time stamp, at least one access period after the last change,
    // so that tools sampling the trace see the final edge; closes the file.
    void end(uint64_t now, uint64_t io_ns);

private:
    OutFile out_;
    uint64_t last_time_ = 0;
    uint8_t levels_;
};

// One line per transaction: start and end ns, clocks, then the first
// bytes on MOSI and on MISO in hex ("- -" when there is no whole byte).
class TransactionLog {
public:
    explicit TransactionLog(const std::string &path);
    void transaction(uint64_t start, uint64_t end, uint64_t clocks, const uint8_t *mosi,
                     const uint8_t *miso, uint32_t bytes);
    void close() { out_.close(); }

private:
    OutFile out_;
};

#endif
