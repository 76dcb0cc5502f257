# Installation layout and the Debian package. `cmake --install build --prefix P` gives
#   P/bin/tessaline, tessaline-cli, tessaline-report
#   P/lib/tessaline/libcusum.so
#   P/share/tessaline/            read-only program data (runtime/)
#   P/share/applications/, P/share/icons/hicolor/, P/share/man/man1/, bash completion
# the same shape as build/stage, so the program finds its files from its own path either way.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/runtime/ DESTINATION ${TESSALINE_DATA_DIR}
  PATTERN "logs" EXCLUDE
  PATTERN "history.ini" EXCLUDE
  PATTERN "config.txt" EXCLUDE
  PATTERN "input.txt" EXCLUDE)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tessaline.desktop DESTINATION share/applications)
install(FILES ${CMAKE_SOURCE_DIR}/runtime/icons/icon.png
  DESTINATION share/icons/hicolor/128x128/apps RENAME tessaline.png)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tessaline-cli.bash-completion
  DESTINATION share/bash-completion/completions RENAME tessaline-cli)

set(CPACK_PACKAGE_NAME tessaline)
set(CPACK_PACKAGE_VENDOR "Tessaline")
set(CPACK_PACKAGE_CONTACT "Tessaline maintainers <tessaline@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Workbench for nanopore translocation experiments")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Opens raw recordings of an ionic current through a pore, detects translocation events with\n its own CUSUM library, and analyses them as an SQLite event dataset: filters, statistics,\n clustering, capture rates. Desktop application tessaline and batch command tessaline-cli.")
set(CPACK_GENERATOR DEB)
include(CPack)
