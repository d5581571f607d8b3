# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) on the
# installed tree in its staging folder, before the .deb is made: what Debian
# policy asks of a package beyond what cmake --install writes.
#
#  - the programs stripped of symbols and of the .comment and .note
#    sections, as dh_strip does;
#  - the manual pages compressed with gzip -9n (no name, no time stamp, so
#    the same page always gives the same bytes);
#  - /usr/share/doc/<package>/copyright (machine-readable,
#    packaging/copyright) and changelog.gz (packaging/changelog; a native
#    package, so no changelog.Debian.gz), whose latest entry must be this
#    version;
#  - in the loader's package (component pixbuf_loader) and in the Qt
#    plugins' (qt5_plugin, qt6_plugin), the module stripped of its symbols
#    as well, and the loader's lintian overrides (the double-click entries
#    run other packages' viewers);
#  - in the filters' package (component filters), the filters stripped as
#    the programs are, ImageMagick's coder module as the loader is, and their
#    pages compressed;
#  - in the Python package (component python) the extension module, and in
#    the GIMP plug-in's (gimp_plugin) the plug-in, stripped.
#
# Each component, one package, has its own tree: <staging>/<component>/usr.

set(programs_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/programs${CPACK_PACKAGING_INSTALL_PREFIX}")
set(loader_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/pixbuf_loader${CPACK_PACKAGING_INSTALL_PREFIX}")
set(root "${programs_root}")
set(source "${CPACK_DOTS_SOURCE_DIR}")
foreach(tool STRIP GZIP)
    if(NOT CPACK_DOTS_${tool})
        message(FATAL_ERROR "deb-staging: no ${tool} program was found when configuring")
    endif()
endforeach()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "deb-staging: '${ARGN}' failed: ${status}")
    endif()
endfunction()

function(gzip_into from to)
    execute_process(COMMAND "${CPACK_DOTS_GZIP}" -9n -c "${from}"
                    OUTPUT_FILE "${to}" RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "deb-staging: gzip of ${from} failed: ${status}")
    endif()
    file(CHMOD "${to}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

# As dh_strip does: no .comment and no .note in any binary; a shared
# object (strip_binary(FILE --strip-unneeded)) keeps no symbols beyond its
# dynamic ones.
function(strip_binary file)
    run("${CPACK_DOTS_STRIP}" ${ARGN} --remove-section=.comment --remove-section=.note "${file}")
endfunction()

foreach(program IN LISTS CPACK_DOTS_PROGRAMS)
    strip_binary("${root}/bin/${program}")
endforeach()

set(filters_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/filters${CPACK_PACKAGING_INSTALL_PREFIX}")
list(FIND CPACK_COMPONENTS_ALL filters filters_index)
if(filters_index GREATER -1)
    foreach(program IN LISTS CPACK_DOTS_FILTERS)
        strip_binary("${filters_root}/bin/${program}")
    endforeach()
    if(CPACK_DOTS_IMAGEMAGICK_CODER)
        strip_binary("${filters_root}/${CPACK_DOTS_IMAGEMAGICK_CODER}" --strip-unneeded)
    endif()
endif()

file(GLOB pages "${root}/share/man/man*/*.[1-9]" "${filters_root}/share/man/man*/*.[1-9]")
if(NOT pages)
    message(FATAL_ERROR "deb-staging: no manual page under ${root}/share/man")
endif()
foreach(page IN LISTS pages)
    gzip_into("${page}" "${page}.gz")
    file(REMOVE "${page}")
endforeach()

file(STRINGS "${source}/packaging/changelog" first LIMIT_COUNT 1)
if(NOT first MATCHES "^${CPACK_PACKAGE_NAME} \\(${CPACK_PACKAGE_VERSION}\\) ")
    message(FATAL_ERROR "deb-staging: packaging/changelog begins with '${first}', "
                        "not an entry for ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}")
endif()
function(add_documents package_root package)
    set(doc "${package_root}/share/doc/${package}")
    file(MAKE_DIRECTORY "${doc}")
    file(COPY_FILE "${source}/packaging/copyright" "${doc}/copyright")
    file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    gzip_into("${source}/packaging/changelog" "${doc}/changelog.gz")
endfunction()
add_documents("${programs_root}" "${CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME}")

list(FIND CPACK_COMPONENTS_ALL pixbuf_loader loader_index)  # a script: no IN_LIST policy
if(loader_index GREATER -1)
    strip_binary("${loader_root}/${CPACK_DOTS_PIXBUF_MODULE}" --strip-unneeded)
    add_documents("${loader_root}" "${CPACK_DEBIAN_PIXBUF_LOADER_PACKAGE_NAME}")
    set(overrides "${loader_root}/share/lintian/overrides")
    file(MAKE_DIRECTORY "${overrides}")
    file(COPY_FILE "${source}/packaging/dots-pixbuf-loader.lintian-overrides"
         "${overrides}/${CPACK_DEBIAN_PIXBUF_LOADER_PACKAGE_NAME}")
    file(CHMOD "${overrides}/${CPACK_DEBIAN_PIXBUF_LOADER_PACKAGE_NAME}"
         PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
if(filters_index GREATER -1)
    add_documents("${filters_root}" "${CPACK_DEBIAN_FILTERS_PACKAGE_NAME}")
endif()

# The Python package (python3-dots) and the GIMP plug-in (gimp-plugin-bid).
list(FIND CPACK_COMPONENTS_ALL python python_index)
if(python_index GREATER -1)
    set(python_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/python${CPACK_PACKAGING_INSTALL_PREFIX}")
    strip_binary("${python_root}/${CPACK_DOTS_PYTHON_MODULE}" --strip-unneeded)
    add_documents("${python_root}" "${CPACK_DEBIAN_PYTHON_PACKAGE_NAME}")
endif()
list(FIND CPACK_COMPONENTS_ALL gimp_plugin gimp_index)
if(gimp_index GREATER -1)
    set(gimp_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/gimp_plugin${CPACK_PACKAGING_INSTALL_PREFIX}")
    strip_binary("${gimp_root}/${CPACK_DOTS_GIMP_PLUGIN}")
    add_documents("${gimp_root}" "${CPACK_DEBIAN_GIMP_PLUGIN_PACKAGE_NAME}")
endif()

foreach(major IN LISTS CPACK_DOTS_QT_VERSIONS)
    set(plugin_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/qt${major}_plugin${CPACK_PACKAGING_INSTALL_PREFIX}")
    strip_binary("${plugin_root}/${CPACK_DOTS_QT${major}_PLUGIN}" --strip-unneeded)
    add_documents("${plugin_root}" "${CPACK_DEBIAN_QT${major}_PLUGIN_PACKAGE_NAME}")
endforeach()
