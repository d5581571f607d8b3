# Writes a GdkPixbuf loader cache for the modules given:
#   cmake -DQUERY=gdk-pixbuf-query-loaders -DMODULES="a.so;b.so" -DCACHE=out -P loader_cache.cmake
execute_process(COMMAND "${QUERY}" ${MODULES}
    OUTPUT_FILE "${CACHE}.new"
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE "${CACHE}.new")
    message(FATAL_ERROR "${QUERY} failed: ${status}")
endif()
file(RENAME "${CACHE}.new" "${CACHE}")
