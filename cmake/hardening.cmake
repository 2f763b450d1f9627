# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Preprocessor flags from the environment, and the hardened host build.
#
# CMake takes CXXFLAGS and LDFLAGS from the environment at the first
# configure but not CPPFLAGS; LAPWING_CPPFLAGS does that for it (so that
# `eval "$(dpkg-buildflags --export=sh)"` keeps its -D_FORTIFY_SOURCE).
set(LAPWING_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
  "Preprocessor flags of every compile (CPPFLAGS at the first configure)")
separate_arguments(lapwing_cppflags UNIX_COMMAND "${LAPWING_CPPFLAGS}")
add_compile_options(${lapwing_cppflags})

# LAPWING_HARDEN=ON (the default, off in the sanitizer and fuzz builds):
# lapwing_harden(TARGET...) builds the Linux program's code as
# distributions build theirs, since it runs with the right to reach I/O
# ports: fortified C library calls, stack protector and stack clash
# protection, control-flow protection where the compiler has it, format
# strings checked, PIE, and a read-only GOT bound at start-up. The bench
# programs and the tests link the same product code but are not otherwise
# hardened; the DOS program is not (its C library has no such checks).
if(LAPWING_SANITIZE OR LAPWING_FUZZ)
  set(lapwing_harden_default OFF)
else()
  set(lapwing_harden_default ON)
endif()
option(LAPWING_HARDEN "Hardened compile and link flags for the Linux program"
  ${lapwing_harden_default})
set(LAPWING_HARDEN_COMPILE)
set(LAPWING_HARDEN_LINK)
if(LAPWING_HARDEN AND NOT LAPWING_DOS_TARGET)
  include(CheckCXXCompilerFlag)
  include(CheckLinkerFlag)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)

  # _FORTIFY_SOURCE works only in an optimised build, and a level the flags
  # already give (a distribution's CPPFLAGS) is kept.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" lapwing_config)
  set(lapwing_flags " ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${lapwing_config}} ${LAPWING_CPPFLAGS} ")
  # LAPWING_FORTIFIED: the program's C library calls are fortified (the
  # hardening test looks for them only then).
  set(LAPWING_FORTIFIED OFF)
  if(lapwing_flags MATCHES " -O([1-3sgz]|fast)? ")
    set(LAPWING_FORTIFIED ON)
    if(NOT lapwing_flags MATCHES "_FORTIFY_SOURCE")
      list(APPEND LAPWING_HARDEN_COMPILE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
    endif()
  endif()
  foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "LAPWING_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND LAPWING_HARDEN_COMPILE ${flag})
    endif()
  endforeach()
  list(APPEND LAPWING_HARDEN_COMPILE -Wformat -Werror=format-security)
  check_linker_flag(CXX "-Wl,-z,relro,-z,now" LAPWING_HAS_RELRO_NOW)
  if(LAPWING_HAS_RELRO_NOW)
    list(APPEND LAPWING_HARDEN_LINK -Wl,-z,relro,-z,now)
  endif()
endif()

function(lapwing_harden)
  if(NOT LAPWING_HARDEN OR LAPWING_DOS_TARGET)
    return()
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${LAPWING_HARDEN_COMPILE})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      target_link_options(${target} PRIVATE ${LAPWING_HARDEN_LINK})
    else()
      # Code for a PIE program (-fPIC would make every call interposable).
      target_compile_options(${target} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
  endforeach()
endfunction()
