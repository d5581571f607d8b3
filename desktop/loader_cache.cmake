# Writes a GdkPixbuf loader cache for the modules given:
#   cmake -DQUERY=gdk-pixbuf-query-loaders -DMODULES="a.so;b.so" -DCACHE=out
#         [-DPRELOAD=runtimes] -P loader_cache.cmake
# PRELOAD: sanitizer runtimes that a sanitizer build's module needs (LD_PRELOAD).
set(command "${QUERY}" ${MODULES})
if(PRELOAD)
    set(command ${CMAKE_COMMAND} -E env "LD_PRELOAD=${PRELOAD}" ASAN_OPTIONS=detect_leaks=0 ${command})
endif()
execute_process(COMMAND ${command}
    OUTPUT_FILE "${CACHE}.new"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${CACHE}.new")
    message(FATAL_ERROR "${QUERY} failed: ${status}")
endif()
file(RENAME "${CACHE}.new" "${CACHE}")
