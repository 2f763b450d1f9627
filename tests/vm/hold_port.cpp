// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Another driver on the port, for the kernel test's guest: claims
// /dev/parport0 through ppdev, creates the file FLAG once it holds the port,
// keeps it SECONDS seconds, then releases it.
//   hold_port SECONDS FLAG
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fputs("usage: hold_port SECONDS FLAG\n", stderr);
        return 2;
    }
    const int fd = open("/dev/parport0", O_RDWR);
    if (fd < 0 || ioctl(fd, PPCLAIM) != 0) {
        std::perror("hold_port: /dev/parport0");
        return 1;
    }
    const int flag = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (flag >= 0)
        close(flag);
    sleep(static_cast<unsigned>(std::atoi(argv[1])));
    ioctl(fd, PPRELEASE);
    close(fd);
    return 0;
}
