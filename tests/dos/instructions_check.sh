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
# Data in the code section decodes as anything and is left out: the jump
# tables of switch statements (from the address an indirect jump names, as
# long as its words are addresses in the section), the C library's _map and
# a libstdc++ digit table.
found=$("$objdump" -d "$exe" | awk '
    function hex(h,   i, v) {
        v = 0
        for (i = 1; i <= length(h); i++)
            v = v * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
        return v
    }
    function word(a) {
        return byte[a] + 256 * (byte[a + 1] + 256 * (byte[a + 2] + 256 * byte[a + 3]))
    }
    /^[0-9a-f]+ <.*>:$/ { sym = $2; next }
    {
        n = split($0, f, "\t")
        if (n < 2 || f[1] !~ /^ *[0-9a-f]+:$/) next
        h = f[1]; gsub(/[ :]/, "", h); a = hex(h)
        k = split(f[2], b, " ")
        for (i = 1; i <= k; i++) byte[a + i - 1] = hex(b[i])
        if (lo == "" || a < lo) lo = a
        if (a + k > hi) hi = a + k
        if (n < 3) next
        lines++; addr[lines] = a; size[lines] = k; text[lines] = f[3]; of[lines] = sym
        if (match(f[3], /jmp +\*0x[0-9a-f]+\(,%e[a-z]+,4\)/)) {
            t = f[3]; sub(/.*\*0x/, "", t); sub(/\(.*/, "", t)
            tables[hex(t)] = 1
        }
    }
    END {
        for (t in tables)
            for (w = t + 0; (w in byte) && word(w) >= lo && word(w) < hi; w += 4)
                for (i = 0; i < 4; i++) data[w + i] = 1
        for (l = 1; l <= lines; l++) {
            if (of[l] == "<_map>:" || of[l] ~ /__table>:$/) continue
            skip = 0
            for (i = 0; i < size[l]; i++) if ((addr[l] + i) in data) skip = 1
            if (skip) continue
            split(text[l], w2, " ")
            op = w2[1]
            if (op ~ /^(bswap|cmpxchg|cmpxchg8b|xadd|invd|wbinvd|invlpg|cpuid|rdtsc|rdmsr|wrmsr|rdpmc|rsm|ud2|sysenter|sysexit|nopl|nopw)$/ ||
                op ~ /^(cmov|fcmov)/ || op ~ /^fu?comip?$/ && op ~ /i/ || text[l] ~ /%x?mm[0-9]/)
                printf "%s %x: %s\n", of[l], addr[l], text[l]
        }
    }')
if [ -n "$found" ]; then
    echo "FAIL: instructions newer than the 386 in $exe:"
    echo "$found" | head -20
    exit 1
fi
echo "ok: no instruction newer than the 386 in $exe"
