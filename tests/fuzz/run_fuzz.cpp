// A whole run of the command line on the bench, in process, for the
// commands that only read the chip: /i, /r, /v and /d. The input picks the
// chip (known, unknown, absent, all zeros), the command, the first character
// of the command word, the answer on standard input and the further
// arguments. Whatever it is:
//   - the run returns 0, 1, -1 or -2;
//   - the chip is never written: no write command on the wire, memory intact;
//   - the cable is left idle (when the run drove it) and never breaks SPI mode 0;
//   - a dump that succeeds holds the chip from address 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

#include "cli.h"
#include "flash.h"
#include "fuzz_bench.h"
#include "fuzz_common.h"
#include "lpt.h"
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
const char kLetters[] = "irvdIRVD";

std::string g_dir, g_image, g_dump, g_verify;
std::vector<uint8_t> g_contents; // the chip memory every run starts from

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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    const ChipChoice &chip = kChips[data[0] % (sizeof kChips / sizeof kChips[0])];
    const char letter = kLetters[data[1] % 8];
    const char lead = (char)data[2];
    std::vector<std::string> parts = split_nul(data + 3, size - 3, 8);
    const std::string answer = parts[0]; // standard input
    std::vector<std::string> args(parts.begin() + 1, parts.end());
    const bool dump = letter == 'd' || letter == 'D', verify = letter == 'v' || letter == 'V';
    if ((dump || verify) && !args.empty())
        args[0] = dump ? g_dump : g_verify;

    // A dump of a typed size reads that much: keep each run small.
    if (dump || verify) {
        FILE *in = fmemopen((void *)answer.data(), answer.size(), "r");
        uint32_t typed = 0;
        if (in && answer.size() && spi_flash_read_size(in, &typed) == 0 && typed > 256 * 1024) {
            fclose(in);
            return 0;
        }
        if (in)
            fclose(in);
    }

    Settings s;
    std::string error;
    auto env = [&](const char *name) -> const char * {
        if (!strcmp(name, "LAPWING_SIM_ID"))
            return chip.id;
        if (!strcmp(name, "LAPWING_SIM_SIZE"))
            return chip.size == 128 * 1024 ? "128k" : "64k";
        if (!strcmp(name, "LAPWING_SIM_IMAGE"))
            return g_image.c_str();
        return nullptr;
    };
    if (!parse_settings(env, s, error))
        std::abort();
    s.image = g_image; // loaded, never written back: finish() is not called
    fuzz_bench_reset(s);

    // The program's process-wide state as a fresh process has it.
    lpt_base = LPT_DEFAULT_BASE;
    spi_sck_pulse_delay = 0;
    spi_fast = false;
    spi_flash_size = 0;
    spi_flash_no_answer = 0;
    unlink(g_dump.c_str());

    std::string command = std::string(1, lead) + letter;
    std::vector<char *> argv{(char *)"lapwing", command.data()};
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    FILE *saved_stdin = stdin;
    FILE *in = fmemopen(answer.size() ? (void *)answer.data() : (void *)"", answer.size(), "r");
    if (!in)
        std::abort();
    stdin = in;
    const int rc = lapwing_main((int)argv.size() - 1, argv.data());
    stdin = saved_stdin;
    fclose(in);
    fflush(stdout);

    FUZZ_CHECK(rc == 0 || rc == 1 || rc == -1 || rc == -2);
    Bench &b = fuzz_bench();
    const Report r = b.report();
    for (auto [op, count] : r.opcodes)
        FUZZ_CHECK(op == 0x9F || op == 0x5A || op == 0x03 || op == 0x05);
    FUZZ_CHECK(!b.memory_changed());
    FUZZ_CHECK(r.mode0_violations == 0);
    // The bench's data register starts with CS# low; the program raises it
    // in spi_init, when it drives this port at all.
    bool drove = false;
    for (auto [port, count] : r.port_writes)
        drove |= port == LPT_DEFAULT_BASE && count > 0;
    FUZZ_CHECK(!drove || !r.cs_low_at_exit);
    FUZZ_CHECK(r.low_bits_changed == 0);

    if (dump && rc == 0) {
        const std::vector<uint8_t> file = read_bytes(g_dump);
        FUZZ_CHECK(file.size() >= spi_flash_size && file.size() % 4096 == 0);
        for (size_t i = 0; i < file.size(); i++)
            FUZZ_CHECK(file[i] == g_contents[i % chip.size]);
    }
    // The verify file differs from the chip in one byte: it never passes.
    if (verify)
        FUZZ_CHECK(rc != 0);
    return 0;
}
