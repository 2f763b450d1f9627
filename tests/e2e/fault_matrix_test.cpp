// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The fault matrix: every command that touches the chip or a file, on both
// programs, against a dead, protected or misbehaving chip, an image file that
// cannot be used, a dump target that cannot be written, and a size prompt
// with nothing to read. For each case:
//   - the exit status is non-zero exactly when the job did not happen;
//   - a line says what went wrong;
//   - the bench saw no command that should not have been sent;
//   - the chip, the image and the dump file hold what they should.
// A few rows pass on purpose: programming does not check what it wrote and
// erase does not check the chip it erased (the README says to run /v); there
// the follow-up /v is the step that must fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr size_t kChip = 128 * 1024; // C22011, Macronix MX25L1005, known to both programs
constexpr const char *kChipId = "C22011";

enum class Start { Old, Erased }; // chip memory before the run
enum class After {
    Unchanged,
    Erased,
    Image,
    BytePerPage,
    FirstByte,
    Pattern,
    FirstPatternByte,
    Any
};
enum class Target { // what the file argument names
    Image,         // image.bin, file_size bytes (from the new image, or the chip's old data for /v)
    Missing,       // missing.bin, never created
    Directory,     // folder/
    Locked,        // locked.bin, mode 000
    ReadError,     // /proc/self/mem: opens, but reading at 0 fails
    Dump,          // dump.bin, not there before
    DevFull,       // /dev/full
    MissingFolder, // nofolder/dump.bin
    ReadOnly,      // readonly.bin, mode 0444, with old contents
    SysReadOnly,   // a read-only sysfs attribute
    Device,        // /dev/zero: reads forever
    Fifo,          // image.fifo, a FIFO nothing writes to: an open that waits for a writer
};

// The row's follow-up /v of image.bin or blank.bin (all 0xFF).
struct Then {
    std::string file; // empty: none
    int status = 0;
};

struct Row {
    std::string name = {};
    std::string cmd = {};                        // "/d", "/p", "/v", "/w", "/e", "/u", "/t"
    std::map<std::string, std::string> env = {}; // bench settings beyond the small chip
    Start start = Start::Old;
    Target target = Target::Image;
    size_t file_size = kChip;
    Input input = {};
    int status = 0;
    std::string says = {};             // regex of a whole line the run must print
    std::set<int> allowed = {};        // opcodes that may be sent
    After after = After::Unchanged;    // chip memory afterwards
    size_t programmed = 0;             // After::Image: bytes of image.bin on the chip
    std::map<int, int> exact_ops = {}; // opcodes with an exact count
    Then then = {};
    bool dos_only = false;
    // Where fast mode ends otherwise: its status and line (status -1: as above).
    int fast_status = -1;
    std::string fast_says = {};
    // The opcode of the run's last transaction, -1: any. Where the bench's
    // chip clears the latch itself (a refused status write) or is still
    // busy, only the wire shows that the program cleared it.
    int last_op = -1;
};

const std::set<int> kIdOnly = {0x9F};
const std::set<int> kRead = {0x9F, 0x03};
// /p reads back a byte of each page, /e a sample of the chip; both send
// write disable on a failing way out.
const std::set<int> kProgram = {0x9F, 0x05, 0x06, 0x02, 0x03, 0x04};
const std::set<int> kErase = {0x9F, 0x06, 0x05, 0xC7, 0x03, 0x04};
// /w reads, erases (the chip's 0x20 and 0xD8) and programs.
const std::set<int> kUpdate = {0x9F, 0x05, 0x06, 0x02, 0x03, 0x04, 0x20, 0xD8};
// Unlock sends write disable on a failing way out.
const std::set<int> kUnlock = {0x9F, 0x06, 0x05, 0x01, 0x04};
const std::set<int> kCheckOnly = {0x9F, 0x06, 0x05};
const std::set<int> kRefused = {0x9F, 0x06, 0x05, 0x04}; // the latch set, then cleared
// (In fast mode, the busy poll before each write enable.)
const std::set<int> kBytewise = {0x9F, 0x06, 0x02, 0x04, 0x05};
// A chip the catalogue does not hold: its parameters are read (0x5A) before
// the size prompt.
const std::set<int> kIdSfdp = {0x9F, 0x5A};
const std::set<int> kReadSfdp = {0x9F, 0x5A, 0x03};

