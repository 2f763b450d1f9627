// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// 25-series serial flash commands and the whole-chip operations built on them.
#ifndef LAPWING_FLASH_H
#define LAPWING_FLASH_H

#include <stdint.h>

#include "spi.h"

// How the flash layer and the link below it are to run, as the command line
// gave it.
struct spi_flash_settings {
    struct spi_settings link;
    bool fast_pages; // spi_flash_fast_pages
};

constexpr struct spi_flash_settings SPI_FLASH_DEFAULT_SETTINGS = {SPI_DEFAULT_SETTINGS, false};

// Take the settings, once, before the first command: the link's and the
// flash layer's own. Touches no line.
void spi_flash_start(const struct spi_flash_settings *settings);

// A page program writes up to a page; a dump or verify reads a sector at a
// time, the smallest erase there is.
constexpr uint32_t PAGE_SIZE = 256;
constexpr uint32_t SECTOR_SIZE = 4096;

// Share of a job done once `done` of `total` bytes are through, in percent;
// wide enough that no 32-bit size overflows it.
static inline unsigned long percent(uint64_t done, uint64_t total)
{
    return (unsigned long)(done * 100u / total);
}

// Opcodes sent on the wire.
constexpr uint8_t SPI_FLASH_WRSR = 0x01; // write status register
constexpr uint8_t SPI_FLASH_WRDI = 0x04; // write disable
constexpr uint8_t SPI_FLASH_RDSR = 0x05; // read status register
constexpr uint8_t SPI_FLASH_WREN = 0x06; // write enable
constexpr uint8_t SPI_FLASH_RDID = 0x9F; // read JEDEC ID
constexpr uint8_t SPI_FLASH_CE = 0xC7;   // chip erase

// Status register bits.
constexpr uint8_t SPI_FLASH_SR_BUSY = 0x01;
constexpr uint8_t SPI_FLASH_SR_WEL = 0x02;
constexpr uint8_t SPI_FLASH_SR_BP = 0x3C;      // block protection, bits 2 to 5
constexpr uint8_t SPI_FLASH_SR_SRP = 0x80;     // status register protect
constexpr uint8_t SPI_FLASH_SR_PROTECT = 0xBC; // everything unlock must clear

// A read command sends 4 header bytes (opcode, 24-bit address) before the
// data clocks in, all within the one transaction buffer. (A chip over 16 MB
// takes a 5th; opcodes.h.)
constexpr uint32_t SPI_FLASH_READ_HEADER = 4;
constexpr uint32_t SPI_FLASH_READ_MAX = SPI_BUFFER_SIZE - SPI_FLASH_READ_HEADER;
constexpr uint32_t SPI_FLASH_MAX_SIZE = 0x10000000; // 256 MB, the largest size taken

// Timeouts of the busy wait, in ms of the platform clock.
constexpr int32_t SPI_FLASH_PAGE_TIMEOUT_MS = 1000; // a page program
constexpr int32_t SPI_FLASH_WRSR_TIMEOUT_MS = 5000; // a status register write
// 16 MB parts take well over 100 s by their datasheets' maximum figures.
constexpr int32_t SPI_FLASH_ERASE_TIMEOUT_MS = 400000;

// The pause after a page program or a byte program (1 ms), and between two
// status polls of the busy wait.
constexpr uint32_t SPI_FLASH_PROGRAM_PAUSE_US = 1000;
constexpr uint32_t SPI_FLASH_POLL_PAUSE_US = 1000;

// Chip size in bytes: from identification or the size prompt; 0 until set.
extern uint32_t spi_flash_size;

// The page policy of the writing jobs, set once by spi_flash_start before
// a job starts. false: every page (or byte) is sent, each followed by the
// program pause, and the busy wait pauses between polls. true, the fast
// mode: pages (and bytes) of 0xFF, which change nothing, are not sent, and
// the chip is polled back to back, so that the next page goes out as soon as
// it shows ready.
extern bool spi_flash_fast_pages;

