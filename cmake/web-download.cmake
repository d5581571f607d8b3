# The web download, beside the Linux tarball and the Windows zip: a zip of
# one folder, dots-<version>-web, holding dots.html (the page in one file,
# for opening from disk), site/ (the same page for serving: index.html,
# dots.js, dots.wasm, the worker, the manifest and the service worker),
# README.md and LICENSE.
#
#   cmake --workflow --preset web     (configure, build, this zip)
#
# .ci/web.sh builds it, checks its file list and runs the browser tests.

install(FILES ${PROJECT_BINARY_DIR}/dots.html DESTINATION .)
install(DIRECTORY ${PROJECT_BINARY_DIR}/site/ DESTINATION site)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME dots)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BID bit images to monochrome BMP files and back")
set(CPACK_PACKAGE_FILE_NAME dots-${PROJECT_VERSION}-web)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/zip)

include(CPack)
