/*
 * Edits a name in place in one fixed buffer, so order matters: load the argument, complete it,
 * then derive the output name, which overwrites the input name there. Both edits measure the name
 * with split_name() and write through put_extension(), which checks the room before changing a
 * byte. The UTF-8 check stands apart and uses no name buffer.
 */
#include "file_names.h"

#include <cstring>

namespace dots {

namespace {

struct NameParts {
    bool terminated = false;    // a zero lies inside the buffer
    std::size_t length = 0;     // bytes before the zero
    std::size_t first_dot = 0;  // offset of the first '.' of the last part, or length if none
};

// Without a zero in the buffer the offsets stay 0 and mean nothing, so callers test `terminated`
// first. With '/' as separator, "a.b/pic.old.bmp" gives length 15 and first_dot 7.
NameParts split_name(const NameBuffer& name) {
    NameParts parts;
    const void* end = std::memchr(name.data(), '\0', name.size());
    if (end == nullptr) {
        return parts;
    }
    parts.terminated = true;
    parts.length = static_cast<std::size_t>(static_cast<const char*>(end) - name.data());
    const std::size_t last_part = last_part_start(name.data(), parts.length);
    const void* dot = std::memchr(name.data() + last_part, '.', parts.length - last_part);
    parts.first_dot = dot == nullptr
                          ? parts.length
                          : static_cast<std::size_t>(static_cast<const char*>(dot) - name.data());
    return parts;
}

// Writes the extension and the terminating zero at offset `at`, if they fit.
bool put_extension(NameBuffer& name, std::size_t at, const char* extension) {
    const std::size_t extension_length = std::strlen(extension);
    // Testing `at` first keeps the subtraction from wrapping below zero.
    if (at > name.size() || extension_length + 1 > name.size() - at) {
        return false;
    }
    std::memcpy(name.data() + at, extension, extension_length + 1);
    return true;
}

}  // namespace

std::size_t utf8_character(const unsigned char* at, std::size_t left) {
    const unsigned lead = at[0];
    std::size_t length = 0;
    unsigned low = 0x80;  // the second byte's range, narrower after some leads
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // 0xA0 and 0x90 shut out overlong forms, 0x9F surrogates, and 0x8F values beyond U+10FFFF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    // The length tests come first, so at[1] is read only when it lies within `left`.
    if (length == 0 || length > left || at[1] < low || at[1] > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((at[i] & 0xC0u) != 0x80u) {
            return 0;
        }
    }
    return length;
}

bool load_argument(NameBuffer& name, const char* argument) {
    const std::size_t length = std::strlen(argument);
    if (length > kLongestArgument) {
        return false;
    }
    std::memcpy(name.data(), argument, length + 1);
    return true;
}

bool complete_input_name(NameBuffer& name, const char* extension) {
    const NameParts parts = split_name(name);
    if (!parts.terminated) {
        return false;
    }
    // A trailing dot counts too: "pic." stays as it is.
    return parts.first_dot < parts.length || put_extension(name, parts.length, extension);
}

bool derive_output_name(NameBuffer& name, const char* extension) {
    const NameParts parts = split_name(name);
    if (!parts.terminated || parts.first_dot == parts.length) {
        return false;
    }
    // The copied zero cuts off the old tail: "pic.old.bmp" with ".bid" becomes "pic.bid".
    return put_extension(name, parts.first_dot, extension);
}

}  // namespace dots
