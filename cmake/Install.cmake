# What `cmake --install` puts under the prefix, in the FHS places that
# GNUInstallDirs names (DESTDIR is honoured by CMake itself): the program, its
# man page and bash completion, the report schema and the licence. The fleet
# installs its own files from fleet/. Nothing here is built for the install
# alone: every file is one that the build makes anyway.

if(TARGET kavrel)
  install(TARGETS kavrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(KAVREL_MAN_PAGE)
  install(FILES ${KAVREL_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
if(KAVREL_COMPLETION)
  install(FILES ${KAVREL_COMPLETION}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kavrel)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/docs/report.schema.json
        DESTINATION ${CMAKE_INSTALL_DATADIR}/kavrel)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
