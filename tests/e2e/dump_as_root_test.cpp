// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// A dump run as root into a folder of another user, tried as that user
// would attack it: links planted there before the run, the backup or the
// temporary file swapped for a link while the chip is read (the bench stops
// the program mid-dump with LAPWING_SIM_SIGNAL=N:STOP), a set-user-ID
// program as the target, and the temporary names taken beforehand. The
// other user is uid 4242: the folder and files are given to it with chown,
// no account is needed.
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "harness.h"

using namespace lapwing_test;

namespace {

constexpr uint32_t kK = 1024;
constexpr uid_t kUser = 4242;

// The last thing shown on the last line (progress lines overwrite each other).
std::string last_line(const std::string &out)
{
    const auto v = lines(out);
    if (v.empty())
        return "";
    const size_t cr = v.back().rfind('\r');
    return cr == std::string::npos ? v.back() : v.back().substr(cr + 1);
}

// The temporary files (LW*.TMP) in a folder.
std::vector<std::string> temporaries(const std::string &dir)
{
    std::vector<std::string> v;
    for (const auto &e : std::filesystem::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (n.size() == 12 && n.starts_with("LW") && n.ends_with(".TMP"))
            v.push_back(n);
    }
    return v;
}

struct stat lstat_of(const std::string &path)
{
    struct stat st = {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// A 128 kB chip, a root-only file ("secret", mode 600) in the bench's own
// folder, and "home", the other user's folder (mode 755).
class AsRoot : public OnBench {
public: // to the cases' steps too
    using OnBench::bench;
    AsRoot() : OnBench("C22011")
    {
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), chip);
    }
    void SetUp() override
    {
        if (f.dos)
            GTEST_SKIP() << "DOS files have no owners";
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (the suite runs as uid " << geteuid() << ")";
        write_file(bench.path("secret"), secret);
        secret_mode = 0600;
        ASSERT_EQ(chmod(bench.path("secret").c_str(), secret_mode), 0);
        ASSERT_EQ(mkdir(home().c_str(), 0755), 0);
        ASSERT_EQ(chown(home().c_str(), kUser, kUser), 0);
    }
    std::string home(const std::string &name = "") const
    {
        return bench.path("home") + (name.empty() ? "" : "/" + name);
    }
    // A file of the other user in its folder.
    void users_file(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        write_file(home(name), bytes);
        ASSERT_EQ(chown(home(name).c_str(), kUser, kUser), 0);
    }
    // A link of the other user in its folder.
    void users_link(const std::string &to, const std::string &name) const
    {
        ASSERT_EQ(symlink(to.c_str(), home(name).c_str()), 0);
        ASSERT_EQ(lchown(home(name).c_str(), kUser, kUser), 0);
    }
    bool secret_intact() const
    {
        struct stat st;
        return read_file(bench.path("secret")) == secret &&
               stat(bench.path("secret").c_str(), &st) == 0 && (st.st_mode & 07777) == secret_mode;
    }

