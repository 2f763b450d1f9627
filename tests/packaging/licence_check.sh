#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The licence is in the tree and every source file says which it is under:
# its first line (its second after a "#!", a preprocessor line of a manual
# page or an XML declaration) is the SPDX line in the file's comment syntax.
#   licence_check.sh SOURCE_DIR
# Source files are the C++ sources and headers, CMake and make files, shell
# scripts (and every file that starts with "#!"), manual pages and SVG
# drawings; data (fuzz seeds), Markdown and the licence itself are not.
set -eu
cd "$1"

fail() { echo "FAIL: $*" >&2; exit 1; }
id="SPDX-License-Identifier: GPL-2.0-or-later"

[ -f LICENSE ] || fail "no LICENSE"
grep -q "GNU GENERAL PUBLIC LICENSE" LICENSE && grep -q "Version 2, June 1991" LICENSE ||
    fail "LICENSE is not the GNU GPL version 2"
[ "$(grep -c . LICENSE)" -gt 250 ] || fail "LICENSE is not the licence's full text"

# The tracked files of a git tree, else every file of an unpacked source tree.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    list=$(git ls-files)
else
    list=$(find . -path './build*' -prune -o -path ./.git -prune -o -type f -print | sed 's|^\./||')
fi

bad=""
checked=0
for f in $list; do
    [ -f "$f" ] || continue
    first=$(head -c 2 "$f")
    case "$f" in
    *.cpp | *.cc | *.c | *.h | *.hpp | *.h.in) want="// $id" ;;
    CMakeLists.txt | */CMakeLists.txt | *.cmake | Makefile | */Makefile | *.mk | *.sh | *.py | .clang-format) want="# $id" ;;
    *.[1-8]) want=".\\\" $id" ;;
    *.svg) want="<!-- $id -->" ;;
    *) [ "$first" = "#!" ] && want="# $id" || continue ;;
    esac
    checked=$((checked + 1))
    line=$(sed -n 1p "$f")
    case "$line" in "#!"* | "'\\\""* | "<?xml"*) line=$(sed -n 2p "$f") ;; esac
    [ "$line" = "$want" ] || bad="$bad
  $f (wants: $want)"
done
[ -z "$bad" ] || fail "source files without the licence line at the top:$bad"
[ "$checked" -gt 100 ] || fail "only $checked source files found in $(pwd)"
echo "ok: LICENSE and the licence line in $checked source files"
