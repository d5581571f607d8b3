# The Linux download, beside the Windows zip: a .tar.gz of one folder,
# dots-<version>-linux-<arch>, holding bin/dotsout, bin/dotsin, their manual
# pages under share/man/man1/, README.md and LICENSE. The programs are the
# static ones (cmake/static-programs.cmake), so the folder runs as it is on
# any Linux system of the architecture, wherever it is unpacked.
#
#   cmake --preset download && cmake --build --preset download
#   cpack --config build/download/CPackConfig.cmake -B build/download/tar
#
# .ci/download.sh builds it, checks its file list and that the programs load
# nothing, and converts with the unpacked programs.

if(NOT DOTS_PROGRAMS_STATIC)
    message(WARNING "The Linux download is made of programs that load the C library: "
                    "no static link is possible here (cmake/static-programs.cmake)")
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME dots)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BID bit images to monochrome BMP files and back")
set(CPACK_PACKAGE_FILE_NAME dots-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)

include(CPack)
