# dots_add_tool(NAME): the program NAME from tools/NAME/main.cpp, and its
# profile NAME_profile (tools/NAME/NAME_profile.cpp) as a library of its own,
# linked by the program, the tests, the fuzz targets and the front ends
# alike: they include NAME_profile.h through the target's include path.
# Both programs go to the top of the build tree, side by side.
#
# The profile is position-independent, as the core is, so that a shared
# object (the GdkPixbuf loader, the Qt plugin) links the very library that
# the programs link. The programs lose nothing by it: hardened builds (the
# default on Linux) compile every object position-independent anyway
# (cmake/hardening.cmake), and in builds without hardening, static
# programs with a position-independent core ran as fast as with a fixed
# one (bench/run.py and bench/row_step_bench.cpp, within the noise).
function(dots_add_tool name)
    add_library(${name}_profile STATIC ${name}_profile.cpp)
    target_include_directories(${name}_profile PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_profile PUBLIC dots_core PRIVATE dots_warnings)
    set_target_properties(${name}_profile PROPERTIES POSITION_INDEPENDENT_CODE ON)

    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE ${name}_profile dots_warnings dots_program)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
    if(EMSCRIPTEN)
        # The emscripten build makes the page (web/), which links the
        # profiles; a program is built there only when named.
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endfunction()
