// The buffering of both streams, the same on every platform: the input
// window and its placement, relative seeks and the output buffer. The
// platform files supply opening, closing and platform::read_at/write_all.
#include <algorithm>
#include <cstring>

#include "file_stream.h"

namespace dots {

namespace {

// Window refills are aligned to this so that reads match the page cache.
constexpr std::int64_t kBlockAlignment = 4096;
// Requests larger than this bypass the window; smaller ones always fit a
// window together with the alignment slack.
constexpr std::size_t kLargestWindowedRead = kLargestViewedRead;
static_assert(kLargestWindowedRead + kBlockAlignment <= kInputWindowSize);

std::int64_t align_down(std::int64_t offset) {
    return offset - offset % kBlockAlignment;
}

std::int64_t align_up(std::int64_t offset) {
    return align_down(offset + kBlockAlignment - 1);
}

// Loads a window that holds [position, position + count) where the file has
// those bytes. A read just past the window continues forwards; any other miss
// is taken to come from a backward walk, and the window ends at the request.
void refill_window(InputStream& in, std::size_t count) {
    const std::int64_t want_start = in.position;
    const std::int64_t want_end = in.position + static_cast<std::int64_t>(count);
    const std::int64_t window_end = in.window_start + static_cast<std::int64_t>(in.window_length);
    const auto capacity = static_cast<std::int64_t>(kInputWindowSize);

    std::int64_t start;
    if (want_start >= window_end && want_start < window_end + capacity) {
        start = align_down(want_start);
    } else {
        start = std::max<std::int64_t>(0, align_up(want_end) - capacity);
    }
    in.window_start = start;
    in.window_length = platform::read_at(in.file, in.window, kInputWindowSize, start, in.failed);
}

}  // namespace

void platform::attach_input(InputStream& in, FileHandle file) {
    in.file = file;
    in.failed = false;
    in.position = 0;
    in.window_start = 0;
    in.window_length = 0;
}

std::span<const std::uint8_t> view_bytes(InputStream& in, std::size_t count) {
    if (count == 0 || count > kLargestWindowedRead || in.position < 0 || in.failed) {
        return {};
    }
    const std::int64_t want_end = in.position + static_cast<std::int64_t>(count);
    if (in.position < in.window_start ||
        want_end > in.window_start + static_cast<std::int64_t>(in.window_length)) {
        refill_window(in, count);
    }
    const std::int64_t window_end = in.window_start + static_cast<std::int64_t>(in.window_length);
    if (in.failed || in.position < in.window_start || in.position >= window_end) {
        return {};
    }
    const std::size_t got = std::min(count, static_cast<std::size_t>(window_end - in.position));
    const std::uint8_t* from = in.window + (in.position - in.window_start);
    in.position += static_cast<std::int64_t>(got);
    return {from, got};
}

std::size_t read_bytes(InputStream& in, std::uint8_t* to, std::size_t count) {
    if (count == 0 || in.position < 0 || in.failed) {
        return 0;
    }
    if (count > kLargestWindowedRead) {
        const std::size_t got = platform::read_at(in.file, to, count, in.position, in.failed);
        in.position += static_cast<std::int64_t>(got);
        return got;
    }
    const std::span<const std::uint8_t> got = view_bytes(in, count);
    if (!got.empty()) {
        std::memcpy(to, got.data(), got.size());
    }
    return got.size();
}

bool seek_relative(InputStream& in, std::int64_t distance) {
    const std::int64_t target = in.position + distance;
    if (target < 0) {
        return false;
    }
    in.position = target;
    return true;
}

void write_bytes(OutputStream& out, const std::uint8_t* from, std::size_t count) {
    // The buffer goes out only when it is full, a row split across two
    // blocks if need be: every block but the last is then kOutputBufferSize
    // bytes at a multiple of it, whole pages for the file system, which
    // takes partial pages more slowly.
    while (count > 0 && !out.failed) {
        if (out.pending == 0 && count >= kOutputBufferSize) {
            const std::size_t whole = count - count % kOutputBufferSize;
            out.failed = !platform::write_all(out.file, from, whole);
            from += whole;
            count -= whole;
            continue;
        }
        const std::size_t part = std::min(count, kOutputBufferSize - out.pending);
        std::memcpy(out.buffer + out.pending, from, part);
        out.pending += part;
        from += part;
        count -= part;
        if (out.pending == kOutputBufferSize) {
            flush_output(out);
        }
    }
}

std::span<std::uint8_t> output_room(OutputStream& out) {
    if (out.failed) {
        return {};
    }
    return {out.buffer + out.pending, kOutputBufferSize - out.pending};
}

void fill_room(OutputStream& out, std::size_t count) {
    if (out.failed) {
        return;
    }
    out.pending += std::min(count, kOutputBufferSize - out.pending);
    if (out.pending == kOutputBufferSize) {
        flush_output(out);
    }
}

bool flush_output(OutputStream& out) {
    if (!out.failed && out.pending > 0) {
        out.failed = !platform::write_all(out.file, out.buffer, out.pending);
    }
    out.pending = 0;
    return !out.failed;
}

}  // namespace dots
