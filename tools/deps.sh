#!/bin/sh
# Install (as root) or name (otherwise) the Debian packages the build needs.
#   tools/deps.sh [base|bench|fuzz|all]
set -eu
set -- "${1:-base}"

# base: everything `make`, `make demo` and `make test` need (the suite also
# lints the manual page, decodes a trace with sigrok-cli and runs the
# libFuzzer targets, built with clang). bench adds Google Benchmark.
base="cmake make g++ g++-multilib googletest nlohmann-json3-dev sigrok-cli util-linux mandoc libxml2-utils man-db clang libclang-rt-14-dev clang-format"
extra=""
case "$1" in
    base|fuzz) ;;
    bench|all) extra="libbenchmark-dev" ;;
    *) echo "usage: $0 [base|bench|fuzz|all]" >&2; exit 2 ;;
esac

missing=""
for p in $base $extra; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing >/dev/null
else
    echo "Missing Debian packages:$missing"
    echo "Install them with: sudo apt-get install$missing"
    exit 1
fi
