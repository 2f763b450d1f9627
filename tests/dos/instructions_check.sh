#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The DOS program runs on a 386: its executable (the program, the C and C++
# libraries, the start-up code) holds no instruction of a later processor.
#   instructions_check.sh DOS_BUILD_FOLDER
# Exits 77 (skipped) when there is no DOS build or no DJGPP objdump.
set -eu
exe=$1/lapwing.exe
[ -f "$exe" ] || { echo "skipped: no $exe (make build-dos needs a DJGPP toolchain)"; exit 77; }
objdump=
for p in i586-pc-msdosdjgpp-objdump i386-pc-msdosdjgpp-objdump; do
    command -v "$p" >/dev/null 2>&1 && { objdump=$p; break; }
done
[ -n "$objdump" ] || { echo "skipped: no DJGPP objdump (binutils-djgpp)"; exit 77; }

# 486: bswap cmpxchg xadd invd wbinvd invlpg; Pentium: cmpxchg8b cpuid rdtsc
# rdmsr wrmsr rdpmc rsm; Pentium Pro and later: cmov, fcmov, fcomi, fucomi,
# ud2, sysenter, the long nop (0F 1F), and the MMX and SSE registers.
# Two data tables that sit in the code section (the C library's _map, a
# libstdc++ digit table) decode as anything and are left out.
found=$("$objdump" -d "$exe" | awk '
    /^[0-9a-f]+ <.*>:$/ { sym = $2; next }
    sym == "<_map>:" || sym ~ /__table>:$/ { next }
    {
        n = split($0, f, "\t")
        if (n < 3) next
        split(f[3], w, " ")
        op = w[1]
        if (op ~ /^(bswap|cmpxchg|cmpxchg8b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|rdpmc|rsm|ud2|sysenter|sysexit|nopl|nopw)$/ ||
            op ~ /^(cmov|fcmov)/ || op ~ /^f(u)?comip?$/ && op ~ /i/ || f[3] ~ /%x?mm[0-9]/)
            print sym, f[1], f[3]
    }')
if [ -n "$found" ]; then
    echo "FAIL: instructions newer than the 386 in $exe:"
    echo "$found" | head -20
    exit 1
fi
echo "ok: no instruction newer than the 386 in $exe"
