# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Front door: everything is built by CMake into build/ (x86-64) and
# build-i386/ (32-bit x86). `make` needs only CMake, make and g++; each other
# target installs (as root) or names what it uses on top (tools/deps.sh).
JOBS ?= $(shell nproc)
CMAKE ?= cmake
# The project's own builds stop on every warning; a packager calling CMake
# directly gets the warnings without -Werror.
CMAKE_FLAGS ?= -DLAPWING_WERROR=ON
# Keep the build's own output to its progress lines and what goes wrong.
BUILD = $(CMAKE) --build $(1) -j $(JOBS) $(2) -- --no-print-directory

# `make` builds the programs without the test suite (no GoogleTest needed);
# `make test` turns the suite on in the same build folders, and a later
# `make` keeps building it there.
LAPWING_TESTS ?=
tests_flag = $(if $(LAPWING_TESTS),-DLAPWING_TESTS=$(LAPWING_TESTS),$(if $(wildcard $(1)/CMakeCache.txt),,-DLAPWING_TESTS=OFF))
# What tools/deps.sh checks for a build folder: the test suite's packages
# when it is built.
DEPS = $(if $(filter ON,$(LAPWING_TESTS)),test,$(1))

.PHONY: all build build-i386 build-asan build-dos deps test demo bench bench-build bench-readme fuzz soak clean install uninstall install-cap format chips cables

all: build

deps:
	@tools/deps.sh $(call DEPS,build)

CONFIGURE_BUILD = $(CMAKE) -S . -B build $(CMAKE_FLAGS) $(call tests_flag,build) >/dev/null

build:
	@tools/deps.sh $(call DEPS,build)
	@$(CONFIGURE_BUILD)
	@$(call BUILD,build)

build-i386:
	@tools/deps.sh $(call DEPS,i386)
	@$(CMAKE) -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake $(CMAKE_FLAGS) $(call tests_flag,build-i386) >/dev/null
	@$(call BUILD,build-i386)

# The checked build: everything with ASan and UBSan, stopping at the first report.
build-asan:
	@tools/deps.sh $(call DEPS,build)
	@$(CMAKE) -S . -B build-asan -DLAPWING_SANITIZE=ON $(CMAKE_FLAGS) $(call tests_flag,build-asan) >/dev/null
	@$(call BUILD,build-asan)

# The real DOS program, build-dos/lapwing.exe, cross-built with a DJGPP
# toolchain when there is one: DJGPP_PREFIX=<folder>/bin/i586-pc-msdosdjgpp,
# else i586-pc-msdosdjgpp-g++ or i386-pc-msdosdjgpp-g++ on the PATH. Without
# one it says so and builds nothing. The toolchain's DPMI host (CWSDPMI.EXE)
# is copied beside the program; `make test` runs both under DOSBox.
DJGPP_PREFIX ?=
djgpp_gxx = $(if $(DJGPP_PREFIX),$(DJGPP_PREFIX)-g++,$(shell command -v i586-pc-msdosdjgpp-g++ || command -v i386-pc-msdosdjgpp-g++))
build-dos:
	@if [ -z "$(djgpp_gxx)" ]; then \
	    echo "Skipping the DOS build (build-dos/lapwing.exe): no DJGPP toolchain (i586-pc-msdosdjgpp-g++ on the PATH, or DJGPP_PREFIX=...)"; \
	else \
	    tools/deps.sh dos && \
	    $(CMAKE) -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/djgpp.cmake $(if $(DJGPP_PREFIX),-DDJGPP_PREFIX=$(DJGPP_PREFIX)) $(CMAKE_FLAGS) >/dev/null && \
	    $(call BUILD,build-dos); \
	fi

SANITIZER_ENV = ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

test: LAPWING_TESTS = ON
test: build-dos build build-i386 build-asan
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-i386 && ctest --output-on-failure -j $(JOBS)
	cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS)
	@JOBS=$(JOBS) FUZZ_BUILD=build-fuzz tools/fuzz.sh runs $(FUZZ_RUNS)

# libFuzzer targets, each for FUZZ_SECONDS (make test runs each FUZZ_RUNS times
# over its seed corpus).
FUZZ_SECONDS ?= 60
FUZZ_RUNS ?= 2000
fuzz:
	@tools/deps.sh fuzz
	@JOBS=$(JOBS) FUZZ_BUILD=build-fuzz tools/fuzz.sh time $(FUZZ_SECONDS)

