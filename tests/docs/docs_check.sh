#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Checks of the documentation that ships with the program.
#   docs_check.sh manpage|commands|version|svg|links|firstrun|bench SOURCE_DIR [VERSION]
set -eu
what=$1
src=$2
page="$src/doc/lapwing.1"

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { command -v "$1" >/dev/null 2>&1 || fail "$1 is not installed (tools/deps.sh base installs $2)"; }

case "$what" in
manpage)
    # Lints clean with both formatters and renders through man(1).
    need mandoc mandoc
    need groff groff-base
    need man man-db
    out=$(mandoc -T lint -W style "$page" 2>&1) || fail "mandoc -T lint failed: $out"
    [ -z "$out" ] || fail "mandoc -T lint: $out"
    out=$(groff -t -man -w all -z "$page" 2>&1) || fail "groff failed: $out"
    [ -z "$out" ] || fail "groff -w all: $out"
    err=$(mktemp)
    trap 'rm -f "$err"' EXIT
    # Its tables fit a terminal of 80 columns with room to spare.
    MANWIDTH=75 MANPAGER=cat man --warnings -l "$page" >/dev/null 2>"$err" || fail "man -l failed: $(cat "$err")"
    [ ! -s "$err" ] || fail "man -l at MANWIDTH=75: $(cat "$err")"
    text=$(MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" 2>"$err") || fail "man -l failed: $(cat "$err")"
    [ ! -s "$err" ] || fail "man -l: $(cat "$err")"
    # The wiring comes before the long chip table.
    wiring=$(printf '%s\n' "$text" | grep -nx WIRING | cut -d: -f1)
    chips=$(printf '%s\n' "$text" | grep -nx "SUPPORTED CHIPS" | cut -d: -f1)
    [ "${wiring:-0}" -lt "${chips:-0}" ] || fail "WIRING is not before SUPPORTED CHIPS"
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS "CHIP SIZE" "SUPPORTED CHIPS" WIRING ENVIRONMENT FILES \
        "EXIT STATUS" EXAMPLES SECURITY "SEE ALSO"; do
        printf '%s\n' "$text" | grep -qx "$section" || fail "man -l output has no section $section"
    done
    ;;
commands)
    # Every command of the dispatch table has its synopsis line and its own
    # entry; the DOS-only ones are marked as such.
    letters=$(sed -n "s/^ *{'\([a-z]\)', [0-9]*, [0-9]*, flow_[a-z_]*},.*/\1/p" "$src/src/cli/main.cpp")
    [ -n "$letters" ] || fail "no command table found in src/cli/main.cpp"
    synopsis=$(sed -n '/^\.SH SYNOPSIS/,/^\.SH /p' "$page")
    commands=$(sed -n '/^\.SS Commands/,/^\.SH /p' "$page")
    for l in $letters; do
        printf '%s\n' "$synopsis" | grep -qx "\.B /$l" || fail "SYNOPSIS lacks /$l"
        printf '%s\n' "$commands" | grep -Eq "^\.BI? /$l( |\$)" || fail "Commands lacks an entry for /$l"
    done
    dos=$(sed -n "/^#ifdef LAPWING_DOS/,/^#endif/s/^ *{'\([a-z]\)'.*/\1/p" "$src/src/cli/main.cpp")
    for l in $dos; do
        printf '%s\n' "$synopsis" | sed -n '/^DOS program only:/,$p' | grep -qx "\.B /$l" ||
            fail "SYNOPSIS does not list /$l under DOS program only"
        printf '%s\n' "$commands" | grep -A1 -E "^\.BI? /$l( |\$)" | grep -qx "DOS program only\." ||
            fail "the entry for /$l does not say DOS program only"
    done
    exit_status=$(sed -n '/^\.SH EXIT STATUS/,/^\.SH /p' "$page")
    for code in 0 1 255 254; do
        printf '%s\n' "$exit_status" | grep -qx "\.B $code" || fail "EXIT STATUS lacks $code"
    done
    ;;
version)
    # The version of the build is the one the manual page, the README and
    # the changelog name.
    version=$3
    grep -q "^\.TH LAPWING 1 [0-9-]* \"lapwing $version\"" "$page" || fail "lapwing.1 .TH does not name lapwing $version"
    # Every release entry of the changelog carries its date; the work since
    # the last one is under "Unreleased".
    grep -Eq "^## $version - [0-9]{4}-[0-9]{2}-[0-9]{2}\$" "$src/CHANGELOG.md" ||
        fail "CHANGELOG.md has no entry ## $version - YYYY-MM-DD"
    undated=$(grep '^## ' "$src/CHANGELOG.md" | grep -Evx '## (Unreleased|[0-9]+\.[0-9]+\.[0-9]+ - [0-9]{4}-[0-9]{2}-[0-9]{2})' || true)
    [ -z "$undated" ] || fail "CHANGELOG.md entries without a date: $undated"
    grep -q "lapwing $version" "$src/README.md" || fail "README.md does not name lapwing $version"
    ;;
svg)
    need xmllint libxml2-utils
    svg="$src/doc/wiring.svg"
    xmllint --noout "$svg" || fail "$svg is not well formed"
    root=$(xmllint --xpath 'concat(namespace-uri(/*), " ", local-name(/*))' "$svg")
    [ "$root" = "http://www.w3.org/2000/svg svg" ] || fail "$svg root element is '$root', not an SVG"
    ;;
