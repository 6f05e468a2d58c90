# Installation and packages: a Debian package from the Linux build, a .zip
# from the Windows cross build (scripts/package makes both).
include(GNUInstallDirs)

if(WIN32)
  # The .zip holds everything in one folder.
  install(TARGETS Kfx28M4RBV RUNTIME DESTINATION .)
  install(FILES contrib/windows/Kfx28M4RBV.cmd contrib/windows/DHWEB05S.TXT
                contrib/windows/ODBC-SETUP.TXT
          DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(kfx_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/kfx28m4rbv)

  # Manual page and changelog go compressed into a Debian package.
  set(kfx_gz_files)
  foreach(pair "doc/Kfx28M4RBV.1:Kfx28M4RBV.1.gz" "doc/changelog:changelog.gz")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 in)
    list(GET pair 1 out)
    add_custom_command(
      OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${out}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_CURRENT_SOURCE_DIR}/${in}
              -DOUT=${CMAKE_CURRENT_BINARY_DIR}/${out}
              -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip.cmake
      DEPENDS ${in} cmake/gzip.cmake
      VERBATIM)
    list(APPEND kfx_gz_files ${CMAKE_CURRENT_BINARY_DIR}/${out})
  endforeach()
  add_custom_target(kfx_doc ALL DEPENDS ${kfx_gz_files})

  # A version bump needs its changelog entry.
  file(STRINGS doc/changelog kfx_changelog_head LIMIT_COUNT 1)
  if(NOT kfx_changelog_head MATCHES "^kfx28m4rbv \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "doc/changelog: the first entry is not version "
                        "${PROJECT_VERSION} of project(): ${kfx_changelog_head}")
  endif()

  install(TARGETS Kfx28M4RBV RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Kfx28M4RBV.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz doc/copyright
                README.md
          DESTINATION ${kfx_docdir})
  install(PROGRAMS contrib/linux/kfx28m4rbv-transfer
          DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kfx28m4rbv)
  # The system's own folders, whatever the prefix (Debian's units folder;
  # the package's maintainer scripts make the user and the folders the
  # units and the cron line name).
  install(FILES contrib/linux/kfx28m4rbv@.service contrib/linux/kfx28m4rbv@.timer
          DESTINATION /lib/systemd/system)
  install(FILES contrib/linux/kfx28m4rbv.logrotate
          DESTINATION /etc/logrotate.d RENAME kfx28m4rbv)
  install(FILES contrib/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME kfx28m4rbv)
  install(DIRECTORY DESTINATION /etc/kfx28m4rbv)
  install(FILES contrib/linux/zutctrl.conf contrib/linux/kfx28m4rbv.cron
                contrib/linux/interval.conf
                contrib/sql/vrk402zpk-oracle.sql contrib/sql/vrk402zpk-mssql.sql
                contrib/sql/vrk402zpk-postgresql.sql
          DESTINATION ${kfx_docdir}/examples)
  # The operator's pages the manual page, the README and service.md point
  # to: the scheduler set-ups, running and reading the tool, the databases,
  # and the limits the operator's page links.
  install(FILES doc/service.md doc/operating.md doc/databases.md
                doc/guarantees.md
          DESTINATION ${kfx_docdir})

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME kfx28m4rbv)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION database)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The libraries it links (unixODBC's libodbc among them) become its
  # dependencies; which ODBC driver to install stays the operator's choice.
  # adduser for the service user; systemd or cron and logrotate are the
  # operator's choice.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
      "odbc-postgresql, tdsodbc, systemd | cron, logrotate")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      ${CMAKE_CURRENT_SOURCE_DIR}/contrib/debian/postinst
      ${CMAKE_CURRENT_SOURCE_DIR}/contrib/debian/prerm
      ${CMAKE_CURRENT_SOURCE_DIR}/contrib/debian/postrm
      ${CMAKE_CURRENT_SOURCE_DIR}/contrib/debian/conffiles)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_STRIP_FILES ON)

set(KFX_PACKAGE_CONTACT
    "KARVELION Zutrittskontrolle <zutritt@karvelion.example>"
    CACHE STRING "Maintainer of the packages (name <address>)")
set(CPACK_PACKAGE_CONTACT "${KFX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_VENDOR "KARVELION")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "transfer access-control bookings into a database over ODBC")
set(CPACK_PACKAGE_DESCRIPTION
    "Kfx28M4RBV reads the booking file that a door or time terminal exports
and writes every booking in it as one row into the table
VORKALIN.Vrk402Zpk of an Oracle or Microsoft SQL Server database, through
an ODBC data source, each booking committed on its own. Bookings that are
not written are kept in a reject file beside the booking file.")
include(CPack)
