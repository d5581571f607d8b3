# The installed tree: both programs in bin/, a manual page for each in
# share/man/man1/. The .deb of cmake/packaging.cmake holds the same tree, its
# manual pages compressed, and adds share/doc/dots/ (cmake/deb-staging.cmake).
install(TARGETS dotsout dotsin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${DOTS_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)  # built by man/

# The netpbm-style filters, their pages, the ImageMagick entries and coder
# (imagemagick/): a package of their own, dots-filters (component filters).
# Neither the Linux download nor the Windows zip holds them.
if(NOT WIN32 AND NOT DOTS_LINUX_DOWNLOAD)
    install(TARGETS bidtopbm pbmtobid RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT filters)
    install(FILES
        ${PROJECT_SOURCE_DIR}/man/bidtopbm.1
        ${PROJECT_SOURCE_DIR}/man/pbmtobid.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT filters)
    add_subdirectory(${PROJECT_SOURCE_DIR}/imagemagick ${PROJECT_BINARY_DIR}/imagemagick)
    set(files
        ./${CMAKE_INSTALL_BINDIR}/bidtopbm ./${CMAKE_INSTALL_BINDIR}/pbmtobid
        ./${CMAKE_INSTALL_MANDIR}/man1/bidtopbm.1 ./${CMAKE_INSTALL_MANDIR}/man1/pbmtobid.1
        ./${CMAKE_INSTALL_DATADIR}/ImageMagick-6/delegates.xml
        ./${CMAKE_INSTALL_DATADIR}/ImageMagick-6/magic.xml)
    if(DOTS_IMAGEMAGICK_CODER_DESTINATION)  # the coder, where it is built
        list(APPEND files ./${DOTS_IMAGEMAGICK_CODER_DESTINATION}/bid.so
                          ./${DOTS_IMAGEMAGICK_CODER_DESTINATION}/bid.la)
    endif()
    set(DOTS_FILTER_INSTALLED_FILES ${files} CACHE INTERNAL "Files that the filters' package installs")
else()
    unset(DOTS_FILTER_INSTALLED_FILES CACHE)
endif()
