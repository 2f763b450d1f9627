#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Put the output of one `make bench` into the README's Performance section:
# the whole output, indented as a code block, between the markers
# "<!-- make bench output -->" and "<!-- end of make bench output -->", and
# the /w table it prints in markdown between "<!-- make bench: /w table -->"
# and "<!-- end of /w table -->". The docs test checks that the two agree.
#   make bench > bench.txt && tools/bench_readme.sh bench.txt [README.md]
set -eu
out=$1
readme=${2:-README.md}
[ -s "$out" ] || { echo "bench_readme.sh: $out is empty" >&2; exit 1; }
grep -q '^Targets$' "$out" || { echo "bench_readme.sh: $out has no Targets (not make bench's output?)" >&2; exit 1; }
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
awk -v out="$out" '
    function whole(   line) {
        print ""
        while ((getline line < out) > 0)
            print (line == "" ? "" : "    " line)
        close(out)
        print ""
    }
    function table(   line, on) {
        on = 0
        while ((getline line < out) > 0) {
            if (line ~ /as the README.s table shows it:$/) { on = 1; continue }
            if (on && line ~ /^\|/) print line
            else if (on && line != "") on = 0
        }
        close(out)
    }
    /^<!-- make bench output -->$/ { print; whole(); skip = 1; next }
    /^<!-- end of make bench output -->$/ { skip = 0 }
    /^<!-- make bench: \/w table -->$/ { print; table(); skip = 1; next }
    /^<!-- end of \/w table -->$/ { skip = 0 }
    !skip { print }
' "$readme" > "$tmp"
cat "$tmp" > "$readme"
