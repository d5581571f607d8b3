# The page for browsers (web/), built with emscripten (Debian: apt-get
# install emscripten): emscripten's own toolchain file, wherever its
# em-config says emscripten lives.
#
#   cmake --workflow --preset web
find_program(DOTS_EM_CONFIG em-config)
if(NOT DOTS_EM_CONFIG)
    message(FATAL_ERROR "em-config was not found: install emscripten (Debian: apt-get install emscripten)")
endif()
execute_process(COMMAND "${DOTS_EM_CONFIG}" EMSCRIPTEN_ROOT
    OUTPUT_VARIABLE dots_emscripten_root OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
include("${dots_emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
