#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Install into a staging folder as `make install DESTDIR=...` does, run the
# installed program and read the installed manual page, then uninstall
# through the Makefile's own rule.
#   install_check.sh BUILD_DIR SOURCE_DIR HARDENED
# HARDENED says what the installed program must show of its hardening
# (tests/packaging/hardening_check.sh): ON all of it, NOFORTIFY all but
# fortified calls (an unoptimised build), OFF nothing.
set -eu
build=$1
src=$2
hardened=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d "${TMPDIR:-/tmp}/lapwing-install.XXXXXX")
# The component's own manifest, so that build/install_manifest.txt keeps
# listing the real install.
manifest="$build/install_manifest_lapwing.txt"
trap 'rm -rf "$stage"; rm -f "$manifest" "$build"/install_manifests/*"${stage##*/}"*' EXIT
chmod 0755 "$stage" # the unprivileged run below must reach the program
prefix=/opt/lapwing

DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" --component lapwing >/dev/null ||
    fail "cmake --install failed"

# Exactly these files, in the manifest and on disk: the real-hardware
# program only, never the bench programs.
expected="$prefix/bin/lapwing
$prefix/share/doc/lapwing/CHANGELOG.md
$prefix/share/doc/lapwing/README.md
$prefix/share/doc/lapwing/doc/chips.md
$prefix/share/doc/lapwing/doc/wiring.svg
$prefix/share/man/man1/lapwing.1"
listed=$(sort "$manifest")
[ "$listed" = "$expected" ] || fail "manifest lists:
$listed"
found=$(cd "$stage" && find . -type f | sed 's/^\.//' | sort)
[ "$found" = "$expected" ] || fail "installed files:
$found"

program="$stage$prefix/bin/lapwing"
[ -x "$program" ] || fail "$program is not executable"
if grep -q LAPWING_SIM_ "$program"; then
    fail "$program is a bench program, not the one for real hardware"
fi
cmp -s "$program" "$build/lapwing" || fail "$program differs from $build/lapwing"
case "$hardened" in
ON) sh "$src/tests/packaging/hardening_check.sh" "$program" >/dev/null || fail "the installed program is not hardened" ;;
NOFORTIFY) sh "$src/tests/packaging/hardening_check.sh" --no-fortify "$program" >/dev/null ||
    fail "the installed program is not hardened" ;;
esac

# Without the right to use I/O ports the program prints its banner and the
# iopl message, exits with 255 and does not look at the command line.
if [ "$(id -u)" -eq 0 ]; then
    unprivileged="setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all --bounding-set=-all"
else
    unprivileged=""
fi
set +e
out=$($unprivileged "$program" 2>&1)
rc=$?
set -e
[ "$rc" -eq 255 ] || fail "unprivileged run exited with $rc, not 255:
$out"
printf '%s\n' "$out" | grep -qx "Kestrel 1.9c" || fail "no banner in:
$out"
printf '%s\n' "$out" | grep -qx "ERROR: failed to set iopl(3), it needs root privileges." ||
    fail "no iopl message in:
$out"
if printf '%s\n' "$out" | grep -q "SYNTAX:"; then
    fail "the usage was shown without port access"
fi

# As it is (root may or may not get iopl here): either the usage and 1, or
# the iopl message and 255.
set +e
out=$("$program" 2>&1)
rc=$?
set -e
case "$rc" in
1) printf '%s\n' "$out" | grep -q "^SYNTAX: lapwing /i|r|d|e|p" || fail "status 1 without the usage:
$out" ;;
255) printf '%s\n' "$out" | grep -q "^ERROR: failed to set iopl(3)" || fail "status 255 without the iopl message:
$out" ;;
*) fail "run without arguments exited with $rc:
$out" ;;
esac

# The installed manual page renders.
page=$(MANWIDTH=80 MANPAGER=cat man -l "$stage$prefix/share/man/man1/lapwing.1" 2>&1) ||
    fail "man -l of the installed page failed: $page"
printf '%s\n' "$page" | grep -q "^LAPWING(1) " || fail "installed page renders no LAPWING(1) header"
printf '%s\n' "$page" | grep -qx "EXIT STATUS" || fail "installed page renders no EXIT STATUS"

# It names the installed files under the prefix of the install.
installed_page="$stage$prefix/share/man/man1/lapwing.1"
# It lints clean, and describes only what is installed: no bench programs,
# no bench settings in its ENVIRONMENT.
out=$(mandoc -T lint -W style "$installed_page" 2>&1) || fail "mandoc -T lint of the installed page failed: $out"
[ -z "$out" ] || fail "mandoc -T lint of the installed page: $out"
out=$(groff -t -man -w all -z "$installed_page" 2>&1) || fail "groff of the installed page failed: $out"
[ -z "$out" ] || fail "groff -w all of the installed page: $out"
if grep -n -i -E "bench|lapwing\\?-(dos-|ppdev-)?sim|LAPWING_SIM|build/" "$installed_page"; then
    fail "the installed page describes what is not installed"
