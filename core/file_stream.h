// The core's own byte streams: what the converter frame needs of a file and
// nothing more. Everything that differs between systems lives behind this
// header, in one file per platform (file_stream_posix.cpp,
// file_stream_win32.cpp); file_stream_common.cpp holds the buffering that all
// of them share.
//
// An InputStream reads at a logical position that moves by relative seeks. It
// serves reads from one fixed window of the file, refilled with a single read
// at an offset per miss. The row loop walks a file backwards, so a miss that
// is not a plain forward continuation places the window to END at the
// requested bytes: the rows above the current one are then read from memory,
// and each block is read from the file once. Seeks cost no system call. A
// read that fails for any reason but the end of the file marks the stream
// failed; the caller must not take the missing bytes for a short file.
//
// An OutputStream collects writes in a fixed buffer and hands it to the file
// in large blocks. Its first failure sticks: every later write is dropped and
// commit_output() reports it. A regular output file is never written in
// place: the bytes go to a new temporary file beside it, which
// commit_output() renames over the output name once everything is stored.
// Until then the output name keeps what it held; abandon_output(), a failed
// commit and the interruption signals remove the temporary file again.
//
// The buffers are fixed in size and live inside the stream objects, so memory
// does not grow with the file; the frame keeps its streams in static storage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace dots {

inline constexpr std::size_t kInputWindowSize = 128 * 1024;
inline constexpr std::size_t kOutputBufferSize = 128 * 1024;

// The longest path name the system takes, in bytes, without the terminating
// zero, and the characters that end a directory part of a name.
#if defined(_WIN32)
inline constexpr std::size_t kLongestPathName = 32767;  // long paths, as the wide calls take them
inline constexpr char kDirectorySeparators[] = "/\\:";   // a drive's ':' ends a part too
#else
inline constexpr std::size_t kLongestPathName = 4095;  // PATH_MAX of Linux, less its zero
inline constexpr char kDirectorySeparators[] = "/";
#endif

// A file descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Room for a path and a symbolic link's text: a link's resolved target, or
// the temporary file beside an output.
inline constexpr std::size_t kPathBufferSize = 2 * kLongestPathName + 32;

struct InputStream {
    FileHandle file = kNoFile;
    bool failed = false;            // a read failed other than at the end of the file
    std::int64_t position = 0;      // logical position; may lie beyond the end
    std::int64_t window_start = 0;  // file offset of window[0]
    std::size_t window_length = 0;  // valid bytes in the window
    std::uint8_t window[kInputWindowSize];
};

struct OutputStream {
    FileHandle file = kNoFile;
    bool failed = false;
    bool replaces = false;  // writing a temporary file that commit_output() renames
    std::size_t pending = 0;  // bytes waiting in buffer
    // With `replaces`: the folder of the output where the platform names files
    // relative to an open folder, the path of the file that the temporary one
    // replaces, and the temporary file's name.
    FileHandle folder = kNoFile;
    char target[kPathBufferSize];
    char temporary[kPathBufferSize];
    std::uint8_t buffer[kOutputBufferSize];
};

// Opens a regular file (or block device) for reading. Fails for names that do
// not exist, cannot be read, or name a directory, FIFO or other special file,
// so that nothing can block or hand back non-seekable data.
bool open_input(InputStream& in, const char* name);

// Reads up to `count` bytes at the current position and advances by the count
// actually read, which is short only at the end of the file or when the read
// failed; a failure also sets in.failed.
std::size_t read_bytes(InputStream& in, std::uint8_t* to, std::size_t count);

// Moves the position by `distance`. A target before the start of the file is
// refused and the position kept, as lseek() does.
bool seek_relative(InputStream& in, std::int64_t distance);

void close_input(InputStream& in);

enum class OutputOpen {
    ready,
    is_input,       // the name reaches the input file itself
    cannot_create,  // no file can be written under that name
};

// Prepares `name` for writing. A regular file or a name that does not exist
// yet (a symbolic link counts as the file it leads to) gets a new temporary
// file in the same folder, created exclusively, with the permission bits of
// the file it is to replace (0666 less the umask for a new one); a character
// device or a FIFO with a reader is written directly. Never blocks, never
// changes the file of that name, and never reaches the input: a name that
// leads to the input's own file gives is_input. From here until
// commit_output() or abandon_output(), SIGINT, SIGTERM, SIGHUP and SIGQUIT
// (Ctrl-C and Ctrl-Break on Windows) remove the temporary file before they end
// the process as they would have; SIGPIPE and SIGXFSZ are ignored, so that
// they come back as failed writes.
OutputOpen open_output(OutputStream& out, const char* name, const InputStream& input);

void write_bytes(OutputStream& out, const std::uint8_t* from, std::size_t count);

// Reads straight from the input window, for a caller that would only copy
// what read_bytes() delivers: up to `count` bytes at the current position,
// the window refilled first if they do not lie in it, and the position
// advanced by the count given back. That count is short only at the end of
// the file or when the read failed, as with read_bytes(). `count` is at most
// kLargestViewedRead; the bytes stay valid until the next call on `in`.
inline constexpr std::size_t kLargestViewedRead = kInputWindowSize / 2;
std::span<const std::uint8_t> view_bytes(InputStream& in, std::size_t count);

// Writes straight into the output buffer, for a caller that would otherwise
// form its bytes elsewhere and copy them in: output_room() gives the free end
// of the buffer (empty once the output has failed), and fill_room() takes the
// first `count` bytes of it as written. A buffer that fills goes out to the
// file as with write_bytes(), so the blocks on the file stay the same.
std::span<std::uint8_t> output_room(OutputStream& out);
void fill_room(OutputStream& out, std::size_t count);

// Hands everything buffered to the file; false if any write has failed.
bool flush_output(OutputStream& out);

// Stores everything written: flushes, closes and renames the temporary file
// over the output name. False if anything was not stored; the temporary file
// is then removed and the output name keeps what it held.
bool commit_output(OutputStream& out);

// Closes the output and removes the temporary file, for a run that is given
// up; the output name keeps what it held.
void abandon_output(OutputStream& out);

// The program's arguments in UTF-8, the way the name operations and
// open_input() take them. On POSIX systems a name is bytes and argv is given
// back as it is; on Windows argv holds the ANSI code page, so the arguments
// come from the wide command line instead, converted, and live as long as the
// process.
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

// The platform primitives under the shared buffering (file_stream_common.cpp).
namespace platform {
// Starts `in` on a file that was just opened: position 0, nothing buffered.
void attach_input(InputStream& in, FileHandle file);
// Reads from `offset` until `count` bytes are in, the file ends or a read
// fails (failed is then set). Returns the count read.
std::size_t read_at(FileHandle file, std::uint8_t* to, std::size_t count, std::int64_t offset,
                    bool& failed);
// Writes all `count` bytes; false on any failure.
bool write_all(FileHandle file, const std::uint8_t* from, std::size_t count);
}  // namespace platform

}  // namespace dots
