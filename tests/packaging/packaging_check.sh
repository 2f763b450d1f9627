#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Builds of the Linux program as a distribution makes them, from the source
# tree into folders of their own: CMake called directly, with the flags of
# `eval "$(dpkg-buildflags --export=sh)"`, on a system without the test
# suite's packages (GoogleTest and nlohmann/json hidden from CMake).
#   packaging_check.sh distro SOURCE_DIR VERSION
#       with -Werror on top (no warning, not even the compile-time banner's
#       date-time one); CPPFLAGS' _FORTIFY_SOURCE level is used, and the
#       program is hardened (hardening_check.sh); the build says in one line
#       that it goes without the suite, and asking for the suite there fails
#       with one message naming the packages; the program runs, answers
#       --version and --help and shows its banner
#   packaging_check.sh recipe SOURCE_DIR VERSION
#       the README's package recipe, as written, in a copy of the source tree
#       where `make` has configured build/ first: its program gets the
#       distribution's flags (-O2, their fortify level, no -Werror)
#   packaging_check.sh reproducible SOURCE_DIR VERSION
#       two builds with one SOURCE_DATE_EPOCH in two folders give the same
#       program, whose banner shows that time
set -eu
what=$1
src=$(cd "$2" && pwd)
version=$3
jobs=${JOBS:-6}

fail() { echo "FAIL: $*" >&2; exit 1; }
command -v dpkg-buildflags >/dev/null 2>&1 || fail "dpkg-buildflags is not installed (tools/deps.sh test installs dpkg-dev)"

work=$(mktemp -d "${TMPDIR:-/tmp}/lapwing-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The unprivileged runs below must reach the programs.
chmod 0755 "$work"

# No test packages: CMake finds neither GoogleTest nor nlohmann/json.
no_suite="-DLAPWING_GTEST_SOURCE=$work/no-googletest -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_nlohmann_json=ON"

# build DIR [cmake options]: configure and build the Linux program in DIR with
# the distribution's flags, set as packagers set them. dpkg-buildflags maps
# the folder it is called in to "." in the debug information, as
# dpkg-buildpackage does from the source tree; the build folder is mapped
# too, so that where a build is made leaves no trace in its program.
build() {
    dir=$1
    shift
    mkdir -p "$dir"
    log="$dir.log"
    # shellcheck disable=SC2086
    if ! (cd "$src" && eval "$(dpkg-buildflags --export=sh)" &&
        CXXFLAGS="$CXXFLAGS -ffile-prefix-map=$dir=." && cd "$dir" &&
        cmake -S "$src" -B . -DCMAKE_BUILD_TYPE=None $no_suite "$@" &&
        cmake --build . -j "$jobs" --target lapwing -- --no-print-directory) >"$log" 2>&1; then
        cat "$log"
        fail "the build in $dir failed"
    fi
    if grep -n "warning:" "$log"; then
        fail "the build in $dir warned"
    fi
}

# run PROGRAM [args]: as an ordinary user (the program has no port access,
# so it stops after its banner unless it answers before it).
run() {
    if [ "$(id -u)" -eq 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all "$@"
    else
        "$@"
    fi
}

case "$what" in
distro)
    unset SOURCE_DATE_EPOCH
    build "$work/build" -DLAPWING_WERROR=ON
    program="$work/build/lapwing"
    flags=$(sed -n 's/^CXX_FLAGS = //p' "$work/build/CMakeFiles/lapwing.dir/flags.make")
    for f in -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Werror; do
        case " $flags " in *" $f "*) ;; *) fail "the build did not use $f: $flags" ;; esac
    done
    case " $flags " in *" -D_FORTIFY_SOURCE=3 "*) fail "the build overrode CPPFLAGS' _FORTIFY_SOURCE: $flags" ;; esac
    sh "$src/tests/packaging/hardening_check.sh" "$program" || fail "the distribution's build is not hardened"
    grep -qx -- "-- Building without the test suite: no googletest and nlohmann-json3-dev (tools/deps.sh test installs them)" "$work/build.log" ||
        fail "the build without the test packages did not say so: $(cat "$work/build.log")"
    # shellcheck disable=SC2086
    if (cd "$work" && cmake -S "$src" -B asked -DLAPWING_TESTS=ON $no_suite) >"$work/asked.log" 2>&1; then
        fail "-DLAPWING_TESTS=ON configured without GoogleTest"
    fi
    tr -s ' \n' '  ' <"$work/asked.log" | grep -q "The test suite needs the Debian packages googletest and nlohmann-json3-dev" ||
        fail "-DLAPWING_TESTS=ON without GoogleTest failed with: $(cat "$work/asked.log")"

    out=$(run "$program" --version) || fail "--version exited with $?"
    [ "$out" = "lapwing $version" ] || fail "--version printed: $out"
    out=$(run "$program" --help) || fail "--help exited with $?"
    # The 15 usage lines (the one before the pin table starts with a
    # newline), then after a blank line the commands and options beyond them.
    [ "$(printf '%s\n' "$out" | sed -n 16p)" = "pin 18 = GND -> GND" ] &&
        [ -z "$(printf '%s\n' "$out" | sed -n 17p)" ] || fail "--help printed: $out"
    printf '%s\n' "$out" | head -1 | grep -q "^SYNTAX: lapwing /i|r|d|e|p" || fail "--help printed: $out"

    out=$(run "$program" --chips) || fail "--chips exited with $?"
    printf '%s\n' "$out" | tail -1 | grep -Eqx "[0-9]+ chips" || fail "--chips printed: $out"
    set +e
    out=$(run "$program" /i 2>&1)
    rc=$?
    set -e
    [ "$rc" -eq 255 ] || fail "/i without port access exited with $rc: $out"
    printf '%s\n' "$out" | sed -n 3p | grep -Eq "^Compiled by GCC .* at [0-2][0-9]:[0-5][0-9]:[0-5][0-9], [A-Z][a-z][a-z] [ 1-3][0-9] [0-9]{4}\$" ||
        fail "no compiler line with the build time in: $out"
    echo "ok: distro"
    ;;