// Set by identification when every ID byte read 0xFF or every one 0x00:
// nothing is driving the data line, so there is no chip to talk to.
extern int spi_flash_no_answer;

// Start the cable for a command: the lines idle, CS# high.
void spi_flash_init(void);

uint8_t spi_flash_status(void);

// Poll until the busy bit clears, for at most timeout_ms of elapsed time on
// the platform clock. 1 when the chip became ready, 0 when it did not, when
// a signal came (spi_interrupted() tells), or when timeout_ms <= 0, which
// returns at once without a status read. Standard output is flushed first.
// The loop below with the poll pause, which comes before the first poll
// too where spi_flash_wait_pauses_first (the DOS program).
int spi_flash_wait_busy(int32_t timeout_ms);
extern const bool spi_flash_wait_pauses_first; // build_linux.cpp | build_dos.cpp

// Poll first, then pause pause_us between polls, each poll a status read;
// for 0 (the page pacing of the fast mode) the polls are the status bytes
// of one status read, back to back. stop_on_signal false: a signal does not
// end the wait (the way out of an interrupted job waits too).
int spi_flash_poll_busy(int32_t timeout_ms, uint32_t pause_us, bool stop_on_signal);

// Whether the last of those waits ran its whole time out with the chip still
// busy (a signal that ended one early does not count); cleared by one that
// saw it ready.
extern bool spi_flash_busy_timed_out;

// On a failing way out of a write job: wait for a write the job may have
// left running (a page sent before it stopped), for at most a page's time
// and whatever signal comes, so that the write disable that follows is not
// ignored by a busy chip. Nothing when a wait has just run out on it.
void spi_flash_settle(void);

// Set the write-enable latch and show it: "Status = ..h, WE bit is ...".
// Returns the status read, or -1 when the latch did not set.
int spi_flash_write_enable_check(void);

// Read blk_size bytes from start_address to the start of spi_di_buffer.
void spi_flash_read_block(uint32_t start_address, uint32_t blk_size);
// The same, ended early by a signal (the transaction stops at a byte's
// end): false then, with the block not whole.
bool spi_flash_read_block_stoppable(uint32_t start_address, uint32_t blk_size);

// The sector and block erase operations a chip has, for /w: the catalogue's
// erase column, one bit per opcode and the size it erases there (the same
// opcode erases different sizes on different chips). SPI_FLASH_ULBPR marks
// a chip that powers up with every block write-locked, whatever its status
// register shows: /u sends it the global unlock (0x98) too.
constexpr uint16_t SPI_FLASH_E20_4K = 1u << 0;   // 0x20, 4 KB
constexpr uint16_t SPI_FLASH_ED7_4K = 1u << 1;   // 0xD7, 4 KB
constexpr uint16_t SPI_FLASH_E52_32K = 1u << 2;  // 0x52, 32 KB
constexpr uint16_t SPI_FLASH_E52_64K = 1u << 3;  // 0x52, 64 KB
constexpr uint16_t SPI_FLASH_ED8_32K = 1u << 4;  // 0xD8, 32 KB
constexpr uint16_t SPI_FLASH_ED8_64K = 1u << 5;  // 0xD8, 64 KB
constexpr uint16_t SPI_FLASH_ED8_256K = 1u << 6; // 0xD8, 256 KB
constexpr uint16_t SPI_FLASH_ULBPR = 1u << 15;
// A chip over 16 MB with an extended address register (the top byte of
// every 3-byte address), which some chips set on the way out of 4-byte
// address mode: it is written back to 0 (0xC5 0x00) on every way out.
constexpr uint16_t SPI_FLASH_EAR = 1u << 14;
// A chip over 16 MB with the 4-byte commands: read 0x13, page program 0x12
// and the 4-byte forms of its erases 0x20 and 0xD8 (0x21, 0xDC). The jobs above 16 MB then use
// them, and never its 4-byte address mode; without the flag a chip over 16 MB is addressed in that
// mode (0xB7 in, 0xE9 out).
constexpr uint16_t SPI_FLASH_OPCODES4 = 1u << 13;
// A chip whose page program writes one byte only.
constexpr uint16_t SPI_FLASH_BYTE_PROGRAM = 1u << 12;
constexpr uint8_t SPI_FLASH_GLOBAL_UNLOCK = 0x98;

