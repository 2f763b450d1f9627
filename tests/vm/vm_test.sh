#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The Linux program on a real kernel: a small virtual machine (qemu, no KVM)
# boots Debian's kernel with its parport, parport_pc, lp and ppdev modules
# and an ISA parallel port at 0x378 with nothing on it, and runs the
# program of BUILD as root, as a member of lp, as a user outside lp and, as
# a member of the group the `make install-cap` copy was given to, that copy.
# A second boot does it again under lockdown=integrity, a third with
# another program holding the port. Each run's output
# and exit status must be the bench's for the same command line with no
# chip (lapwing-sim for the iopl route, lapwing-ppdev-sim for the device
# route), and so must its accesses to the data and status registers, read
# from the emulator's trace of the port. Nothing may change data bits D0 to
# D4, every run must leave the port released and CS# high, and no run may
# leave a file behind.
#
#   tests/vm/vm_test.sh SOURCE BUILD
#
# It needs root (files of the guest's users, setcap) and the packages of
# `tools/deps.sh vm`; without them it says so in one line and exits 77
# (skipped), or fails when CI=true. The kernel package is fetched once with
# apt-get download into BUILD/vm/cache.
set -eu
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$build/vm
cache=$work/cache

skip() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL: $*"
        exit 1
    fi
    echo "SKIP: $*"
    exit 77
}
[ "$(id -u)" -eq 0 ] || skip "the kernel test runs as root only (setcap, the guest users' files)"
for tool in qemu-system-x86_64 cpio setcap getcap dpkg-deb apt-get apt-cache xz timeout; do
    command -v "$tool" >/dev/null 2>&1 || skip "no $tool: run tools/deps.sh vm as root"
done
busybox=/bin/busybox
if [ ! -x $busybox ] || LC_ALL=C ldd $busybox 2>&1 | grep -q '=>'; then
    skip "no static $busybox (busybox-static): run tools/deps.sh vm as root"
fi
for program in lapwing lapwing-sim lapwing-ppdev-sim; do
    [ -x "$build/$program" ] || { echo "FAIL: no $build/$program"; exit 1; }
done

rm -rf "$work/root" "$work/stage" "$work/run"
mkdir -p "$cache" "$work/root" "$work/stage" "$work/run"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# ---- the kernel and its modules, from Debian's package ----------------------
# The versioned package that linux-image-amd64 stands for (a machine whose
# package lists are gone gets them anew, once).
kernel_name() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -1
}
fetch() { (cd "$cache" && timeout 600 apt-get download -q -o APT::Sandbox::User=root "$1" >/dev/null 2>&1); }
kernel_package=${LAPWING_VM_KERNEL:-$(kernel_name)}
if [ -z "$kernel_package" ]; then
    timeout 600 apt-get update -qq >/dev/null 2>&1 || true
    kernel_package=$(kernel_name)
fi
[ -n "$kernel_package" ] || { echo "FAIL: apt-cache names no linux-image-*-amd64"; exit 1; }
deb=$(ls "$cache/${kernel_package}"_*.deb 2>/dev/null | head -1 || true)
if [ -z "$deb" ]; then
    echo "Fetching $kernel_package into $cache"
    fetch "$kernel_package" || { timeout 600 apt-get update -qq >/dev/null 2>&1 && fetch "$kernel_package"; } ||
        { echo "FAIL: apt-get download $kernel_package"; exit 1; }
    deb=$(ls "$cache/${kernel_package}"_*.deb | head -1)
fi
kernel=$cache/${deb##*/}.d
if [ ! -f "$kernel/vmlinuz" ]; then
    rm -rf "$kernel" "$kernel.tmp"
    mkdir -p "$kernel.tmp/x"
    timeout 300 dpkg-deb --fsys-tarfile "$deb" | timeout 300 tar -x -C "$kernel.tmp/x" --wildcards './boot/vmlinuz-*' \
        '*/drivers/parport/parport.ko*' '*/drivers/parport/parport_pc.ko*' \
        '*/drivers/char/ppdev.ko*' '*/drivers/char/lp.ko*'
    cp "$kernel.tmp"/x/boot/vmlinuz-* "$kernel.tmp/vmlinuz.part"
    for m in parport parport_pc ppdev lp; do
        f=$(find "$kernel.tmp/x" -name "$m.ko*" | head -1)
        # The modules may come compressed; the guest's insmod takes them plain.
        case "$f" in
            *.ko) cp "$f" "$kernel.tmp/$m.ko" ;;
            *.ko.xz) xz -dc "$f" >"$kernel.tmp/$m.ko" ;;
            *.ko.gz) gzip -dc "$f" >"$kernel.tmp/$m.ko" ;;
            *.ko.zst) zstd -qdc "$f" >"$kernel.tmp/$m.ko" ;;
            *) echo "FAIL: no $m module in $deb"; exit 1 ;;
        esac
    done
    rm -rf "$kernel.tmp/x"
    mv "$kernel.tmp/vmlinuz.part" "$kernel.tmp/vmlinuz"
    mv "$kernel.tmp" "$kernel"
