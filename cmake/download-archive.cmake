# What the three downloads share (cmake/windows-package.cmake,
# cmake/linux-download.cmake, cmake/web-download.cmake): an archive made by
# CPack's `generator` of one folder, dots-<version>-<suffix>, that holds
# README.md and LICENSE beside what the build installs. A caller sets any
# CPACK_ variable of its own before the call, since CPack takes them all
# when it is included here, last.
macro(dots_download_archive generator suffix)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

    set(CPACK_GENERATOR ${generator})
    set(CPACK_PACKAGE_NAME dots)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BID bit images to monochrome BMP files and back")
    set(CPACK_PACKAGE_FILE_NAME dots-${PROJECT_VERSION}-${suffix})
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

    include(CPack)
endmacro()