// One erase operation: its opcode (3 address bytes) and the aligned block
// it erases.
struct spi_flash_erase_op {
    uint8_t opcode;
    uint32_t size;
};
// The erase bits above, each with its operation.
struct spi_flash_erase_kind {
    uint16_t bit;
    struct spi_flash_erase_op op;
};
extern const struct spi_flash_erase_kind spi_flash_erase_kinds[];
extern const unsigned spi_flash_erase_kind_count;

// The most erases a catalogue row lists.
constexpr unsigned SPI_FLASH_ROW_ERASES = 3;

// The catalogue (catalogue.cpp): every chip either program recognises, and
// the makers' names. dos selects the DOS program's catalogue: the chips
// marked dos, under their dos_name where they have one.
struct spi_flash_chip {
    uint32_t manufacturer_id; // continuation codes (0x7F) folded in: 0x7F37
    uint16_t device_id;
    const char *name;     // as the Linux program prints it, without the size
    uint32_t size_kb;     // 1 kB = 1024 bytes; from 1024 on a whole number of MB
    bool dos;             // the DOS program knows the chip too
    const char *dos_name; // its name in the DOS program if another, else 0
    uint16_t ops;         // SPI_FLASH_E*: its erase operations; its own flags (SPI_FLASH_ULBPR ...)
    // The typical time in ms of each of its erases, smallest first (in the
    // order of spi_flash_erase_kinds); 0: not known (/w then models it by
    // its size).
    uint16_t erase_ms[SPI_FLASH_ROW_ERASES] = {};
};
struct spi_flash_maker {
    uint32_t manufacturer_id;
    const char *label; // printed before the chip's label, space included
};
extern const struct spi_flash_chip spi_flash_chips[];
extern const unsigned spi_flash_chip_count;
extern const struct spi_flash_maker spi_flash_makers[];
extern const unsigned spi_flash_maker_count;

// What each program does its own way (build_linux.cpp | build_dos.cpp):
// whether its catalogue and names are the DOS program's; for /c, how many
// bytes of the ID it reads (with one more for a shifted bit), the /d= delays
// its timing step tries and where its user finds the port's address.
extern const bool spi_flash_dos;
constexpr unsigned SPI_FLASH_CHECK_ID_BYTES_MAX = 7;
extern const unsigned spi_flash_check_id_bytes;
extern const uint32_t spi_flash_check_delays[];
extern const unsigned spi_flash_check_delay_count;
extern const char spi_flash_check_port_hint[];
// /c's advice when no /d= it tries makes the reads agree (the rest of the
// timing step's line), naming the cable's ground and MISO pins: a slower
// clock does not help | this program's /d= cannot slow the clock enough.
void spi_flash_check_print_no_delay_helps(unsigned ground_pin, unsigned miso_pin);

// The chip with this ID in the program's catalogue, else 0.
const struct spi_flash_chip *spi_flash_find_chip(uint32_t manufacturer_id, uint16_t device_id,
                                                 bool dos);
// The label the program prints for a chip of its catalogue, "name (size)",
// written to label and returned.
#define SPI_FLASH_LABEL_MAX 32
const char *spi_flash_chip_label(const struct spi_flash_chip *chip, bool dos,
                                 char label[SPI_FLASH_LABEL_MAX]);
// The maker's label, or 0 when the program knows no chip of that maker.
const char *spi_flash_maker_label(uint32_t manufacturer_id, bool dos);