fi
environment=$(printf '%s\n' "$page" | sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' | sed '1d;$d' | tr -s ' \n' '  ' | sed 's/^ //; s/ $//')
[ "$environment" = "The Linux and DOS programs read no environment variables." ] ||
    fail "the installed page's ENVIRONMENT says: $environment"
grep -q "^setcap cap_sys_rawio+ep $prefix/bin/lapwing\$" "$installed_page" ||
    fail "installed page does not name $prefix/bin/lapwing"
grep -q "^\.I $prefix/share/doc/lapwing/README.md\$" "$installed_page" ||
    fail "installed page does not name $prefix/share/doc/lapwing/README.md"
if grep -n /usr/local "$installed_page"; then
    fail "installed page still names /usr/local"
fi

# make install-cap checks before it changes anything, and a step that fails
# leaves the file as it was: without setcap on the PATH, and with a setcap
# that fails (a file system without capabilities).
if [ "$(id -u)" -eq 0 ]; then
    before=$(stat -c '%g %a' "$program")
    nosetcap="$stage/no-setcap" failing="$stage/failing-setcap"
    mkdir "$nosetcap" "$failing"
    for tool in make sh stat chgrp chmod getent test echo printf; do
        p=$(command -v "$tool") && ln -s "$p" "$nosetcap/$tool"
    done
    set +e
    out=$(PATH="$nosetcap" make -s -C "$src" install-cap DESTDIR="$stage" PREFIX="$prefix" LAPWING_GROUP=root 2>&1)
    rc=$?
    set -e
    [ "$rc" -ne 0 ] || fail "make install-cap without setcap succeeded: $out"
    printf '%s\n' "$out" | grep -q "setcap not found: install libcap2-bin" || fail "make install-cap without setcap said: $out"
    [ "$(stat -c '%g %a' "$program")" = "$before" ] || fail "make install-cap without setcap changed $program"
    printf '#!/bin/sh\necho "setcap: Operation not supported" >&2\nexit 1\n' >"$failing/setcap"
    chmod 0755 "$failing/setcap"
    set +e
    out=$(PATH="$failing:$PATH" make -s -C "$src" install-cap DESTDIR="$stage" PREFIX="$prefix" LAPWING_GROUP=daemon 2>&1)
    rc=$?
    set -e
    [ "$rc" -ne 0 ] || fail "make install-cap with a failing setcap succeeded: $out"
    [ "$(stat -c '%g %a' "$program")" = "$before" ] || fail "make install-cap with a failing setcap left $program at $(stat -c '%g %a' "$program"), not $before"
    rm -rf "$nosetcap" "$failing"
fi

# make uninstall removes what the manifest lists, and the package's folders.
make -s -C "$src" uninstall INSTALL_MANIFEST="$manifest" DESTDIR="$stage" >/dev/null ||
    fail "make uninstall failed"
left=$(cd "$stage" && find . -type f)
[ -z "$left" ] || fail "make uninstall left: $left"
[ ! -e "$stage$prefix/share/doc/lapwing" ] || fail "make uninstall left share/doc/lapwing"

# make install keeps one manifest per prefix and DESTDIR: two staged
# installs, and uninstalling one of them (or an install without DESTDIR,
# which there is none of) leaves the other's files alone.
one="$stage/one" two="$stage/two"
for d in "$one" "$two"; do
    make -s -C "$src" install INSTALL_BUILD="$build" DESTDIR="$d" PREFIX="$prefix" >/dev/null ||
        fail "make install DESTDIR=$d failed"
done
set +e
out=$(make -s -C "$src" uninstall INSTALL_BUILD="$build" PREFIX="$prefix" 2>&1)
rc=$?
set -e
[ "$rc" -ne 0 ] || fail "make uninstall without DESTDIR used a staged install's manifest: $out"
printf '%s\n' "$out" | grep -q "^No install into $prefix to uninstall" || fail "make uninstall without DESTDIR said: $out"
make -s -C "$src" uninstall INSTALL_BUILD="$build" DESTDIR="$one" PREFIX="$prefix" >/dev/null ||
    fail "make uninstall DESTDIR=$one failed"
left=$(cd "$stage" && find . -type f | sort)
[ "$left" = "$(printf '%s\n' "$expected" | sed "s|^|./two|")" ] || fail "make uninstall DESTDIR=$one left:
$left"
make -s -C "$src" uninstall INSTALL_BUILD="$build" DESTDIR="$two" PREFIX="$prefix" >/dev/null ||
    fail "make uninstall DESTDIR=$two failed"
left=$(cd "$stage" && find . -type f)
[ -z "$left" ] || fail "make uninstall DESTDIR=$two left: $left"
# Nor the folders the installs made: neither stage was there before.
for d in "$one" "$two"; do
    [ ! -e "$d" ] || fail "make uninstall left the folders its install made: $(cd "$d" && find . | sort)"
done

# An install into a prefix that has some of the folders already: only the
# ones it made go, the others (and what else they hold) stay.
three="$stage/three"
mkdir -p "$three$prefix/share/man" "$three$prefix/bin"
: >"$three$prefix/bin/other"
make -s -C "$src" install INSTALL_BUILD="$build" DESTDIR="$three" PREFIX="$prefix" >/dev/null ||
    fail "make install DESTDIR=$three failed"
make -s -C "$src" uninstall INSTALL_BUILD="$build" DESTDIR="$three" PREFIX="$prefix" >/dev/null ||
    fail "make uninstall DESTDIR=$three failed"
left=$(cd "$three" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$left" = "./opt ./opt/lapwing ./opt/lapwing/bin ./opt/lapwing/bin/other ./opt/lapwing/share ./opt/lapwing/share/man " ] ||
    fail "make uninstall into folders that were there left: $left"
echo "ok: install"
