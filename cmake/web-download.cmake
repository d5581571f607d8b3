# The web download, beside the Linux tarball and the Windows zip: a zip of
# one folder, dots-<version>-web, holding dots.html (the page in one file,
# for opening from disk), site/ (the same page for serving: index.html,
# dots.js, dots.wasm, the worker, the manifest and the service worker),
# README.md with the files it links to, and LICENSE
# (cmake/download-archive.cmake).
#
#   cmake --workflow --preset web     (configure, build, this zip)
#
# .ci/web.sh builds it, checks its file list and runs the browser tests.

install(FILES ${PROJECT_BINARY_DIR}/dots.html DESTINATION .)
install(DIRECTORY ${PROJECT_BINARY_DIR}/site/ DESTINATION site)

set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/zip)
include(${PROJECT_SOURCE_DIR}/cmake/download-archive.cmake)
dots_download_archive(ZIP web)
