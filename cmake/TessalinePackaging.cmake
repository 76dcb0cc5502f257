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
if(TARGET tessaline)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/tessaline.desktop DESTINATION share/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/runtime/icons/icon.png
    DESTINATION share/icons/hicolor/128x128/apps RENAME tessaline.png)
endif()

# Man pages and completion from the built command line's own help.
set(TESSALINE_CLI_DOCS_DIR ${CMAKE_BINARY_DIR}/cli-docs)
add_custom_command(
  OUTPUT ${TESSALINE_CLI_DOCS_DIR}/tessaline-cli.1 ${TESSALINE_CLI_DOCS_DIR}/tessaline.1
         ${TESSALINE_CLI_DOCS_DIR}/tessaline-cli.bash-completion
  COMMAND ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:tessaline-cli> -DOUT=${TESSALINE_CLI_DOCS_DIR}
          -DVERSION=${PROJECT_VERSION} -P ${CMAKE_SOURCE_DIR}/cmake/CliDocs.cmake
  DEPENDS tessaline-cli ${CMAKE_SOURCE_DIR}/cmake/CliDocs.cmake
  COMMENT "Man pages and bash completion from tessaline-cli --help")
add_custom_target(cli_docs ALL DEPENDS ${TESSALINE_CLI_DOCS_DIR}/tessaline-cli.1)
install(FILES ${TESSALINE_CLI_DOCS_DIR}/tessaline-cli.1 ${TESSALINE_CLI_DOCS_DIR}/tessaline.1
  DESTINATION share/man/man1)
install(FILES ${TESSALINE_CLI_DOCS_DIR}/tessaline-cli.bash-completion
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
# matio is opened at run time (MatioLibrary.h), so the link-time scan does not see it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libmatio11")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Opens raw recordings of an ionic current through a pore, detects translocation events with\nits own CUSUM library, and analyses them as an SQLite event dataset: filters, statistics,\nclustering, capture rates. Desktop application tessaline and batch command tessaline-cli.")
set(CPACK_GENERATOR DEB)
include(CPack)
