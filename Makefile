# Front door: everything is built by CMake into build/ (x86-64) and
# build-i386/ (32-bit x86).
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all build build-i386 deps test demo clean

all: build

deps:
	@tools/deps.sh base

build: deps
	$(CMAKE) -S . -B build >/dev/null
	$(CMAKE) --build build -j $(JOBS)

build-i386: deps
	$(CMAKE) -S . -B build-i386 -DCMAKE_TOOLCHAIN_FILE=cmake/i386.cmake >/dev/null
	$(CMAKE) --build build-i386 -j $(JOBS)

test: build build-i386
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-i386 && ctest --output-on-failure -j $(JOBS)

demo: build
	@tools/demo.sh build

clean:
	rm -rf build build-i386
