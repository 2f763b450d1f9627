#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Integrity soak on the bench: random images through unlock, erase, program,
# verify and dump, for every chip size of the catalogue, on the Linux and the
# DOS program of each build directory given, with random /d= delays and random
# bench timings. Any wrong exit status, a verify that does not pass, or a chip
# or dump that is not the image stops it with the settings to replay.
#   tools/soak.sh [build-dir...]          (default: build)
#   SOAK_SECONDS  start no cycle after this many seconds (300)
#   SOAK_CYCLES   at most this many cycles (100000)
#   SOAK_SEED     seed of the random choices (the time)
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -gt 0 ] || set -- build
seconds="${SOAK_SECONDS:-300}"
max_cycles="${SOAK_CYCLES:-100000}"
seed="${SOAK_SEED:-$(date +%s)}"
RANDOM=$seed

# JEDEC ID and size of one chip per catalogue size; the DOS catalogue has no 64 kB part.
ids=(373010 202011 EF3012 C22013 EF3014 202015 C22016 EF3017 202018)
kbs=(64 128 256 512 1024 2048 4096 8192 16384)

programs=()
for b in "$@"; do
    for p in lapwing-sim lapwing-dos-sim; do
        [ -x "$b/$p" ] || { echo "soak: $b/$p not built" >&2; exit 2; }
        programs+=("$b/$p")
    done
done

work=$(mktemp -d "${TMPDIR:-/tmp}/lapwing-soak-XXXXXX")
trap 'rm -rf "$work"' EXIT
echo "soak: seed $seed, ${seconds} s, programs: ${programs[*]}"

rand() { echo $(( (RANDOM << 15 | RANDOM) % ($2 - $1 + 1) + $1 )); }

fail() {
    echo "soak: FAILED in cycle $cycle: $*"
    echo "  program $prog, chip $id ($kb kB), /d=$delay, settings: ${settings[*]}"
    echo "  output of the last step:"
    sed 's/\r/\n/g' "$work/out" | grep -v '^Reading\|^Programming\|^Verifying' | tail -8 | sed 's/^/    /'
    exit 1
}

# step <expected status> <args...>: run the program on the bench.
step() {
    local want=$1 rc=0
    shift
    env "${settings[@]}" LAPWING_SIM_IMAGE="$work/chip.bin" "$prog" "$@" /d=$delay \
        </dev/null >"$work/out" 2>&1 || rc=$?
    [ "$rc" -eq "$want" ] || fail "'$*' exited with $rc, expected $want"
    if [ "$want" -eq 0 ] && grep -q '^ERROR: \|\rERROR: ' "$work/out"; then
        fail "'$*' succeeded with an ERROR line"
    fi
}

start=$SECONDS
cycle=0
bytes=0
declare -A per_program
while [ $cycle -lt "$max_cycles" ] && [ $((SECONDS - start)) -lt "$seconds" ]; do
    cycle=$((cycle + 1))
    prog=${programs[$(rand 0 $((${#programs[@]} - 1)))]}
    lo=0
    case "$prog" in *dos-sim) lo=1 ;; esac
    # Small chips more often than large: each size in turn, with a random one in between.
    if [ $((cycle % 2)) -eq 0 ]; then i=$(rand $lo 8); else i=$(( lo + (cycle / 2) % (9 - lo) )); fi
    id=${ids[$i]}
    kb=${kbs[$i]}
    size=$((kb * 1024))
    # Mostly no delay; sometimes a few us; now and then one past the DOS tick threshold.
    case $(rand 0 9) in
        0|1) delay=$(rand 1 20) ;;
        2) delay=$(rand 11264 12000) ;;
        *) delay=0 ;;
    esac
    [ "$kb" -le 512 ] || [ "$delay" -lt 11264 ] || delay=0 # keep big chips quick in virtual time too
    settings=(LAPWING_SIM_ID=$id LAPWING_SIM_SIZE=${kb}k
              LAPWING_SIM_BYTE_US=$(rand 1 100) LAPWING_SIM_PAGE_US=$(rand 100 5000)
              LAPWING_SIM_ERASE_MS=$(rand 1 60000) LAPWING_SIM_WRSR_MS=$(rand 1 100)
              LAPWING_SIM_IO_NS=$(rand 100 5000))
    protect=$([ $(rand 0 1) -eq 0 ] && echo 00 || echo 1C)

    head -c $size /dev/urandom >"$work/chip.bin"  # old contents
    head -c $size /dev/urandom >"$work/image.bin"
    rm -f "$work/dump.bin"

    # The bench keeps the memory between runs, not the status register:
    # unlock a chip that starts protected, then work on an unlocked one.
    settings+=(LAPWING_SIM_STATUS=$protect)
    step 0 /u
    unset 'settings[${#settings[@]}-1]'
    step 0 /e
    cmp -s "$work/chip.bin" <(head -c $size /dev/zero | tr '\0' '\377') || fail "chip not erased"
    step 0 /p "$work/image.bin"
    cmp -s "$work/chip.bin" "$work/image.bin" || fail "chip does not hold the image after /p"
    step 0 /v "$work/image.bin"
    grep -q "Verify OK: $size bytes match" "$work/out" || fail "no 'Verify OK: $size bytes match'"
    step 0 /d "$work/dump.bin"
    cmp -s "$work/dump.bin" "$work/image.bin" || fail "dump differs from the image"

    bytes=$((bytes + size))
    per_program[$prog]=$(( ${per_program[$prog]:-0} + 1 ))
done

echo "soak: $cycle cycles passed, $bytes bytes ($((bytes / 1048576)) MB) erased, programmed, verified and dumped, in $((SECONDS - start)) s, nothing lost"
for p in "${!per_program[@]}"; do
    echo "  $p: ${per_program[$p]} cycles"
done
