// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// /w and the bytes outside its range, when things go wrong: an erase that
// takes more (or less) than the erase facts say, a cable that misreads, a
// range among the options, a power cut or a failing chip part way, and the
// recovery file that carries the bytes outside the range to the next run.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

// The chip's bytes after a /w of [start, start + length) from image.
std::vector<uint8_t> written(std::vector<uint8_t> chip, const std::vector<uint8_t> &image,
                             uint32_t start, uint32_t length)
{
    std::copy(image.begin() + start, image.begin() + start + length, chip.begin() + start);
    return chip;
}

// Bytes outside [start, start + length) that differ.
size_t outside_changed(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after,
                       uint32_t start, uint32_t length)
{
    size_t n = 0;
    for (size_t a = 0; a < before.size(); a++)
        n += (a < start || a >= start + length) && before[a] != after[a];
    return n;
}

std::string hex(uint32_t v)
{
    char buf[16];
    snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

// A chip of `size` bytes, the image beside it, and the recovery file's name.
class Net : public OnBench {
protected:
    explicit Net(const char *id = "C22011", const char *size = "128k") : OnBench(id)
    {
        bench.env["LAPWING_SIM_SIZE"] = size;
    }
    std::string recovery() const { return bench.path(f.dos ? "image.RCV" : "image.bin.rcv"); }
    Result w(uint32_t start, uint32_t length, std::vector<std::string> more = {})
    {
        std::vector<std::string> args{"/w", bench.path("image.bin"), hex(start), hex(length)};
        args.insert(args.end(), more.begin(), more.end());
        return bench.run(f, args);
    }
};

class NetBig : public Net {
protected:
    NetBig() : Net("EF4016", "4M") {}
};

// An erase that takes 256 KB where the facts say 64 KB. What it took of the
// range is written (from the image) when the window that holds it comes;
// what it took of an earlier window of the range is programmed back from
// the image; what it took outside the range was never read: the run stops
// at once, naming it, and says where to get it back. Blank sectors lose
// nothing.
TEST_P(NetBig, AnEraseBeyondTheWindowIsCaught)
{
    bench.env["LAPWING_SIM_ERASE"] = "20:4k,52:32k,d8:256k";
    const uint32_t size = 4096 * kK;
    const std::vector<uint8_t> old = random_bytes(size, 71), other = random_bytes(size, 72);
    {
        SCOPED_TRACE("a range of one window");
        setup(old, other);
        Result r = w(0x50000, 0x10000);
        EXPECT_EQ(r.status, 254);
        EXPECT_TRUE(after_banner(r.out, f.dos)
                        .ends_with("ERROR: an erase in the block at 00050000h also erased "
                                   "00040000h to 0007FFFFh, outside the range, which was not read "
                                   "before: restore it from the backup dump\n"))
            << r.out;
        EXPECT_EQ(r.out.find("verified"), std::string::npos);
    }
    {
        SCOPED_TRACE("around it blank");
        std::vector<uint8_t> blank(size, 0xFF);
        setup(blank, other);
        Result r = w(0x50000, 0x10000);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(chip() == written(blank, other, 0x50000, 0x10000));
    }
    {
        SCOPED_TRACE("the whole chip, its second window needing an erase");
        std::vector<uint8_t> before = old, image = old;
        for (uint32_t a = 0x10000; a < 0x20000; a += 4 * kK) {
            before[a] = 0x00;
            image[a] = 0x55;
        }
        setup(before, image);
        Result r = bench.run(f, {"/w", bench.path("image.bin"), "/f=1"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Erasing in the block at 00010000h took "), std::string::npos)
            << r.out;
        EXPECT_TRUE(chip() == image);
    }
}

// A cable that misreads now and then: a difference between two reads is
// never written back; the run stops (254) or succeeds, and in neither case
// has a byte outside the range changed. A clean second run finishes it.
TEST_P(Net, ANoisyCableNeverWritesBackAMisread)
{
    bench.env["LAPWING_SIM_ID"] = "BF2541";
    bench.env["LAPWING_SIM_SIZE"] = "2M";
    const uint32_t size = 2048 * kK, start = 0x11234, length = 0x12345;
    const std::vector<uint8_t> old = random_bytes(size, 81), image = random_bytes(size, 82);
    const std::vector<uint8_t> want = written(old, image, start, length);
    int stopped = 0;
    for (const char *noise : {"noisy=0.000002", "noisy=0.00001"})
        for (int seed = 1; seed <= 6; seed++) {
            SCOPED_TRACE(std::string(noise) + " seed " + std::to_string(seed));
            setup(old, image);
            std::filesystem::remove(recovery());
            bench.env["LAPWING_SIM_WIRING"] = noise;
            bench.env["LAPWING_SIM_SEED"] = std::to_string(seed);
            Result r = w(start, length);
            bench.env.erase("LAPWING_SIM_WIRING");
            const std::vector<uint8_t> after = chip();
            if (r.status == 0) {
                EXPECT_TRUE(after == want);
            } else {
                EXPECT_EQ(r.status, 254) << r.out;
                const bool kept = file_exists(recovery());
                EXPECT_TRUE(kept || outside_changed(old, after, start, length) == 0) << r.out;
                if (r.out.find("the cable reads unreliably (run /c); nothing was written back") !=
                    std::string::npos)
                    stopped++;
                Result again = w(start, length);
                EXPECT_EQ(again.status, 0) << again.out;
                EXPECT_TRUE(chip() == want);
            }
            EXPECT_FALSE(file_exists(recovery()));
            EXPECT_EQ(r.out.find("bytes more than meant"), std::string::npos) << r.out;
        }
    EXPECT_GT(stopped, 0) << "no run saw the cable misread";
}

// The address and size wherever they stand among the options; one number
// alone, or three, is a bad command line.
TEST_P(Net, TheRangeMayStandAmongTheOptions)
{
    const std::vector<uint8_t> old = random_bytes(128 * kK, 91), image = random_bytes(128 * kK, 92);
    const std::vector<uint8_t> want = written(old, image, 0x1000, 0x100);
    for (const std::vector<std::string> &rest :
         {std::vector<std::string>{"/f=1", "0x1000", "0x100"},
          std::vector<std::string>{"0x1000", "/f=1", "0x100"},
          std::vector<std::string>{"/d=0", "0x1000", "0x100", "/f=1"},
          std::vector<std::string>{"0x1000", "0x100", "/l=0x378"}}) {
        SCOPED_TRACE(rest[0] + " " + rest[1] + " " + rest[2]);
        std::vector<std::string> args{"/w", setup(old, image)};
        args.insert(args.end(), rest.begin(), rest.end());
        Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("Writing block at: 00000000h (100%)\r\nBlocks: 0 unchanged, 0 "
                             "programmed without erase, 1 erased"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(chip() == want);
    }
    for (const std::vector<std::string> &rest :
         {std::vector<std::string>{"/f=1", "0x1000"}, std::vector<std::string>{"0x1000", "/f=1"},
          std::vector<std::string>{"/f=1", "0x1000", "0x100", "0x10"}}) {
        std::vector<std::string> args{"/w", setup(old, image)};
        args.insert(args.end(), rest.begin(), rest.end());
        Result r = bench.run(f, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(after_banner(r.out, f.dos)
                        .ends_with("ERROR: /w takes an address and a size after the image, or "
                                   "neither\n"));
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_TRUE(chip() == old);
    }
}

// A power cut at any transaction of a range write whose windows hold bytes
// outside it: the next /w of the range puts what the recovery file kept
// back first, and ends with the range as the image has it and every byte
// outside as it was. At every transaction of a short range across two
// sectors, at some of a range over two windows, also where the chip's 4 KB
// erase takes 64 KB, and on a chip whose only erase takes 256 KB (the
// window, and the file, 256 KB).
TEST_P(Net, APowerCutAnywhereIsPutRightByTheNextRun)
{
    struct Case {
        const char *id, *size, *erase;
        uint32_t bytes, start, length;
        int points; // cuts spread over the run; 0: after every transaction
    } cases[] = {
        {"C22011", "128k", "20:4k,d8:64k", 128 * kK, 0x1F80, 0x100, 0},
        {"C22011", "128k", "20:4k,d8:64k", 128 * kK, 0x0F00, 0x10200, 60},
        {"C22011", "128k", "20:64k,d8:64k", 128 * kK, 0x0F00, 0x10200, 60},
        {"202018", "16M", "d8:256k", 16384 * kK, 0x51234, 0x2345, 12},
    };
    for (const Case &c : cases) {
        bench.env["LAPWING_SIM_ID"] = c.id;
        bench.env["LAPWING_SIM_SIZE"] = c.size;
        bench.env["LAPWING_SIM_ERASE"] = c.erase;
        const std::vector<uint8_t> old = random_bytes(c.bytes, 101),
                                   image = random_bytes(c.bytes, 102);
        const std::vector<uint8_t> want = written(old, image, c.start, c.length);
        setup(old, image);
        Result clean = w(c.start, c.length);
        ASSERT_EQ(clean.status, 0) << clean.out;
        const int transactions = clean.report["transactions"].get<int>();
        // (Every one on the Linux program; the DOS program's polls make
        // many more transactions, 150 of them spread over the run.)
        const int points = c.points ? c.points : f.dos ? 150 : 0;
        const int step = points ? std::max(1, transactions / points) : 1;
        int put_back = 0;
        for (int n = 1; n < transactions; n += step) {
            SCOPED_TRACE(std::string(c.id) + " " + c.erase + ", cut after transaction " +
                         std::to_string(n));
            setup(old, image);
            bench.env["LAPWING_SIM_SIGNAL"] = std::to_string(n) + ":KILL";
            Result cut = w(c.start, c.length);
            bench.env.erase("LAPWING_SIM_SIGNAL");
            ASSERT_EQ(cut.signal, SIGKILL) << cut.out;
            const bool kept = file_exists(recovery());
            Result again = w(c.start, c.length);
            EXPECT_EQ(again.status, 0) << again.out;
            const bool said = again.out.find(
                                  "Putting back the bytes outside the range that an "
                                  "earlier run left in " +
                                  recovery() + "\n") != std::string::npos;
            EXPECT_EQ(said, kept) << again.out;
            put_back += said;
            const std::vector<uint8_t> after = chip();
            EXPECT_TRUE(after == want)
                << outside_changed(old, after, c.start, c.length) << " bytes outside changed";
            EXPECT_FALSE(file_exists(recovery()));
            if (HasFailure())
                return;
        }
        EXPECT_GT(put_back, 0);
    }
}

// A chip that fails part way: the run ends with an error that names the
// recovery file while it holds bytes; once the chip works again the next
// /w of the range finishes with every byte outside as it was. An erase
// smaller than the facts say is sent again where it left data.
TEST_P(Net, AFailingChipLosesNothingOutsideTheRange)
{
    const uint32_t start = 0x0F00, length = 0x10200;
    const std::vector<uint8_t> old = random_bytes(128 * kK, 111),
                               image = random_bytes(128 * kK, 112);
    const std::vector<uint8_t> want = written(old, image, start, length);
    struct Case {
        const char *name, *setting, *value;
        int status;
    } cases[] = {
        {"no program", "LAPWING_SIM_FAULT", "no-program", 254},
        {"stuck busy after 3 pages", "LAPWING_SIM_FAULT", "stuck-busy-after=3", 254},
        {"stuck busy after 200 pages", "LAPWING_SIM_FAULT", "stuck-busy-after=200", 254},
        {"a byte-program-only chip", "LAPWING_SIM_PROGRAM_UNIT", "1", 254},
        {"no erase", "LAPWING_SIM_FAULT", "no-erase", 254},
        {"an erase smaller than listed", "LAPWING_SIM_ERASE", "20:4k,d8:32k", 0},
        {"no 4 KB erase", "LAPWING_SIM_ERASE", "d8:64k", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setup(old, image);
        bench.env[c.setting] = c.value;
        Result r = w(start, length);
        bench.env.erase(c.setting);
        EXPECT_EQ(r.status, c.status) << r.out;
        const bool kept = file_exists(recovery());
        for (std::string line : lines(r.out)) {
            line = line.substr(line.rfind('\r') == std::string::npos ? 0 : line.rfind('\r') + 1);
            if (line.starts_with("ERROR: ") && kept) {
                EXPECT_NE(line.find("; the bytes outside the range are kept in " + recovery() +
                                    ", the next /w of this range puts them back"),
                          std::string::npos)
                    << line;
            }
        }
        if (c.status == 0) {
            EXPECT_TRUE(chip() == want);
            EXPECT_FALSE(kept);
            continue;
        }
        Result again = w(start, length);
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_TRUE(chip() == want);
        EXPECT_FALSE(file_exists(recovery()));
    }
}

// The recovery file is read, never trusted blindly: one of another range
// stops every other /w before a write; one cut short while it was written
// (before its erase) is removed; a link in its place is not followed.
TEST_P(Net, TheRecoveryFileIsOnlyTakenForItsOwnRange)
{
    const uint32_t start = 0x0F00, length = 0x10200;
    const std::vector<uint8_t> old = random_bytes(128 * kK, 121),
                               image = random_bytes(128 * kK, 122);
    setup(old, image);
    bench.env["LAPWING_SIM_FAULT"] = "no-program";
    ASSERT_EQ(w(start, length).status, 254);
    bench.env.erase("LAPWING_SIM_FAULT");
    ASSERT_TRUE(file_exists(recovery()));
    const std::vector<uint8_t> half = chip(), kept = read_file(recovery());

    Result other = w(0x100, 0x10);
    EXPECT_EQ(other.status, 255);
    EXPECT_TRUE(after_banner(other.out, f.dos)
                    .ends_with("ERROR: the recovery file " + recovery() +
                               " keeps the bytes outside the range 00000F00h to 000110FFh of an "
                               "earlier /w of a chip of 131072 bytes: run that /w again first\n"))
        << other.out;
    EXPECT_EQ(other.opcode_count(0x06), 0);
    EXPECT_TRUE(chip() == half);
    EXPECT_TRUE(read_file(recovery()) == kept);

    // A link where the file would be.
    std::filesystem::rename(recovery(), bench.path("moved"));
    std::filesystem::create_symlink(bench.path("moved"), recovery());
    Result link = w(start, length);
    EXPECT_EQ(link.status, 255);
    EXPECT_NE(link.out.find("ERROR: cannot read the recovery file " + recovery()),
              std::string::npos)
        << link.out;
    EXPECT_TRUE(chip() == half);
    std::filesystem::remove(recovery());
    std::filesystem::rename(bench.path("moved"), recovery());

    Result own = w(start, length);
    EXPECT_EQ(own.status, 0) << own.out;
    EXPECT_TRUE(chip() == written(old, image, start, length));

    // Cut short while it was written: no erase was sent after it.
    setup(old, image);
    write_file(recovery(), std::vector<uint8_t>(kept.begin(), kept.begin() + 1000));
    Result cut = w(start, length);
    EXPECT_EQ(cut.status, 0) << cut.out;
    EXPECT_NE(cut.out.find("The recovery file " + recovery() +
                           " was left incomplete before its erase, it is removed\n"),
              std::string::npos)
        << cut.out;
    EXPECT_TRUE(chip() == written(old, image, start, length));
    EXPECT_FALSE(file_exists(recovery()));
}

// A recovery file that cannot be put on disk (every fsync fails): nothing
// of the partly covered block is erased, the half-written file is removed.
TEST(NetFiles, ARecoveryFileThatCannotBeSyncedStopsBeforeTheErase)
{
    const Flavour flavours[] = {{"linux", LAPWING_FILES_SIM_BIN, false},
                                {"dos", LAPWING_DOS_FILES_SIM_BIN, true}};
    for (const Flavour &f : flavours) {
        SCOPED_TRACE(f.name);
        Bench bench;
        bench.env["LAPWING_SIM_ID"] = "C22011";
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.env["LAPWING_TEST_FILE_FAULT"] = "fsync-fails";
        const std::vector<uint8_t> old = random_bytes(128 * kK, 131),
                                   image = random_bytes(128 * kK, 132);
        write_file(bench.path("chip.bin"), old);
        bench.use_image("chip.bin");
        write_file(bench.path("image.bin"), image);
        const std::string recovery = bench.path(f.dos ? "image.RCV" : "image.bin.rcv");
        Result r = bench.run(f.bin, {"/w", bench.path("image.bin"), "0x1F80", "0x100"});
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(after_banner(r.out, f.dos)
                        .ends_with("ERROR: cannot write the recovery file " + recovery +
                                   ", the bytes outside the range are not erased\n"))
            << r.out;
        for (int op : {0x20, 0x52, 0xD8, 0x02})
            EXPECT_EQ(r.opcode_count(op), 0) << op;
        EXPECT_TRUE(read_file(bench.path("chip.bin")) == old);
        EXPECT_FALSE(file_exists(recovery));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Net, ::testing::ValuesIn(all_flavours()), flavour_name);
INSTANTIATE_TEST_SUITE_P(Programs, NetBig, ::testing::ValuesIn(linux_flavours()), flavour_name);

} // namespace
