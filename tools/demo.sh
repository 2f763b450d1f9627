#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# A whole session on the simulated bench: no hardware, no root.
#   tools/demo.sh BUILD_DIR
set -eu
build=$(cd "${1:-build}" && pwd)
sim="$build/lapwing-sim"
dos="$build/lapwing-dos-sim"
ppdev="$build/lapwing-ppdev-sim"
work=$(mktemp -d "${TMPDIR:-/tmp}/lapwing-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

step() { printf '\n===== %s\n$ %s\n' "$1" "$2"; }
# Progress lines overwrite each other on a terminal; show only the last one.
last_progress() { tr '\r' '\n' | awk 'NF { if ($0 ~ /(Reading|Programming|Verifying) .* at:/) p = $0; else { if (p != "") print p; p = ""; print } } END { if (p != "") print p }'; }

# The bench: a 1 MB Winbond W25X80 with its block protection bits set and
# some old contents, kept in chip.bin across the runs.
export LAPWING_SIM_ID=EF3014 LAPWING_SIM_SIZE=1M LAPWING_SIM_IMAGE="$work/chip.bin"
head -c 1048576 /dev/urandom > chip.bin
head -c 1048576 /dev/urandom > new-bios.bin

step "The program and its usage" "lapwing-sim"
"$sim" || true

step "Identify, with the bench's transaction log" "lapwing-sim /i"
LAPWING_SIM_LOG="$work/ident.log" "$sim" /i
echo "--- transactions (start ns, end ns, clocks, MOSI bytes, MISO bytes):"
cat ident.log

step "Without iopl: the same through the kernel's parallel-port device (ppdev)" \
    "LAPWING_SIM_PPDEV_BASES=0x278,0x378 lapwing-ppdev-sim /i"
echo "(the bench's kernel refuses iopl(3) and lists two ports; 0x378 is parport1)"
LAPWING_SIM_PPDEV_BASES=0x278,0x378 LAPWING_SIM_REPORT="$work/ppdev.json" "$ppdev" /i
echo "--- how the port was reached (bench report):"
grep -A2 '"access"' ppdev.json
echo "--- and without the right to open the device:"
LAPWING_SIM_PPDEV=denied "$ppdev" /i || echo "(exit status $?)"

step "Read and display a block" "lapwing-sim /r 0x100 40"
"$sim" /r 0x100 40

step "Back up the chip" "lapwing-sim /d backup.bin"
"$sim" /d backup.bin | last_progress
cmp backup.bin chip.bin && echo "backup.bin holds the chip's contents"

step "Clear the write protection" "lapwing-sim /u"
LAPWING_SIM_STATUS=1C "$sim" /u

step "Erase" "lapwing-sim /e"
"$sim" /e

step "Program a new image" "lapwing-sim /p new-bios.bin"
"$sim" /p new-bios.bin | last_progress

step "Verify it" "lapwing-sim /v new-bios.bin"
"$sim" /v new-bios.bin | last_progress

step "Dump it back and compare" "lapwing-sim /d readback.bin && cmp readback.bin new-bios.bin"
LAPWING_SIM_REPORT="$work/report.json" "$sim" /d readback.bin | last_progress
cmp readback.bin new-bios.bin && echo "readback.bin matches new-bios.bin"
echo "--- bench report of the dump:"
cat report.json

step "The DOS program: a test pattern written byte by byte, then read back" \
    "lapwing-dos-sim /e; lapwing-dos-sim /t 0x100 16 41; lapwing-dos-sim /r 0x100 16"
"$dos" /e
"$dos" /t 0x100 16 41
"$dos" /r 0x100 16

printf '\nDemo finished: the chip was identified, unlocked, erased, programmed, verified and dumped on the bench.\n'
