// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A whole run of the command line on the bench, in process. The input picks
// the chip (known, unknown, absent, all zeros), the command, the first
// character of the command word, the answer on standard input and the
// further arguments; for the commands that write (/p, /e, /u and the DOS
// program's /s and /t) also a fault of the chip (latch that never sets, a
// write that never ends, now or after some pages, writes that change
// nothing, block or register protection), an image file (whole, empty,
// short, too long, a folder, a device, missing) and whether /e runs first.
// Whatever it is:
//   - the run returns 0, 1, -1 or -2;
//   - the commands that read never write: no write command on the wire,
//     memory intact; a dump that succeeds holds the chip from address 0;
//   - a command that is refused (1 or -1) sends no command that changes the
//     chip (and /p not even a write enable);
//   - the cable is left idle (when the run drove it) and never breaks SPI
//     mode 0, on whichever cable an /a= of the arguments chose (the bench
//     is wired the same way);
//   - /p ending with 0 leaves every page programmed (the chip holds its old
//     contents AND the image), and /e then /p both ending with 0 leave the
//     chip holding the image, whatever the fault: /p checks the latch and
//     reads back a byte of each page, /e reads a sample of pages, and the
//     images and the chip's contents are random bytes, which a page that did
//     not take (or took only its first byte) never matches.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "cli.h"
#include "flash.h"
#include "fuzz_bench.h"
#include "fuzz_common.h"
#include "lpt.h"
#include "number.h"
#include "spi.h"

int lapwing_main(int argc, char **argv);

namespace {

struct ChipChoice {
    const char *id; // as LAPWING_SIM_ID: hex bytes or "none"
    uint32_t size;
};

// Small parts only, so that a dump or a verify stays cheap.
const ChipChoice kChips[] = {
    {"C22011", 128 * 1024},  // Macronix MX25L1005, both catalogues
    {"EF3099", 64 * 1024},   // Winbond, unknown chip: the size prompt
    {"none", 64 * 1024},     // nothing on the cable
    {"000000", 64 * 1024},   // a port that reads zeros
    {"7F9D7B00", 64 * 1024}, // PMC Pm25LV512A behind a continuation code (Linux)
    {"FFFFFF", 64 * 1024},
};
// The first eight only read the chip; the others may write it.
const char kLetters[] = "irvdIRVDpeustPEUST";
constexpr unsigned kReadLetters = 8;

struct Fault {
    const char *name, *value; // a bench setting
};
const Fault kFaults[] = {
    {nullptr, nullptr},
    {"LAPWING_SIM_FAULT", "no-wel"},
    {"LAPWING_SIM_FAULT", "stuck-busy"},
    {"LAPWING_SIM_FAULT", "stuck-busy-after=3"},
    {"LAPWING_SIM_FAULT", "stuck-busy-after=100"},
    {"LAPWING_SIM_FAULT", "no-program"},
    {"LAPWING_SIM_FAULT", "no-erase"},
    {"LAPWING_SIM_PROGRAM_UNIT", "1"},
    {"LAPWING_SIM_STATUS", "0C"},
    {"LAPWING_SIM_STATUS", "9C"}, // with WP# low: /u cannot clear it
    {"LAPWING_SIM_STATUS", "80"},
};

enum Image { Whole, Empty, Short, Longer, Folder, Device, Missing, Small, kImages };

std::string g_dir, g_image, g_dump, g_verify, g_new[2], g_empty, g_short, g_longer[2], g_folder,
    g_small;
std::vector<uint8_t> g_contents;        // the chip memory every run starts from
std::vector<uint8_t> g_new_contents[2]; // an image of each chip size

void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary)
        .write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    quiet_stdout();
    char templ[] = "/tmp/lapwing-fuzz-XXXXXX";
    if (!mkdtemp(templ))
        std::abort();
    g_dir = templ;
    g_image = g_dir + "/chip.bin";
    g_dump = g_dir + "/dump.bin";
    g_verify = g_dir + "/verify.bin";
    g_contents.resize(128 * 1024);
    uint32_t x = 2463534242u;
    for (auto &b : g_contents) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = (uint8_t)x;
    }
    write_bytes(g_image, g_contents);
    // A file for /v: the chip's first 5000 bytes, one of them changed.
    std::vector<uint8_t> v(g_contents.begin(), g_contents.begin() + 5000);
    v[4321] ^= 0x10;
    write_bytes(g_verify, v);
    // Images for the writing commands.
    const uint32_t sizes[2] = {64 * 1024, 128 * 1024};
    for (int k = 0; k < 2; k++) {
        g_new_contents[k].resize(sizes[k]);
        for (auto &b : g_new_contents[k]) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            b = (uint8_t)x;
        }
        g_new[k] = g_dir + "/new" + std::to_string(k) + ".bin";
        write_bytes(g_new[k], g_new_contents[k]);
        g_longer[k] = g_dir + "/longer" + std::to_string(k) + ".bin";
        std::vector<uint8_t> longer = g_new_contents[k];
        longer.push_back(0);
        write_bytes(g_longer[k], longer);
    }
    g_empty = g_dir + "/empty.bin";
    write_bytes(g_empty, {});
    g_short = g_dir + "/short.bin";
    write_bytes(g_short,
                std::vector<uint8_t>(g_new_contents[0].begin(), g_new_contents[0].begin() + 1000));
    g_small = g_dir + "/small.bin"; // small enough for /s
    write_bytes(g_small,
                std::vector<uint8_t>(g_new_contents[0].begin(), g_new_contents[0].begin() + 300));
    g_folder = g_dir + "/folder";
    mkdir(g_folder.c_str(), 0755);
    return 0;
}

