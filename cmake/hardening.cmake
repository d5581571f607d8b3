# Hardening of the programs, as Debian builds its packages: stack protector,
# _FORTIFY_SOURCE=2, position-independent executables and full RELRO.
#
# The compile flags go to every target, since the core is compiled once and
# linked into both programs; the link flags go to dots_program, which only
# dotsout and dotsin link. All of it is for GCC and Clang on Linux (ELF):
# other targets (mingw-w64 among them) build as before. Sanitizer and fuzz
# builds leave it out: AddressSanitizer already checks what the stack
# protector and the fortified functions would, and the fortified functions
# hide accesses from it.

option(DOTS_HARDENING
    "Stack protector, _FORTIFY_SOURCE=2, PIE and full RELRO (GCC or Clang on Linux)" ON)

if(DOTS_HARDENING AND NOT (DOTS_SANITIZE OR DOTS_FUZZ)
   AND CMAKE_SYSTEM_NAME STREQUAL "Linux"
   AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$")
    # -fPIE for every object, -pie for every executable (policy CMP0083,
    # NEW with cmake_minimum_required 3.14 and later).
    include(CheckPIESupported)
    check_pie_supported(OUTPUT_VARIABLE dots_pie_output LANGUAGES CXX)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
        set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    else()
        message(WARNING "The linker cannot make position-independent executables: ${dots_pie_output}")
    endif()

    add_compile_options(-fstack-protector-strong)
    # The fortified functions need the optimiser (glibc warns, and with
    # DOTS_WARNINGS_AS_ERRORS fails, without it), so Debug builds go
    # without. -U first: a level given in CXXFLAGS or by the compiler's
    # defaults would otherwise be redefined.
    add_compile_options(
        "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")

    # Full RELRO: relocations resolved at start-up, then the tables made
    # read-only. The programs load only the C library, so binding it all
    # at once costs next to nothing.
    target_link_options(dots_program INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
