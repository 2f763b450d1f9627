// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The files of the whole-chip jobs: the image that /p, /v and /w read, and
// the dump file that /d writes (image_file.cpp). What only one program's system
// offers is in the flash layer's per-build files (build_linux.cpp,
// build_dos.cpp).
#ifndef LAPWING_IMAGE_FILE_H
#define LAPWING_IMAGE_FILE_H

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>

// Open an image for reading; NULL (with a message) when it cannot be opened
// or is not a regular file (a device reads forever or not at all).
FILE *image_open(const char *file_name);

// image_open for a whole-chip job: also refuses a file that cannot be read
// or is longer than the chip. -1 (with a message) when the image cannot be
// used, else 0 with *length set.
int image_open_for_chip(const char *file_name, uint32_t total_size, FILE **f, uint64_t *length);

// image_open for /w, with the file's length: NULL (with a message) when it
// cannot be used, else the file with *length set.
FILE *image_open_for_update(const char *file_name, uint64_t *length);

// All of `n` bytes to fd (a write cut short by a signal goes on): false
// when one fails.
bool image_write_all(int fd, const void *data, size_t n);

// Once the job has used the image's first `used` bytes (programmed them, or
// with `verified` compared them): -1 (with a message, the file closed) when
// the image grew since it was opened, else 0 (the file closed).
int image_close_checked(FILE *f, const char *file_name, uint32_t used, bool verified);

// A dump into an existing regular file goes to a temporary file in the same
// folder, which replaces the target only once every sector is in it and the
// file is safely on disk: a dump cut short (a full disk, a signal) leaves
// the file that was there. Other targets (a device, a FIFO) are written
// directly, unbuffered.

// Open the dump file for a dump of sector-sized writes; NULL (with a
// message) when it cannot be made or the target cannot be written.
FILE *dump_open(const char *file_name);
// The dump goes to a temporary file, and (then) it replaces a file that
// was there before.
bool dump_is_temporary(void);
bool dump_replaces(void);
// Give up the dump: the temporary file goes, the target stays as it was.
void dump_abandon(FILE *f);
// A write of the sector at `address` failed: give up the dump, name the
// first sector that is not wholly in the file (for a regular file its
// length tells; elsewhere the sector being written), or the file when every
// sector is in it. Returns -2.
int dump_write_failed(FILE *f, const char *file_name, uint32_t address, uint32_t total_size);
// Every sector is written: flush, sync, close and put the file in place.
// 0, or -2 (with a message, the target as it was) when any of it failed.
int dump_finish(FILE *f, const char *file_name, uint32_t total_size);

// A file's length from its st_size. Where off_t has 32 bits (DJGPP, which
// has no 64-bit file offsets), a FAT32 file of 2 GB to 4 GB - 1 comes out
// negative: its length is read as unsigned. off_t_bytes: sizeof(off_t).
uint64_t image_file_length(int64_t st_size, unsigned off_t_bytes);

// What each program's system offers (the flash layer's build files).
// The length of the file open as fd: 0 with *length set for a regular file,
// -1 for anything else (a device, a FIFO, a folder) or when its length
// cannot be read.
int image_regular_length(int fd, uint64_t *length);
// The file is the null device, where output is thrown away.
bool image_is_null_device(const struct stat *st);
// The existing file `file_name` (its stat in target) is the one standard
// output writes to, or cannot be told apart from it.
bool image_is_standard_output(const char *file_name, const struct stat *target);
// The DOS device a file name stands for (NUL, CON, PRN, AUX, CLOCK$, COM1
// to COM4, LPT1 to LPT3, in any folder and with any extension): its name,
// or 0 for a file (and on a system without such names).
const char *image_device_name(const char *file_name);
// Why no file of this name can be made where the name is all the system
// keeps (DOS without long names: 8.3, no reserved character), or 0.
const char *image_bad_name(const char *file_name);
// The file a link names, its path in a static buffer; 0 when it cannot be
// resolved (a dangling link, or no way to resolve one).
const char *image_resolve_link(const char *file_name);
// Give the file open as fd the owner, group and permission bits of st, as
// far as the program may, but never the set-user-ID or set-group-ID bit;
// false when it could not have the owner and group.
bool image_keep_owner(int fd, const struct stat *st);
// The file open as fd is the one st describes.
bool image_same_file(int fd, const struct stat *st);
// Random bits for a temporary file's name.
uint32_t image_random(void);
// Run with privileges (as root, or with a capability), a name in a folder
// that another user controls leads only to a file of that user, or to no
// file yet (see links_linux.cpp): -1 (with a message) when file_name does
// not, else 0.
int image_check_links(const char *file_name);
// A folder for a temporary file when the target's own cannot take one
// ("/tmp/", with its separator), or 0 when there is none.
const char *image_spare_folder(void);

#endif
