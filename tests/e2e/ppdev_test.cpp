// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The Linux program's second way to the port, the kernel's parallel-port
// device, end to end on lapwing-ppdev-sim: its real port layer over the
// bench's kernel, where iopl(3) is always refused. The route must be
// invisible (output, wire traffic and image as on lapwing-sim), every way it
// can fail must say why with nothing sent, and the port must be handed back
// however a run ends.
#include <grp.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "harness.h"

using namespace lapwing_test;
using nlohmann::json;

namespace {

const std::string kIopl = "\nERROR: failed to set iopl(3), it needs root privileges.\n";

// The report of a run on lapwing-sim without what only tells the routes apart.
json without_route(json r)
{
    for (const char *k : {"access", "claimed_at_exit", "ioctls"})
        r.erase(k);
    return r;
}

int ioctls(const Result &r, const char *name)
{
    const json &i = r.report["ioctls"];
    return i.contains(name) ? i[name].get<int>() : 0;
}

// The device was claimed once, driven forward, released once; each port
// access was one ioctl and nothing else went to the device.
void expect_claimed_and_released(const Result &r, const std::string &base = "0x378",
                                 const std::string &status = "0x379")
{
    EXPECT_EQ(r.report["access"], "ppdev");
    EXPECT_EQ(r.report["claimed_at_exit"], false);
    EXPECT_EQ(ioctls(r, "PPCLAIM"), 1);
    EXPECT_EQ(ioctls(r, "PPDATADIR"), 1);
    EXPECT_EQ(ioctls(r, "PPRELEASE"), 1);
    EXPECT_EQ(ioctls(r, "PPWDATA"), r.port_count("port_writes", base.c_str()));
    EXPECT_EQ(ioctls(r, "PPRDATA"), r.port_count("port_reads", base.c_str()));
    EXPECT_EQ(ioctls(r, "PPRSTATUS"), r.port_count("port_reads", status.c_str()));
    int total = 0;
    for (auto &[name, n] : r.report["ioctls"].items())
        total += n.get<int>();
    EXPECT_EQ(total, 3 + r.port_accesses()) << r.report["ioctls"];
}

// A whole session, each step run on both programs with a chip of its own:
// the same output, the same transactions on the wire, the same report but
// for the route, and the same chip contents at every step.
TEST(Ppdev, WholeWorkflowAsOnTheIoplRoute)
{
    Bench sim, dev;
    for (Bench *b : {&sim, &dev}) {
        b->env["LAPWING_SIM_ID"] = "C22011"; // Macronix MX25L1005, 128 kB
        b->env["LAPWING_SIM_SIZE"] = "128k";
        b->use_image("chip.bin");
        write_file(b->path("chip.bin"), random_bytes(128 << 10, 7));
        write_file(b->path("new.bin"), random_bytes(128 << 10, 8));
    }
    struct Step {
        std::vector<std::string> args;
        const char *status; // LAPWING_SIM_STATUS for the run, or nullptr
    };
    const std::vector<Step> steps = {
        {{"/i"}, nullptr},
        {{"/d", "backup.bin"}, nullptr},
        {{"/u"}, "1C"},
        {{"/e"}, nullptr},
        {{"/p", "new.bin"}, nullptr},
        {{"/v", "new.bin"}, nullptr},
        {{"/d", "back.bin"}, nullptr},
        {{"/r", "0x100", "40", "/d=2"}, nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.args[0]);
        for (Bench *b : {&sim, &dev}) {
            if (s.status)
                b->env["LAPWING_SIM_STATUS"] = s.status;
            else
                b->env.erase("LAPWING_SIM_STATUS");
        }
        Result a = sim.run(linux_flavours()[0], s.args);
        Result p = dev.run(ppdev_flavour(), s.args);
        EXPECT_EQ(a.status, 0) << a.out;
        EXPECT_EQ(p.status, a.status);
        EXPECT_EQ(after_banner(p.out, false), after_banner(a.out, false));
        EXPECT_EQ(p.err, "");
        EXPECT_FALSE(p.log.empty());
        EXPECT_EQ(p.log_text, a.log_text);
        EXPECT_EQ(without_route(p.report), without_route(a.report));
        EXPECT_EQ(a.report["access"], "iopl");
        expect_claimed_and_released(p);
        EXPECT_EQ(read_file(dev.path("chip.bin")), read_file(sim.path("chip.bin")));
    }
    EXPECT_EQ(read_file(dev.path("backup.bin")), random_bytes(128 << 10, 7));
    EXPECT_EQ(read_file(dev.path("back.bin")), read_file(dev.path("new.bin")));
    EXPECT_EQ(read_file(dev.path("chip.bin")), read_file(dev.path("new.bin")));
}

// Runs that end early, well or badly, on both routes: the same output and
// status, and the device handed back on each path.
TEST(Ppdev, EveryEndingReleasesThePort)
{
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *id; // LAPWING_SIM_ID
        int status;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"usage",          {},                            nullptr, 1},
        {"unknown",        {"/x"},                        nullptr, 1},
        {"bad delay",      {"/i", "/d=x"},                nullptr, 1},
        {"bad size",       {"/r", "0", "100000"},         nullptr, 255},
        {"missing image",  {"/p", "missing.bin"},         nullptr, 255},
        {"no chip",        {"/e"},                        "none",  255},
        {"verify fails",   {"/v", "ones.bin"},            nullptr, 254},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        if (c.id)
            b.env["LAPWING_SIM_ID"] = c.id;
        write_file(b.path("ones.bin"), std::vector<uint8_t>(4096, 0x00));
        Result a = b.run(linux_flavours()[0], c.args);
        Result p = b.run(ppdev_flavour(), c.args);
        EXPECT_EQ(a.status, c.status) << a.out;
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(after_banner(p.out, false), after_banner(a.out, false));
        EXPECT_EQ(p.log_text, a.log_text);
        expect_claimed_and_released(p);
    }
}

