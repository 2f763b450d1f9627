#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Build the libFuzzer targets with clang (ASan + UBSan) and run each one.
#   tools/fuzz.sh time [seconds]   each target for a bounded time (FUZZ_SECONDS, 60)
#   tools/fuzz.sh runs [count]     each target for a fixed number of runs (FUZZ_RUNS,
#                                  2000) over its seed corpus: the quick check of make test
# FUZZ_BUILD names the build directory (build-fuzz), FUZZ_TARGETS a subset.
# Seeds live in tests/fuzz/corpus/<target>/ and are only read; what a run
# finds goes to $FUZZ_BUILD/corpus/<target>/, a crash to
# $FUZZ_BUILD/artifacts/<target>-crash-... (and the script fails).
set -eu
cd "$(dirname "$0")/.."
mode="${1:-time}"
build="${FUZZ_BUILD:-build-fuzz}"
jobs="${JOBS:-$(nproc)}"
targets="${FUZZ_TARGETS:-fuzz_options_linux fuzz_options_dos fuzz_number fuzz_size_answer_linux fuzz_size_answer_dos fuzz_sfdp fuzz_run_linux fuzz_run_dos}"

case "$mode" in
    time) limit="-max_total_time=${2:-${FUZZ_SECONDS:-60}}" ;;
    runs) limit="-runs=${2:-${FUZZ_RUNS:-2000}}" ;;
    *) echo "usage: $0 [time [seconds]|runs [count]]" >&2; exit 2 ;;
esac

CC=clang CXX=clang++ cmake -S . -B "$build" -DLAPWING_FUZZ=ON -DLAPWING_TESTS=OFF -DLAPWING_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target fuzzers -- --no-print-directory

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
status=0
for t in $targets; do
    seeds="tests/fuzz/corpus/$t"
    work="$build/corpus/$t"
    mkdir -p "$work" "$build/artifacts" "$seeds"
    log="$build/$t.log"
    printf '%-24s ' "$t"
    if "$build/tests/fuzz/$t" $limit -rss_limit_mb=2048 -timeout=30 -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$t-" "$work" "$seeds" >"$log" 2>&1; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
        secs=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -1)
        cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
        echo "ok: ${execs:-?} runs in ${secs:-?} s, $cov"
    else
        echo "FAILED (see $log)"
        grep -E 'ERROR|property failed|SUMMARY|artifact' "$log" | head -5
        status=1
    fi
done
exit $status
