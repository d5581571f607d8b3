# The Windows download: a zip of one folder, dots-<version>-win64, holding
# dotsout.exe, dotsin.exe, README.md and LICENSE.
#
#   cmake -B build/windows --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
#   cmake --build build/windows --target dotsout dotsin
#   cpack --config build/windows/CPackConfig.cmake -B build/windows/zip
#
# The programs need no DLL beyond the system's (the C++ runtime is linked in,
# see dots_program in the top-level CMakeLists.txt). The manual pages, which
# Windows has no reader for, stay out: the README covers the same ground.
# cmake/windows-staging.cmake arranges the staging folder before the zip is
# made; .ci/cross.sh builds the zip and checks its file list.

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dots)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BID bit images to monochrome BMP files and back")
set(CPACK_PACKAGE_FILE_NAME dots-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DOTS_PROGRAMS dotsout.exe dotsin.exe)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/windows-staging.cmake)

include(CPack)