std::string lp_group()
{
    // The bench's device belongs to lp where the machine has that group,
    // else to the process's own group.
    const struct group *g = getgrnam("lp");
    if (!g)
        g = getgrgid(getegid());
    return g ? g->gr_name : "";
}

// Each way the device route fails, after the refused iopl: one more line
// that says why, 255, nothing sent to the port, no file made, nothing left
// claimed; the same whatever the command (the usage is not shown either).
TEST(Ppdev, EachFailureSaysWhyAndTouchesNothing)
{
    const std::string group = lp_group();
    struct Case {
        const char *what;
        std::map<std::string, std::string> env;
        std::vector<std::string> extra; // arguments after the command's own
        std::string why;
    };
    const std::vector<Case> cases = {
        {"no port listed",
         {{"LAPWING_SIM_PPDEV", "absent"}},
         {},
         "ERROR: no parallel port at 0x378: the kernel lists none in /proc/sys/dev/parport (is "
         "the parport_pc module loaded?)"},
        {"base not listed",
         {{"LAPWING_SIM_PPDEV_BASES", "0x278,3BC"}},
         {},
         "ERROR: no parallel port at 0x378: the kernel lists 0x278 (parport0), 0x3bc (parport1); "
         "give one with /l="},
        {"/l= not listed",
         {},
         {"/l=0x278"},
         "ERROR: no parallel port at 0x278: the kernel lists 0x378 (parport0); give one with /l="},
        {"denied",
         {{"LAPWING_SIM_PPDEV", "denied"}},
         {},
         "ERROR: cannot open /dev/parport0 (the port at 0x378): Permission denied; join its "
         "group " +
             group + " (sudo usermod -aG " + group + " $USER) and log in again"},
        {"busy",
         {{"LAPWING_SIM_PPDEV", "busy"}},
         {},
         "ERROR: the port at 0x378 is claimed by another driver: /dev/parport0 was not released "
         "within 2 s (/proc/sys/dev/parport/parport0/devices/active names it)"},
        // Root, refused all the same: the iopl line is followed by the
        // kernel's reason and the way round it, then the device's failure.
        {"root under lockdown, no ppdev",
         {{"LAPWING_SIM_IOPL", "lockdown"}, {"LAPWING_SIM_PPDEV", "absent"}},
         {},
         "The kernel refuses iopl(3) even to root: it is locked down (integrity; Secure Boot "
         "does that), so use the kernel's parallel-port device instead: load ppdev (modprobe "
         "ppdev)\nERROR: no parallel port at 0x378: the kernel lists none in "
         "/proc/sys/dev/parport (is the parport_pc module loaded?)"},
        {"a kernel without iopl, port busy",
         {{"LAPWING_SIM_IOPL", "absent"}, {"LAPWING_SIM_PPDEV", "busy"}},
         {},
         "The kernel has no iopl(3) (built without CONFIG_X86_IOPL_IOPERM), so use the kernel's "
         "parallel-port device instead: load ppdev (modprobe ppdev)\nERROR: the port at 0x378 "
         "is claimed by another driver: /dev/parport0 was not released within 2 s "
         "(/proc/sys/dev/parport/parport0/devices/active names it)"},
        {"bad /l=",
         {},
         {"/l=0x10000"},
         "ERROR: invalid I/O base address in '/l=0x10000', expected /l= and a number from 1 to "
         "0xFFFE"},
    };
    for (const Case &c : cases) {
        for (std::vector<std::string> args :
             std::vector<std::vector<std::string>>{{"/i"}, {"/d", "x.bin"}, {"/e"}}) {
            SCOPED_TRACE(std::string(c.what) + " " + args[0]);
            Bench b;
            for (auto &[k, v] : c.env)
                b.env[k] = v;
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            Result r = b.run(ppdev_flavour(), args);
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(after_banner(r.out, false), kIopl + c.why + "\n");
            EXPECT_EQ(r.port_accesses(), 0);
            EXPECT_EQ(r.report["access"], "none");
            EXPECT_EQ(r.report["claimed_at_exit"], false);
            // Not even a claim: a port another driver holds is watched in
            // devices/active, as a claim that sleeps in the kernel keeps the
            // holder from letting go (ppdev's ioctls share one lock).
            EXPECT_EQ(r.report["ioctls"], json::object());
            EXPECT_FALSE(file_exists(b.path("x.bin")));
        }
    }
    // Root under lockdown with the device there: the device route, silently.
    {
        Bench b;
        b.env["LAPWING_SIM_IOPL"] = "lockdown";
        Result r = b.run(ppdev_flavour(), {"/i"});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("iopl"), std::string::npos) << r.out;
        expect_claimed_and_released(r);
    }
    // A run that would show the usage looks for the default port.
    Bench b;
    b.env["LAPWING_SIM_PPDEV"] = "absent";
    Result r = b.run(ppdev_flavour(), {});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, false), kIopl + cases[0].why + "\n");
}

