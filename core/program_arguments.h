// The program's arguments in UTF-8, the way the name operations and
// open_input() take them. On POSIX systems a name is bytes and argv is given
// back as it is; on Windows argv holds the ANSI code page, so the arguments
// come from the wide command line instead, converted, and live as long as the
// process (program_arguments_win32.cpp).
#pragma once

namespace dots {

struct ProgramArguments {
    int count = 0;
    char** values = nullptr;
};

#if defined(_WIN32)
ProgramArguments program_arguments(int argc, char** argv);
#else
inline ProgramArguments program_arguments(int argc, char** argv) {
    return ProgramArguments{argc, argv};
}
#endif

}  // namespace dots