// A JEDEC ID as the program takes it.
struct spi_flash_id {
    uint32_t manufacturer_id; // continuation codes (0x7F) folded in: 0x7F37
    uint16_t device_id;
};
// The most bytes an ID takes in either program: four continuation codes and
// the two device bytes.
constexpr unsigned SPI_FLASH_ID_BYTES_MAX = 6;

// What each program does its own way with the ID (build_linux.cpp |
// build_dos.cpp). Decode the ID from the first n bytes of the answer to
// SPI_FLASH_RDID; returns how many bytes the ID takes, more than n when the
// bytes do not hold all of it yet (Linux: up to four continuation codes
// folded in, then the maker code and two device bytes | DOS: the maker code
// and two device bytes, whatever they hold).
unsigned spi_flash_decode_id(const uint8_t *bytes, unsigned n, struct spi_flash_id *id);
// Read the ID from the chip (Linux: byte by byte, as far as it goes | DOS:
// three bytes in one block).
void spi_flash_read_id(struct spi_flash_id *id);
// What the ID line adds after the ID: " - parity error!" for a maker code
// without odd parity (Linux) | nothing (DOS).
const char *spi_flash_id_remark(const struct spi_flash_id *id);

// The parts both programs share (identify.cpp). The ID as the program shows
// it, "EF4016h", written to text and returned.
#define SPI_FLASH_ID_TEXT_MAX 16
const char *spi_flash_id_text(const struct spi_flash_id *id, char text[SPI_FLASH_ID_TEXT_MAX]);
// Whether a maker code has the odd parity every JEDEC code has.
bool spi_flash_odd_parity(uint8_t code);
// The chip with this ID in the program's catalogue, else 0; its maker's
// label, else 0.
const struct spi_flash_chip *spi_flash_id_chip(const struct spi_flash_id *id);
const char *spi_flash_id_maker(const struct spi_flash_id *id);
// Print a chip of the program's catalogue as the program names it: the
// maker's label, then the chip's (no newline).
void spi_flash_print_chip(const struct spi_flash_chip *chip);

// Read and print the ID, look it up, set spi_flash_size. Returns the
// manufacturer code of a known chip, else 0.
int spi_flash_identify(void);
// "SPI connected to LPT port ...": where the cable is and its clock delay.
void spi_flash_print_cable(void);
// Print the maker and chip of the program's catalogue, fill the chip's
// parameters from its row (params.h) and set spi_flash_size from them;
// the manufacturer code when known, else 0.
int spi_flash_look_up(const struct spi_flash_id *id);

// Read `size` bytes from `address` for a listing, as one job (4-byte
// addressing above 16 MB): 0 with *data pointing at the bytes, which stay
// put until the next read; -1 (with a message) when the block is too large
// for one read, -2 when the chip may have stayed in 4-byte address mode.
int spi_flash_read(uint32_t address, uint32_t size, const uint8_t **data);

// Before the cable is touched: -1 (with a message) when the dump target is
// the program's own standard output, where its messages go too.
int spi_flash_dump_check(const char *file_name);
int spi_flash_dump(const char *file_name, uint32_t total_size);
int spi_flash_program(const char *file_name, uint32_t total_size);
int spi_flash_verify(const char *file_name, uint32_t total_size);
int spi_flash_erase(void);
// /w: bring the chip (total_size bytes) to the image, or only `length`
// bytes from `start` when ranged (byte k of the image is the byte at chip
// address k; the rest of the chip is kept): erase and program only what
// differs, then read back what changed.
int spi_flash_update(const char *file_name, uint32_t total_size, bool ranged, uint32_t start,
                     uint32_t length);
int spi_flash_unlock(void);

// The DOS program's own commands (bytewise.cpp).
#ifdef LAPWING_DOS
int spi_slow_program(const char *filename);
int spi_program_test(uint32_t start, uint32_t count, uint16_t pattern);
#endif

#endif
