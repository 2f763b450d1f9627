#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The hardening a Linux program shows in its ELF file, read with binutils:
#   hardening_check.sh [--no-fortify] PROGRAM
#   (--no-fortify: an unoptimised build, where _FORTIFY_SOURCE does nothing)
# - PIE: an ELF of type DYN whose dynamic section says PIE;
# - full RELRO: a GNU_RELRO segment and BIND_NOW (-z relro -z now);
# - stack protector: it calls __stack_chk_fail;
# - fortified C library calls: it calls __*_chk functions, and none of the
#   printf family that a fortified build always turns into its _chk form (one
#   file built without _FORTIFY_SOURCE brings them back);
# - control-flow protection: main starts with endbr64/endbr32.
set -eu
fortify=yes
if [ "$1" = --no-fortify ]; then
    fortify=no
    shift
fi
program=$1

fail() { echo "FAIL: $program: $*" >&2; exit 1; }
command -v readelf >/dev/null 2>&1 || fail "readelf is not installed (binutils)"
[ -f "$program" ] || fail "no such file"

header=$(readelf -hW "$program") || fail "not an ELF file"
dynamic=$(readelf -dW "$program")
segments=$(readelf -lW "$program")
imports=$(readelf --dyn-syms -W "$program" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }')

printf '%s\n' "$header" | grep -Eq "^ *Type: +DYN " || fail "not position independent: $(printf '%s\n' "$header" | grep Type:)"
printf '%s\n' "$dynamic" | grep -Eq "\(FLAGS_1\) +Flags:.* PIE" || fail "no PIE flag in the dynamic section"
printf '%s\n' "$segments" | grep -q "GNU_RELRO" || fail "no GNU_RELRO segment (-z relro)"
printf '%s\n' "$dynamic" | grep -Eq "\(FLAGS\) +.*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW" || fail "not bound at start-up (-z now)"
has() { printf '%s\n' "$imports" | grep -qx "$1"; }
has __stack_chk_fail || fail "no stack protector (__stack_chk_fail not called)"
chk=$(printf '%s\n' "$imports" | grep -E '^__[a-z0-9_]+_chk$' | tr "\n" " " | sed "s/ $//")
if [ "$fortify" = yes ]; then
    [ -n "$chk" ] || fail "no fortified C library calls (no __*_chk)"
    for f in printf fprintf vprintf vfprintf sprintf vsprintf; do
        has "$f" && fail "calls $f unfortified (some code was built without _FORTIFY_SOURCE)"
    done
fi
first=$(objdump -d --no-show-raw-insn --disassemble=main "$program" | sed -n '/<main>:$/{n;p;q}')
case "$first" in
*endbr64* | *endbr32*) ;;
*) fail "main does not start with endbr (no -fcf-protection): $first" ;;
esac
echo "ok: $program: PIE, full RELRO, stack protector, fortified: $fortify ($chk), endbr"
