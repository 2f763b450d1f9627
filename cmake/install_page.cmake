# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# The installed manual page, at install time (included by install.cmake's
# install code, with LAPWING_PAGE_SRC and LAPWING_PAGE_DIRS set): it names
# the installed files under the prefix given at install time, and leaves out
# what only the source tree has (the bench programs and their settings),
# each part marked in doc/lapwing.1 by the two comment lines below. It is
# written straight to its place, so that an install as root leaves nothing
# in the build tree.
set(full)
foreach(d IN LISTS LAPWING_PAGE_DIRS)
  if(IS_ABSOLUTE "${d}")
    list(APPEND full "${d}")
  else()
    list(APPEND full "${CMAKE_INSTALL_PREFIX}/${d}")
  endif()
endforeach()
list(GET full 0 bindir)
list(GET full 1 docdir)
list(GET full 2 mandir)
file(READ "${LAPWING_PAGE_SRC}" page)
string(REPLACE "/usr/local/bin/" "${bindir}/" page "${page}")
string(REPLACE "/usr/local/share/doc/lapwing/" "${docdir}/" page "${page}")

set(begin ".\\\" Source tree only (left out of the installed page):\n")
set(end ".\\\" End of source tree only.\n")
string(LENGTH "${end}" end_length)
string(FIND "${page}" "${begin}" at)
while(NOT at EQUAL -1)
  string(SUBSTRING "${page}" ${at} -1 rest)
  string(FIND "${rest}" "${end}" length)
  if(length EQUAL -1)
    message(FATAL_ERROR "${LAPWING_PAGE_SRC}: a source tree only part does not end")
  endif()
  math(EXPR after "${at} + ${length} + ${end_length}")
  string(SUBSTRING "${page}" 0 ${at} head)
  string(SUBSTRING "${page}" ${after} -1 tail)
  set(page "${head}${tail}")
  string(FIND "${page}" "${begin}" at)
endwhile()

set(page_dest "$ENV{DESTDIR}${mandir}/man1/lapwing.1")
message(STATUS "Installing: ${page_dest}")
file(WRITE "${page_dest}" "${page}")
file(CHMOD "${page_dest}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${mandir}/man1/lapwing.1")
