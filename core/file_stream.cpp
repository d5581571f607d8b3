#include "file_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dots {

namespace {

// Window refills are aligned to this so that reads match the page cache.
constexpr std::int64_t kBlockAlignment = 4096;
// Requests larger than this bypass the window; smaller ones always fit a
// window together with the alignment slack.
constexpr std::size_t kLargestWindowedRead = kInputWindowSize / 2;
static_assert(kLargestWindowedRead + kBlockAlignment <= kInputWindowSize);

// Reads from `offset` until `count` bytes are in or the file ends. Returns
// the count read; an error ends the read like the end of the file does.
std::size_t pread_fully(int fd, std::uint8_t* to, std::size_t count, std::int64_t offset) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t got = ::pread(fd, to + done, count - done, static_cast<off_t>(offset) +
                                                                     static_cast<off_t>(done));
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return done;
}

bool write_fully(int fd, const std::uint8_t* from, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd, from, count);
        if (put > 0) {
            from += put;
            count -= static_cast<std::size_t>(put);
        } else if (put < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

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
    in.window_length = pread_fully(in.fd, in.window, kInputWindowSize, start);
}

}  // namespace

bool open_input(InputStream& in, const char* name) {
    // O_NONBLOCK keeps the open itself from waiting on a FIFO; such a file is
    // then refused below, and regular files ignore the flag.
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        ::close(fd);
        return false;
    }
    in.fd = fd;
    in.position = 0;
    in.window_start = 0;
    in.window_length = 0;
    return true;
}

std::size_t read_bytes(InputStream& in, std::uint8_t* to, std::size_t count) {
    if (count == 0 || in.position < 0) {
        return 0;
    }
    if (count > kLargestWindowedRead) {
        const std::size_t got = pread_fully(in.fd, to, count, in.position);
        in.position += static_cast<std::int64_t>(got);
        return got;
    }
    const std::int64_t want_end = in.position + static_cast<std::int64_t>(count);
    if (in.position < in.window_start ||
        want_end > in.window_start + static_cast<std::int64_t>(in.window_length)) {
        refill_window(in, count);
    }
    const std::int64_t window_end = in.window_start + static_cast<std::int64_t>(in.window_length);
    if (in.position < in.window_start || in.position >= window_end) {
        return 0;
    }
    const std::size_t got =
        std::min(count, static_cast<std::size_t>(window_end - in.position));
    std::memcpy(to, in.window + (in.position - in.window_start), got);
    in.position += static_cast<std::int64_t>(got);
    return got;
}

bool seek_relative(InputStream& in, std::int64_t distance) {
    const std::int64_t target = in.position + distance;
    if (target < 0) {
        return false;
    }
    in.position = target;
    return true;
}

void close_input(InputStream& in) {
    if (in.fd >= 0) {
        ::close(in.fd);
        in.fd = -1;
    }
}

bool open_output(OutputStream& out, const char* name) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        ::close(fd);
        return false;
    }
    out.fd = fd;
    out.failed = false;
    out.pending = 0;
    return true;
}

bool truncate_output(OutputStream& out) {
    FileIdentity id;
    if (!identify(out.fd, id)) {
        return false;
    }
    return !id.regular || ::ftruncate(out.fd, 0) == 0;
}

void write_bytes(OutputStream& out, const std::uint8_t* from, std::size_t count) {
    if (out.failed) {
        return;
    }
    if (count > kOutputBufferSize - out.pending) {
        if (!flush_output(out)) {
            return;
        }
        if (count >= kOutputBufferSize) {
            out.failed = !write_fully(out.fd, from, count);
            return;
        }
    }
    std::memcpy(out.buffer + out.pending, from, count);
    out.pending += count;
}

bool flush_output(OutputStream& out) {
    if (!out.failed && out.pending > 0) {
        out.failed = !write_fully(out.fd, out.buffer, out.pending);
    }
    out.pending = 0;
    return !out.failed;
}

bool close_output(OutputStream& out) {
    bool stored = flush_output(out);
    if (out.fd >= 0) {
        if (::close(out.fd) != 0 && errno != EINTR) {
            stored = false;
        }
        out.fd = -1;
    }
    out.failed = !stored;
    return stored;
}

void discard_output(OutputStream& out) {
    out.pending = 0;
    if (out.fd >= 0) {
        ::close(out.fd);
        out.fd = -1;
    }
}

bool identify(int fd, FileIdentity& id) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.regular = S_ISREG(st.st_mode);
    return true;
}

}  // namespace dots