const std::string kNoChip =
    "ERROR: no FlashROM answers, check the cable, its power and the /l= port";
const std::string kBadSize =
    "ERROR: invalid FlashROM size, expected a number of kB from 1 to 262144";

std::string quote(const std::string &s)
{
    return std::regex_replace(s, std::regex(R"([.^$|()\[\]{}*+?\\/])"), R"(\$&)");
}

std::vector<Row> rows()
{
    std::vector<Row> v;
    const std::map<std::string, std::string> none{{"LAPWING_SIM_ID", "none"}};
    const std::map<std::string, std::string> zeros{{"LAPWING_SIM_ID", "000000"}};
    const std::map<std::string, std::string> busy{{"LAPWING_SIM_FAULT", "stuck-busy"}};
    const std::map<std::string, std::string> busy_slow_io{{"LAPWING_SIM_FAULT", "stuck-busy"},
                                                          {"LAPWING_SIM_IO_NS", "200000"}};
    const std::map<std::string, std::string> no_wel{{"LAPWING_SIM_FAULT", "no-wel"}};
    const std::map<std::string, std::string> srp_bp{{"LAPWING_SIM_STATUS", "9C"},
                                                    {"LAPWING_SIM_WP", "low"}};
    const std::map<std::string, std::string> srp{{"LAPWING_SIM_STATUS", "80"},
                                                 {"LAPWING_SIM_WP", "low"}};
    const std::map<std::string, std::string> no_program{{"LAPWING_SIM_FAULT", "no-program"}};
    const std::map<std::string, std::string> no_erase{{"LAPWING_SIM_FAULT", "no-erase"}};
    const std::map<std::string, std::string> unit1{{"LAPWING_SIM_PROGRAM_UNIT", "1"}};
    const std::map<std::string, std::string> unknown{{"LAPWING_SIM_ID", "EF3099"}};

    // Everything working: the jobs happen and say so.
    v.push_back(
        {.name = "Good_d", .cmd = "/d", .target = Target::Dump, .says = "", .allowed = kRead});
    v.push_back({.name = "Good_p",
                 .cmd = "/p",
                 .start = Start::Erased,
                 .says = "",
                 .allowed = kProgram,
                 .after = After::Image,
                 .programmed = kChip,
                 .then = {"image.bin", 0}});
    v.push_back(
        {.name = "Good_v", .cmd = "/v", .says = "Verify OK: 131072 bytes match", .allowed = kRead});
    v.push_back({.name = "Good_w",
                 .cmd = "/w",
                 .says = "Blocks: 0 unchanged, 0 programmed without erase, 2 erased; pages "
                         "programmed: 512; verified",
                 .allowed = kUpdate,
                 .after = After::Image,
                 .programmed = kChip,
                 .then = {"image.bin", 0}});
    v.push_back({.name = "Good_e",
                 .cmd = "/e",
                 .says = "Please wait\\.\\.\\. done\\.",
                 .allowed = kErase,
                 .after = After::Erased});
    v.push_back({.name = "Good_u",
                 .cmd = "/u",
                 .says = "Status = 00h, device is unlocked now\\.",
                 .allowed = kUnlock,
                 .exact_ops = {{0x04, 0}}});
    v.push_back({.name = "Good_t",
                 .cmd = "/t",
                 .start = Start::Erased,
                 .says = "",
                 .allowed = kBytewise,
                 .after = After::Pattern,
                 .dos_only = true});

    // No chip, or a port that reads all zeros: nothing but the ID read.
    for (auto [what, env] : {std::pair{"NoChip", none}, std::pair{"IdZeros", zeros}})
        for (const char *cmd : {"/d", "/p", "/v", "/w", "/e", "/u", "/t"}) {
            Row r{.name = std::string(what) + "_" + (cmd + 1),
                  .cmd = cmd,
                  .env = env,
                  .target = std::string(cmd) == "/d" ? Target::Dump : Target::Image,
                  .status = 255,
                  .says = quote(kNoChip),
                  .allowed = kIdOnly,
                  .dos_only = std::string(cmd) == "/t"};
            v.push_back(r);
        }

    // A chip that never gets ready once it has started a write.
    v.push_back({.name = "StuckBusy_e",
                 .cmd = "/e",
                 .env = busy_slow_io,
                 .status = 254,
                 .says = "ERROR: chip erase did not finish within 400 s",
                 .allowed = kErase,
                 .after = After::Any});
    v.push_back({.name = "StuckBusy_u",
                 .cmd = "/u",
                 .env = busy,
                 .status = 254,
                 .says = "ERROR: FlashROM still busy after the status write",
                 .allowed = kUnlock,
                 .exact_ops = {{0x01, 1}},
                 .last_op = 0x04});
    v.push_back({.name = "StuckBusy_p",
                 .cmd = "/p",
                 .env = busy,
                 .start = Start::Erased,
                 .status = 254,
                 .says = "ERROR: FlashROM still busy, page 1 not programmed",
                 .allowed = kProgram,
                 .after = After::Image,
                 .programmed = 256,
                 .exact_ops = {{0x02, 1}}});
    v.push_back({.name = "StuckBusy_d",
                 .cmd = "/d",
                 .env = busy,
                 .target = Target::Dump,
                 .allowed = kRead});
    v.push_back({.name = "StuckBusy_v",
                 .cmd = "/v",
                 .env = busy,
                 .says = "Verify OK: 131072 bytes match",
                 .allowed = kRead});
    // No busy polling in the default mode's byte-wise commands: only the
    // first byte lands. Fast mode waits for each byte before the next write
    // enable, and stops at the second.
    v.push_back({.name = "StuckBusy_t",
                 .cmd = "/t",
                 .env = busy,
                 .start = Start::Erased,
                 .allowed = kBytewise,
                 .after = After::FirstPatternByte,
                 .dos_only = true,
                 .fast_status = 254,
                 .fast_says = "ERROR: FlashROM still busy, byte at 101h not programmed"});

    // Write enable never sets the latch. Erase and unlock stop at the check
    // (with the status line, which has no ERROR: prefix); /p at its first
    // page, before any page program is sent.
    for (const char *cmd : {"/e", "/u"})
        v.push_back({.name = std::string("NoWel_") + (cmd + 1),
                     .cmd = cmd,
                     .env = no_wel,
                     .status = 255,
                     .says = "Status = 00h, WE bit is disabled",
                     .allowed = kCheckOnly});
    v.push_back({.name = "NoWel_p",
                 .cmd = "/p",
                 .env = no_wel,
                 .start = Start::Erased,
                 .status = 254,
                 .says = "ERROR: FlashROM write enable failed \\(status 00h\\), page 0 not "
                         "programmed",
                 .allowed = kProgram,
                 .exact_ops = {{0x02, 0}},
                 .then = {"image.bin", 254}});
    v.push_back({.name = "NoWel_t",
                 .cmd = "/t",
                 .env = no_wel,
                 .start = Start::Erased,
                 .allowed = kBytewise,
                 .dos_only = true});

    // Status register protected (SRP) with WP# low: the status write is
    // ignored (a chip may keep its latch then: unlock clears it); with block
    // protection set too, erase is refused before 0xC7.
    v.push_back({.name = "SrpWpLow_u",
                 .cmd = "/u",
                 .env = srp_bp,
                 .status = 254,
                 .says = "Status = 9Ch, unlock failed, set WP# pin level high\\.",
                 .allowed = kUnlock,
                 .last_op = 0x04});
    v.push_back({.name = "SrpWpLow_e",
                 .cmd = "/e",
                 .env = srp_bp,
                 .status = 255,
                 .says = "ERROR: FlashROM is write protected, unlock it with /u first",
                 .allowed = kRefused});
    // Block protection makes the chip ignore page programs: /p is refused
    // before any write enable, as /e is.
    for (auto [what, env] : {std::pair{"SrpWpLow_p", srp_bp},
                             std::pair{"BlockProtected_p", std::map<std::string, std::string>{
                                                               {"LAPWING_SIM_STATUS", "0C"}}}})
        v.push_back({.name = what,
                     .cmd = "/p",
                     .env = env,
                     .start = Start::Erased,
                     .status = 255,
                     .says = "ERROR: FlashROM is write protected, unlock it with /u first",
                     .allowed = {0x9F, 0x05},
                     .exact_ops = {{0x06, 0}}});
    v.push_back({.name = "SrpOnlyWpLow_u",
                 .cmd = "/u",
                 .env = srp,
                 .status = 254,
                 .says = "Status = 80h, unlock failed, set WP# pin level high\\.",
                 .allowed = kUnlock,
                 .last_op = 0x04});
    // SRP guards the register, not the memory: erase goes ahead.
    v.push_back({.name = "SrpOnlyWpLow_e",
                 .cmd = "/e",
                 .env = srp,
                 .says = "Please wait\\.\\.\\. done\\.",
                 .allowed = kErase,
                 .after = After::Erased});

    // Page program or chip erase that change nothing: /p finds the first
    // page not taken once the chip is ready again, /e the first byte that
    // is not blank.
    v.push_back({.name = "NoProgram_p",
                 .cmd = "/p",
                 .env = no_program,
                 .start = Start::Erased,
                 .status = 254,
                 .says = "ERROR: FlashROM did not program page 0, 000000FFh reads FFh, the file "
                         "has [0-9A-F]{2}h",
                 .allowed = kProgram,
                 .exact_ops = {{0x02, 1}},
                 .then = {"image.bin", 254}});
    v.push_back({.name = "NoProgram_t",
                 .cmd = "/t",
                 .env = no_program,
                 .start = Start::Erased,
                 .allowed = kBytewise,
                 .dos_only = true});
    v.push_back({.name = "NoErase_e",
                 .cmd = "/e",
                 .env = no_erase,
                 .status = 254,
                 .says = "ERROR: chip erase did not take, 00000000h is not blank",
                 .allowed = kErase,
                 .then = {"blank.bin", 254}});

    // A chip that programs one byte per page-program command: the last
    // byte of the first page is still blank.
    v.push_back({.name = "ByteProgramOnly_p",
                 .cmd = "/p",
                 .env = unit1,
                 .start = Start::Erased,
                 .status = 254,
                 .says = "ERROR: FlashROM did not program page 0, 000000FFh reads FFh, the file "
                         "has [0-9A-F]{2}h",
                 .allowed = kProgram,
                 .after = After::FirstByte,
                 .exact_ops = {{0x02, 1}},
                 .then = {"image.bin", 254}});
    v.push_back({.name = "ByteProgramOnly_t",
                 .cmd = "/t",
                 .env = unit1,
                 .start = Start::Erased,
                 .allowed = kBytewise,
                 .after = After::Pattern,
                 .dos_only = true});
    v.push_back({.name = "ByteProgramOnly_v",
                 .cmd = "/v",
                 .env = unit1,
                 .says = "Verify OK: 131072 bytes match",
                 .allowed = kRead});

    // Image files that cannot be used: refused before anything is sent.
    struct Bad {
        const char *what;
        Target t;
        const char *file;
        const char *says;
    };
    for (const Bad &b :
         {Bad{"ImageMissing", Target::Missing, "missing.bin", "ERROR: cannot open file "},
          Bad{"ImageDirectory", Target::Directory, "folder", "ERROR: image file "},
          Bad{"ImageDevice", Target::Device, "/dev/zero", "ERROR: image file "},
          Bad{"ImageUnreadable", Target::Locked, "locked.bin", "ERROR: cannot open file "},
          Bad{"ImageReadError", Target::ReadError, "/proc/self/mem", "ERROR: cannot read file "},
          Bad{"ImageFifo", Target::Fifo, "image.fifo", "ERROR: image file "}})
        for (const char *cmd : {"/p", "/v", "/w"}) {
            // /w measures the file before it reads it: the one that reads
            // nothing is 0 bytes long.
            if (std::string(cmd) == "/w" && b.t == Target::ReadError) {
                v.push_back({.name = std::string(b.what) + "_w",
                             .cmd = cmd,
                             .target = b.t,
                             .status = 255,
                             .says = quote("ERROR: image file /proc/self/mem is 0 bytes, the "
                                           "FlashROM is 131072 bytes"),
                             .allowed = kIdOnly});
                continue;
            }
            v.push_back(
                {.name = std::string(b.what) + "_" + (cmd + 1),
                 .cmd = cmd,
                 .target = b.t,
                 .status = 255,
                 .says =
                     quote(std::string(b.says) + b.file) +
                     (b.says == std::string("ERROR: image file ") ? " is not a regular file" : ""),
                 .allowed = kIdOnly});
        }

    // Image lengths. Programming stops at the first page it cannot read in
    // full (the pages before it are written); verify compares the file's
    // length; an image longer than the chip is refused by both.
    v.push_back({.name = "ImageEmpty_p",
                 .cmd = "/p",
                 .start = Start::Erased,
                 .file_size = 0,
                 .status = 254,
                 .says = "ERROR: cannot read page 0 from file",
                 .allowed = kProgram,
                 .exact_ops = {{0x02, 0}}});
    v.push_back({.name = "ImageEmpty_v",
                 .cmd = "/v",
                 .file_size = 0,
                 .says = "Verify OK: 0 bytes match",
                 .allowed = kIdOnly});
    v.push_back({.name = "ImageShort_p",
                 .cmd = "/p",
                 .start = Start::Erased,
                 .file_size = 65536,
                 .status = 254,
                 .says = "ERROR: cannot read page 256 from file",
                 .allowed = kProgram,
                 .after = After::Image,
                 .programmed = 65536,
                 .exact_ops = {{0x02, 256}}});
    v.push_back({.name = "ImageShort_v",
                 .cmd = "/v",
                 .file_size = 65536,
                 .says = "Verify OK: 65536 bytes match",
                 .allowed = kRead});
    v.push_back({.name = "ImagePartialPage_p",
                 .cmd = "/p",
                 .start = Start::Erased,
                 .file_size = 1000,
                 .status = 254,
                 .says = "ERROR: cannot read page 3 from file",
                 .allowed = kProgram,
                 .after = After::Image,
                 .programmed = 768,
                 .exact_ops = {{0x02, 3}}});
    v.push_back({.name = "ImagePartialPage_v",
                 .cmd = "/v",
                 .file_size = 1000,
                 .says = "Verify OK: 1000 bytes match",
                 .allowed = kRead});
    for (const char *cmd : {"/p", "/v"})
        v.push_back(
            {.name = std::string("ImageLonger_") + (cmd + 1),
             .cmd = cmd,
             .file_size = kChip + 1,
             .status = 255,
             .says = quote("ERROR: image file image.bin is 131073 bytes, longer than the FlashROM "
                           "(131072 bytes)"),
             .allowed = kIdOnly});

    // Dump targets that cannot be written.
    v.push_back({.name = "DumpDevFull",
                 .cmd = "/d",
                 .target = Target::DevFull,
                 .status = 254,
                 .says = "ERROR: cannot write (sector 0 to file|file /dev/full)",
                 .allowed = kRead});
    v.push_back({.name = "DumpDirectory",
                 .cmd = "/d",
                 .target = Target::Directory,
                 .status = 255,
                 .says = "ERROR: cannot create file folder",
                 .allowed = kIdOnly});
    v.push_back({.name = "DumpMissingFolder",
                 .cmd = "/d",
                 .target = Target::MissingFolder,
                 .status = 255,
                 .says = quote("ERROR: cannot create file nofolder/dump.bin"),
                 .allowed = kIdOnly});
    v.push_back({.name = "DumpReadOnlyFile",
                 .cmd = "/d",
                 .target = Target::ReadOnly,
                 .status = 255,
                 .says = "ERROR: cannot create file readonly\\.bin",
                 .allowed = kIdOnly});
    v.push_back({.name = "DumpReadOnlySysfs",
                 .cmd = "/d",
                 .target = Target::SysReadOnly,
                 .status = 255,
                 .says = quote("ERROR: cannot create file /sys/kernel/address_bits"),
                 .allowed = kIdOnly});

    // The size prompt of a chip the catalogue does not hold, with nothing to read.
    for (auto [what, input] :
         {std::pair{"StdinClosed", Input::closed()}, std::pair{"StdinEmpty", Input{}}})
        for (const char *cmd : {"/d", "/p", "/v"})
            v.push_back({.name = std::string(what) + "_" + (cmd + 1),
                         .cmd = cmd,
                         .env = unknown,
                         .target = std::string(cmd) == "/d" ? Target::Dump : Target::Image,
                         .input = input,
                         .status = 255,
                         .says = quote(kBadSize),
                         .allowed = kIdSfdp});
    // An answer longer than any size could be is refused whole: a number cut
    // at the end of the input buffer would be another number.
    v.push_back({.name = "StdinOverlongAnswer_d",
                 .cmd = "/d",
                 .env = unknown,
                 .target = Target::Dump,
                 .input = Input::of(std::string(77, '0') + "512\n"),
                 .status = 255,
                 .says = quote(kBadSize),
                 .allowed = kIdSfdp});
    v.push_back({.name = "StdinAnswered_d",
                 .cmd = "/d",
                 .env = unknown,
                 .target = Target::Dump,
                 .input = Input::of("128\n"),
                 .allowed = kReadSfdp});
    return v;
}

