// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What a dump does to the file it writes: the steps that put the temporary
// file in place failing (on both programs, built with those steps made to
// fail: file_faults.cpp), and a temporary name someone else already has.
#include <dirent.h>

#include <algorithm>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;

std::vector<Flavour> file_fault_flavours()
{
    return {{"linux", LAPWING_FILES_SIM_BIN, false}, {"dos", LAPWING_DOS_FILES_SIM_BIN, true}};
}

// The temporary files (LW*.TMP) in the bench's folder.
std::vector<std::string> temporary_files(const Bench &bench)
{
    std::vector<std::string> found;
    if (DIR *d = opendir(bench.dir().c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() == 12 && n.rfind("LW", 0) == 0 && n.substr(8) == ".TMP")
                found.push_back(n);
        }
        closedir(d);
    }
    return found;
}

// The last line a run printed, from its last carriage return on (an error
// after a progress line overwrites it on a terminal).
std::string last_line(const std::string &out)
{
    const auto v = lines(out);
    if (v.empty())
        return "";
    const size_t cr = v.back().rfind('\r');
    return cr == std::string::npos ? v.back() : v.back().substr(cr + 1);
}

class DumpFileSteps : public ::testing::TestWithParam<Flavour> {
protected:
    DumpFileSteps()
    {
        bench.env["LAPWING_SIM_ID"] = "C22011"; // 128 kB, in both catalogues
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), chip);
    }
    Bench bench;
    const Flavour &f = GetParam();
    const std::vector<uint8_t> chip = random_bytes(128 * kK, 71);
    const std::vector<uint8_t> old_backup = random_bytes(96 * kK, 72);
};

// The sync or the rename fails once every sector is read: the job fails,
// the file that was there is as it was, a new one is not made, and the
// temporary file is gone.
TEST_P(DumpFileSteps, FailedSyncOrRenameLeavesTheOldFile)
{
    for (const char *fault : {"fsync-fails", "rename-fails"}) {
        SCOPED_TRACE(fault);
        bench.env["LAPWING_TEST_FILE_FAULT"] = fault;
        write_file(bench.path("backup.bin"), old_backup);
        unlink(bench.path("new.bin").c_str());
        for (const char *name : {"backup.bin", "new.bin"}) {
            Result r = bench.run(f, {"/d", name});
            EXPECT_EQ(r.status, 254) << name;
            EXPECT_EQ(last_line(r.out), std::string("ERROR: cannot write file ") + name);
            EXPECT_EQ(r.opcode_count(0x03), 32) << name; // every sector was read
            EXPECT_EQ(temporary_files(bench), std::vector<std::string>{}) << name;
        }
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == old_backup) << "the old backup changed";
        EXPECT_FALSE(file_exists(bench.path("new.bin")));
    }
}

// The first temporary name the program picks is already taken by a file
// longer than the dump: that file is never opened, another name is used,
// and the backup is exactly the chip.
TEST_P(DumpFileSteps, TemporaryNameTakenIsLeftAlone)
{
    bench.env["LAPWING_TEST_FILE_FAULT"] = "temp-taken";
    for (bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over a backup" : "a new file");
        for (const std::string &n : temporary_files(bench))
            unlink(bench.path(n).c_str());
        unlink(bench.path("backup.bin").c_str());
        if (existing)
            write_file(bench.path("backup.bin"), old_backup);
        Result r = bench.run(f, {"/d", "backup.bin"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == chip) << "the backup is not the chip";
        const std::vector<std::string> left = temporary_files(bench);
        ASSERT_EQ(left.size(), 1u) << "the planted file, and nothing else";
        EXPECT_TRUE(read_file(bench.path(left[0])) == std::vector<uint8_t>(512 * kK, 0xA5))
            << "the planted file was written to";
    }
}

INSTANTIATE_TEST_SUITE_P(, DumpFileSteps, ::testing::ValuesIn(file_fault_flavours()), flavour_name);

} // namespace
