#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Build the libFuzzer targets with clang (ASan + UBSan) and run each one.
#   tools/fuzz.sh time [seconds]   each target for a bounded time (FUZZ_SECONDS, 60)
#   tools/fuzz.sh runs [count]     each target for a fixed number of runs (FUZZ_RUNS,
#                                  2000) over its seed corpus: the quick check of make test
#   tools/fuzz.sh one NAME BINARY  one target (the step each fuzz test of ctest runs)
# FUZZ_BUILD names the build directory (build-fuzz), FUZZ_TARGETS a subset.
# The targets are the fuzz-labelled tests of that build (tests/fuzz/CMakeLists.txt
# lists them); they run one after the other.
# Seeds live in tests/fuzz/corpus/<target>/ and are only read; what a run
# finds goes to $FUZZ_BUILD/corpus/<target>/, a crash to
# $FUZZ_BUILD/artifacts/<target>-crash-... (and the script fails).
set -eu
cd "$(dirname "$0")/.."
mode="${1:-time}"
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"

# One target, bounded by FUZZ_LIMIT; its log is $build/<target>.log.
run_one() {
    t="$1"
    bin="$2"
    seeds="tests/fuzz/corpus/$t"
    work="$build/corpus/$t"
    mkdir -p "$work" "$build/artifacts" "$seeds"
    log="$build/$t.log"
    export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
    "$bin" ${FUZZ_LIMIT:--runs=2000} -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$t-" "$work" "$seeds" >"$log" 2>&1
}

case "$mode" in
    time) limit="-max_total_time=${2:-${FUZZ_SECONDS:-60}}" ;;
    runs) limit="-runs=${2:-${FUZZ_RUNS:-2000}}" ;;
    one) run_one "$2" "$3"; exit ;;
    *) echo "usage: $0 [time [seconds]|runs [count]]" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S . -B "$build" -DLAPWING_FUZZ=ON -DLAPWING_TESTS=OFF -DLAPWING_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers -- --no-print-directory

targets="${FUZZ_TARGETS:-$(ctest --test-dir "$build" -N -L '^fuzz$' | sed -n 's/^ *Test *#[0-9]*: //p')}"
status=0
for t in $targets; do
    printf '%-24s ' "$t"
    log="$build/$t.log"
    rm -f "$log"
    if FUZZ_LIMIT="$limit" ctest --test-dir "$build" -R "^$t\$" -L '^fuzz$' >/dev/null 2>&1 &&
            [ -f "$log" ]; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "ok: ${execs:-?} runs in ${secs:-?} s, $cov"
    else
        echo "FAILED (see $log)"
        [ -f "$log" ] && grep -E 'ERROR|property failed|SUMMARY|artifact' "$log" | head -5
        status=1
    fi
done
exit $status
