# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Checked builds.
#   LAPWING_SANITIZE=ON  every target with AddressSanitizer and
#                        UndefinedBehaviorSanitizer, stopping at the first report
#   LAPWING_FUZZ=ON      libFuzzer targets in tests/fuzz (clang only): the
#                        product code is built with coverage instrumentation
#                        and both sanitizers
option(LAPWING_SANITIZE "Build everything with ASan and UBSan (halt on first report)" OFF)
option(LAPWING_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(LAPWING_SANITIZE OR LAPWING_FUZZ)
  set(LAPWING_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
  add_compile_options(${LAPWING_SANITIZER_FLAGS})
  add_link_options(${LAPWING_SANITIZER_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis under ASan flags <regex> and <functional> internals
    # as maybe-uninitialized (false positives that -Werror would stop on).
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

if(LAPWING_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LAPWING_FUZZ needs clang: configure with CXX=clang++ CC=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang has no -Wformat-signedness; it would otherwise stop -Werror builds.
  add_compile_options(-Wno-unknown-warning-option)
endif()
