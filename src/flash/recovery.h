// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The recovery file of /w (recovery.cpp): before a block that holds bytes
// outside the range is erased, the window's bytes go to a file beside the
// image, safely on disk; it is removed once the window is verified. A run
// that stops in between (an error, a power cut) leaves it, and the next /w
// of the same range puts those bytes back first.
#ifndef LAPWING_RECOVERY_H
#define LAPWING_RECOVERY_H

#include <stdint.h>

#define RECOVERY_PATH_MAX 4096

// What the file says of the run that wrote it: the chip's size, the range,
// and the window whose bytes it holds.
struct recovery_header {
    uint32_t total_size, start, length, base, window_length;
};

// The file's name for the image file_name: the image's name with ".rcv"
// added (the DOS program: its extension replaced by ".RCV", ".RCW" for an
// image named *.RCV, the name cut to 8 characters: an 8.3 name). false when
// the name does not fit.
bool recovery_name(const char *image_name, char name[RECOVERY_PATH_MAX]);

// Create the file (never over an existing file or through a link), write
// the header and the window's window_length bytes and put it on disk.
// false when any step failed (the file is removed again).
bool recovery_write(const char *name, const struct recovery_header *h, const uint8_t *bytes);

// Read the file: 1 with *h and bytes (at most max of them) filled in, 0
// when there is none, -1 when it ends early (a run cut short while it was
// written, before any erase that needed it), -2 when it cannot be read or
// is not a whole recovery file (another file, a link, a damaged one).
int recovery_read(const char *name, struct recovery_header *h, uint8_t *bytes, uint32_t max);

// Remove it; false when it stays.
bool recovery_remove(const char *name);

#endif
