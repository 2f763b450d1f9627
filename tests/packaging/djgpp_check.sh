#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The DOS cross-build as cmake/djgpp.cmake sets it up, with stand-in DJGPP
# drivers, on any machine: which tool prefix is found, that the program is
# built for the 386, and that the link itself writes lapwing.exe. (The real
# toolchain's build, make build-dos, is run under DOSBox by tests/dos.)
#   djgpp_check.sh SOURCE_DIR
set -eu
src=$(cd "$1" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

# A real DJGPP toolchain on the PATH stays out of these builds.
host_path=$(printf '%s\n' "$PATH" | tr ':' '\n' | while IFS= read -r d; do
    [ -x "$d/i586-pc-msdosdjgpp-g++" ] || [ -x "$d/i386-pc-msdosdjgpp-g++" ] || printf '%s:' "$d"
done)
host_path=${host_path%:}

work=$(mktemp -d "${TMPDIR:-/tmp}/lapwing-djgpp.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A stand-in driver: CMake's own compiler probes go to the host compiler; the
# program's compile steps write an empty object (and its dependency file),
# its link writes the output file. Every call is logged as "<tool>: <args>".
standin() { # DIR PREFIX TOOL HOST
    cat >"$1/$2-$3" <<EOS
#!/bin/sh
printf '%s: %s\n' "$2-$3" "\$*" >>"$work/calls.log"
out= dep= own=no prev=
for a in "\$@"; do
    case "\$prev" in -o) out=\$a ;; -MF) dep=\$a ;; esac
    case "\$a" in $src/src/*|*CMakeFiles/lapwing.dir/*) own=yes ;; esac
    prev=\$a
done
if [ "\$own" = no ]; then
    # The host compiler builds for its own processor: the 386 flag is the
    # cross-build's.
    for a in "\$@"; do
        shift
        [ "\$a" = -march=i386 ] || set -- "\$@" "\$a"
    done
    exec $4 "\$@"
fi
[ -n "\$out" ] || { echo "stand-in: no -o in \$*" >&2; exit 1; }
printf 'stand-in output\n' >"\$out"
[ -z "\$dep" ] || printf '%s:\n' "\$out" >"\$dep"
EOS
    chmod +x "$1/$2-$3"
}

# case: prefixes on the PATH, -DDJGPP_PREFIX (or -), the prefix to be used
check() {
    name=$1 onpath=$2 given=$3 expect=$4
    bin="$work/$name-bin" build="$work/$name-build"
    mkdir -p "$bin"
    for p in $onpath; do
        standin "$bin" "$p" gcc "${CC:-cc}"
        standin "$bin" "$p" g++ "${CXX:-c++}"
    done
    : >"$work/calls.log"
    set -- -S "$src" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/djgpp.cmake"
    [ "$given" = - ] || set -- "$@" -DDJGPP_PREFIX="$given"
    out=$(PATH="$bin:$host_path" cmake "$@" 2>&1) || fail "$name: configure failed:
$out"
    compiler=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
    [ "$(basename "$compiler")" = "$expect-g++" ] || fail "$name: C++ compiler is $compiler, not $expect-g++"
    out=$(PATH="$bin:$host_path" cmake --build "$build" --target lapwing -- --no-print-directory 2>&1) || fail "$name: build failed:
$out"
    [ -f "$build/lapwing.exe" ] || fail "$name: no lapwing.exe in $(ls "$build")"
    [ ! -e "$build/lapwing" ] || fail "$name: the link wrote an extensionless lapwing"
    link=$(grep "CMakeFiles/lapwing.dir/" "$work/calls.log" | grep -v -- ' -c ' || true)
    [ "$(printf '%s\n' "$link" | grep -c .)" -eq 1 ] || fail "$name: not one link call:
$link"
    case "$link" in
    "$expect-g++: "*" -o lapwing.exe "* | "$expect-g++: "*" -o lapwing.exe") ;;
    *) fail "$name: link call is not $expect-g++ ... -o lapwing.exe: $link" ;;
    esac
    # Every source of the program went through the chosen driver with the
    # DOS build's definition, for the 386.
    for f in main.cpp port_dos.cpp spi.cpp; do
        grep -q "^$expect-g++: .*-DLAPWING_DOS.* -c $src/src/.*/$f\$" "$work/calls.log" ||
            fail "$name: $f was not compiled by $expect-g++ with LAPWING_DOS"
        grep "^$expect-g++: .* -c $src/src/.*/$f\$" "$work/calls.log" | grep -q -- " -march=i386 " ||
            fail "$name: $f was not compiled for the 386 (-march=i386)"
    done
    echo "ok: $name"
}

check i586-only "i586-pc-msdosdjgpp" - i586-pc-msdosdjgpp
check i386-only "i386-pc-msdosdjgpp" - i386-pc-msdosdjgpp
check both "i586-pc-msdosdjgpp i386-pc-msdosdjgpp" - i586-pc-msdosdjgpp
check given "i586-pc-msdosdjgpp i386-pc-msdosdjgpp" i386-pc-msdosdjgpp i386-pc-msdosdjgpp

# Without a DJGPP compiler the configure step says what it looks for.
mkdir -p "$work/none-bin"
if out=$(PATH="$work/none-bin:/usr/bin:/bin" cmake -S "$src" -B "$work/none-build" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/djgpp.cmake" 2>&1); then
    fail "configure without a DJGPP compiler succeeded"
fi
printf '%s\n' "$out" | tr -s ' \n' ' ' | grep -q "No DJGPP cross compiler on the PATH (i586-pc-msdosdjgpp-g++ or i386-pc-msdosdjgpp-g++)" ||
    fail "configure without a DJGPP compiler said: $out"
echo "ok: none"