    const std::vector<uint8_t> chip = random_bytes(128 * kK, 91);
    const std::vector<uint8_t> secret = random_bytes(3000, 92);
    mode_t secret_mode = 0600;
    const std::vector<uint8_t> old_backup = random_bytes(100 * kK, 93);
};

// What the other user may have put at the name beforehand. A link there
// leads only to a file of that user; anything else is refused with one
// line before the cable is touched, and nothing changes.
struct Planted {
    const char *what;
    std::function<void(AsRoot &)> plant;
    const char *arg;   // the dump file, in the bench's folder
    std::string error; // what the run prints after its banner; "": the dump goes ahead
};

// The refusal of `arg`, whose component `link` (`arg` itself when empty)
// leads `to` a file that is not the folder owner's, or to none.
std::string refused(const std::string &arg, const std::string &link = "",
                    const std::string &to = "a file that is not that user's")
{
    return "ERROR: not writing " + arg + ": " + (link.empty() ? "it" : link) +
           " is a link in a folder another user controls, to " + to + "\n";
}

class PlantedLink : public AsRoot {};

TEST_P(PlantedLink, LeadsOnlyToTheUsersOwnFiles)
{
    const std::vector<Planted> cases = {
        {"a link to root's file", [](AsRoot &t) { t.users_link("../secret", "backup.bin"); },
         "home/backup.bin", refused("home/backup.bin")},
        {"a link of root's there to root's file",
         [](AsRoot &t) { ASSERT_EQ(symlink("../secret", t.home("backup.bin").c_str()), 0); },
         "home/backup.bin", refused("home/backup.bin")},
        {"a hard link to root's file",
         [](AsRoot &t) {
             ASSERT_EQ(link(t.bench.path("secret").c_str(), t.home("backup.bin").c_str()), 0);
         },
         "home/backup.bin", refused("home/backup.bin")},
        {"a link to a set-user-ID program of root's",
         [](AsRoot &t) {
             t.secret_mode = 04755;
             ASSERT_EQ(chmod(t.bench.path("secret").c_str(), t.secret_mode), 0);
             t.users_link("../secret", "backup.bin");
         },
         "home/backup.bin", refused("home/backup.bin")},
        {"a link to another user's file",
         [](AsRoot &t) {
             write_file(t.bench.path("other.bin"), t.old_backup);
             ASSERT_EQ(chown(t.bench.path("other.bin").c_str(), kUser + 1, kUser + 1), 0);
             t.users_link("../other.bin", "backup.bin");
         },
         "home/backup.bin", refused("home/backup.bin")},
        {"a link to no file yet", [](AsRoot &t) { t.users_link("../made.bin", "backup.bin"); },
         "home/backup.bin", refused("home/backup.bin", "", "no file")},
        {"a link to a folder of root's", [](AsRoot &t) { t.users_link("..", "up"); },
         "home/up/secret", refused("home/up/secret", "home/up")},
        {"a link of the user's in a sticky folder others may write",
         [](AsRoot &t) {
             const std::string tmp = t.bench.path("tmp");
             ASSERT_EQ(mkdir(tmp.c_str(), 0777), 0);
             ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
             write_file(tmp + "/own.bin", t.old_backup);
             ASSERT_EQ(chown((tmp + "/own.bin").c_str(), kUser, kUser), 0);
             ASSERT_EQ(symlink("own.bin", (tmp + "/backup.bin").c_str()), 0);
             ASSERT_EQ(lchown((tmp + "/backup.bin").c_str(), kUser, kUser), 0);
         },
         "tmp/backup.bin", refused("tmp/backup.bin")},
        {"a link to the user's own file",
         [](AsRoot &t) {
             t.users_file("real.bin", t.old_backup);
             t.users_link("real.bin", "backup.bin");
         },
         "home/backup.bin", ""},
        {"a hard link of the user's own file",
         [](AsRoot &t) {
             t.users_file("real.bin", t.old_backup);
             ASSERT_EQ(link(t.home("real.bin").c_str(), t.home("backup.bin").c_str()), 0);
         },
         "home/backup.bin", ""},
        {"a file of root's with one name",
         [](AsRoot &t) { write_file(t.home("backup.bin"), t.old_backup); }, "home/backup.bin", ""},
        {"root's own link in root's own folder",
         [](AsRoot &t) {
             write_file(t.bench.path("real.bin"), t.old_backup);
             ASSERT_EQ(symlink("real.bin", t.bench.path("backup.bin").c_str()), 0);
         },
         "backup.bin", ""},
    };
    for (const Planted &c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home());
        std::filesystem::remove_all(bench.path("tmp"));
        for (const char *n : {"other.bin", "made.bin", "real.bin", "backup.bin"})
            unlink(bench.path(n).c_str());
        SetUp();
        c.plant(*this);
        const std::string path = bench.path(c.arg);
        struct stat before;
        const bool existed = stat(path.c_str(), &before) == 0;
        const std::vector<uint8_t> was = existed ? read_file(path) : std::vector<uint8_t>{};
        Result r = bench.run(f, {"/d", c.arg});
        if (!c.error.empty()) {
            EXPECT_EQ(after_banner(r.out, f.dos), c.error);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.report["transactions"], 0) << "the cable was touched";
            EXPECT_TRUE(secret_intact());
            if (existed) {
                EXPECT_TRUE(read_file(path) == was) << "the file changed";
            }
            EXPECT_FALSE(file_exists(bench.path("made.bin")));
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(read_file(path) == chip) << "the dump is not there";
            if (existed) {
                struct stat after;
                ASSERT_EQ(stat(path.c_str(), &after), 0);
                EXPECT_EQ(after.st_uid, before.st_uid) << "the owner changed";
            }
        }
        EXPECT_EQ(temporaries(home()), std::vector<std::string>{});
        EXPECT_EQ(temporaries(bench.dir()), std::vector<std::string>{});
    }
}

