# The Linux download, beside the Windows zip: a .tar.gz of one folder,
# dots-<version>-linux-<arch>, holding bin/dotsout, bin/dotsin, their manual
# pages under share/man/man1/, README.md with the files it links to, and
# LICENSE (cmake/download-archive.cmake). The programs are the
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

set(CPACK_STRIP_FILES ON)
include(${PROJECT_SOURCE_DIR}/cmake/download-archive.cmake)
dots_download_archive(TGZ linux-${CMAKE_SYSTEM_PROCESSOR})
