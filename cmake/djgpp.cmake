# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Cross-build of the DOS protected-mode program with a DJGPP toolchain
# (`make build-dos` runs this when it finds one):
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/djgpp.cmake
#   cmake --build build-dos        # -> build-dos/lapwing.exe (run it under CWSDPMI)
# The DJGPP runtime provides inportb/outportb (<pc.h>), the tick-based usleep
# and rawclock(), which src/link/port_dos.cpp uses. The build also makes
# lwsim.exe, the same program with the bench in place of the port, and
# copies the toolchain's CWSDPMI.EXE beside them; the suite runs both under
# DOSBox (tests/dos) and checks this file with stand-in compiler scripts on
# any machine (tests/packaging/djgpp_check.sh).
#
# The tools are <prefix>-gcc and <prefix>-g++. Without -DDJGPP_PREFIX=...,
# the first of i586-pc-msdosdjgpp and i386-pc-msdosdjgpp whose g++ is on the
# PATH is used (DJGPP cross-builds install either or both).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i586)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES DJGPP_PREFIX)
if(NOT DJGPP_PREFIX)
  foreach(prefix i586-pc-msdosdjgpp i386-pc-msdosdjgpp)
    find_program(LAPWING_DJGPP_GXX_${prefix} NAMES ${prefix}-g++)
    if(LAPWING_DJGPP_GXX_${prefix})
      set(DJGPP_PREFIX ${prefix} CACHE STRING "DJGPP cross tool prefix")
      break()
    endif()
  endforeach()
  if(NOT DJGPP_PREFIX)
    message(FATAL_ERROR "No DJGPP cross compiler on the PATH (i586-pc-msdosdjgpp-g++ or "
      "i386-pc-msdosdjgpp-g++): add its bin folder to the PATH or give -DDJGPP_PREFIX=...")
  endif()
endif()
set(CMAKE_C_COMPILER ${DJGPP_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${DJGPP_PREFIX}-g++)
# CMake resets CMAKE_EXECUTABLE_SUFFIX for a Generic system after this file
# has run; the per-language suffixes stay, so the link itself writes
# lapwing.exe (and not an extensionless file that the driver would then
# stubify into lapwing.exe beside it).
set(CMAKE_EXECUTABLE_SUFFIX ".exe")
set(CMAKE_EXECUTABLE_SUFFIX_C ".exe")
set(CMAKE_EXECUTABLE_SUFFIX_CXX ".exe")
# The program runs on a 386 or later (as its DPMI host does): the toolchain's
# default, the Pentium, would put 486 instructions (bswap) in it.
set(CMAKE_C_FLAGS_INIT "-march=i386")
set(CMAKE_CXX_FLAGS_INIT "-march=i386")
# rawclock() and usleep() are declared outside strict ANSI mode.
set(CMAKE_CXX_EXTENSIONS ON)
set(LAPWING_DOS_TARGET ON CACHE BOOL "" FORCE)
set(LAPWING_TESTS OFF CACHE BOOL "" FORCE)
