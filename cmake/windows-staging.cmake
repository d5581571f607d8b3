# Run by CPack (CPACK_PRE_BUILD_SCRIPTS, cmake/windows-package.cmake) on the
# installed tree in its staging folder: the programs move from bin/ to the
# top, beside README.md and LICENSE, and the manual pages go.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(program IN LISTS CPACK_DOTS_PROGRAMS)
    if(NOT EXISTS "${root}/bin/${program}")
        message(FATAL_ERROR "windows-staging: ${program} is not in bin/ of the staging folder")
    endif()
    file(RENAME "${root}/bin/${program}" "${root}/${program}")
endforeach()
file(REMOVE_RECURSE "${root}/bin" "${root}/share")
