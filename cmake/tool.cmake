# dots_add_tool(NAME): the program NAME from tools/NAME/main.cpp, and its
# profile NAME_profile (tools/NAME/NAME_profile.cpp) as a library of its own,
# linked by the program, the tests and the fuzz targets alike. Both programs
# go to the top of the build tree, side by side.
function(dots_add_tool name)
    add_library(${name}_profile STATIC ${name}_profile.cpp)
    target_include_directories(${name}_profile PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${name}_profile PUBLIC dots_core PRIVATE dots_warnings)

    add_executable(${name} main.cpp)
    target_link_libraries(${name} PRIVATE ${name}_profile dots_warnings dots_program)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
