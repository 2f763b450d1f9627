#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Install (as root) or name (otherwise) the Debian packages a make target needs.
#   tools/deps.sh [build|i386|demo|dos|test|bench|fuzz|vm|cap|all]
#
#   build  `make` and `make install`: CMake, make and a C++ compiler
#   i386   `make build-i386`: build, plus the 32-bit libraries of g++
#   demo   `make demo`: the same as build (the demo runs the bench programs)
#   dos    `make build-dos` with a DJGPP toolchain: its assembler and linker
#          (binutils-djgpp), and DOSBox, which the suite runs it under
#   fuzz   `make fuzz`: build, plus clang and its sanitizer/fuzzer runtime
#   bench  `make bench`: build, plus Google Benchmark and nlohmann/json
#   cap    `make install-cap`: setcap
#   test   `make test`: the 64-bit, 32-bit, sanitizer and fuzz builds and
#          their suite (GoogleTest, nlohmann/json, sigrok-cli for the trace
#          decode, setpriv, the manual page linters, clang-format for the
#          style check, dpkg-buildflags for the packaging build, readelf and
#          objdump for the hardening check), and what dos and vm install
#   vm     the kernel test (tests/vm): qemu, a static busybox, cpio, setcap,
#          xz for compressed kernel modules
#   all    everything above
set -eu
set -- "${1:-build}"

build="cmake make g++"
i386="g++-multilib"
dos="binutils-djgpp dosbox"
fuzz="clang"
bench="libbenchmark-dev nlohmann-json3-dev"
vm="qemu-system-x86 busybox-static cpio libcap2-bin xz-utils"
cap="libcap2-bin"
test="googletest nlohmann-json3-dev sigrok-cli util-linux mandoc libxml2-utils man-db clang-format dpkg-dev binutils"

case "$1" in
    build|demo) want="$build" ;;
    i386) want="$build $i386" ;;
    dos) want="$build $dos" ;;
    fuzz) want="$build $fuzz" ;;
    bench) want="$build $bench" ;;
    vm) want="$build $vm" ;;
    cap) want="$cap" ;;
    test) want="$build $i386 $fuzz $test $dos $vm" ;;
    all) want="$build $i386 $fuzz $test $dos $vm $bench $cap" ;;
    *) echo "usage: $0 [build|i386|demo|dos|test|bench|fuzz|vm|cap|all]" >&2; exit 2 ;;
esac
# Each package once (test and bench share nlohmann-json3-dev).
# shellcheck disable=SC2086
want=$(printf '%s\n' $want | awk '!seen[$0]++' | tr '\n' ' ')
case " $want " in *" clang "*) rt=yes ;; *) rt=no ;; esac

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
missing_of() {
    m=""
    for p in "$@"; do installed "$p" || m="$m $p"; done
    printf '%s' "$m"
}

# The sanitizer and fuzzer runtime belongs to the clang that is used: from
# the installed clang's version, or else the version Debian's clang package
# stands for. Releases that have no libclang-rt-N-dev ship the runtime in
# libclang-common-N-dev, which clang-N depends on.
clang_runtime() {
    if command -v clang >/dev/null 2>&1; then
        v=$(clang -dumpversion 2>/dev/null | cut -d. -f1)
    else
        v=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -1)
    fi
    [ -n "$v" ] || return 0
    if apt-cache show "libclang-rt-$v-dev" >/dev/null 2>&1; then
        printf '%s' "libclang-rt-$v-dev"
    fi
}

apt_install() {
    echo "Installing:$*"
    export DEBIAN_FRONTEND=noninteractive
    if [ -z "${apt_updated:-}" ]; then
        apt-get update -qq
        apt_updated=yes
    fi
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}

# shellcheck disable=SC2086
missing=$(missing_of $want)
if [ "$(id -u)" -eq 0 ]; then
    # shellcheck disable=SC2086
    [ -z "$missing" ] || apt_install $missing
    if [ "$rt" = yes ]; then
        runtime=$(clang_runtime)
        # shellcheck disable=SC2086
        missing=$(missing_of $runtime)
        # shellcheck disable=SC2086
        [ -z "$missing" ] || apt_install $missing
    fi
    exit 0
fi

if [ "$rt" = yes ]; then
    # shellcheck disable=SC2086
    missing="$missing$(missing_of $(clang_runtime))"
fi
[ -z "$missing" ] && exit 0
echo "Missing Debian packages:$missing"
echo "Install them as root with: apt-get install$missing"
exit 1
