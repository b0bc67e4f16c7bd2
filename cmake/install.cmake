# `cmake --install` puts the program, its menu entry and its icon in the usual
# places; `cpack` makes a Debian package whose dependencies are worked out from
# the libraries the binary actually links.
include(GNUInstallDirs)
install(TARGETS tarnwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarnwick_window LIBRARY DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnwick)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tarnwick.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tarnwick.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
# software centres list the program from its AppStream metainfo
install(FILES ${CMAKE_SOURCE_DIR}/packaging/org.tarnwick.tarnwick.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Debian wants a copyright file and a compressed changelog beside every package,
# and manual pages compressed; an edit of either reruns this.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/tarnwick.1)
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/changelog.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
execute_process(COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/tarnwick.1
                OUTPUT_FILE ${CMAKE_BINARY_DIR}/tarnwick.1.gz)
install(FILES ${CMAKE_BINARY_DIR}/tarnwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "tarnwick developers <dev@tarnwick.example.org>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Desktop client for a Qiniu Kodo object-storage account
tarnwick lists the buckets of one account, browses them as folders, uploads and
downloads as pausable transfers that survive a restart, moves, copies, renames
and deletes keys and whole folders, makes share links, previews images, edits
text objects, and captures, marks up and uploads the screen.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, xdg-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
