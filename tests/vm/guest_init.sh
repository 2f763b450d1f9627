#!/bin/busybox sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# /init of the kernel test's virtual machine (tests/vm/vm_test.sh builds the
# image). It loads the parallel-port drivers, gives /dev/parport0 to the
# group lp as udev does on Debian, runs each line of /cases as its user and
# writes the results to the second serial port (ttyS1), then powers off.
#
# A /cases line: NAME|USER|PROGRAM|ARGS, or !COMMAND for a step between runs
# (rmmod ppdev, hold_port 8, release_port, reverse_mode, hide_holder,
# show_holder), run by root. Before each run a line "@@ NAME @@" goes to the kernel's
# console (ttyS0), which the kernel writes out before the run starts: the
# emulator's trace of the serial port's writes then marks where each run's
# port accesses begin.
/bin/busybox --install -s /bin
export PATH=/bin:/usr/bin:/usr/local/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t securityfs securityfs /sys/kernel/security
exec </dev/null
results=/results
: >"$results"

say() { printf '%s\n' "$*" >>"$results"; }
mark() { printf '<1>@@ %s @@\n' "$1" >/dev/kmsg; }
finish() {
    mark end
    say "@@done"
    cat "$results" >/dev/ttyS1
    sync
    poweroff -f
}

# The kernel's log of the boot, for the host's report when something fails.
boot_fail() {
    say "@@boot-failed $*"
    dmesg >>"$results"
    finish
}

for m in parport parport_pc lp ppdev; do
    insmod "/lib/modules/$m.ko" || boot_fail "insmod $m"
done
[ -e /dev/parport0 ] || boot_fail "no /dev/parport0"
chgrp lp /dev/parport0 && chmod 0660 /dev/parport0

# The make install-cap copy: its capability, read from the file on the host
# (an initramfs keeps no extended attributes), set again here on the tmpfs.
cap=$(cat /cap)
setcap "$cap" /opt/cap/usr/local/bin/lapwing || boot_fail "setcap $cap"
say "@@getcap $(getcap /opt/cap/usr/local/bin/lapwing)"
say "@@ls-cap $(ls -ln /opt/cap/usr/local/bin/lapwing | awk '{print $1, $3, $4}')"
say "@@lockdown $(cat /sys/kernel/security/lockdown 2>/dev/null || echo none)"
say "@@ports $(grep parport /proc/ioports | tr -s ' ' | tr '\n' ';')"

# Leave the port in reverse (input) mode, as another program may: the
# direction bit (5) of the control register set, its other bits kept.
reverse_mode() {
    control=$(dd if=/dev/port bs=1 skip=890 count=1 2>/dev/null | od -An -tu1 | tr -d ' ')
    [ -n "$control" ] || return 1
    # shellcheck disable=SC2059
    printf "$(printf '\\%03o' $((control | 32)))" | dd of=/dev/port bs=1 seek=890 count=1 conv=notrunc 2>/dev/null
}

# Another driver holds the port (hold_port) for SECONDS, from now on;
# release_port waits for it to let go.
hold_port() {
    rm -f /tmp/held
    /bin/hold_port "$1" /tmp/held &
    holder=$!
    n=0
    while [ ! -e /tmp/held ] && [ $n -lt 200 ]; do
        usleep 50000
        n=$((n + 1))
    done
    [ -e /tmp/held ]
}
release_port() { wait "$holder"; }

# A kernel that does not say who holds the port: parport0's devices/active
# reads empty (hide_holder) until show_holder.
active=/proc/sys/dev/parport/parport0/devices/active
hide_holder() { : >/tmp/empty && mount --bind /tmp/empty $active && [ -z "$(cat $active)" ]; }
show_holder() { umount $active; }

# terminate_after SECONDS PROGRAM ARGS: PROGRAM, sent SIGTERM after SECONDS
# (a background job of a script ignores SIGINT).
printf '%s\n' '#!/bin/sh' 's=$1' 'shift' '"$@" &' 'pid=$!' 'sleep "$s"' 'kill -TERM $pid' 'wait $pid' \
    >/bin/terminate_after
chmod 0755 /bin/terminate_after

mkdir -p /tmp/w
chmod 0755 /tmp/w
while IFS='|' read -r name user program args; do
    case "$name" in
        '' | '#'*) continue ;;
        '!'*)
            # A run of its own in the trace: the step's port accesses are no run's.
            mark "step"
            eval "${name#!}" >/dev/null 2>&1 || say "@@step-failed ${name#!}"
            continue
            ;;
    esac
    dir=/tmp/w/$name
    mkdir "$dir" && chown "$user" "$dir"
    held=$(cat /proc/sys/dev/parport/parport0/devices/active 2>&1)
    mark "$name"
    # shellcheck disable=SC2086
    su -s /bin/sh -c "cd $dir && exec timeout 60 $program $args" "$user" >/tmp/out 2>&1
    rc=$?
    say "@@case $name"
    say "@@rc $rc"
    say "@@held $held"
    say "@@active $(cat /proc/sys/dev/parport/parport0/devices/active 2>&1)"
    # What the run left in its folder, and any temporary file of a dump in /tmp.
    say "@@files $(ls -A "$dir" | tr '\n' ' ')$(ls -d /tmp/LW*.TMP 2>/dev/null | tr '\n' ' ')"
    cat /tmp/out >>"$results"
    [ -z "$(tail -c 1 /tmp/out)" ] || say ""
    say "@@end"
done </cases
finish
