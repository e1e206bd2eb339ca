# The Debian package's files beside the program and its module, all in the system component (left
# out of the relocatable bundle): the manual page made from the option table, the copyright file
# and changelog Debian asks for, the documents, the examples, the menu entry and its icons.
set(TEXKILN_PACKAGE_FILES_DIR ${PROJECT_BINARY_DIR}/package)
set(TEXKILN_DOCDIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/texkiln)

# The changelog's one entry is this version, dated when the build was configured (or at
# SOURCE_DATE_EPOCH, for a build made again byte for byte).
string(TIMESTAMP TEXKILN_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/resources/changelog.in ${TEXKILN_PACKAGE_FILES_DIR}/changelog @ONLY)

# gzip -n: no name or time in the header, so the same page gives the same bytes.
add_custom_command(OUTPUT ${TEXKILN_PACKAGE_FILES_DIR}/texkiln.1 ${TEXKILN_PACKAGE_FILES_DIR}/texkiln.1.gz
  COMMAND texkiln-man-page > ${TEXKILN_PACKAGE_FILES_DIR}/texkiln.1
  COMMAND gzip -9nkf ${TEXKILN_PACKAGE_FILES_DIR}/texkiln.1
  DEPENDS texkiln-man-page
  COMMENT "Writing the manual page texkiln.1 from the option table")
add_custom_command(OUTPUT ${TEXKILN_PACKAGE_FILES_DIR}/changelog.gz
  COMMAND gzip -9nkf ${TEXKILN_PACKAGE_FILES_DIR}/changelog
  DEPENDS ${TEXKILN_PACKAGE_FILES_DIR}/changelog)
add_custom_target(texkiln_package_files
  DEPENDS ${TEXKILN_PACKAGE_FILES_DIR}/texkiln.1.gz ${TEXKILN_PACKAGE_FILES_DIR}/changelog.gz)
# A build of the program alone can be packaged too.
add_dependencies(texkiln texkiln_package_files)

install(FILES ${TEXKILN_PACKAGE_FILES_DIR}/texkiln.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/resources/copyright ${TEXKILN_PACKAGE_FILES_DIR}/changelog.gz
  ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${TEXKILN_DOCDIR} COMPONENT system EXCLUDE_FROM_ALL)
# In docs/ as in the source tree, so that the README's links hold.
file(GLOB TEXKILN_DOCUMENTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${TEXKILN_DOCUMENTS} DESTINATION ${TEXKILN_DOCDIR}/docs COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/examples/KVNDXTOptions.cfg
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/texkiln/examples COMPONENT system EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/input
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/texkiln/examples COMPONENT system EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/resources/texkiln.desktop
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT system EXCLUDE_FROM_ALL)
foreach(size IN ITEMS 16 32 64)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/texkiln_${size}.png
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps RENAME texkiln.png
    COMPONENT system EXCLUDE_FROM_ALL)
endforeach()
