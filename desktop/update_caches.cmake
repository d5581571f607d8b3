# Run by cmake --install after the desktop files (install(CODE) in
# desktop/CMakeLists.txt, which sets dots_data_dir): what Debian's triggers
# do for the package, for the prefix. The MIME database under
# <prefix>/share/mime, from which a BID file gets its type, and
# <prefix>/share/applications/mimeinfo.cache, from which the desktops take
# the double-click entries: without it a user who installs into ~/.local
# gets "No default applications for 'image/x-bid'". Left out for a staging
# install (DESTDIR set: a package's build, whose caches the installing
# system's triggers make) and where the tool is missing (said, not failed).
if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
endif()
if(IS_ABSOLUTE "${dots_data_dir}")
    set(dots_share "${dots_data_dir}")
else()
    set(dots_share "${CMAKE_INSTALL_PREFIX}/${dots_data_dir}")
endif()
foreach(dots_update
        "update-mime-database|${dots_share}/mime"
        "update-desktop-database|${dots_share}/applications")
    string(REPLACE "|" ";" dots_update "${dots_update}")
    list(GET dots_update 0 dots_tool)
    list(GET dots_update 1 dots_folder)
    find_program(dots_tool_path NAMES ${dots_tool} NO_CACHE)
    if(NOT dots_tool_path)
        message(STATUS "Not updated: ${dots_folder} (no ${dots_tool}; desktop-file-utils and "
                       "shared-mime-info have them)")
        continue()
    endif()
    execute_process(COMMAND "${dots_tool_path}" "${dots_folder}" RESULT_VARIABLE dots_status)
    if(dots_status EQUAL 0)
        message(STATUS "Updated: ${dots_folder} (${dots_tool})")
    else()
        message(WARNING "${dots_tool} ${dots_folder} failed: ${dots_status}")
    endif()
    unset(dots_tool_path)
endforeach()
