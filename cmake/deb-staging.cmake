# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/packaging.cmake) on the
# installed tree in its staging folder, before the .deb is made: what Debian
# policy asks of a package beyond what cmake --install writes.
#
#  - the programs stripped of symbols and of the .comment and .note
#    sections, as dh_strip does;
#  - the manual pages compressed with gzip -9n (no name, no time stamp, so
#    the same page always gives the same bytes);
#  - /usr/share/doc/dots/copyright (machine-readable, packaging/copyright)
#    and changelog.gz (packaging/changelog; a native package, so no
#    changelog.Debian.gz), whose latest entry must be this version.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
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

foreach(program IN LISTS CPACK_DOTS_PROGRAMS)
    run("${CPACK_DOTS_STRIP}" --remove-section=.comment
        --remove-section=.note "${root}/bin/${program}")
endforeach()

file(GLOB pages "${root}/share/man/man*/*.[1-9]")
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
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${source}/packaging/copyright" "${doc}/copyright")
file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
gzip_into("${source}/packaging/changelog" "${doc}/changelog.gz")
