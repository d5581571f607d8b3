// The program's arguments on Windows, from the wide command line.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>

#include "program_arguments.h"

namespace dots {

ProgramArguments program_arguments(int argc, char** argv) {
    // The C runtime's argv holds the arguments in the ANSI code page, which
    // cannot hold every name; the wide command line can.
    ProgramArguments given{argc, argv};
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr || count < 1) {
        return given;
    }
    auto** values =
        static_cast<char**>(std::calloc(static_cast<std::size_t>(count) + 1, sizeof(char*)));
    if (values == nullptr) {
        return given;
    }
    for (int i = 0; i < count; ++i) {
        // Unpaired surrogates, which no UTF-8 holds, become U+FFFD: a name
        // that then is not found, never another file's.
        const int length =
            ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        if (length <= 0) {
            return given;
        }
        values[i] = static_cast<char*>(std::malloc(static_cast<std::size_t>(length)));
        if (values[i] == nullptr || ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, values[i],
                                                          length, nullptr, nullptr) != length) {
            return given;
        }
    }
    ::LocalFree(wide);
    // Kept for the life of the process, as argv is.
    return ProgramArguments{count, values};
}

}  // namespace dots