INSTANTIATE_TEST_SUITE_P(, PlantedLink, ::testing::ValuesIn(linux_flavours()), flavour_name);

// The backup has a second name, so that it is written in place once the
// whole chip is in the temporary file. While the chip is read, the user
// swaps the backup's name for something else: the copy goes nowhere, and
// the whole dump stays in the temporary file.
struct Swap {
    const char *what;
    std::function<void(AsRoot &)> swap;
};

class SwappedMidDump : public AsRoot {};

TEST_P(SwappedMidDump, BackupSwapIsNotWrittenThrough)
{
    const std::vector<Swap> swaps = {
        {"for a link to root's file",
         [](AsRoot &t) {
             ASSERT_EQ(unlink(t.home("backup.bin").c_str()), 0);
             t.users_link("../secret", "backup.bin");
         }},
        {"for a hard link of root's file",
         [](AsRoot &t) {
             ASSERT_EQ(unlink(t.home("backup.bin").c_str()), 0);
             ASSERT_EQ(link(t.bench.path("secret").c_str(), t.home("backup.bin").c_str()), 0);
         }},
        {"for another file of the user's",
         [](AsRoot &t) {
             ASSERT_EQ(rename(t.home("backup.bin").c_str(), t.home("moved.bin").c_str()), 0);
             t.users_file("backup.bin", t.old_backup);
         }},
    };
    bench.env["LAPWING_SIM_SIGNAL"] = "20:STOP";
    for (const Swap &s : swaps) {
        SCOPED_TRACE(s.what);
        std::filesystem::remove_all(home());
        SetUp();
        users_file("backup.bin", old_backup);
        ASSERT_EQ(link(home("backup.bin").c_str(), home("other.bin").c_str()), 0);
        auto run = bench.start(f, {"/d", "home/backup.bin"});
        ASSERT_TRUE(run->wait_stopped()) << run->out();
        ASSERT_NE(run->out().find("Reading sector"), std::string::npos) << "not in the dump yet";
        s.swap(*this);
        run->signal(SIGCONT);
        Result r = run->finish();
        EXPECT_EQ(r.status, 254);
        const auto left = temporaries(home());
        ASSERT_EQ(left.size(), 1u) << r.out;
        EXPECT_EQ(last_line(r.out),
                  "ERROR: home/backup.bin is no longer the file it was when the "
                  "dump began, not written; the dump is in home/" +
                      left[0]);
        EXPECT_TRUE(read_file(home(left[0])) == chip) << "the dump is not kept";
        EXPECT_TRUE(read_file(home("other.bin")) == old_backup) << "the backup was written";
        EXPECT_TRUE(secret_intact()) << "root's file was written";
        if (file_exists(home("moved.bin"))) {
            EXPECT_TRUE(read_file(home("backup.bin")) == old_backup);
        }
    }
}

