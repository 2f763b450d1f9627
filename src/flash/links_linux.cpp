// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// Run as root (or with a capability such as cap_sys_rawio), the Linux
// program writes a file through a name in a folder that another user
// controls only when that user could have written the file: a link there
// (a symbolic link, or a file with other hard links) must lead to a file of
// the folder's owner. Otherwise the folder's owner could point root's dump
// at any file of the system. This is the rule the kernel's
// protected_symlinks and protected_regular settings apply in sticky
// folders, applied to every folder another user owns or may write in, and
// whatever those settings are. It goes by the owners and permissions of
// the folders and files alone: who asked for the run (sudo's variables, the
// login) is not looked at.
#include <linux/capability.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "image_file.h"

// Root, or any capability in effect (from a file capability).
static bool privileged(void)
{
    if (geteuid() == 0)
        return true;
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return true; // cannot tell: the careful way
    for (unsigned i = 0; i < _LINUX_CAPABILITY_U32S_3; i++)
        if (data[i].effective)
            return true;
    return false;
}

// The path up to a component, and its folder.
static char entry_path[PATH_MAX];

// The folder of entry_path (which holds a component after a slash or none).
static int stat_folder(struct stat *folder)
{
    char *slash = strrchr(entry_path, '/');
    if (!slash)
        return stat(".", folder);
    if (slash == entry_path)
        return stat("/", folder);
    *slash = '\0';
    const int got = stat(entry_path, folder);
    *slash = '/';
    return got;
}

// One component: -1 when it is a link out of a folder another user
// controls to a file that is not that user's (or to none), else 0.
static int check_entry(bool last, uid_t self, const char **leads_to)
{
    struct stat entry, folder, file;
    if (lstat(entry_path, &entry) != 0)
        return 1; // nothing there yet: a new file (or none can be made)
    const bool symbolic = S_ISLNK(entry.st_mode);
    const bool hard = last && !S_ISDIR(entry.st_mode) && entry.st_nlink > 1;
    if (!symbolic && !hard)
        return 0;
    if (stat_folder(&folder) != 0) {
        *leads_to = "a file in a folder that cannot be examined";
        return -1;
    }
    const bool others_write = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (folder.st_uid == self && !others_write)
        return 0; // the program's own folder
    if (symbolic) {
        // The link was made by the folder's owner (links of others are not
        // followed, as in the kernel's sticky folders), and so was the file.
        if (stat(entry_path, &file) != 0) {
            *leads_to = "no file";
            return -1;
        }
        if (entry.st_uid == folder.st_uid && file.st_uid == folder.st_uid)
            return 0;
    } else if (!others_write && entry.st_uid == folder.st_uid) {
        // Another name of a file of the folder's owner. (Where others may
        // write, anybody may have made the other name.)
        return 0;
    }
    *leads_to = "a file that is not that user's";
    return -1;
}

int image_check_links(const char *file_name)
{
    const size_t n = strlen(file_name);
    if (n == 0 || n >= sizeof entry_path || !privileged())
        return 0;
    const uid_t self = geteuid();
    // Each component in turn, as the kernel looks them up: a link to a
    // folder leads the rest of the name elsewhere.
    for (size_t end = 1; end <= n; end++) {
        if ((end < n && file_name[end] != '/') || file_name[end - 1] == '/')
            continue;
        memcpy(entry_path, file_name, end);
        entry_path[end] = '\0';
        const bool last = strspn(file_name + end, "/") == n - end;
        const char *leads_to = "";
        const int checked = check_entry(last, self, &leads_to);
        if (checked > 0)
            return 0;
        if (checked == 0)
            continue;
        if (last)
            printf("ERROR: not writing %s: it is a link in a folder another user controls, to %s\n",
                   file_name, leads_to);
        else
            printf("ERROR: not writing %s: %s is a link in a folder another user controls, to %s\n",
                   file_name, entry_path, leads_to);
        return -1;
    }
    return 0;
}
