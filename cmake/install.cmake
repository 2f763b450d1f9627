# SPDX-License-Identifier: GPL-2.0-or-later
# Copyright (C) 2026 the lapwing developers
# Install rules: the Linux program for real hardware, its manual page and
# its documentation. The bench programs (lapwing-sim, lapwing-dos-sim) stay
# in the build tree: they answer to LAPWING_SIM_* settings and drive no port.
#
#   cmake --install build --prefix /usr/local      (DESTDIR=... to stage)
#
# Everything is in the component "lapwing", so that a test can install it
# with --component and leave build/install_manifest.txt, the list that
# `make uninstall` removes, to the real install.
include(GNUInstallDirs)

install(TARGETS lapwing
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT lapwing)
# The manual page names the installed files: doc/lapwing.1 writes them
# under /usr/local, the installed page under the prefix given at install time
# (cmake --install --prefix, make install PREFIX=). It is written straight
# to its place, so that an install as root leaves nothing in the build tree.
install(CODE "
  set(page_src \"${PROJECT_SOURCE_DIR}/doc/lapwing.1\")
  set(dirs \"${CMAKE_INSTALL_BINDIR}\" \"${CMAKE_INSTALL_DOCDIR}\" \"${CMAKE_INSTALL_MANDIR}\")
  set(full)
  foreach(d IN LISTS dirs)
    if(IS_ABSOLUTE \"\${d}\")
      list(APPEND full \"\${d}\")
    else()
      list(APPEND full \"\${CMAKE_INSTALL_PREFIX}/\${d}\")
    endif()
  endforeach()
  list(GET full 0 bindir)
  list(GET full 1 docdir)
  list(GET full 2 mandir)
  file(READ \"\${page_src}\" page)
  string(REPLACE \"/usr/local/bin/\" \"\${bindir}/\" page \"\${page}\")
  string(REPLACE \"/usr/local/share/doc/lapwing/\" \"\${docdir}/\" page \"\${page}\")
  set(page_dest \"\$ENV{DESTDIR}\${mandir}/man1/lapwing.1\")
  message(STATUS \"Installing: \${page_dest}\")
  file(WRITE \"\${page_dest}\" \"\${page}\")
  file(CHMOD \"\${page_dest}\" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${mandir}/man1/lapwing.1\")
" COMPONENT lapwing)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT lapwing)
# The README shows the picture as doc/wiring.svg and links doc/chips.md.
install(FILES ${PROJECT_SOURCE_DIR}/doc/wiring.svg ${PROJECT_SOURCE_DIR}/doc/chips.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc
  COMPONENT lapwing)
