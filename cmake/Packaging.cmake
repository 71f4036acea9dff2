# What `cmake --install` puts beside the program, under the prefix: the menu
# entry, the AppStream metadata, the manual pages (English, and Russian under
# ru/), the sample data file, a sample register file and the descriptions of the
# data file and register file formats.
# The Debian package (debian/, built by scripts/package.sh) installs the same
# files; debhelper compresses them and adds the copyright and the changelog.
set(KVORLIN_APP_ID example.kvorlin.Kvorlin)
set(kvorlin_docdir ${CMAKE_INSTALL_DATADIR}/doc/kvorlin)

install(FILES ${PROJECT_SOURCE_DIR}/dist/${KVORLIN_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/${KVORLIN_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/man/man1/kvorlin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/man/ru/man1/kvorlin.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ru/man1)
install(FILES ${PROJECT_SOURCE_DIR}/docs/data-file-format.md ${PROJECT_SOURCE_DIR}/docs/recovery-file-format.md
              ${PROJECT_SOURCE_DIR}/docs/register-file-format.md
        DESTINATION ${kvorlin_docdir})
install(FILES ${PROJECT_SOURCE_DIR}/examples/applicants.dat ${PROJECT_SOURCE_DIR}/examples/applicants.kvorlin-register
        DESTINATION ${kvorlin_docdir}/examples)
