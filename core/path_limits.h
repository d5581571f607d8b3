// What the system allows of a path name, and where a name's last part starts:
// the longest path it takes and the characters that end a directory part.
#pragma once

#include <cstddef>
#include <cstring>

namespace dots {

// The longest path name the system takes, in bytes, without the terminating
// zero, and the characters that end a directory part of a name.
#if defined(_WIN32)
inline constexpr std::size_t kLongestPathName = 32767;  // long paths, as the wide calls take them
inline constexpr char kDirectorySeparators[] = "/\\:";  // a drive's ':' ends a part too
#else
inline constexpr std::size_t kLongestPathName = 4095;  // PATH_MAX of Linux, less its zero
inline constexpr char kDirectorySeparators[] = "/";
#endif

// Room for a path, a symbolic link's text or a temporary file's name.
inline constexpr std::size_t kPathBufferSize = 2 * kLongestPathName + 32;

// Where the last part of the first `length` bytes of `name` starts: just
// after its last directory separator, or at 0.
[[nodiscard]] inline std::size_t last_part_start(const char* name, std::size_t length) {
    while (length > 0 && (name[length - 1] == '\0' ||
                          std::strchr(kDirectorySeparators, name[length - 1]) == nullptr)) {
        --length;
    }
    return length;
}

}  // namespace dots