// Two ports listed: the default base picks the second, /l=0x278 the first,
// and each run drives the port it picked.
TEST(Ppdev, PicksThePortOfTheBase)
{
    Bench b;
    b.env["LAPWING_SIM_PPDEV_BASES"] = "0x278,0x378";
    Result d = b.run(ppdev_flavour(), {"/i"});
    Result a = b.run(linux_flavours()[0], {"/i"});
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(after_banner(d.out, false), after_banner(a.out, false));
    expect_claimed_and_released(d);
    EXPECT_EQ(d.report["stray_accesses"], 0);

    b.env["LAPWING_SIM_PORT"] = "0x278";
    Result l = b.run(ppdev_flavour(), {"/i", "/l=0x278"});
    Result la = b.run(linux_flavours()[0], {"/i", "/l=0x278"});
    EXPECT_EQ(l.status, 0);
    EXPECT_NE(l.out.find("I/O base address: 278h"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("W25Q32BV"), std::string::npos) << l.out;
    EXPECT_EQ(after_banner(l.out, false), after_banner(la.out, false));
    EXPECT_EQ(l.log_text, la.log_text);
    expect_claimed_and_released(l, "0x278", "0x279");
    EXPECT_EQ(l.report["stray_accesses"], 0);
}

// A signal while the program waits at the size prompt, the device claimed:
// the run ends with the cable idle and 254, and the port is released on that
// path too.
TEST(Ppdev, InterruptedRunReleasesThePort)
{
    Bench b;
    b.env["LAPWING_SIM_ID"] = "EF3099"; // not in the catalogue: the size prompt
    auto run = b.start(ppdev_flavour(), {"/d", "x.bin"}, Input::held());
    ASSERT_TRUE(run->wait_for("Enter total FlashROM size in kB: ")) << run->out();
    run->signal(SIGTERM);
    Result r = run->finish();
    EXPECT_EQ(r.status, 254) << r.out;
    EXPECT_EQ(r.report["access"], "ppdev");
    EXPECT_EQ(r.report["claimed_at_exit"], false);
    EXPECT_EQ(ioctls(r, "PPCLAIM"), 1);
    EXPECT_EQ(ioctls(r, "PPRELEASE"), 1);
    EXPECT_EQ(r.report["cs_low_at_exit"], false);
}

// The bench's own settings: a value it cannot use stops the run before it
// prints anything.
TEST(Ppdev, BadSettingsStopTheBench)
{
    // clang-format off
    const std::vector<std::pair<const char *, const char *>> bad = {
        {"LAPWING_SIM_PPDEV", "yes"},        {"LAPWING_SIM_PPDEV", ""},
        {"LAPWING_SIM_PPDEV_BASES", "0x"},   {"LAPWING_SIM_PPDEV_BASES", "378,"},
        {"LAPWING_SIM_PPDEV_BASES", "12345"}, {"LAPWING_SIM_PPDEV_BASES", "x378"},
    };
    // clang-format on
    for (auto [name, value] : bad) {
        Bench b;
        b.env[name] = value;
        Result r = b.run(ppdev_flavour(), {"/i"});
        EXPECT_EQ(r.status, 2) << name << "=" << value;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string("lapwing-sim: bad ") + name + " value '" + value + "'\n");
    }
}