# Integrity soak of both programs of both builds, SOAK_SECONDS long (300).
soak: build build-i386
	tools/soak.sh build build-i386

# The demo builds only the three bench programs it runs.
demo:
	@tools/deps.sh $(call DEPS,build)
	@$(CONFIGURE_BUILD)
	@$(call BUILD,build,--target lapwing-sim lapwing-dos-sim lapwing-ppdev-sim)
	@tools/demo.sh build

# Benchmarks (Google Benchmark): prints the table of the README's Performance.
# `make bench-readme` runs them once more and puts that output, and the /w
# table it prints, into the README (tools/bench_readme.sh; make test checks
# that the two agree).
BENCH_BUILD ?= build
bench-build:
	@tools/deps.sh bench
	@$(CMAKE) -S . -B $(BENCH_BUILD) -DLAPWING_BENCHMARKS=ON $(CMAKE_FLAGS) $(call tests_flag,$(BENCH_BUILD)) >/dev/null
	@$(call BUILD,$(BENCH_BUILD),--target lapwing_benchmarks)

bench: bench-build
	$(BENCH_BUILD)/bench/lapwing_benchmarks

bench-readme: bench-build
	$(BENCH_BUILD)/bench/lapwing_benchmarks > $(BENCH_BUILD)/bench-output.txt
	tools/bench_readme.sh $(BENCH_BUILD)/bench-output.txt README.md

# doc/chips.md and the manual page's SUPPORTED CHIPS section, from the chip
# catalogue (make test checks that they agree with it).
chips: build
	@$(call BUILD,build,--target chips)

# The README's cable table and the manual page's wiring table, from the
# cable table in src/link/cable.h (make test checks that they agree with it).
cables: build
	@$(call BUILD,build,--target cables)

# Rewrite every C++ file in the style of .clang-format (make test checks it).
format:
	find src sim bench tests tools -name '*.cpp' -o -name '*.h' | xargs clang-format -i

clean:
	rm -rf build build-i386 build-asan build-fuzz build-dos

# Install the Linux program, lapwing(1) and the README under PREFIX (staged
# under DESTDIR when set), from the build folder INSTALL_BUILD (build). Each
# install keeps the list of what went where (as CMake writes it, without
# DESTDIR) in a manifest of its own prefix and DESTDIR, under
# INSTALL_BUILD/install_manifests/; `make uninstall` with the same PREFIX and
# DESTDIR removes exactly that, so that uninstalling a staged install
# never touches the system's, nor the other way round. INSTALL_MANIFEST=
# names a manifest to uninstall instead.
PREFIX ?= /usr/local
INSTALL_BUILD ?= build
INSTALL_MANIFEST ?=
LAPWING_GROUP ?= lapwing

# The manifest of the install into PREFIX under DESTDIR: both in its name,
# each with %, / and @ written as %25, %2F and %40.
manifest_of = enc() { printf '%s' "$$1" | sed 's/%/%25/g; s|/|%2F|g; s/@/%40/g'; }; \
	manifest="$(INSTALL_BUILD)/install_manifests/$$(enc "$(PREFIX)")@$$(enc "$(DESTDIR)").txt"

# Installing builds nothing (so that `sudo make install` leaves no root-owned
# files in the build folder): run `make` first. The manifests are handed to
# the owner of the build folder.
# The folders the install puts files in (CMakeLists.txt's install rules):
# those of them, and of the folders above them, that the install creates
# are listed beside the manifest, and `make uninstall` removes them again
# when they are empty.
INSTALL_DIRS = bin share/man/man1 share/doc/lapwing/doc

