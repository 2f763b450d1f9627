// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What a dump does to the file it writes: the steps that put the temporary
// file in place failing (on both programs, built with those steps made to
// fail: file_faults.cpp), and a temporary name someone else already has.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The DOS runtime's rename removes the backup before it renames the
// temporary file over it: when that fails, the backup is gone and the
// temporary file holding the whole chip stays, named in the error.
TEST_P(DumpFileSteps, RenameThatLostTheBackupKeepsTheDump)
{
    if (!f.dos)
        GTEST_SKIP() << "a Linux rename over a file is atomic";
    bench.env["LAPWING_TEST_FILE_FAULT"] = "rename-retry-fails";
    write_file(bench.path("backup.bin"), old_backup);
    Result r = bench.run(f, {"/d", "backup.bin"});
    EXPECT_EQ(r.status, 254) << r.out;
    const std::vector<std::string> left = temporary_files(bench);
    ASSERT_EQ(left.size(), 1u) << r.out;
    EXPECT_EQ(last_line(r.out), "ERROR: cannot write file backup.bin, the dump is in " +
                                    bench.path(left[0]).substr(bench.dir().size() + 1));
    EXPECT_TRUE(read_file(bench.path(left[0])) == chip);
    EXPECT_FALSE(file_exists(bench.path("backup.bin")));
    // A new file: nothing was lost, nothing is kept.
    r = bench.run(f, {"/d", "new.bin"});
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(last_line(r.out), "ERROR: cannot write file new.bin");
    EXPECT_EQ(temporary_files(bench).size(), 1u);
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

// A backup that is a mount point (a file bound over another, as in a
// container) cannot be renamed over: it is written in place, once the whole
// chip is read, and stays the same file.
TEST_P(DumpFileSteps, MountPointIsWrittenInPlace)
{
    bench.env["LAPWING_TEST_FILE_FAULT"] = "rename-busy";
    write_file(bench.path("backup.bin"), random_bytes(200 * kK, 73)); // longer than the chip
    struct stat before, after;
    ASSERT_EQ(stat(bench.path("backup.bin").c_str(), &before), 0);
    Result r = bench.run(f, {"/d", "backup.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(bench.path("backup.bin")) == chip) << "the backup is not the chip";
    ASSERT_EQ(stat(bench.path("backup.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not the same file";
    EXPECT_EQ(temporary_files(bench), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, DumpFileSteps, ::testing::ValuesIn(file_fault_flavours()), flavour_name);

// What the backup was besides its bytes: its other names, its owner. Where
// a new file cannot keep that, the backup is written over in place, and
// only once every sector is read: a dump cut short still leaves it as it
// was.
class DumpKeepsTheFile : public OnBench {
protected:
    DumpKeepsTheFile() : OnBench("C22011")
    {
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), chip);
    }
    const std::vector<uint8_t> chip = random_bytes(128 * kK, 81);
    const std::vector<uint8_t> old_backup = random_bytes(160 * kK, 82);
};

TEST_P(DumpKeepsTheFile, HardLinksStayOneFile)
{
    for (const char *signal : {"", "10:INT"}) {
        SCOPED_TRACE(*signal ? "cut short" : "whole");
        unlink(bench.path("backup.bin").c_str());
        unlink(bench.path("other.bin").c_str());
        write_file(bench.path("backup.bin"), old_backup);
        ASSERT_EQ(link(bench.path("backup.bin").c_str(), bench.path("other.bin").c_str()), 0);
        if (*signal)
            bench.env["LAPWING_SIM_SIGNAL"] = signal;
        else
            bench.env.erase("LAPWING_SIM_SIGNAL");
        Result r = bench.run(f, {"/d", "backup.bin"});
        const std::vector<uint8_t> &expected = *signal ? old_backup : chip;
        EXPECT_EQ(r.status, *signal ? 254 : 0) << r.out;
        EXPECT_TRUE(read_file(bench.path("backup.bin")) == expected);
        EXPECT_TRUE(read_file(bench.path("other.bin")) == expected) << "the link was broken";
        struct stat a, b;
        ASSERT_EQ(stat(bench.path("backup.bin").c_str(), &a), 0);
        ASSERT_EQ(stat(bench.path("other.bin").c_str(), &b), 0);
        EXPECT_EQ(a.st_ino, b.st_ino);
        EXPECT_EQ(temporary_files(bench), std::vector<std::string>{});
    }
}

// As root the new file gets the backup's owner and group, so that a mode
// 600 backup of another user stays that user's to read.
TEST_P(DumpKeepsTheFile, OwnerAndGroupAreKeptByRoot)
{
    if (f.dos)
        GTEST_SKIP() << "DOS files have no owner";
    if (geteuid() != 0)
        GTEST_SKIP() << "only root may give a file another owner";
    write_file(bench.path("backup.bin"), old_backup);
    ASSERT_EQ(chown(bench.path("backup.bin").c_str(), 1234, 5678), 0);
    ASSERT_EQ(chmod(bench.path("backup.bin").c_str(), 0600), 0);
    Result r = bench.run(f, {"/d", "backup.bin"});
    EXPECT_EQ(r.status, 0) << r.out;
    struct stat st;
    ASSERT_EQ(stat(bench.path("backup.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(read_file(bench.path("backup.bin")) == chip);
}

// A user who may write the backup but not give a new file its owner (a
// backup of root's, writable by all), or not make a file in its folder:
// the backup is written in place, and stays root's.
TEST_P(DumpKeepsTheFile, UnprivilegedUserWritesInPlace)
{
    if (f.dos)
        GTEST_SKIP() << "DOS files have no owner and DOS folders no permissions";
    if (geteuid() != 0 || !file_exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root to make the files, and setpriv to drop it";
    chmod(bench.dir().c_str(), 0777);
    chmod(bench.path("chip.bin").c_str(), 0666);
    ASSERT_EQ(mkdir(bench.path("locked").c_str(), 0555), 0);
    ASSERT_EQ(chown(bench.path("locked").c_str(), 65534, 65534), 0);
    struct Case {
        const char *what, *name;
        uid_t owner;
    };
    for (const Case &c : {Case{"another user's backup", "backup.bin", 0},
                          Case{"a folder not writable", "locked/backup.bin", 65534}}) {
        SCOPED_TRACE(c.what);
        write_file(bench.path(c.name), old_backup);
        ASSERT_EQ(chown(bench.path(c.name).c_str(), c.owner, c.owner), 0);
        ASSERT_EQ(chmod(bench.path(c.name).c_str(), 0666), 0);
        Result r = bench.run("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534",
                                                  "--clear-groups", f.bin, "/d", c.name});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(read_file(bench.path(c.name)) == chip) << "the backup is not the chip";
        struct stat st;
        ASSERT_EQ(stat(bench.path(c.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(temporary_files(bench), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(, DumpKeepsTheFile, ::testing::ValuesIn(all_flavours()), flavour_name);

} // namespace
