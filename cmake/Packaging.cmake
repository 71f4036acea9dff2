# The Debian package: `cpack -G DEB` in the build folder (scripts/package.sh
# does it) makes kvorlin_<version>_amd64.deb of what `cmake --install` puts
# under /usr. Depends: the libraries dpkg-shlibdeps finds, plus what Qt loads
# at run time without linking it: the platform plugin, the Russian texts of
# Qt's own dialogs, and Liberation Sans, the font the window is laid out for
# (no alternative: with a wider font the captions would shrink).
set(KVORLIN_APP_ID example.kvorlin.Kvorlin)

install(FILES ${PROJECT_SOURCE_DIR}/dist/${KVORLIN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${KVORLIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(manual_gz ${PROJECT_BINARY_DIR}/kvorlin.1.gz)
add_custom_command(OUTPUT ${manual_gz}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/dist/kvorlin.1 > ${manual_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/kvorlin.1)
add_custom_target(kvorlin_manual ALL DEPENDS ${manual_gz})
install(FILES ${manual_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Debian keeps a package's copyright and its changelog (compressed, without a
# time stamp) in /usr/share/doc/<package>.
set(changelog_gz ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog_gz}
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/dist/changelog > ${changelog_gz}
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/changelog)
add_custom_target(kvorlin_changelog ALL DEPENDS ${changelog_gz})
install(FILES ${PROJECT_SOURCE_DIR}/dist/copyright ${changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kvorlin)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kvorlin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "list of university applicants, their averages and ranking")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Kvorlin keeps a list of university applicants in one table: the full name,
the address, the marks of three entrance examinations and the average mark
of the school certificate. It computes each applicant's exam average and
overall average, selects applicants by city or by a minimum exam average,
ranks the table by the overall average and saves it to a binary data file
of 80-byte records. All its texts are Russian.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kvorlin maintainers <maintainers@users.noreply.c-seed-dfa39e09.example>"
    CACHE STRING "The Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, qt6-translations-l10n, fonts-liberation2")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