// Every row in the default mode and in fast mode (/f=1), which must
// behave the same.
struct Case {
    Flavour f;
    Row row;
    bool fast;
};

std::vector<Case> cases()
{
    std::vector<Case> v;
    for (bool fast : {false, true})
        for (const auto &f : all_flavours())
            for (const auto &r : rows())
                if (!r.dos_only || f.dos)
                    v.push_back({f, r, fast});
    return v;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.f.name << " " << c.row.name << (c.fast ? " /f=1" : "");
}

std::string case_name(const ::testing::TestParamInfo<Case> &info)
{
    return info.param.f.name + (info.param.fast ? "_fast_" : "_") + info.param.row.name;
}

std::string target_name(Target t)
{
    switch (t) {
    case Target::Image:
        return "image.bin";
    case Target::Missing:
        return "missing.bin";
    case Target::Directory:
        return "folder";
    case Target::Locked:
        return "locked.bin";
    case Target::ReadError:
        return "/proc/self/mem";
    case Target::Dump:
        return "dump.bin";
    case Target::DevFull:
        return "/dev/full";
    case Target::MissingFolder:
        return "nofolder/dump.bin";
    case Target::ReadOnly:
        return "readonly.bin";
    case Target::SysReadOnly:
        return "/sys/kernel/address_bits";
    case Target::Device:
        return "/dev/zero";
    case Target::Fifo:
        return "image.fifo";
    }
    return "";
}

