// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// What the DOS runtime's <io.h> says about a handle, for the DOS program on
// the bench. Same names and meaning as the DOS extender runtime's.
#ifndef LAPWING_SIM_DOSRT_IO_H
#define LAPWING_SIM_DOSRT_IO_H

#ifdef __cplusplus
extern "C" {
#endif

// The device information word of DOS's IOCTL function 0 for the handle
// (bit 7: a character device; for a disk file, bits 5-0 its drive), or -1.
short _get_dev_info(int handle);
// The length of the file open as the handle, or -1.
long filelength(int handle);
// The same in 64 bits (a FAT32 file of 4 GB - 1 has a length too), or -1.
long long lfilelength(int handle);
// Whether the long-name interface serves the drive of `path` (0: the
// current one). The extender's <fcntl.h> declares it; the bench's folders
// keep long names.
char _use_lfn(const char *path);

#ifdef __cplusplus
}
#endif

#endif