// libFuzzer watches how long each input runs with SIGALRM (-timeout). The
// program under test takes over every signal that would end it, SIGALRM
// among them; in this process that would turn the fuzzer's tick into an
// interrupted run (and lose the time watch). While the program runs, its
// changes to SIGALRM are not made; everything else goes through.
static bool g_in_program;

extern "C" int __real_sigaction(int sig, const struct sigaction *act, struct sigaction *old);
extern "C" int __wrap_sigaction(int sig, const struct sigaction *act, struct sigaction *old)
{
    if (g_in_program && sig == SIGALRM && act)
        return __real_sigaction(sig, nullptr, old);
    return __real_sigaction(sig, act, old);
}

namespace {

// One run of the command line, with `answer` on standard input.
int run(std::vector<std::string> args, const std::string &answer)
{
    // The program's process-wide state as a fresh process has it.
    spi_flash_start(&SPI_FLASH_DEFAULT_SETTINGS);
    spi_flash_size = 0;
    spi_flash_no_answer = 0;

    std::vector<char *> argv{(char *)"lapwing"};
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    FILE *saved_stdin = stdin;
    FILE *in = fmemopen(answer.size() ? (void *)answer.data() : (void *)"", answer.size(), "r");
    if (!in)
        std::abort();
    stdin = in;
    g_in_program = true;
    const int rc = lapwing_main((int)argv.size() - 1, argv.data());
    g_in_program = false;
    stdin = saved_stdin;
    fclose(in);
    fflush(stdout);
    return rc;
}

const int kChanging[] = {0x01, 0x02, 0x12, 0xC7};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const ChipChoice &chip = kChips[data[0] % (sizeof kChips / sizeof kChips[0])];
    const unsigned letter_index = data[1] % (sizeof kLetters - 1);
    const char letter = kLetters[letter_index];
    const char lower = (char)(letter | 0x20);
    const bool writes = letter_index >= kReadLetters;
    const char lead = (char)data[2];
    size_t head = 3;
    const Fault *fault = &kFaults[0];
    Image image = Whole;
    bool erase_first = false;
    if (writes) {
        if (size < 6)
            return 0;
        fault = &kFaults[data[3] % (sizeof kFaults / sizeof kFaults[0])];
        image = (Image)(data[4] % kImages);
        erase_first = data[5] & 1;
        head = 6;
    }
    std::vector<std::string> parts = split_nul(data + head, size - head, 8);
    const std::string answer = parts[0]; // standard input
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    const bool dump = lower == 'd', verify = lower == 'v';
    const int k = chip.size == 128 * 1024 ? 1 : 0;
    if ((dump || verify) && !args.empty())
        args[0] = dump ? g_dump : g_verify;
    if ((lower == 'p' || lower == 's') && !args.empty()) {
        const std::string names[kImages] = {
            g_new[k], g_empty, g_short, g_longer[k], g_folder, "/dev/zero", g_dir + "/missing.bin",
            g_small};
        // /s takes a byte per three transactions: a small image only.
        args[0] = lower == 's' && (image == Whole || image == Longer) ? g_small : names[image];
    }

    // A dump of a typed size reads that much: keep each run small.
    if (dump || verify || lower == 'p') {
        FILE *in = fmemopen((void *)answer.data(), answer.size(), "r");
        uint32_t typed = 0;
        if (in && answer.size() && spi_flash_read_size(in, &typed) == 0 && typed > 256 * 1024) {
            fclose(in);
            return 0;
        }
        if (in)
            fclose(in);
    }
    // /t programs `count` bytes, three transactions each: a few only.
    if (lower == 't' && args.size() >= 2) {
        int64_t count;
        if (parse_number(args[1].c_str(), &count) == 0 && (uint32_t)count > 2048)
            return 0;
    }

