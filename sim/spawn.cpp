// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
#include "spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char **environ;

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
[[noreturn]] void child(const SpawnRequest &s, char *const *argv, char *const *envp, int report)
{
    const auto fail = [report] {
        const int e = errno;
        if (write(report, &e, sizeof e) < 0) {}
        _exit(127);
    };
    const auto stream = [&](int target, int fd, const std::string &path, int flags) {
        const bool opened = fd < 0;
        if (opened)
            fd = open(path.empty() ? "/dev/null" : path.c_str(), flags, 0644);
        if (fd < 0 || (fd != target && dup2(fd, target) < 0))
            fail();
        if (opened && fd != target)
            close(fd);
    };
    // Output first: with standard input closed, a file opened later could
    // take its number.
    stream(1, s.out_fd, s.out_path, O_WRONLY | O_CREAT | O_TRUNC);
    stream(2, s.err_fd, s.err_path, O_WRONLY | O_CREAT | O_TRUNC);
    if (s.close_stdin)
        close(0);
    else
        stream(0, s.in_fd, s.in_path, O_RDONLY);
    if (!s.dir.empty() && chdir(s.dir.c_str()) != 0)
        fail();
    if (s.seconds) {
        const rlimit cpu{s.seconds, s.seconds + 5};
        setrlimit(RLIMIT_CPU, &cpu);
    }
    if (s.file_size) {
        const rlimit fsize{s.file_size, s.file_size};
        if (setrlimit(RLIMIT_FSIZE, &fsize) != 0)
            fail();
    }
    // The caller's handlers are gone with exec; what it ignores stays
    // ignored. SIGXFSZ as asked, the other signals at their defaults.
    struct sigaction sa = {};
    sa.sa_handler = s.ignore_sigxfsz ? SIG_IGN : SIG_DFL;
    sigaction(SIGXFSZ, &sa, nullptr);
    sa.sa_handler = SIG_IGN;
    for (int sig : s.ignored)
        sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    fail();
    _exit(127); // not reached
}

} // namespace

pid_t spawn_program(const SpawnRequest &request)
{
    if (request.argv.empty())
        throw std::runtime_error("nothing to start");
    std::vector<std::string> argv_s = request.argv, env_s = request.env;
    std::vector<char *> argv, envp;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_s)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The child reports a failure before exec through this pipe; exec
    // closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
    const pid_t pid = fork();
    if (pid == 0)
        child(request, argv.data(), envp.data(), report[1]);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        throw std::runtime_error(std::string("fork: ") + strerror(errno));
    }
    int err = 0;
    ssize_t n;
    while ((n = read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {}
    close(report[0]);
    if (n > 0) {
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("cannot start " + request.argv[0] + ": " + strerror(err));
    }
    return pid;
}

Ended wait_for(pid_t pid, unsigned seconds)
{
    using clock = std::chrono::steady_clock;
    const auto end = clock::now() + std::chrono::seconds(seconds);
    // A descriptor that becomes readable when the child ends, where the
    // kernel has them; else a short sleep between looks.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int wstatus = 0;
    Ended e;
    for (;;) {
        const pid_t got = waitpid(pid, &wstatus, WNOHANG);
        if (got == pid)
            break;
        if (got < 0 && errno != EINTR) {
            wstatus = -1;
            break;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - clock::now()).count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            e.timed_out = true;
            break;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            poll(&p, 1, static_cast<int>(left));
        } else {
            usleep(1000);
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    if (wstatus != -1 && WIFEXITED(wstatus))
        e.status = WEXITSTATUS(wstatus);
    else if (wstatus != -1 && WIFSIGNALED(wstatus))
        e.signal = WTERMSIG(wstatus);
    return e;
}

Ended run_program(const SpawnRequest &request)
{
    return wait_for(spawn_program(request), request.seconds ? request.seconds : 24 * 3600);
}

std::vector<std::string> environment_without(const std::string &prefix)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0)
            env.emplace_back(*e);
    return env;
}
