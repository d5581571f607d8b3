// The file-name rules of both tools: the argument is copied into a name
// buffer, completed with the tool's extension when its last part holds no
// dot, and the output name is derived from it at the first dot of that part.
// Every operation looks at the last part of a path only: what follows the
// last directory separator (kDirectorySeparators).
#pragma once

#include <array>
#include <cstddef>

#include "path_limits.h"

namespace dots {

inline constexpr std::size_t kExtensionLength = 4;  // ".bid", ".bmp"

// An argument as long as the longest path the system takes still leaves
// room for an extension and the terminating zero.
inline constexpr std::size_t kLongestArgument = kLongestPathName;
inline constexpr std::size_t kNameBufferSize = kLongestArgument + kExtensionLength + 1;
using NameBuffer = std::array<char, kNameBufferSize>;

// Copies the argument into the name buffer; false if it is too long.
[[nodiscard]] bool load_argument(NameBuffer& name, const char* argument);
// Appends the extension when the last part of the name holds no '.'; false
// (name unchanged) if it would not fit.
[[nodiscard]] bool complete_input_name(NameBuffer& name, const char* extension);
// Rewrites the name from the first '.' of its last part on into the
// extension; false (name unchanged) if that part has no dot or there is no
// room.
[[nodiscard]] bool derive_output_name(NameBuffer& name, const char* extension);

// The length of the UTF-8 character that starts at `at`, of the `left`
// bytes there (at least one); 0 where the bytes there are not one (a
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF or cut
// short). A name need not be UTF-8: on POSIX systems it is any bytes.
[[nodiscard]] std::size_t utf8_character(const unsigned char* at, std::size_t left);

}  // namespace dots