links)
    # Every local file the README links to or shows exists.
    targets=$(grep -o '](\([^)#]*\))' "$src/README.md" | sed 's/^](\(.*\))$/\1/' | grep -v '^[a-z]*://' || true)
    [ -n "$targets" ] || fail "README.md links to no local file"
    for t in $targets; do
        [ -e "$src/$t" ] || fail "README.md links to $t, which does not exist"
    done
    printf '%s\n' "$targets" | grep -qx doc/wiring.svg || fail "README.md does not show doc/wiring.svg"
    # Every link to a section names one of its headings, as the anchor a
    # Markdown renderer makes of it (lower case, punctuation dropped,
    # spaces as hyphens).
    anchors=$(grep '^#' "$src/README.md" | sed 's/^#* *//' | tr 'A-Z' 'a-z' | sed 's/[^a-z0-9 _-]//g; s/ /-/g')
    for a in $(grep -o '](#[^)]*)' "$src/README.md" | sed 's/^](#\(.*\))$/\1/'); do
        printf '%s\n' "$anchors" | grep -qx -- "$a" || fail "README.md links to #$a, which no heading makes"
    done
    ;;
firstrun)
    # The first-run guide is the section right after the quick start, and
    # its session is the safe one: identify, two backups compared, unlock,
    # erase, program, verify, in this order, and how to put a backup back.
    headings=$(grep '^## ' "$src/README.md" | head -2)
    [ "$headings" = "## Quick start
## First run on real hardware" ] || fail "README.md's first sections are: $headings"
    guide=$(sed -n '/^## First run on real hardware$/,/^## /p' "$src/README.md")
    for word in parport_pc ppdev "make install-cap" /proc/ioports /l=; do
        printf '%s\n' "$guide" | grep -qF -- "$word" || fail "the first-run guide does not mention $word"
    done
    session=$(printf '%s\n' "$guide" | sed -n 's/^ *\(lapwing [^#]*[^ #]\|cmp [^#]*[^ #]\) *\(#.*\)\{0,1\}$/\1/p' | tr '\n' ';')
    [ "$session" = "lapwing --chips;lapwing /c;lapwing /i;lapwing /d backup1.bin;lapwing /d backup2.bin;cmp backup1.bin backup2.bin;lapwing /u;lapwing /e;lapwing /p new.bin;lapwing /v new.bin;" ] ||
        fail "the first-run session is: $session"
    printf '%s\n' "$guide" | tr -s ' \n' '  ' | grep -qF "back**: \`lapwing /e\`, \`lapwing /p backup1.bin\`, \`lapwing /v backup1.bin\`" ||
        fail "the first-run guide does not say how to put a backup back"
    # The manual page's EXAMPLES tell the same session.
    manual=$(sed -n '/^\.SH EXAMPLES$/,/^\.EE$/p' "$src/doc/lapwing.1" | sed -n '/^\.EX$/,/^\.EE$/p' |
        sed '1d;$d' | sed 's/\\-/-/g' | tr '\n' ';')
    [ "$manual" = "$session" ] || fail "the manual's example session is: $manual"
    for word in "build/lapwing" "make install" "--version" "1.8 V" "reset" "/w new.bin" "CMake 3.20" "Debian 12"; do
        printf '%s\n' "$guide" | grep -qF -- "$word" || fail "the first-run guide does not mention $word"
    done
    ;;
bench)
    # The Performance section's figures are one `make bench`'s output
    # (tools/bench_readme.sh puts it in): the /w table is the one that
    # output prints, line for line, and the output has its targets.
    readme="$src/README.md"
    output=$(sed -n '/^<!-- make bench output -->$/,/^<!-- end of make bench output -->$/p' "$readme")
    table=$(sed -n '/^<!-- make bench: \/w table -->$/,/^<!-- end of \/w table -->$/p' "$readme" | grep '^|' || true)
    [ -n "$output" ] || fail "README.md has no make bench output between its markers"
    [ -n "$table" ] || fail "README.md has no /w table between its markers"
    printf '%s\n' "$output" | grep -qx '    Targets' || fail "the make bench output in README.md has no Targets"
    missing=$(printf '%s\n' "$table" | while IFS= read -r line; do
        printf '%s\n' "$output" | grep -qxF "    $line" || printf '%s\n' "$line"
    done)
    [ -z "$missing" ] || fail "lines of the /w table that are not in the make bench output: $missing"
    # Its cable table has a row for every cable of the program's table.
    cables=$(sed -n 's/^ *{"\([a-z0-9_]*\)", *".*/\1/p' "$src/src/link/cable.h")
    [ -n "$cables" ] || fail "no cable rows found in src/link/cable.h"
    printf '%s\n' "$output" | grep -q '^    Cables: port accesses per clocked bit' ||
        fail "the make bench output in README.md has no Cables table"
    for c in $cables; do
        printf '%s\n' "$output" | grep -Eq "^      $c +[0-9]" ||
            fail "the Cables table in README.md has no row for $c"
    done
    ;;
*)
    fail "unknown check $what"
    ;;
esac
echo "ok: $what"
