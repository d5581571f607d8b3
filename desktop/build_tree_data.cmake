# Included by desktop/CMakeLists.txt.

# A loader cache for the tests and the benchmark: GdkPixbuf's own modules
# and this one. GDK_PIXBUF_MODULE_FILE points at it.
#
# A sanitizer build's module needs the sanitizer runtimes loaded first in
# the programs that open it (gdk-pixbuf-query-loaders here, the
# thumbnailer in the tests): DOTS_SANITIZER_PRELOAD (the top-level
# CMakeLists.txt) names them for LD_PRELOAD.
if(DOTS_SANITIZE AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    message(FATAL_ERROR "A sanitizer build of the GdkPixbuf loader needs g++ (or -DDOTS_BUILD_PIXBUF_LOADER=OFF)")
endif()
file(GLOB DOTS_SYSTEM_PIXBUF_LOADERS "${DOTS_PIXBUF_MODULEDIR}/*.so")
set(DOTS_PIXBUF_LOADER_CACHE ${CMAKE_CURRENT_BINARY_DIR}/loaders.cache
    CACHE INTERNAL "The loader cache of the build tree")
add_custom_command(
    OUTPUT ${DOTS_PIXBUF_LOADER_CACHE}
    COMMAND ${CMAKE_COMMAND}
        "-DQUERY=${DOTS_PIXBUF_QUERY_LOADERS}"
        "-DMODULES=${DOTS_SYSTEM_PIXBUF_LOADERS};$<TARGET_FILE:dots_pixbuf_loader>"
        "-DCACHE=${DOTS_PIXBUF_LOADER_CACHE}"
        "-DPRELOAD=${DOTS_SANITIZER_PRELOAD}"
        -P ${CMAKE_CURRENT_SOURCE_DIR}/loader_cache.cmake
    DEPENDS dots_pixbuf_loader ${CMAKE_CURRENT_SOURCE_DIR}/loader_cache.cmake
    COMMENT "Loader cache with libpixbufloader-bid.so"
    VERBATIM)
add_custom_target(dots_pixbuf_loader_cache ALL DEPENDS ${DOTS_PIXBUF_LOADER_CACHE})

# A MIME database of the build tree holding image/x-bid alone, for the tests
# and the benchmark: GdkPixbuf finds a file's loader by the type that GIO
# gives it, so a BID file opens by name only where the type is installed.
# XDG_DATA_DIRS=<this folder>/share:/usr/share puts it beside the system's.
find_program(DOTS_UPDATE_MIME_DATABASE update-mime-database)
if(DOTS_UPDATE_MIME_DATABASE)
    set(DOTS_MIME_DATA_DIR ${CMAKE_CURRENT_BINARY_DIR}/share CACHE INTERNAL
        "The data folder of the build tree's MIME database")
    add_custom_command(
        OUTPUT ${DOTS_MIME_DATA_DIR}/mime/mime.cache
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/dots.xml
                ${DOTS_MIME_DATA_DIR}/mime/packages/dots.xml
        COMMAND ${CMAKE_COMMAND} -E env XDG_DATA_DIRS=${DOTS_MIME_DATA_DIR}
                ${DOTS_UPDATE_MIME_DATABASE} ${DOTS_MIME_DATA_DIR}/mime
        DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/dots.xml
        COMMENT "MIME database with image/x-bid"
        VERBATIM)
    add_custom_target(dots_mime_database ALL DEPENDS ${DOTS_MIME_DATA_DIR}/mime/mime.cache)
endif()

# The full-size load that bench/thumbnail.py times; its source is beside
# the benchmarks.
add_executable(dots_pixbuf_load_time ${PROJECT_SOURCE_DIR}/bench/pixbuf_load_time.cpp)
target_include_directories(dots_pixbuf_load_time PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})  # glib_headers.h
target_link_libraries(dots_pixbuf_load_time PRIVATE PkgConfig::GDK_PIXBUF dots_warnings)
