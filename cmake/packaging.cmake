# Installing catdesc on Linux: `cmake --install` puts the program, its manual page and the texts a
# user reads under the prefix; `cmake --build --target package` makes a Debian package of the
# same files (catdesc_<version>_amd64.deb). The module itself is a Windows DLL and ships in the
# release ZIP instead; catgen and the reference host are for the project's own tests.
include(GNUInstallDirs)

# The manual page is made from catdesc's own --help and --version, with the sections only a manual
# page has (tools/catdesc/catdesc.h2m), so that the page and --help cannot drift apart.
find_program(CATASSIST_HELP2MAN help2man)
if(NOT CATASSIST_HELP2MAN)
  message(FATAL_ERROR "help2man is needed for catdesc's manual page: "
                      "bash scripts/install-deps.sh linux (as root) installs it")
endif()
set(catdesc_h2m ${PROJECT_SOURCE_DIR}/tools/catdesc/catdesc.h2m)
set(catdesc_man ${PROJECT_BINARY_DIR}/catdesc.1)
add_custom_command(OUTPUT ${catdesc_man} ${catdesc_man}.gz
  COMMAND ${CATASSIST_HELP2MAN} --no-info --section=1
          "--name=describe files from library catalogues" --include=${catdesc_h2m}
          --output=${catdesc_man} $<TARGET_FILE:catdesc>
  # Installed compressed, as the system's own pages are; -n leaves the time out of the file.
  COMMAND gzip -9nf -k ${catdesc_man}
  DEPENDS catdesc ${catdesc_h2m}
  COMMENT "Manual page catdesc(1)")
add_custom_target(catdesc_manual ALL DEPENDS ${catdesc_man})

set(catdesc_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/catdesc)
install(TARGETS catdesc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${catdesc_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md CHANGELOG.md LICENSE DESTINATION ${catdesc_docdir})
install(FILES docs/catdesc.md DESTINATION ${catdesc_docdir}/docs)
install(FILES examples/library.cat examples/uploads.new DESTINATION ${catdesc_docdir}/examples)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME catdesc)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "describe files from library catalogues")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "catdesc finds each file's entry in plain-text library catalogues and gives its title, "
  "keywords and abstract as text, JSON or CSV, or merges them into a folder's DESCRIPT.ION or "
  "FILES.BBS.")
set(CPACK_PACKAGE_CONTACT "The catalogue assistant developers <catassist@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The dependencies are read off the program's own libraries by dpkg-shlibdeps, not listed by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
include(CPack)