install:
	@test -x "$(INSTALL_BUILD)/lapwing" || { echo "$(INSTALL_BUILD)/lapwing not found: run make first"; exit 1; }
	@$(manifest_of); \
	mkdir -p "$(INSTALL_BUILD)/install_manifests" || exit 1; \
	for d in $(INSTALL_DIRS); do \
	    p="$(DESTDIR)$(PREFIX)/$$d"; \
	    while [ -n "$$p" ] && [ "$$p" != / ] && [ ! -e "$$p" ]; do echo "$$p"; p=$${p%/*}; done; \
	done | sort -u > "$${manifest%.txt}.dirs.new" || exit 1; \
	DESTDIR="$(DESTDIR)" $(CMAKE) --install "$(INSTALL_BUILD)" --prefix "$(PREFIX)" || { rm -f "$${manifest%.txt}.dirs.new"; exit 1; }; \
	cp "$(INSTALL_BUILD)/install_manifest.txt" "$$manifest" || exit 1; \
	if [ -f "$${manifest%.txt}.dirs" ]; then \
	    sort -u "$${manifest%.txt}.dirs" "$${manifest%.txt}.dirs.new" > "$${manifest%.txt}.dirs.all" && \
	    mv "$${manifest%.txt}.dirs.all" "$${manifest%.txt}.dirs" && rm -f "$${manifest%.txt}.dirs.new"; \
	else mv "$${manifest%.txt}.dirs.new" "$${manifest%.txt}.dirs"; fi; \
	chown --reference="$(INSTALL_BUILD)" "$(INSTALL_BUILD)/install_manifests" "$$manifest" \
	    "$${manifest%.txt}.dirs" "$(INSTALL_BUILD)/install_manifest.txt" 2>/dev/null || true

uninstall:
	@$(manifest_of); \
	if [ -n "$(INSTALL_MANIFEST)" ]; then manifest="$(INSTALL_MANIFEST)"; fi; \
	test -f "$$manifest" || { echo "No install into $(DESTDIR)$(PREFIX) to uninstall ($$manifest not found)"; exit 1; }; \
	docdir=; \
	while IFS= read -r f || [ -n "$$f" ]; do \
	    f="$(DESTDIR)$$f"; \
	    if [ -e "$$f" ] || [ -L "$$f" ]; then rm -f -- "$$f" && echo "Removed $$f"; fi; \
	    case "$$f" in */doc/lapwing/README.md) docdir=$${f%/README.md} ;; esac; \
	done < "$$manifest"; \
	if [ -n "$$docdir" ]; then rmdir "$$docdir/doc" "$$docdir" 2>/dev/null || true; fi; \
	dirs="$${manifest%.txt}.dirs"; \
	if [ -f "$$dirs" ]; then \
	    awk '{ print length($$0) "\t" $$0 }' "$$dirs" | sort -rn | cut -f2- | \
	    while IFS= read -r d; do [ -d "$$d" ] && rmdir -- "$$d" 2>/dev/null && echo "Removed $$d/"; done; \
	    if [ -z "$(INSTALL_MANIFEST)" ]; then rm -f -- "$$dirs"; fi; \
	fi; \
	if [ -z "$(INSTALL_MANIFEST)" ]; then rm -f -- "$$manifest"; fi

# Optional, as root: let the members of LAPWING_GROUP run the installed
# program without root. cap_sys_rawio opens every I/O port of the machine
# (and /dev/mem) to whoever runs the file: treat the group as trusted with
# the whole machine. Installing the file again drops the capability.
# Everything it needs is checked first (setcap is in libcap2-bin), and a
# step that fails puts the file's group and mode back: the file ends either
# wholly changed or as it was.
install-cap:
	@f="$(DESTDIR)$(PREFIX)/bin/lapwing"; \
	test -x "$$f" || { echo "$$f not found: run make install first"; exit 1; }; \
	getent group "$(LAPWING_GROUP)" >/dev/null || { echo "No group $(LAPWING_GROUP): create it with 'groupadd --system $(LAPWING_GROUP)' and add its users, or name another with LAPWING_GROUP="; exit 1; }; \
	command -v setcap >/dev/null 2>&1 || { echo "setcap not found: install libcap2-bin (as root: tools/deps.sh cap); $$f is unchanged"; exit 1; }; \
	group=$$(stat -c %g "$$f") && mode=$$(stat -c %a "$$f") || exit 1; \
	if chgrp "$(LAPWING_GROUP)" "$$f" && chmod 0750 "$$f" && setcap cap_sys_rawio+ep "$$f"; then \
	    echo "$$f: mode 0750, group $(LAPWING_GROUP), cap_sys_rawio+ep: its users can reach every I/O port of this machine"; \
	else \
	    chgrp "$$group" "$$f"; chmod "$$mode" "$$f"; \
	    echo "$$f is unchanged (group and mode put back)"; exit 1; \
	fi
