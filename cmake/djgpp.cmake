# Cross-build of the DOS protected-mode program with a DJGPP toolchain:
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/djgpp.cmake
#   cmake --build build-dos        # -> build-dos/lapwing.exe (run it under CWSDPMI)
# The DJGPP runtime provides inportb/outportb (<pc.h>), the tick-based usleep
# and rawclock(), which src/link/port_dos.cpp uses. No DJGPP compiler is
# packaged for this project's build machines, so this file has not been tried
# here; the DOS code is exercised on the bench instead (build/lapwing-dos-sim,
# whose runtime layer in sim/ stands in for DJGPP's).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i586)
set(DJGPP_PREFIX "i586-pc-msdosdjgpp" CACHE STRING "DJGPP cross tool prefix")
set(CMAKE_C_COMPILER ${DJGPP_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${DJGPP_PREFIX}-g++)
set(CMAKE_EXECUTABLE_SUFFIX ".exe")
# rawclock() and usleep() are declared outside strict ANSI mode.
set(CMAKE_CXX_EXTENSIONS ON)
set(LAPWING_DOS_TARGET ON CACHE BOOL "" FORCE)
set(LAPWING_TESTS OFF CACHE BOOL "" FORCE)
