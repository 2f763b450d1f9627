// SPDX-License-Identifier: GPL-2.0-or-later
// Copyright (C) 2026 the lapwing developers
// The parallel port the cable is on (lpt.h).
#include "lpt.h"

uint16_t lpt_base = LPT_DEFAULT_BASE;
