#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Every C++ file of the tree is written in the style of .clang-format.
#   style_check.sh SOURCE_DIR
set -eu
cd "$1"
command -v clang-format >/dev/null || { echo "clang-format not found"; exit 1; }
find src sim bench tests tools -name '*.cpp' -o -name '*.h' | sort | xargs clang-format --dry-run -Werror
