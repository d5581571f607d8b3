# What the three downloads share (cmake/windows-package.cmake,
# cmake/linux-download.cmake, cmake/web-download.cmake): an archive made by
# CPack's `generator` of one folder, dots-<version>-<suffix>, that holds
# README.md and LICENSE beside what the build installs, and the files that
# README.md links to at the same paths (with the text that a linked manual
# page template includes), so that its links work in the unpacked folder
# as in the repository (scripts/readme_links.sh lists the same files for the
# downloads' checks). A caller sets any CPACK_ variable of its own before
# the call, since CPack takes them all when it is included here, last.
macro(dots_download_archive generator suffix)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/README.md)
    # A link is "](" and its target up to ")"; the "]" goes first, since a
    # list element with an unmatched bracket would not be split.
    file(READ ${PROJECT_SOURCE_DIR}/README.md dots_readme)
    string(REPLACE "](" "<link>" dots_readme "${dots_readme}")
    string(REGEX MATCHALL "<link>[^)]*\\)" dots_links "${dots_readme}")
    set(dots_linked "")
    foreach(dots_link IN LISTS dots_links)
        string(REGEX REPLACE "^<link>([^)#]*).*$" "\\1" dots_link "${dots_link}")
        if(dots_link STREQUAL "" OR dots_link MATCHES "^[A-Za-z][A-Za-z0-9+.-]*:")
            continue()  # a place in the page, or an address
        endif()
        list(APPEND dots_linked ${dots_link})
        get_filename_component(dots_dir ${dots_link} DIRECTORY)
        file(STRINGS ${PROJECT_SOURCE_DIR}/${dots_link} dots_includes REGEX "^\\.\\\\\" @include ")
        foreach(dots_include IN LISTS dots_includes)
            string(REGEX REPLACE "^.* @include " "" dots_include "${dots_include}")
            list(APPEND dots_linked ${dots_dir}/${dots_include})
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES dots_linked)
    list(REMOVE_ITEM dots_linked LICENSE)
    foreach(dots_link IN LISTS dots_linked)
        get_filename_component(dots_dir ${dots_link} DIRECTORY)
        install(FILES ${PROJECT_SOURCE_DIR}/${dots_link} DESTINATION ./${dots_dir})
    endforeach()

    set(CPACK_GENERATOR ${generator})
    set(CPACK_PACKAGE_NAME dots)
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert BID bit images to monochrome BMP files and back")
    set(CPACK_PACKAGE_FILE_NAME dots-${PROJECT_VERSION}-${suffix})
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)

    include(CPack)
endmacro()
