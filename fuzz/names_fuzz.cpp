// The name operations on arbitrary bytes: load_argument() with arguments up
// to 100 bytes longer than the longest one it takes, then
// complete_input_name() and derive_output_name() as both programs apply
// them, and both operations again on a name buffer filled with raw bytes,
// with or without a terminating zero. Both operations look at the last part
// of a name only: what follows its last directory separator
// (kDirectorySeparators, '/' on POSIX systems).
//
// The name buffer sits between two guard zones. Under AddressSanitizer the
// guards are poisoned, so any read or write outside the buffer is reported
// where it happens; in every build they are compared afterwards.
//
// Input: the argument is the bytes up to the first zero, at most
// kLongestArgument + 100 of them; the raw buffer is the first
// kNameBufferSize bytes, zero-filled behind the input.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(address, size) ((void)(address), (void)(size))
#endif

#include "converter_frame.h"
#include "dotsin_profile.h"
#include "dotsout_profile.h"
#include "fuzz_support.h"

namespace {

using namespace dots;

constexpr std::size_t kLongestFuzzedArgument = kLongestArgument + 100;
constexpr std::size_t kGuardSize = 64;
constexpr std::uint8_t kGuardByte = 0x5A;

struct GuardedName {
    std::unique_ptr<std::uint8_t[]> storage;
    NameBuffer* name = nullptr;
};

GuardedName make_guarded_name(const NameBuffer& content) {
    GuardedName g;
    g.storage = std::make_unique<std::uint8_t[]>(2 * kGuardSize + sizeof(NameBuffer));
    std::memset(g.storage.get(), kGuardByte, 2 * kGuardSize + sizeof(NameBuffer));
    g.name = new (g.storage.get() + kGuardSize) NameBuffer(content);
    ASAN_POISON_MEMORY_REGION(g.storage.get(), kGuardSize);
    ASAN_POISON_MEMORY_REGION(g.storage.get() + kGuardSize + sizeof(NameBuffer), kGuardSize);
    return g;
}

// Lifts the poison and checks that neither guard was written.
void check_guards(GuardedName& g) {
    const std::size_t total = 2 * kGuardSize + sizeof(NameBuffer);
    ASAN_UNPOISON_MEMORY_REGION(g.storage.get(), total);
    for (std::size_t i = 0; i < kGuardSize; ++i) {
        FUZZ_CHECK(g.storage[i] == kGuardByte);
        FUZZ_CHECK(g.storage[total - 1 - i] == kGuardByte);
    }
}

// The zero-terminated text in the buffer, or false if there is no zero.
bool text_of(const NameBuffer& name, std::string& text) {
    const auto* end = static_cast<const char*>(std::memchr(name.data(), '\0', name.size()));
    if (end == nullptr) {
        return false;
    }
    text.assign(name.data(), end);
    return true;
}

// Where the last part of a name starts: behind its last directory separator.
std::size_t last_part(const std::string& text) {
    const std::size_t separator = text.find_last_of(kDirectorySeparators);
    return separator == std::string::npos ? 0 : separator + 1;
}

// The first dot of the last part, or npos.
std::size_t first_dot(const std::string& text) {
    return text.find('.', last_part(text));
}

// complete_input_name(): a name whose last part has a dot stays as it is;
// one without gets the extension when it fits, and is left alone when not.
void check_complete(const NameBuffer& before, const char* extension) {
    GuardedName g = make_guarded_name(before);
    const bool done = complete_input_name(*g.name, extension);
    check_guards(g);
    std::string text;
    if (!text_of(before, text)) {
        FUZZ_CHECK(!done && *g.name == before);
        return;
    }
    std::string result;
    if (first_dot(text) != std::string::npos) {
        FUZZ_CHECK(done && *g.name == before);
    } else if (text.size() + std::strlen(extension) < kNameBufferSize) {
        FUZZ_CHECK(done && text_of(*g.name, result) && result == text + extension);
    } else {
        FUZZ_CHECK(!done && *g.name == before);
    }
}

// derive_output_name(): everything from the first dot of the last part on
// becomes the extension when it fits; without such a dot or room the name
// is left alone.
void check_derive(const NameBuffer& before, const char* extension) {
    GuardedName g = make_guarded_name(before);
    const bool done = derive_output_name(*g.name, extension);
    check_guards(g);
    std::string text;
    const std::size_t dot = text_of(before, text) ? first_dot(text) : std::string::npos;
    std::string result;
    if (dot != std::string::npos && dot + std::strlen(extension) < kNameBufferSize) {
        FUZZ_CHECK(done && text_of(*g.name, result) && result == text.substr(0, dot) + extension);
    } else {
        FUZZ_CHECK(!done && *g.name == before);
    }
}

// The sequence of convert(): an argument that loads always completes, and
// its completed name always yields an output name.
void check_argument(const std::string& argument, const ToolProfile& profile) {
    NameBuffer blank;
    blank.fill('\x7F');
    GuardedName g = make_guarded_name(blank);
    const bool loaded = load_argument(*g.name, argument.c_str());
    FUZZ_CHECK(loaded == (argument.size() <= kLongestArgument));
    if (loaded) {
        std::string text;
        FUZZ_CHECK(text_of(*g.name, text) && text == argument);
        const NameBuffer argument_name = *g.name;
        FUZZ_CHECK(complete_input_name(*g.name, profile.default_input_extension));
        const NameBuffer completed = *g.name;
        FUZZ_CHECK(derive_output_name(*g.name, profile.output_extension));
        check_guards(g);
        check_complete(argument_name, profile.default_input_extension);
        check_derive(completed, profile.output_extension);
    } else {
        check_guards(g);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* bytes = reinterpret_cast<const char*>(data);
    const std::size_t length = std::min(size, kLongestFuzzedArgument);
    const std::string argument(bytes, std::find(bytes, bytes + length, '\0'));
    NameBuffer raw{};
    std::copy(bytes, bytes + std::min(size, raw.size()), raw.begin());

    for (const ToolProfile* profile : {&kDotsoutProfile, &kDotsinProfile}) {
        check_argument(argument, *profile);
        check_complete(raw, profile->default_input_extension);
        check_derive(raw, profile->output_extension);
    }
    return 0;
}
