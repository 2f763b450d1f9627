# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The checks of one boot of the kernel test, sourced by tests/vm/vm_test.sh:
# check_boot BOOT RUN compares each run's results (RUN/results.txt, from the
# guest) and its share of the emulator's trace (RUN/trace.log) with the
# bench's answers and the port's rules. It uses the test's $cases, $bench
# and $pending.

# The trace cut into runs. The kernel's console writes "@@ NAME @@" before
# each run, a byte at a time into the serial port's transmit register
# (offset 0), in step with the port accesses; every parallel-port access
# after it belongs to that run. One line per run:
#   NAME DATA_READS STATUS_READS CONTROL_READS DATA_WRITES CONTROL_WRITES
#        LOW_BITS_CHANGED LAST_DATA CONTROL_CHANGED
# LOW_BITS_CHANGED counts the run's data writes whose bits 0 to 4 differ
# from those the data register held when the run began; LAST_DATA is the run's last
# data write (-1 for none); CONTROL_CHANGED counts the control writes that
# change any bit but the direction (bit 5) of the control register as it
# was before them.
trace_runs() {
    awk '
    function hex(s,    i, n) {
        s = tolower(s); sub(/^0x/, "", s); n = 0
        for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return n
    }
    function low5(v) { return v % 32 }
    function flush() {
        if (run != "")
            print run, n[0, "r"] + 0, n[1, "r"] + 0, n[2, "r"] + 0, n[0, "w"] + 0, n[2, "w"] + 0,
                changed + 0, last, ctl_changed + 0
        split("", n); changed = 0; last = -1; ctl_changed = 0
    }
    BEGIN { run = ""; line = ""; base = -1; data = -1; ctl = -1; last = -1 }
    $1 == "serial_write" && $4 == "0x00" {
        c = hex($6)
        if (c == 10) {
            if (match(line, /@@ [^ ]+ @@/)) {
                flush()
                run = substr(line, RSTART + 3, RLENGTH - 6)
                base = data < 0 ? -1 : low5(data)
                if (run == "end") run = ""
            }
            line = ""
        } else if (c >= 32 && c < 127) line = line sprintf("%c", c)
        next
    }
    $1 ~ /^parallel_ioport_(read|write)$/ {
        rw = $1 ~ /read$/ ? "r" : "w"
        reg = hex($5); v = hex($7)
        if (reg == 0) {
            if (rw == "w" || data < 0) data = v
            if (run != "" && base < 0) base = low5(v)
            if (run != "" && rw == "w") {
                if (low5(v) != base) changed++
                last = v
            }
        }
        if (reg == 2) {
            if (rw == "w" && run != "" && ctl >= 0 && int(v / 64) * 64 + v % 32 != int(ctl / 64) * 64 + ctl % 32)
                ctl_changed++
            ctl = v
        }
        if (run != "") n[reg, rw]++
    }
    END { flush() }
    ' "$1"
}

# The results of the runs: RUN/cases/NAME.{rc,held,active,files,out}
# (held: the port's claim before the run, active: after it).
split_results() { # RUN
    mkdir -p "$1/cases"
    awk -v dir="$1/cases" '
        /^@@case / { name = $2; out = dir "/" name ".out"; printf "" > out; inside = 1; next }
        inside && /^@@(rc|held|active|files)( |$)/ {
            key = substr($1, 3); v = $0; sub(/^@@[a-z]* ?/, "", v)
            print v > (dir "/" name "." key); close(dir "/" name "." key); next
        }
        /^@@end$/ { inside = 0; close(out); next }
        inside { print > out }
    ' "$1/results"
}

normalise() { sed 's/^Compiled by .*/Compiled by .../' "$1"; }

# The bench report's count of one register: REPORT KEY ADDRESS.
report_count() {
    tr -d '\n ' <"$1" | sed -n "s/.*\"$2\":{\([^}]*\)}.*/\1/p" | tr ',' '\n' |
        sed -n "s/^\"$3\":\([0-9]*\)$/\1/p" | grep . || echo 0
}
report_value() { # REPORT KEY
    tr -d '\n ' <"$1" | sed -n "s/.*\"$2\":\"\(0x[0-9a-f]*\)\".*/\1/p"
}