// Whether this process can open `path` with `flags` (root ignores file modes).
bool can_open(const std::string &path, int flags)
{
    int fd = open(path.c_str(), flags);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

std::set<int> sent_opcodes(const Result &r)
{
    std::set<int> s;
    for (auto &[key, count] : r.report["opcodes"].items())
        if (count.get<int>() > 0)
            s.insert(std::stoi(key, nullptr, 16));
    return s;
}

std::string hex_set(const std::set<int> &s)
{
    std::string out;
    char buf[8];
    for (int op : s) {
        snprintf(buf, sizeof buf, "%02x ", (unsigned)op);
        out += buf;
    }
    return out;
}

class FaultMatrix : public ::testing::TestWithParam<Case> {
protected:
    Bench bench;
    const Flavour &f = GetParam().f;
    const Row &row = GetParam().row;
    const bool fast = GetParam().fast;
};

TEST_P(FaultMatrix, FailsExactlyWhenTheJobDidNotHappen)
{
    const std::vector<uint8_t> old_chip = random_bytes(kChip, 1);
    const std::vector<uint8_t> erased(kChip, 0xFF);
    const std::vector<uint8_t> image = random_bytes(std::max(row.file_size, kChip + 1), 2);
    const std::vector<uint8_t> &start = row.start == Start::Old ? old_chip : erased;

    // The chip, and the files the run may read but must leave alone.
    bench.env["LAPWING_SIM_ID"] = kChipId;
    bench.env["LAPWING_SIM_SIZE"] = "128k";
    for (auto &[k, val] : row.env)
        bench.env[k] = val;
    bench.use_image("chip.bin");
    write_file(bench.path("chip.bin"), start);
    // /v compares against what the chip holds; /p writes the new image.
    const std::vector<uint8_t> &source = row.cmd == "/v" ? start : image;
    std::vector<uint8_t> image_file(source.begin(),
                                    source.begin() + (long)std::min(row.file_size, source.size()));
    if (row.file_size > source.size())
        image_file.insert(image_file.end(), image.begin() + (long)source.size(),
                          image.begin() + (long)row.file_size);
    write_file(bench.path("image.bin"), image_file);
    write_file(bench.path("blank.bin"), erased);

    const std::string target = target_name(row.target);
    const std::vector<uint8_t> keep = {'k', 'e', 'e', 'p', '\n'};
    // Root may read and write files whatever their mode: those cases run as
    // an unprivileged user, in a folder it may write its report into.
    bool unprivileged = false;
    switch (row.target) {
    case Target::Directory:
        ASSERT_EQ(mkdir(bench.path("folder").c_str(), 0755), 0);
        break;
    case Target::Locked:
        write_file(bench.path("locked.bin"), image_file);
        chmod(bench.path("locked.bin").c_str(), 0);
        unprivileged = can_open(bench.path("locked.bin"), O_RDONLY);
        break;
    case Target::ReadOnly:
        write_file(bench.path("readonly.bin"), keep);
        chmod(bench.path("readonly.bin").c_str(), 0444);
        unprivileged = can_open(bench.path("readonly.bin"), O_WRONLY);
        break;
    case Target::SysReadOnly:
        if (!file_exists(target) || can_open(target, O_WRONLY))
            GTEST_SKIP() << target << " is missing or writable here";
        break;
    case Target::ReadError:
        if (!file_exists(target))
            GTEST_SKIP() << target << " is missing here";
        break;
    case Target::Fifo:
        ASSERT_EQ(mkfifo(bench.path("image.fifo").c_str(), 0644), 0);
        break;
    default:
        break;
    }

    std::vector<std::string> args{row.cmd};
    if (row.cmd == "/t") {
        args.insert(args.end(), {"0x100", "3", "41"});
    } else if (row.cmd != "/e" && row.cmd != "/u") {
        args.push_back(target);
    }
    if (fast)
        args.push_back("/f=1");
    Result r;
    if (unprivileged) {
        ASSERT_TRUE(file_exists("/usr/bin/setpriv")) << "setpriv is needed to drop root";
        chmod(bench.dir().c_str(), 0777);
        chmod(bench.path("chip.bin").c_str(), 0666);
        std::vector<std::string> as_nobody = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                              f.bin};
        as_nobody.insert(as_nobody.end(), args.begin(), args.end());
        r = bench.run("/usr/bin/setpriv", as_nobody, row.input);
    } else {
        r = bench.run(f, args, row.input);
    }
    const std::string out = after_banner(r.out, f.dos);
    SCOPED_TRACE("output:\n" + out);
    ASSERT_FALSE(r.report.is_null()) << r.err;

    // Exit status, and what the user is told.
    const int status = fast && row.fast_status >= 0 ? row.fast_status : row.status;
    const std::string says_line = fast && row.fast_status >= 0 ? row.fast_says : row.says;
    EXPECT_EQ(r.status, status);
    std::vector<std::string> printed = lines(out);
    for (auto &l : printed) // progress lines overwrite each other: keep the last
        l = l.substr(l.rfind('\r') == std::string::npos ? 0 : l.rfind('\r') + 1);
    const bool has_error = std::any_of(printed.begin(), printed.end(), [](const std::string &l) {
        return l.rfind("ERROR: ", 0) == 0;
    });
    if (status == 0) {
        EXPECT_FALSE(has_error) << "an ERROR line in a run that succeeded";
    }
    if (!says_line.empty()) {
        // With nothing typed, the answer's error follows the prompt on its line.
        std::regex says("(Enter total FlashROM size in kB: )?" + says_line);
        EXPECT_TRUE(std::any_of(printed.begin(), printed.end(),
                                [&](const std::string &l) { return std::regex_match(l, says); }))
            << "no line matching: " << says_line;
    }
    EXPECT_EQ(r.err, "");

    // The wire: only the commands this job may send, the cable left idle.
    const std::set<int> sent = sent_opcodes(r);
    EXPECT_TRUE(std::includes(row.allowed.begin(), row.allowed.end(), sent.begin(), sent.end()))
        << "sent: " << hex_set(sent) << " allowed: " << hex_set(row.allowed);
    for (auto [op, count] : row.exact_ops)
        EXPECT_EQ(r.opcode_count(op), count) << "opcode " << op;
    if (row.last_op >= 0) {
        ASSERT_FALSE(r.log.empty());
        EXPECT_EQ(std::stoi(r.log.back().mosi.substr(0, 2), nullptr, 16), row.last_op)
            << "the last transaction: " << r.log.back().mosi;
    }
    EXPECT_EQ(r.report["mode0_violations"], 0);
    EXPECT_EQ(r.report["stray_accesses"], 0);
    EXPECT_EQ(r.report["cs_low_at_exit"], false);
    // Nothing may write the chip after the program, whatever became of the
    // job (a chip stuck busy keeps its latch until it is done).
    if (r.report["busy_at_exit"] == false) {
        EXPECT_EQ(std::stoul(r.report["status_register"].get<std::string>(), nullptr, 16) & 0x02,
                  0u)
            << "the write-enable latch left set";
    }

    // The chip.
    const std::vector<uint8_t> chip = read_file(bench.path("chip.bin"));
    ASSERT_EQ(chip.size(), kChip);
    std::vector<uint8_t> want = start;
    switch (row.after) {
    case After::Unchanged:
        break;
    case After::Erased:
        want = erased;
        break;
    case After::Image:
        std::copy(image.begin(), image.begin() + (long)row.programmed, want.begin());
        break;
    case After::BytePerPage:
        for (size_t a = 0; a < kChip; a += 256)
            want[a] = image[a];
        break;
    case After::FirstByte:
        want[0] = image[0];
        break;
    case After::Pattern:
        want[0x100] = 0x41, want[0x101] = 0x42, want[0x102] = 0x43;
        break;
    case After::FirstPatternByte:
        want[0x100] = 0x41;
        break;
    case After::Any:
        want = chip;
        break;
    }
    EXPECT_TRUE(chip == want) << "the chip does not hold what it should";
    EXPECT_EQ(r.report["memory_changed"], chip != start);

    // The files: inputs untouched; a dump holds the chip, or is not there.
    EXPECT_TRUE(read_file(bench.path("image.bin")) == image_file) << "image.bin changed";
    EXPECT_TRUE(read_file(bench.path("blank.bin")) == erased) << "blank.bin changed";
    switch (row.target) {
    case Target::Dump:
        if (row.status == 0) {
            EXPECT_TRUE(read_file(bench.path("dump.bin")) == chip) << "the dump is not the chip";
        } else {
            EXPECT_FALSE(file_exists(bench.path("dump.bin")))
                << "a dump file was made by a run that failed";
        }
        break;
    case Target::Directory: {
        struct stat st;
        EXPECT_EQ(stat(bench.path("folder").c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
    }
    case Target::MissingFolder:
        EXPECT_FALSE(file_exists(bench.path("nofolder")));
        break;
    case Target::ReadOnly:
        EXPECT_TRUE(read_file(bench.path("readonly.bin")) == keep) << "readonly.bin changed";
        break;
    default:
        break;
    }

    // Where the job cannot check itself, /v must tell.
    if (!row.then.file.empty()) {
        std::vector<std::string> verify = {"/v", row.then.file};
        if (fast)
            verify.push_back("/f=1");
        Result v = bench.run(f, verify);
        EXPECT_EQ(v.status, row.then.status) << after_banner(v.out, f.dos);
        if (row.then.status != 0) {
            EXPECT_NE(v.out.find("ERROR: verify failed: "), std::string::npos) << v.out;
        }
        EXPECT_EQ(v.report["memory_changed"], false);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, FaultMatrix, ::testing::ValuesIn(cases()), case_name);

} // namespace
