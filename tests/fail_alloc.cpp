// A stand-in for the C library's allocation functions, preloaded into the
// real programs by the command-line tests: every request of
// DOTS_FAIL_ALLOC_FROM bytes or more fails, as it does when memory runs out,
// up to DOTS_FAIL_ALLOC_BELOW bytes (exclusive) where that is set, so that
// a larger allocation made whatever the picture (the run record) still
// succeeds. Other requests go to the C library's own allocator (glibc).
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}

namespace {

std::size_t failing_from() {
    static const std::size_t from = [] {
        const char* text = std::getenv("DOTS_FAIL_ALLOC_FROM");
        return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10))
                               : static_cast<std::size_t>(-1);
    }();
    return from;
}

std::size_t failing_below() {
    static const std::size_t below = [] {
        const char* text = std::getenv("DOTS_FAIL_ALLOC_BELOW");
        return text != nullptr ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10))
                               : static_cast<std::size_t>(-1);
    }();
    return below;
}

bool fails(std::size_t size) {
    if (size >= failing_from() && size < failing_below()) {
        errno = ENOMEM;
        return true;
    }
    return false;
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
    return fails(size) ? nullptr : __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
    const std::size_t total = count * size;
    if ((size != 0 && total / size != count) || fails(total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

void* realloc(void* block, std::size_t size) {
    return fails(size) ? nullptr : __libc_realloc(block, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return fails(size) ? nullptr : __libc_memalign(alignment, size);
}

int posix_memalign(void** to, std::size_t alignment, std::size_t size) {
    if (fails(size)) {
        return ENOMEM;
    }
    *to = __libc_memalign(alignment, size);
    return *to != nullptr ? 0 : ENOMEM;
}

void free(void* block) {
    __libc_free(block);
}

}  // extern "C"
