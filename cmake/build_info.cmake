# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# build_info.h: the program's version and the build time its banner shows.
#
# The banner names the compile time and date in the form of __TIME__ and
# __DATE__ ("hh:mm:ss", "Mmm dd yyyy" with a space-padded day). When
# SOURCE_DATE_EPOCH is set at configure time, both come from it (in UTC), so
# that two builds of one source give the same program; otherwise the
# compiler's own __TIME__ and __DATE__ are used, and the date-time warning is
# kept off for the file that prints them (LAPWING_BUILD_TIME_SOURCES).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds")
  endif()
  # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
  string(TIMESTAMP LAPWING_STAMP_TIME "%H:%M:%S" UTC)
  string(TIMESTAMP month "%m" UTC)
  string(TIMESTAMP day "%d" UTC)
  string(TIMESTAMP year "%Y" UTC)
  math(EXPR month "${month} - 1")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET months ${month} month)
  string(REGEX REPLACE "^0" " " day "${day}")
  set(LAPWING_BUILD_DATE "\"${month} ${day} ${year}\"")
  set(LAPWING_BUILD_TIME "\"${LAPWING_STAMP_TIME}\"")
else()
  set(LAPWING_BUILD_DATE "__DATE__")
  set(LAPWING_BUILD_TIME "__TIME__")
endif()
configure_file(${PROJECT_SOURCE_DIR}/src/cli/build_info.h.in
  ${PROJECT_BINARY_DIR}/generated/build_info.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)

set(LAPWING_BUILD_TIME_SOURCES ${PROJECT_SOURCE_DIR}/src/cli/main.cpp)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_property(SOURCE ${LAPWING_BUILD_TIME_SOURCES} APPEND PROPERTY COMPILE_OPTIONS -Wno-date-time)
endif()
