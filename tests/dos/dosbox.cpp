// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include "dosbox.h"

#include "spawn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace lapwing_dos {

namespace fs = std::filesystem;

std::string dos_build()
{
    return LAPWING_DOS_BUILD;
}

static std::string dosbox_path()
{
    for (const char *dir : {"/usr/bin", "/usr/games", "/usr/local/bin"}) {
        const std::string p = std::string(dir) + "/dosbox";
        if (access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

std::string why_not_runnable()
{
    for (const char *name : {"lapwing.exe", "CWSDPMI.EXE"})
        if (!fs::exists(dos_build() + "/" + name))
            return "no " + dos_build() + "/" + name + " (make build-dos needs a DJGPP toolchain)";
    if (dosbox_path().empty())
        return "no dosbox (tools/deps.sh dos installs it)";
    return "";
}

std::string why_no_chip_build()
{
    const std::string why = why_not_runnable();
    if (!why.empty())
        return why;
    if (!fs::exists(dos_build() + "/lwsim.exe"))
        return "no " + dos_build() + "/lwsim.exe";
    return "";
}

static std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The exit status from the ERRORLEVEL thresholds the batch found reached
// (each "if errorlevel N" is N or more).
static constexpr int kThresholds[] = {1, 2, 3, 254, 255};

static int status_of(const std::string &reached)
{
    int top = 0;
    std::istringstream s(reached);
    for (int n; s >> n;)
        top = std::max(top, n);
    return top == 3 ? -1 : top;
}

std::vector<Outcome> run_batch(const std::string &dir, const std::vector<Command> &commands,
                               unsigned seconds)
{
    fs::copy_file(dos_build() + "/lapwing.exe", dir + "/LAPWING.EXE",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(dos_build() + "/CWSDPMI.EXE", dir + "/CWSDPMI.EXE",
                  fs::copy_options::overwrite_existing);
    if (fs::exists(dos_build() + "/lwsim.exe"))
        fs::copy_file(dos_build() + "/lwsim.exe", dir + "/LWSIM.EXE",
                      fs::copy_options::overwrite_existing);
    std::ostringstream bat;
    bat << "@echo off\r\n";
    for (size_t i = 0; i < commands.size(); i++) {
        const Command &c = commands[i];
        const std::string n = std::to_string(i);
        for (auto &[name, value] : c.env)
            bat << "set " << name << "=" << value << "\r\n";
        bat << c.program;
        for (const std::string &a : c.args)
            bat << " " << a;
        if (!c.in.empty())
            bat << " < " << c.in;
        bat << (c.append ? " >> " : " > ") << (c.out.empty() ? "O" + n + ".TXT" : c.out);
        bat << "\r\n";
        for (int t : kThresholds)
            bat << "if errorlevel " << t << " echo " << t << " >> S" << n << ".TXT\r\n";
        bat << "echo done >> S" << n << ".TXT\r\n";
        for (auto &kv : c.env)
            bat << "set " << kv.first << "=\r\n";
    }
    {
        std::ofstream(dir + "/RUN.BAT", std::ios::binary) << bat.str();
        std::ofstream conf(dir + "/dosbox.conf", std::ios::binary);
        conf << "[sdl]\noutput=surface\n"
                "[cpu]\ncore=dynamic\ncycles=max\n"
                "[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\ndisney=false\n"
                "[dos]\nxms=true\nems=false\numb=true\n"
                "[autoexec]\nmount c \""
             << dir << "\"\nc:\ncall RUN.BAT\nexit\n";
    }
    SpawnRequest sp;
    sp.argv = {dosbox_path(), "-conf", dir + "/dosbox.conf", "-noconsole"};
    sp.env = environment_without("SDL_");
    sp.env.push_back("SDL_VIDEODRIVER=dummy");
    sp.env.push_back("SDL_AUDIODRIVER=dummy");
    sp.env.push_back("HOME=" + dir); // DOSBox keeps its own configuration there
    sp.out_path = dir + "/dosbox.log";
    sp.err_path = dir + "/dosbox.err";
    sp.dir = dir;
    sp.seconds = seconds;
    sp.file_size = 256u << 20;
    const Ended e = run_program(sp);
    if (e.timed_out)
        throw std::runtime_error("DOSBox did not finish the batch in " + std::to_string(seconds) +
                                 " s");
    std::vector<Outcome> results;
    for (size_t i = 0; i < commands.size(); i++) {
        const std::string n = std::to_string(i);
        const std::string reached = slurp(dir + "/S" + n + ".TXT");
        if (reached.find("done") == std::string::npos)
            throw std::runtime_error("DOSBox stopped before command " + n + ": " +
                                     slurp(dir + "/dosbox.err"));
        Outcome o;
        o.status = status_of(reached);
        if (commands[i].out.empty())
            o.out = slurp(dir + "/O" + n + ".TXT");
        results.push_back(o);
    }
    return results;
}

std::string comparable(const std::string &out, bool dos)
{
    const std::string s = dos ? std::regex_replace(out, std::regex("\r\n"), "\n") : out;
    return std::regex_replace(s, std::regex("Compiled by GCC [^\n]*"), "Compiled by GCC");
}

} // namespace lapwing_dos
