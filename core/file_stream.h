// The core's own byte streams: what the converter frame needs of a file and
// nothing more.
//
// An InputStream reads at a logical position that moves by relative seeks. It
// serves reads from one fixed window of the file, refilled with a single
// pread() per miss. The row loop walks a file backwards, so a miss that is not
// a plain forward continuation places the window to END at the requested
// bytes: the rows above the current one are then read from memory, and each
// block is read from the file once. Seeks cost no system call.
//
// An OutputStream collects writes in a fixed buffer and hands it to the file
// in large blocks. Its first failure sticks: every later write is dropped and
// flush() and close() report it.
//
// The buffers are fixed in size and live inside the stream objects, so memory
// does not grow with the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace dots {

inline constexpr std::size_t kInputWindowSize = 128 * 1024;
inline constexpr std::size_t kOutputBufferSize = 128 * 1024;

// Identity of an open file: two streams name the same file when both match.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool regular = false;
};

struct InputStream {
    int fd = -1;
    std::int64_t position = 0;      // logical position; may lie beyond the end
    std::int64_t window_start = 0;  // file offset of window[0]
    std::size_t window_length = 0;  // valid bytes in the window
    std::uint8_t window[kInputWindowSize];
};

struct OutputStream {
    int fd = -1;
    bool failed = false;
    std::size_t pending = 0;  // bytes waiting in buffer
    std::uint8_t buffer[kOutputBufferSize];
};

// Opens a regular file (or block device) for reading. Fails for names that do
// not exist, cannot be read, or name a directory, FIFO or other special file,
// so that nothing can block or hand back non-seekable data.
bool open_input(InputStream& in, const char* name);

// Reads up to `count` bytes at the current position and advances by the count
// actually read, which is short only at the end of the file or on an error.
std::size_t read_bytes(InputStream& in, std::uint8_t* to, std::size_t count);

// Moves the position by `distance`. A target before the start of the file is
// refused and the position kept, as lseek() does.
bool seek_relative(InputStream& in, std::int64_t distance);

void close_input(InputStream& in);

// Opens `name` for writing without truncating it, so that the caller can
// compare its identity with the input's before anything is destroyed.
// Creates the file (mode 0666 less the umask) if it does not exist. Never
// blocks on a FIFO.
bool open_output(OutputStream& out, const char* name);

// Cuts a regular output file to length 0; other files are left as they are.
bool truncate_output(OutputStream& out);

void write_bytes(OutputStream& out, const std::uint8_t* from, std::size_t count);

// Hands everything buffered to the file; false if any write has failed.
bool flush_output(OutputStream& out);

// Flushes and closes; false if anything written was not stored.
bool close_output(OutputStream& out);

// Closes without flushing, for a run that is abandoned.
void discard_output(OutputStream& out);

bool identify(int fd, FileIdentity& id);

}  // namespace dots