// The user swaps the temporary file for a link to root's file while the
// chip is read. Written in place, the backup gets the dump, read back
// through the program's own descriptor; put in place by a rename, the name
// is found to be another file and nothing is moved.
TEST_P(SwappedMidDump, TemporaryFileSwapIsNotFollowed)
{
    bench.env["LAPWING_SIM_SIGNAL"] = "20:STOP";
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "written in place" : "renamed over");
        std::filesystem::remove_all(home());
        SetUp();
        users_file("backup.bin", old_backup);
        if (in_place) {
            ASSERT_EQ(link(home("backup.bin").c_str(), home("other.bin").c_str()), 0);
        }
        auto run = bench.start(f, {"/d", "home/backup.bin"});
        ASSERT_TRUE(run->wait_stopped()) << run->out();
        const auto temp = temporaries(home());
        ASSERT_EQ(temp.size(), 1u);
        ASSERT_EQ(unlink(home(temp[0]).c_str()), 0);
        users_link("../secret", temp[0]);
        run->signal(SIGCONT);
        Result r = run->finish();
        EXPECT_TRUE(secret_intact()) << "root's file was written";
        EXPECT_TRUE(S_ISREG(lstat_of(home("backup.bin")).st_mode)) << "the backup is a link now";
        if (in_place) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(read_file(home("backup.bin")) == chip)
                << "the backup is not the chip (root's file copied into it?)";
            EXPECT_TRUE(read_file(home("other.bin")) == chip);
        } else {
            EXPECT_EQ(r.status, 254);
            EXPECT_EQ(last_line(r.out),
                      "ERROR: cannot write file home/backup.bin, the temporary "
                      "file home/" +
                          temp[0] + " was replaced");
            EXPECT_TRUE(read_file(home("backup.bin")) == old_backup);
            EXPECT_TRUE(S_ISLNK(lstat_of(home(temp[0])).st_mode)) << "the user's link was moved";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, SwappedMidDump, ::testing::ValuesIn(linux_flavours()), flavour_name);

// Root dumps over a set-user-ID or set-group-ID program of its own: the file
// keeps its owner and its other mode bits, never those.
TEST_P(AsRoot, ReplacedProgramLosesSetUserIdBits)
{
    for (bool in_place : {false, true})
        for (mode_t mode : {04755, 02755, 06750, 07755}) {
            SCOPED_TRACE(std::string(in_place ? "in place " : "renamed over ") +
                         std::to_string(mode));
            unlink(bench.path("other").c_str());
            write_file(bench.path("prog"), old_backup);
            ASSERT_EQ(chown(bench.path("prog").c_str(), 0, 12), 0);
            ASSERT_EQ(chmod(bench.path("prog").c_str(), mode), 0);
            if (in_place) {
                ASSERT_EQ(link(bench.path("prog").c_str(), bench.path("other").c_str()), 0);
            }
            Result r = bench.run(f, {"/d", "prog"});
            EXPECT_EQ(r.status, 0) << r.out;
            const struct stat st = lstat_of(bench.path("prog"));
            EXPECT_EQ(st.st_mode & 07777, mode & 01777);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_gid, 12u);
            EXPECT_TRUE(read_file(bench.path("prog")) == chip);
        }
}

// A user (uid 4242) who runs the program with a capability (as `make
// install-cap` gives it) is held to the same rule in a folder of uid 4243
// that everybody may write in: a link there of 4243's to a file of 4242's
// is not followed. Without the capability the program does what the user
// asks, as any program would.
TEST_P(AsRoot, WithACapabilityTheSameRuleHolds)
{
    if (!file_exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs setpriv to run as another user with a capability";
    ASSERT_EQ(chmod(bench.dir().c_str(), 0777), 0);
    ASSERT_EQ(chmod(bench.path("chip.bin").c_str(), 0666), 0);
    const std::string shared = bench.path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 0777), 0); // not sticky: the kernel does not step in
    ASSERT_EQ(chown(shared.c_str(), kUser + 1, kUser + 1), 0);
    for (bool capability : {true, false}) {
        SCOPED_TRACE(capability ? "with cap_sys_rawio" : "without");
        write_file(bench.path("mine.bin"), old_backup);
        ASSERT_EQ(chown(bench.path("mine.bin").c_str(), kUser, kUser), 0);
        unlink((shared + "/backup.bin").c_str());
        ASSERT_EQ(symlink("../mine.bin", (shared + "/backup.bin").c_str()), 0);
        ASSERT_EQ(lchown((shared + "/backup.bin").c_str(), kUser + 1, kUser + 1), 0);
        std::vector<std::string> args = {"--reuid=4242", "--regid=4242", "--clear-groups"};
        if (capability)
            args.insert(args.end(), {"--inh-caps=+sys_rawio", "--ambient-caps=+sys_rawio"});
        args.insert(args.end(), {f.bin, "/d", "shared/backup.bin"});
        Result r = bench.run("/usr/bin/setpriv", args);
        if (capability) {
            EXPECT_EQ(after_banner(r.out, f.dos), refused("shared/backup.bin"));
            EXPECT_EQ(r.status, 255);
            EXPECT_TRUE(read_file(bench.path("mine.bin")) == old_backup);
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(read_file(bench.path("mine.bin")) == chip);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, AsRoot, ::testing::ValuesIn(linux_flavours()), flavour_name);

// Both programs read the dump back through the temporary file's own
// descriptor for a copy in place: a link put in its place mid-dump is not
// read. (No root needed: any other file stands for root's.)
class TemporaryFileSwap : public OnBench {
protected:
    TemporaryFileSwap() : OnBench("C22011")
    {
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), chip);
    }
    const std::vector<uint8_t> chip = random_bytes(128 * kK, 95);
};