check_boot() { # BOOT RUN
    b=$1 run=$2
    split_results "$run"
    trace_runs "$run/trace.log" >"$run/trace_runs.txt"
    grep "^$b|" "$cases" | cut -d'|' -f2- | while IFS='|' read -r name user program args expected; do
        case $name in '!'*) continue ;; esac
        c=$run/cases/$name
        d=$bench/$name
        if [ ! -f "$c.rc" ]; then
            echo "FAIL: $name: the guest has no result"
            continue
        fi
        rc=$(cat "$c.rc")
        kind=${expected%% *}
        # Output and status.
        case $kind in
            iopl | device)
                normalise "$d.out" >"$c.want"
                want_rc=$(cat "$d.rc")
                ;;
            line)
                normalise "$d.out" | sed '$d' >"$c.want"
                printf '%s\n' "${expected#line }" >>"$c.want"
                want_rc=255
                ;;
            after)
                normalise "$d.out" | head -5 >"$c.want"
                printf '%s\n' "${expected#after }" >>"$c.want"
                want_rc=254
                ;;
            has)
                want_rc=255
                printf '%s\n' "${expected#has }" | tr '|' '\n' >"$c.want"
                ;;
        esac
        if [ "$kind" = has ]; then
            # Each wanted line, in order.
            if ! awk 'NR == FNR { want[++n] = $0; next } i < n && $0 == want[i + 1] { i++ }
                      END { exit i == n ? 0 : 1 }' "$c.want" "$c.out"; then
                echo "FAIL: $name ($user: lapwing $args): the output lacks, in this order:"
                sed 's/^/    /' "$c.want"
                echo "  it printed:"
                sed 's/^/    /' "$c.out"
            fi
        elif ! normalise "$c.out" | diff -u "$c.want" - >"$c.diff"; then
            echo "FAIL: $name ($user: lapwing $args): the output differs from the bench's ($expected):"
            sed 's/^/    /' "$c.diff"
        fi
        [ "$rc" = "$want_rc" ] || echo "FAIL: $name ($user: lapwing $args): exit status $rc, not $want_rc"
        # Free after the run, or held by the driver that held it before
        # (which may also have let it go during the run).
        case $(cat "$c.held") in
            none) [ "$(cat "$c.active")" = none ] ||
                echo "FAIL: $name: the port is still claimed after the run (devices/active: $(cat "$c.active"))" ;;
            *) case $(cat "$c.active") in
                   none | "$(cat "$c.held")") ;;
                   *) echo "FAIL: $name: the port held by $(cat "$c.held") before the run is held by $(cat "$c.active") after it" ;;
               esac ;;
        esac
        [ -z "$(cat "$c.files" | tr -d ' ')" ] ||
            echo "FAIL: $name: the run left files behind: $(cat "$c.files")"
        # The port's registers.
        set -- $(grep "^$name " "$run/trace_runs.txt" || echo "$name 0 0 0 0 0 0 -1 0")
        dr=$2 sr=$3 cr=$4 dw=$5 cw=$6 low=$7 last=$8 ctl=$9
        [ "$low" = 0 ] || echo "FAIL: $name: $low data register writes changed D0 to D4"
        access=none
        case $kind in iopl | device) access=$(tr -d '\n ' <"$d.json" | sed -n 's/.*"access":"\([a-z]*\)".*/\1/p') ;; esac
        case $access in
            none)
                [ "$dr$sr$cr$dw$cw" = 00000 ] ||
                    echo "FAIL: $name: a refused run touched the port ($dr $sr $cr data, status, control reads; $dw $cw data, control writes)"
                ;;
            *)
                for pair in "data reads:$dr:port_reads:0x378" "status reads:$sr:port_reads:0x379" \
                    "data writes:$dw:port_writes:0x378"; do
                    what=${pair%%:*} rest=${pair#*:}
                    got=${rest%%:*} rest=${rest#*:}
                    want=$(report_count "$d.json" "${rest%%:*}" "${rest#*:}")
                    [ "$got" = "$want" ] || echo "FAIL: $name: $got $what of the port, the bench makes $want"
                done
                ;;
        esac
        case $access in
            iopl)
                # Only the program reaches the port on this route (no claim
                # by the kernel's driver): the control register too as on
                # the bench, and nothing but its direction bit changed.
                for pair in "control reads:$cr:port_reads" "control writes:$cw:port_writes"; do
                    what=${pair%%:*} rest=${pair#*:}
                    got=${rest%%:*}
                    want=$(report_count "$d.json" "${rest#*:}" 0x37a)
                    [ "$got" = "$want" ] || echo "FAIL: $name: $got $what of the port, the bench makes $want (was the port claimed?)"
                done
                [ "$ctl" = 0 ] || echo "FAIL: $name: $ctl control register writes changed more than its direction bit"
                ;;
            ppdev)
                # The kernel's driver sets the control register when the
                # device is claimed: the device route was taken.
                [ "$cw" -gt 0 ] || echo "FAIL: $name: no control register write by the kernel: the device route was not taken"
                ;;
        esac
        if [ "$last" -ge 0 ]; then
            # Left as the bench leaves its data lines: CS#, SCK and MOSI (D5 to D7).
            want=$(report_value "$d.json" data_register)
            [ $((last & 0xe0)) -eq $((want & 0xe0)) ] ||
                echo "FAIL: $name: the run left the data register at $(printf '0x%02x' "$last"), the bench at $want (D5 to D7)"
        fi
    done >"$run/failures.txt"
    for p in $pending; do
        if [ "$p" = "$b" ]; then
            # A boot whose every run is pending.
            if grep -q '^FAIL' "$run/failures.txt"; then
                sed -i 's/^FAIL: /PENDING: /' "$run/failures.txt"
            else
                echo "The $b boot passes now: take it off the test's pending list" >>"$run/failures.txt"
            fi
        elif grep -q "^FAIL: $p[ :]" "$run/failures.txt"; then
            sed -i "s/^FAIL: $p\([ :]\)/PENDING: $p\1/" "$run/failures.txt"
        elif grep -q "^$b|$p|" "$cases"; then
            echo "$p passes now: take it off the test's pending list" >>"$run/failures.txt"
        fi
    done
    cat "$run/failures.txt"
    failed=$(grep -c '^FAIL' "$run/failures.txt" || true)
    failures=$((failures + failed))
    echo "$b boot: $(grep -c "^$b|[^!]" "$cases") runs, $failed failed"
}
