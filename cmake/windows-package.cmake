# The Windows download: a zip of one folder, dots-<version>-win64, holding
# dotsout.exe, dotsin.exe, dots_wic.dll (the imaging DLL of windows/,
# registered with regsvr32), README.md with the files it links to, and
# LICENSE (cmake/download-archive.cmake).
#
#   cmake -B build/windows --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
#   cmake --build build/windows --target dotsout dotsin
#   cpack --config build/windows/CPackConfig.cmake -B build/windows/zip
#
# The programs need no DLL beyond the system's (the C++ runtime is linked in,
# see dots_program in the top-level CMakeLists.txt). The built manual pages,
# which Windows has no reader for, stay out: the README covers the same
# ground, and the pages' sources that it links to are there.
# cmake/windows-staging.cmake arranges the staging folder before the zip is
# made; .ci/cross.sh builds the zip and checks its file list.

set(CPACK_STRIP_FILES ON)
set(CPACK_DOTS_PROGRAMS dotsout.exe dotsin.exe dots_wic.dll)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows-staging.cmake)
include(${PROJECT_SOURCE_DIR}/cmake/download-archive.cmake)
dots_download_archive(ZIP win64)