TEST_P(TemporaryFileSwap, CopyInPlaceReadsTheDumpItself)
{
    const std::vector<uint8_t> other = random_bytes(5000, 96), old_backup = random_bytes(9000, 97);
    write_file(bench.path("other.bin"), other);
    write_file(bench.path("backup.bin"), old_backup);
    ASSERT_EQ(link(bench.path("backup.bin").c_str(), bench.path("second.bin").c_str()), 0);
    bench.env["LAPWING_SIM_SIGNAL"] = "20:STOP";
    auto run = bench.start(f, {"/d", "backup.bin"});
    ASSERT_TRUE(run->wait_stopped()) << run->out();
    const auto temp = temporaries(bench.dir());
    ASSERT_EQ(temp.size(), 1u);
    ASSERT_EQ(unlink(bench.path(temp[0]).c_str()), 0);
    ASSERT_EQ(symlink("other.bin", bench.path(temp[0]).c_str()), 0);
    run->signal(SIGCONT);
    Result r = run->finish();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(bench.path("backup.bin")) == chip) << "the backup is not the chip";
    EXPECT_TRUE(read_file(bench.path("second.bin")) == chip);
    EXPECT_TRUE(read_file(bench.path("other.bin")) == other);
}

INSTANTIATE_TEST_SUITE_P(, TemporaryFileSwap, ::testing::ValuesIn(all_flavours()), flavour_name);

// Someone takes, before the dump, every temporary name a predictable
// source would give this run (from its process ID and the time, as the
// program once made them): the dump still finds a free name. Needs no root.
class PlantedNames : public OnBench {
protected:
    PlantedNames() : OnBench("C22011")
    {
        bench.env["LAPWING_SIM_SIZE"] = "128k";
        bench.use_image("chip.bin");
        write_file(bench.path("chip.bin"), chip);
    }
    const std::vector<uint8_t> chip = random_bytes(128 * kK, 94);
};

TEST_P(PlantedNames, DoNotStopTheDump)
{
    bench.env["LAPWING_SIM_SIGNAL"] = "1:STOP"; // before the dump file is made
    auto run = bench.start(f, {"/d", "backup.bin"});
    ASSERT_TRUE(run->wait_stopped());
    size_t planted = 0;
    const uint32_t now = (uint32_t)time(nullptr);
    for (uint32_t t = now - 2; t != now + 30; t++) {
        uint32_t seed = (uint32_t)run->pid() * 2654435761u ^ t;
        for (int attempt = 0; attempt < 100; attempt++) {
            seed = seed * 1103515245u + 12345u;
            char name[16];
            snprintf(name, sizeof name, "LW%06X.TMP", seed >> 8 & 0xFFFFFF);
            if (!file_exists(bench.path(name))) {
                write_file(bench.path(name), {0xA5});
                planted++;
            }
        }
    }
    run->signal(SIGCONT);
    Result r = run->finish();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(read_file(bench.path("backup.bin")) == chip);
    EXPECT_EQ(temporaries(bench.dir()).size(), planted) << "a planted name was used";
}

INSTANTIATE_TEST_SUITE_P(, PlantedNames, ::testing::ValuesIn(linux_flavours()), flavour_name);

} // namespace
