# A Debian package of the installed tree (cmake/install-rules.cmake):
#
#   cmake --preset dev && cmake --build --preset dev
#   cpack --config build/dev/CPackConfig.cmake -B build/dev/package
#
# gives dots_<version>_<arch>.deb with /usr/bin/dotsout, /usr/bin/dotsin and
# their manual pages. .ci/package.sh builds it and checks its contents.

set(DOTS_PACKAGE_MAINTAINER
    "dots maintainers <maintainers@dots.invalid>"
    CACHE STRING "Maintainer field of the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dots)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${DOTS_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BID bit images to monochrome BMP files and back")
set(CPACK_PACKAGE_DESCRIPTION
    "dotsout turns a BID file (Bit Image Data: a 32-byte text header, then top-down rows of bits) into a 1-bit, two-colour BMP file that common image programs open; dotsin turns such a BMP file back into a BID file. Both stream one pixel row at a time, whatever the size of the picture.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${DOTS_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The run-time dependencies come from the binaries themselves where
# dpkg-shlibdeps (package dpkg-dev) is there to read them; otherwise the C
# and C++ runtimes are named, which covers both ways of linking.
find_program(DOTS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DOTS_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