// A list with gaps: the port is found by its base whatever its number, and
// that device is the one opened (parport0 does not exist here).
TEST(Ppdev, PortListWithGapsOpensTheNumberedDevice)
{
    struct Case {
        const char *bases, *args_base;
        std::string shows;
    };
    for (const Case &c : {Case{"1=0x378", nullptr, ""}, Case{"0x278,3=0x378", nullptr, ""},
                          Case{"2=0x3BC,5=0x378", "/l=0x3BC", "3BCh"}}) {
        SCOPED_TRACE(c.bases);
        Bench b;
        b.env["LAPWING_SIM_PPDEV_BASES"] = c.bases;
        std::vector<std::string> args = {"/i"};
        if (c.args_base) {
            args.push_back(c.args_base);
            b.env["LAPWING_SIM_PORT"] = "0x3BC";
        }
        Result r = b.run(ppdev_flavour(), args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("FlashROM JEDEC ID, type: EF4016h"), std::string::npos) << r.out;
        c.args_base ? expect_claimed_and_released(r, "0x3bc", "0x3bd")
                    : expect_claimed_and_released(r);
    }
    // Not listed: the message names each port by its own number.
    Bench b;
    b.env["LAPWING_SIM_PPDEV_BASES"] = "1=0x278,3=0x3BC";
    Result r = b.run(ppdev_flavour(), {"/i"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(after_banner(r.out, false),
              kIopl +
                  "ERROR: no parallel port at 0x378: the kernel lists 0x278 (parport1), "
                  "0x3bc (parport3); give one with /l=\n");
}

// The data lines cannot be driven: one line that says so, 255, nothing sent,
// and the claimed device handed back.
TEST(Ppdev, DataDirectionFailureReleasesThePort)
{
    for (std::vector<std::string> args :
         std::vector<std::vector<std::string>>{{"/i"}, {"/d", "x.bin"}, {"/e"}}) {
        SCOPED_TRACE(args[0]);
        Bench b;
        b.env["LAPWING_SIM_PPDEV"] = "datadir-fails";
        Result r = b.run(ppdev_flavour(), args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(after_banner(r.out, false),
                  kIopl +
                      "ERROR: cannot drive the data lines of /dev/parport0 (the port at "
                      "0x378): Input/output error\n");
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_EQ(r.report["claimed_at_exit"], false);
        EXPECT_EQ(ioctls(r, "PPCLAIM"), 1);
        EXPECT_EQ(ioctls(r, "PPRELEASE"), 1);
        EXPECT_FALSE(file_exists(b.path("x.bin")));
    }
}

// Ctrl-C while the claim waits for another driver to let the port go: an
// interruption (254, the interrupted line), not a claim error; nothing was
// sent and nothing is left claimed.
TEST(Ppdev, SignalDuringTheClaimWaitIsAnInterruption)
{
    Bench b;
    b.env["LAPWING_SIM_PPDEV"] = "busy";
    for (std::vector<std::string> args : {std::vector<std::string>{"/i"}, {"/d", "x.bin"}}) {
        SCOPED_TRACE(args[0]);
        auto run = b.start(ppdev_flavour(), args);
        // The claim waits 2 s (the program's bound): come in the middle.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        run->signal(SIGINT);
        Result r = run->finish();
        EXPECT_EQ(r.status, 254) << r.out;
        EXPECT_TRUE(r.out.ends_with("ERROR: interrupted, the FlashROM was not changed\n")) << r.out;
        EXPECT_EQ(r.out.find("claimed by another driver"), std::string::npos) << r.out;
        EXPECT_EQ(r.port_accesses(), 0);
        EXPECT_EQ(r.report["claimed_at_exit"], false);
        EXPECT_EQ(r.report["ioctls"], json::object()); // no claim left waiting in the kernel
        EXPECT_FALSE(file_exists(b.path("x.bin")));
    }
}

// A port left in reverse mode: claiming the device sets the direction
// (PPDATADIR), so the program's own look at the control register finds it
// forward and writes nothing there.
TEST(Ppdev, ClaimTurnsAPortLeftInReverseModeAround)
{
    Bench b;
    b.env["LAPWING_SIM_CONTROL"] = "fc";
    b.env["LAPWING_SIM_DATA"] = "04";
    Result r = b.run(ppdev_flavour(), {"/c"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("All 5 steps OK"), std::string::npos) << r.out;
    EXPECT_EQ(r.report["control_register"], "0xdc");
    EXPECT_EQ(r.report["low_bits_changed"], 0);
    EXPECT_EQ(ioctls(r, "PPWCONTROL"), 0);
    expect_claimed_and_released(r);
}

} // namespace
