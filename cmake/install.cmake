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
install(FILES ${PROJECT_SOURCE_DIR}/doc/lapwing.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT lapwing)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR}
  COMPONENT lapwing)
# The README shows the picture as doc/wiring.svg.
install(FILES ${PROJECT_SOURCE_DIR}/doc/wiring.svg
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc
  COMPONENT lapwing)