    // The bench is wired as the last usable /a= of the arguments says (the
    // program's own cable otherwise), so that the properties below hold on
    // every cable.
    std::string cable;
    for (const std::string &a : args) {
        const lpt_cable *chosen = nullptr;
        if (a.size() > 3 && tolower((unsigned char)a[1]) == 'a' && a[2] == '=' &&
            parse_cable_option(a.c_str(), &chosen) == 0)
            cable = chosen ? a.substr(3) : "";
    }

    Settings s;
    std::string error;
    const bool stuck = fault->value && !strncmp(fault->value, "stuck-busy", 10);
    auto env = [&](const char *name) -> const char * {
        if (!strcmp(name, "LAPWING_SIM_ID"))
            return chip.id;
        if (!strcmp(name, "LAPWING_SIM_SIZE"))
            return chip.size == 128 * 1024 ? "128k" : "64k";
        if (!strcmp(name, "LAPWING_SIM_CABLE") && !cable.empty())
            return cable.c_str();
        if (!strcmp(name, "LAPWING_SIM_IMAGE"))
            return g_image.c_str();
        if (fault->name && !strcmp(name, fault->name))
            return fault->value;
        if (!strcmp(name, "LAPWING_SIM_WP") && fault->value && !strcmp(fault->value, "9C"))
            return "low";
        // A write that never ends costs the whole timeout: slow port
        // accesses make it few polls.
        if (!strcmp(name, "LAPWING_SIM_IO_NS") && stuck)
            return "200000";
        return nullptr;
    };
    if (!parse_settings(env, s, error))
        std::abort();
    s.image = g_image; // loaded, never written back: finish() is not called
    fuzz_bench_reset(s);
    unlink(g_dump.c_str());

    Bench &b = fuzz_bench();
    int erased = -1;
    if (writes && lower == 'p' && erase_first) {
        erased = run({"/e"}, answer);
        FUZZ_CHECK(erased == 0 || erased == -1 || erased == -2);
    }
    std::string command = std::string(1, lead) + letter;
    args.insert(args.begin(), command);
    const std::vector<uint8_t> chip_before = b.memory();
    const Report r0 = b.report();
    const int rc = run(args, answer);

    FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1 || rc == -2);
    const Report r = b.report();
    // Commands of this run alone: the counts less those of the erase before.
    std::map<int, int> sent;
    for (auto [op, count] : r.opcodes)
        sent[op] += (int)count;
    for (auto [op, count] : r0.opcodes)
        sent[op] -= (int)count;
    if (!writes) {
        for (auto [op, count] : sent)
            FUZZ_CHECK(count == 0 || op == 0x9F || op == 0x5A || op == 0x03 || op == 0x05);
        FUZZ_CHECK(b.memory() == chip_before);
    }
    if (rc == 1 || rc == -1) {
        for (int op : kChanging)
            FUZZ_CHECK(sent[op] == 0);
        if (lower == 'p')
            FUZZ_CHECK(sent[0x06] == 0);
        FUZZ_CHECK(b.memory() == chip_before);
    }
    FUZZ_CHECK(r.mode0_violations == 0);
    // The bench's data register starts with CS# low; the program raises it
    // in spi_init, when it drives this port at all.
    bool drove = false;
    for (auto [port, count] : r.port_writes)
        drove |= port == LPT_DEFAULT_BASE && count > 0;
    FUZZ_CHECK(!drove || !r.cs_low_at_exit);
    // Data bits 0 to 4 are the program's own cable's to leave alone.
    FUZZ_CHECK(!cable.empty() || r.low_bits_changed == 0);

    if (dump && rc == 0) {
        const std::vector<uint8_t> file = read_bytes(g_dump);
        FUZZ_CHECK(file.size() >= spi_flash_size && file.size() % 4096 == 0);
        for (size_t i = 0; i < file.size(); i++)
            FUZZ_CHECK(file[i] == g_contents[i % chip.size]);
    }
    // The verify file differs from the chip in one byte: it never passes.
    if (verify)
        FUZZ_CHECK(rc != 0);
    // Programmed without an error: every page took (programming can only
    // clear bits, so the chip holds what it held AND the image).
    if (lower == 'p' && rc == 0) {
        const std::vector<uint8_t> &want = g_new_contents[k];
        const std::vector<uint8_t> &mem = b.memory();
        FUZZ_CHECK(image == Whole && mem.size() == want.size());
        for (size_t i = 0; i < mem.size(); i++)
            FUZZ_CHECK(mem[i] == (chip_before[i] & want[i]));
    }
    // Erased, then programmed, both without an error: the chip is the image.
    if (lower == 'p' && erased == 0 && rc == 0) {
        const std::vector<uint8_t> &want = g_new_contents[k];
        const std::vector<uint8_t> &mem = b.memory();
        FUZZ_CHECK(image == Whole && mem.size() == want.size() && mem == want);
    }
    return 0;
}