fi

# ---- the guest's files ----------------------------------------------------------
root=$work/root
mkdir -p "$root/bin" "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/etc" \
    "$root/lib/modules" "$root/usr/local/bin" "$root/opt/cap/usr/local/bin"
cp $busybox "$root/bin/busybox"
cp "$kernel"/*.ko "$root/lib/modules/"
cp "$src/tests/vm/guest_init.sh" "$root/init"
chmod 0755 "$root/init"
cp "$build/lapwing" "$root/usr/local/bin/lapwing"
# Each dynamic program with the libraries it loads, at their own paths.
with_libraries() {
    for lib in $(ldd "$1" | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p'); do
        mkdir -p "$root$(dirname "$lib")"
        cp -L "$lib" "$root$lib"
    done
}
with_libraries "$build/lapwing"
g++ -static -O2 -o "$root/bin/hold_port" "$src/tests/vm/hold_port.cpp" ||
    { echo "FAIL: cannot build hold_port"; exit 1; }
for tool in setcap getcap; do
    cp "$(command -v $tool)" "$root/bin/$tool"
    with_libraries "$(command -v $tool)"
done
cat >"$root/etc/passwd" <<'EOF'
root:x:0:0:root:/tmp:/bin/sh
alice:x:1000:1000:in lp:/tmp:/bin/sh
bob:x:1001:1001:in no group:/tmp:/bin/sh
carol:x:1002:1002:in lapwing:/tmp:/bin/sh
EOF
cat >"$root/etc/group" <<'EOF'
root:x:0:
lp:x:7:alice
lapwing:x:999:carol
alice:x:1000:
bob:x:1001:
carol:x:1002:
EOF

# The make install-cap copy: the program in a staging folder as `make
# install DESTDIR=...` leaves it (without touching the build's install
# manifests), given by `make install-cap` to a group this machine has
# (root's; the guest names it lapwing) and the capability, as a user's
# `sudo make install-cap` does.
stage=$work/stage
capfile=$stage/usr/local/bin/lapwing
mkdir -p "$stage/usr/local/bin"
cp "$build/lapwing" "$capfile"
chmod 0755 "$capfile"
if ! timeout 120 env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL make -s -C "$src" install-cap DESTDIR="$stage" \
    PREFIX=/usr/local LAPWING_GROUP="$(id -gn)" >"$work/make.log" 2>&1; then
    cat "$work/make.log"
    echo "FAIL: make install-cap DESTDIR=$stage"
    exit 1
fi
cap=$(getcap "$capfile" | sed 's/^[^ ]* //')
mode=$(stat -c %a "$capfile")
[ -n "$cap" ] || { echo "FAIL: make install-cap left $capfile without a capability"; exit 1; }
[ "$mode" = 750 ] || fail "make install-cap left mode $mode, not 750"
cp "$capfile" "$root/opt/cap/usr/local/bin/lapwing"
chown 0:999 "$root/opt/cap/usr/local/bin/lapwing"
chmod "$mode" "$root/opt/cap/usr/local/bin/lapwing"
printf '%s\n' "$cap" >"$root/cap"

# ---- the runs -------------------------------------------------------------------
# BOOT|NAME|USER|PROGRAM|ARGS|EXPECTED, one run a line; a line !COMMAND is a
# step in the guest between runs. EXPECTED is the bench run whose output,
# exit status and data and status register accesses the run must have:
#   iopl ENV...     lapwing-sim, with no chip and ENV
#   device ENV...   lapwing-ppdev-sim, with no chip and ENV
#   line TEXT       the device route's refusal (lapwing-ppdev-sim's denied
#                   device) with TEXT for its last line, and no port access
#   after TEXT      the banner lines of that refusal, then TEXT; status 254,
#                   no port access
#   has TEXT|...    no port access; the output holds these lines in this
#                   order, and the status is 255
# The bench's device route stands for the kernel's: the same output, the
# same register accesses. The bench's denied device, EACCES, is what the
# kernel gives a user outside lp; a kernel without ppdev has no device node.
noppdev="ERROR: cannot open /dev/parport0 (the port at 0x378): No such file or directory (is the ppdev module loaded?)"
iopl_refused="ERROR: failed to set iopl(3), it needs root privileges."
locked_down="The kernel refuses iopl(3) even to root: it is locked down (integrity; Secure Boot does that), so use the kernel's parallel-port device instead: load ppdev (modprobe ppdev)"
cases=$work/cases
: >"$cases"
add() { printf '%s\n' "$*" >>"$cases"; }
for boot in plain lockdown; do
    if [ $boot = plain ]; then root_route=iopl cap_route=iopl; else root_route=device cap_route=denied; fi
    for user in root alice bob carol; do
        # Root and the capability copy have the right iopl(3) asks for: under
        # lockdown the kernel refuses it all the same, which the program
        # tells them when the device route fails too.
        iopl_env=
        case $user.$boot in
            root.lockdown | carol.lockdown) iopl_env=" LAPWING_SIM_IOPL=lockdown" ;;
        esac
        case $user.$boot in
            root.*) route=$root_route program=lapwing ;;
            alice.*) route=device program=lapwing ;;
            bob.*) route=denied program=lapwing ;;
            carol.*) route=$cap_route program=cap ;;
        esac
        for command in c i r d e chips c_l378 c_l278 i_l278; do
            case $command in
                c) args=/c ;; i) args=/i ;; r) args="/r 0 16" ;; d) args="/d image.bin" ;;
                e) args=/e ;; chips) args=--chips ;;
                c_l378) args="/c /l=0x378" ;; c_l278) args="/c /l=0x278" ;; i_l278) args="/i /l=0x278" ;;
            esac
            case $route in
                iopl) expected=iopl ;;
                device) expected="device LAPWING_SIM_PPDEV_BASES=0x378$iopl_env" ;;
                denied) expected="device LAPWING_SIM_PPDEV=denied$iopl_env" ;;
            esac
            add "$boot|$boot-$user-$command|$user|$program|$args|$expected"
        done
    done
    add "$boot|!rmmod ppdev"
    if [ $boot = plain ]; then
        add "$boot|$boot-noppdev-root-c|root|lapwing|/c|iopl"
        add "$boot|$boot-noppdev-carol-i|carol|cap|/i|iopl"
        add "$boot|$boot-noppdev-alice-c|alice|lapwing|/c|line $noppdev"
        # A port left in reverse mode by another program: the iopl route
        # must drive the data lines forward as the device route does (the
        # guest sets bit 5 of the control register, which reads DCh here,
        # so FCh: one read and one write of it, as on the bench).
        add "$boot|!reverse_mode"
        add "$boot|$boot-reverse-root-c|root|lapwing|/c|iopl LAPWING_SIM_CONTROL=fc"
    else
        # The iopl line, why root was refused, the device route's line.
        add "$boot|$boot-noppdev-root-c|root|lapwing|/c|has $iopl_refused|$locked_down|$noppdev"
        add "$boot|$boot-noppdev-alice-c|alice|lapwing|/c|line $noppdev"
    fi
done

# Runs whose sound behaviour the program does not have yet: their failures
# are shown as PENDING and not counted (none now).
pending=

# Another program keeps the port through ppdev (a boot of its own: a claim
# that sleeps in the kernel can hang it): a port let go within 2 s is
# claimed, one kept longer is refused after 2 s, a signal ends the wait; and
# the port can be claimed again afterwards. The holder and the program both
# open parport0, so both show as ppdev0 in devices/active.
ok_device="device LAPWING_SIM_PPDEV_BASES=0x378"
add "claim|!hold_port 1"
add "claim|claim-wait-alice-i|alice|lapwing|/i|$ok_device"
add "claim|!release_port"
add "claim|claim-after-wait-alice-i|alice|lapwing|/i|$ok_device"
add "claim|!hold_port 8"
add "claim|claim-busy-alice-i|alice|lapwing|/i|device LAPWING_SIM_PPDEV=busy"
add "claim|claim-busy-alice-c-term|alice|terminated|/c|after ERROR: interrupted, the FlashROM was not changed"
add "claim|!release_port"
add "claim|claim-after-busy-alice-i|alice|lapwing|/i|$ok_device"
# Where the kernel does not say who holds the port, the claim waits in the
# kernel as it used to: a free port is claimed all the same.
add "claim|!hide_holder"
add "claim|claim-unknown-holder-alice-i|alice|lapwing|/i|$ok_device"
add "claim|!show_holder"
add "claim|claim-after-busy-root-i|root|lapwing|/i|iopl"

# ---- the bench's answers -----------------------------------------------------------
bench=$work/run/bench
mkdir -p "$bench"
bench_expect() { # NAME ARGS EXPECTED
    name=$1 args=$2
    set -- $3
    kind=$1
    shift
    d=$bench/$name
    mkdir -p "$d"
    case $kind in
        iopl) program=$build/lapwing-sim ;;
        device | line | after) program=$build/lapwing-ppdev-sim ;;
        has) return 0 ;;
    esac
    case $kind in line | after) set -- LAPWING_SIM_PPDEV=denied ;; esac
    # shellcheck disable=SC2086
    rc=0
    (cd "$d" && exec env LAPWING_SIM_ID=none LAPWING_SIM_REPORT="$d.json" "$@" \
        timeout 60 "$program" $args) >"$d.out" 2>&1 || rc=$?
    echo $rc >"$d.rc"
    rm -f "$d.files"
    ls -A "$d" | tr '\n' ' ' >"$d.files"
}

while IFS='|' read -r boot name user program args expected rest; do
    case $name in '!'*) continue ;; esac
    bench_expect "$name" "$args" "$expected"
done <"$cases"

# ---- the boots ----------------------------------------------------------------------
# Each boot is bounded; the whole run of one boot takes about a minute without KVM.
boot_vm() { # BOOT
    b=$1
    run=$work/run/$b
    mkdir -p "$run"
    grep "^$b|" "$cases" | cut -d'|' -f2- | while IFS='|' read -r name user program args rest; do
        case $name in
            '!'*) printf '%s\n' "$name" ;;
            *)
                case $program in
                    lapwing) program=/usr/local/bin/lapwing ;;
                    cap) program=/opt/cap/usr/local/bin/lapwing ;;
                    terminated) program="/bin/terminate_after 0.5 /usr/local/bin/lapwing" ;;
                esac
                printf '%s|%s|%s|%s\n' "$name" "$user" "$program" "$args"
                ;;
        esac
    done >"$root/cases"
    (cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 >"$run/initrd.gz"
    append="console=ttyS0 loglevel=4 printk.devkmsg=on panic=-1 rdinit=/init"
    [ "$b" = lockdown ] && append="$append lockdown=integrity"
    rm -f "$run/trace.log" "$run/results.txt" "$run/console.log"
    : >"$run/console.log"
    timeout 600 qemu-system-x86_64 -accel tcg -m 512 -nodefaults -nographic -no-reboot \
        -kernel "$kernel/vmlinuz" -initrd "$run/initrd.gz" -append "$append" \
        -serial "file:$run/console.log" -serial "file:$run/results.txt" \
        -chardev "file,id=lpt,path=$run/printer.out" \
        -device isa-parallel,chardev=lpt,iobase=0x378,irq=7 \
        -trace "enable=parallel_ioport_*" -trace "enable=serial_write" -D "$run/trace.log" \
        -monitor none </dev/null >"$run/qemu.log" 2>&1 &
    qemu=$!
    # A guest whose console says nothing for 45 s has hung (no run takes
    # more than a few seconds; each marks its start there).
    size=0 quiet=0 hung=
    while kill -0 $qemu 2>/dev/null; do
        sleep 1
        now=$(stat -c %s "$run/console.log")
        if [ "$now" = "$size" ]; then quiet=$((quiet + 1)); else quiet=0 size=$now; fi
        if [ $quiet -ge 45 ]; then
            hung=yes
            kill $qemu
            break
        fi
    done
    status=0
    wait $qemu || status=$?
    boot_fail() {
        case " $pending " in
            *" $b "*) echo "PENDING: $*" ;;
            *) fail "$*" ;;
        esac
    }
    if [ -n "$hung" ]; then
        boot_fail "$b boot: the guest hung after $(grep -a -o '@@ [^ ]* @@' "$run/console.log" | tail -1) (console: $run/console.log)"
        return 0
    fi
    if [ $status -ne 0 ]; then
        boot_fail "$b boot: qemu failed or timed out (its output: $run/qemu.log, console: $run/console.log)"
        return 0
    fi
    # The guest's serial port turns each newline into CR LF.
    tr -d '\r' <"$run/results.txt" >"$run/results"
    grep -q '^@@done$' "$run/results" ||
        { boot_fail "$b boot: no results (console: $run/console.log)"; return 0; }
    if grep -q '^@@boot-failed' "$run/results"; then
        boot_fail "$b boot: $(grep '^@@boot-failed' "$run/results")"
        return 0
    fi
    grep '^@@\(getcap\|ls-cap\|lockdown\|ports\|step-failed\)' "$run/results" | sed "s/^/$b: /"
    # The runs after a step that failed do not test what they are meant to.
    if grep -q '^@@step-failed' "$run/results"; then
        boot_fail "$b boot: a step between runs failed: $(grep '^@@step-failed' "$run/results" | cut -d' ' -f2- | tr '\n' ';')"
    fi
    check_boot "$b" "$run"
}

. "$src/tests/vm/vm_check.sh"

boot_vm plain
boot_vm lockdown
boot_vm claim

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed; the boots' files are in $work/run"
    exit 1
fi
echo "The kernel test passed: $(grep -c '^[a-z]*|[^!]' "$cases") runs on three boots"
