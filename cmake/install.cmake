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
# The manual page as installed (cmake/install_page.cmake): it names the
# installed files under the prefix given at install time (cmake --install
# --prefix, make install PREFIX=), and describes only what is installed.
install(CODE "
  set(LAPWING_PAGE_SRC \"${PROJECT_SOURCE_DIR}/doc/lapwing.1\")
  set(LAPWING_PAGE_DIRS \"${CMAKE_INSTALL_BINDIR}\" \"${CMAKE_INSTALL_DOCDIR}\" \"${CMAKE_INSTALL_MANDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/install_page.cmake\")
" COMPONENT lapwing)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT lapwing)
# The README shows the picture as doc/wiring.svg and links doc/chips.md.
install(FILES ${PROJECT_SOURCE_DIR}/doc/wiring.svg ${PROJECT_SOURCE_DIR}/doc/chips.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc
  COMPONENT lapwing)
