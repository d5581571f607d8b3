# dots_loadable_module(TARGET): the link of a module that another program
# loads (the GdkPixbuf loader, the Qt plugins). Only the module's own entry
# points are exported: the symbols of the static libraries it links stay
# inside. Hardened builds get full RELRO, as the programs do. Every symbol
# is resolved at link time, except in sanitizer and fuzz builds: clang
# leaves the sanitizer runtime to the program that loads the module.
function(dots_loadable_module target)
    target_link_options(${target} PRIVATE
        LINKER:--exclude-libs,ALL LINKER:--as-needed
        $<$<BOOL:${DOTS_HARDENING}>:LINKER:-z,relro LINKER:-z,now>)
    if(NOT (DOTS_SANITIZE OR DOTS_FUZZ))
        target_link_options(${target} PRIVATE LINKER:--no-undefined)
    endif()
endfunction()
