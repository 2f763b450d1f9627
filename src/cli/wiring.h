// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// --wiring: a cable's wiring as a small plain-ASCII drawing, the port's
// pins on the left, the 8-pin chip on the right. Needs no port.
#ifndef LAPWING_WIRING_H
#define LAPWING_WIRING_H

#include <stdio.h>

struct lpt_cable;

// The widest line of the drawing, for any cable: it fits an 80-column
// screen, and the manual page's examples too.
constexpr unsigned WIRING_WIDTH = 68;

// The drawing of `cable` (NULL: the program's own cable) into `out`. Any
// row will do, a user's pin map too: a cable without a name or a title is
// drawn as the user's own.
void cli_write_wiring(FILE *out, const struct lpt_cable *cable);

// The same onto standard output.
void cli_print_wiring(const struct lpt_cable *cable);

#endif
