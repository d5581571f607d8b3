# How much of the system the two programs load at start-up.
#
# A conversion of a small picture is mostly process start-up, and most of
# that is the dynamic loader: finding, mapping and relocating the C library.
# With DOTS_STATIC_PROGRAMS (the default) the programs on Linux are linked
# fully statically, as position-independent executables (-static-pie) when
# the objects are built for PIE (cmake/hardening.cmake), so that nothing is
# loaded at all; the link is tried first and the next way below is taken
# where the toolchain cannot do it (no static C library, or none built for
# -static-pie). DOTS_PROGRAMS_STATIC tells the rest of the build which way
# was taken.
#
# Otherwise the programs load the C library only: the C++ runtime, of which
# they use little (operator new and delete), is linked in, and no shared
# library that nothing calls is kept, which spares every run loading
# libstdc++, libgcc_s and libm. The Debian package is built this way
# (Debian's policy wants programs that use the system's shared C library),
# and so are the builds whose tests preload a library into the programs.
#
# Sanitizer builds keep the shared runtime, whose allocation functions the
# sanitizers replace. On Windows the C++ runtime is linked in, so that no
# DLL beyond the system's is needed.

set(DOTS_PROGRAMS_STATIC OFF)
if(NOT (DOTS_SANITIZE OR DOTS_FUZZ) AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND DOTS_STATIC_PROGRAMS)
        # Combined with -static-libstdc++ -static-libgcc, -static-pie gives a
        # program that still asks for the shared C library and then fails
        # at start-up: the fully static link stands alone.
        include(CheckCXXSourceCompiles)
        include(CMakePushCheckState)
        cmake_push_check_state(RESET)
        if(CMAKE_POSITION_INDEPENDENT_CODE)
            set(dots_static_option -static-pie)
            set(CMAKE_REQUIRED_FLAGS -fPIE)
            set(dots_static_result DOTS_LINKS_STATIC_PIE)
        else()
            set(dots_static_option -static)
            set(dots_static_result DOTS_LINKS_STATIC)
        endif()
        set(CMAKE_REQUIRED_LINK_OPTIONS ${dots_static_option})
        set(CMAKE_REQUIRED_QUIET ON)
        check_cxx_source_compiles([[
            #include <cstdio>
            #include <new>
            int main() { int* i = new (std::nothrow) int(1); std::printf("%d", *i); delete i; }
        ]] ${dots_static_result})
        cmake_pop_check_state()
        if(${dots_static_result})
            # Among the libraries, so that it comes after the -pie that CMake
            # puts at the end of the link options: of -pie and -static-pie the
            # driver takes the last.
            target_link_libraries(dots_program INTERFACE ${dots_static_option})
            set(DOTS_PROGRAMS_STATIC ON)
            # Under an address-space limit too small for the C library's own
            # start, the programs say so rather than crash in it.
            target_sources(dots_program INTERFACE ${PROJECT_SOURCE_DIR}/core/start_check_linux.cpp)
            target_link_options(dots_program INTERFACE LINKER:--wrap=__libc_start_main)
        else()
            message(STATUS "dotsout and dotsin load the C library: ${dots_static_option} does not link here")
        endif()
    endif()
    if(NOT DOTS_PROGRAMS_STATIC AND DOTS_STATIC_CXX_RUNTIME)
        if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
            target_link_options(dots_program INTERFACE -static-libstdc++ -static-libgcc LINKER:--as-needed)
        elseif(WIN32)
            # No DLL beyond the system's: libstdc++, libgcc and winpthread go in.
            target_link_options(dots_program INTERFACE -static)
        endif()
    endif()
endif()