recipe)
    copy="$work/source"
    mkdir "$copy"
    (cd "$src" && tar --exclude='./build*' --exclude='./.git' -cf - .) | (cd "$copy" && tar -xf -)
    # What `make` leaves: build/ configured with the project's own settings.
    # shellcheck disable=SC2086
    (cd "$copy" && cmake -S . -B build -DLAPWING_WERROR=ON -DLAPWING_TESTS=OFF) >"$work/make.log" 2>&1 ||
        { cat "$work/make.log"; fail "configuring build/ as make does failed"; }
    # The recipe: the indented lines after its introduction in the README.
    awk '/^A distribution calls CMake directly/ { on = 1; next }
         on && /^    / { sub(/^    /, ""); print; seen = 1; next }
         on && seen { exit }' "$copy/README.md" >"$work/recipe.sh"
    grep -q "dpkg-buildflags" "$work/recipe.sh" || fail "no recipe found in the README: $(cat "$work/recipe.sh")"
    folder=$(sed -n 's/^cmake -S \. -B \([^ ]*\) .*/\1/p' "$work/recipe.sh")
    [ -n "$folder" ] || fail "the recipe names no build folder: $(cat "$work/recipe.sh")"
    (cd "$copy" && sh -e "$work/recipe.sh") >"$work/recipe.log" 2>&1 ||
        { cat "$work/recipe.log"; fail "the recipe failed"; }
    flags=$(sed -n 's/^CXX_FLAGS = //p' "$copy/$folder/CMakeFiles/lapwing.dir/flags.make")
    for f in -O2 -D_FORTIFY_SOURCE=2; do
        case " $flags " in *" $f "*) ;; *) fail "the recipe's build did not use $f: $flags" ;; esac
    done
    case " $flags " in *" -Werror "*) fail "the recipe's build kept make's -Werror: $flags" ;; esac
    [ -x "$copy/stage/usr/bin/lapwing" ] || fail "the recipe installed no stage/usr/bin/lapwing"
    echo "ok: recipe (in $folder, beside make's build/)"
    ;;
reproducible)
    # A day below 10, to see the space-padded day of __DATE__.
    SOURCE_DATE_EPOCH=$(date -u -d '2026-03-07 06:05:04' +%s)
    export SOURCE_DATE_EPOCH
    build "$work/first"
    sleep 1 # a build that took the clock's time would now differ
    build "$work/second-build-folder"
    a="$work/first/lapwing" b="$work/second-build-folder/lapwing"
    cmp "$a" "$b" || fail "two builds with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH differ"
    set +e
    out=$(run "$a" 2>&1)
    set -e
    printf '%s\n' "$out" | sed -n 3p | grep -qx "Compiled by GCC .* at 06:05:04, Mar  7 2026" ||
        fail "the banner does not show SOURCE_DATE_EPOCH's time: $out"
    echo "ok: reproducible ($(wc -c <"$a") bytes, identical)"
    ;;
*)
    fail "unknown check $what"
    ;;
esac
