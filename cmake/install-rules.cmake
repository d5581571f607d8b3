# The installed tree: both programs in bin/, a manual page for each in
# share/man/man1/. The .deb of cmake/packaging.cmake holds the same tree, its
# manual pages compressed, and adds share/doc/dots/ (cmake/deb-staging.cmake).
install(TARGETS dotsout dotsin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
    ${PROJECT_SOURCE_DIR}/man/dotsout.1
    ${PROJECT_SOURCE_DIR}/man/dotsin.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
