// The core's own byte streams: what the converter frame needs of a file and
// nothing more. file_stream_common.cpp holds what every system shares: the
// buffering and the whole sequence of an output, with its rules. What
// differs between systems is a set of primitives (namespace platform,
// below), one file per platform (file_stream_posix.cpp,
// file_stream_win32.cpp), called from the common file and never calling
// back into it.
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
// place (but for one reached through a descriptor link, /dev/stdout): the
// bytes go to a new temporary file beside it, which commit_output() renames
// over the output name once everything is stored.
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
inline constexpr char kDirectorySeparators[] = "/\\:";  // a drive's ':' ends a part too
#else
inline constexpr std::size_t kLongestPathName = 4095;  // PATH_MAX of Linux, less its zero
inline constexpr char kDirectorySeparators[] = "/";
#endif

// A file descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

// Room for a path, a symbolic link's text or a temporary file's name.
inline constexpr std::size_t kPathBufferSize = 2 * kLongestPathName + 32;

struct InputStream {
    FileHandle file = kNoFile;
    bool failed = false;            // a read failed other than at the end of the file
    bool sequential = false;        // read forwards only (open_standard_input())
    std::int64_t position = 0;      // logical position; may lie beyond the end
    std::int64_t window_start = 0;  // file offset of window[0]
    std::size_t window_length = 0;  // valid bytes in the window
    std::uint8_t window[kInputWindowSize];
};

struct OutputStream {
    FileHandle file = kNoFile;
    bool failed = false;
    bool replaces = false;    // writing a temporary file that commit_output() moves into place
    bool existing = false;    // ... and the name holds a file already, whose access it takes over
    std::size_t pending = 0;  // bytes waiting in buffer
    // Replacing a file that holds data: the file's size as find_output() saw
    // it, and the bytes handed to the temporary file so far and how many of
    // them have been handed on to writeback.
    std::int64_t replaced_size = 0;
    bool early_writeback = false;
    std::int64_t written = 0;
    std::int64_t written_back = 0;
    // Where the output goes, as the platform's primitives name it: `folder`
    // is the folder that receives it, held open where the platform pins one
    // (kNoFile otherwise), and `name` the output's name in that folder (the
    // whole name where nothing is pinned). `temporary` is the temporary
    // file's name, given the same way.
    FileHandle folder = kNoFile;
    char name[kPathBufferSize];
    char temporary[kPathBufferSize];
    std::uint8_t buffer[kOutputBufferSize];
};

// Opens a regular file (or block device) for reading. Fails for names that do
// not exist, cannot be read, or name a directory, FIFO or other special file,
// so that nothing can block or hand back non-seekable data.
[[nodiscard]] bool open_input(InputStream& in, const char* name);

// Reads up to `count` bytes at the current position and advances by the count
// actually read, which is short only at the end of the file or when the read
// failed; a failure also sets in.failed.
[[nodiscard]] std::size_t read_bytes(InputStream& in, std::uint8_t* to, std::size_t count);

// Moves the logical position by `distance` from where it is, without a system
// call: the next read_bytes() reads there. True when the position moved; a
// target before the start of the file is refused and the position kept, as
// lseek() does. A target beyond the end is taken, and reads there find
// nothing.
bool seek_relative(InputStream& in, std::int64_t distance);

void close_input(InputStream& in);

// Standard input, for a filter that reads its input once, forwards: a pipe,
// a terminal or a redirected file alike. Reads take the bytes in the order
// they arrive; the window keeps what is not read yet when it is refilled,
// and a seek forwards skips what it passes. A seek to a position that has
// left the window behind, and every read there, find nothing.
void open_standard_input(InputStream& in);

enum class OutputOpen {
    ready,
    is_input,       // the name reaches the input file itself
    cannot_create,  // no file can be written under that name
};

// Prepares `name` for writing, before anything is written and without
// changing what the name holds. The folder that receives the output is
// looked up once and held; the name is then inspected in it without being
// opened for writing (no write event, no lease broken, a running program can
// be replaced), and its symbolic links are followed one at a time, each in
// the folder that holds it.
//
// A regular file or a name that does not exist yet gets a new temporary file
// in that folder, created exclusively: a new output with mode 0666 for the
// umask and the folder's default ACL to narrow, a replacement taking over
// the owner, group, access ACL, other extended attributes and permission bits
// of the file it replaces when it is committed, as far as the process may
// set them and never granting anyone more than before. A character or block
// device, a FIFO with a reader, and a pipe, socket or file reached through a
// descriptor link (/dev/stdout, /dev/fd/N) are written directly.
//
// Refused (cannot_create), as the kernel refuses `cat > name` in a shared
// folder whatever its settings: a link in a sticky world-writable folder that
// belongs neither to this user nor to the folder's owner, and a regular file
// or FIFO there that belongs to neither; besides these, a name that cannot be
// written (a read-only file, a folder, a socket, a FIFO without a reader,
// which never blocks), a mount point, a folder where a temporary file could
// be created but not renamed or removed (append-only), and a chain of more
// than 40 links. A name that reaches the input's own file gives is_input.
//
// From here until commit_output() or abandon_output(), SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM and SIGPROF
// (Ctrl-C and Ctrl-Break on Windows) remove the temporary file before they
// end the process as they would have, unless the process was started with
// them ignored; SIGPIPE and SIGXFSZ are ignored, so that they come back as
// failed writes.
[[nodiscard]] OutputOpen open_output(OutputStream& out, const char* name, const InputStream& input);

// Standard output, written directly and in order, for a filter: no
// temporary file, no interruption hooks, and SIGPIPE left as the process
// found it, so that a pipeline whose reader has gone ends the filter as it
// ends the other programs of the pipeline. commit_output() flushes and
// closes it.
void open_standard_output(OutputStream& out);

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
[[nodiscard]] bool flush_output(OutputStream& out);

// Stores everything written: flushes, gives a replacement the access of the
// file it replaces, closes and moves the temporary file into place under the
// output name. False if anything was not stored; the temporary file is then
// removed and the output name keeps what it held.
[[nodiscard]] bool commit_output(OutputStream& out);

// Closes the output and removes the temporary file, for a run that is given
// up; the output name keeps what it held.
void abandon_output(OutputStream& out);

// A leftover temporary file (of a process killed by a signal that cannot be
// caught) lies beside the output: a dot, the output's last part (its first
// kLongestTemporaryStem bytes, less the start of a UTF-8 character that the
// cut would split; any bytes of a name that is not UTF-8), a dot and
// kTemporarySuffixLength letters and digits, such as ".scan.bmp.k3x9q2".
inline constexpr std::size_t kLongestTemporaryStem = 240;
inline constexpr std::size_t kTemporarySuffixLength = 6;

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

// The platform primitives under the shared layer (file_stream_common.cpp),
// which holds the buffering and the whole open, commit and abandon sequence
// with its policy; the platform files give these and call nothing back.
namespace platform {
// Opens a regular file or block device for reading, as open_input() takes
// it; kNoFile for anything else or on failure.
[[nodiscard]] FileHandle open_for_reading(const char* name);
// Reads from `offset` until `count` bytes are in, the file ends or a read
// fails (failed is then set). Returns the count read.
[[nodiscard]] std::size_t read_at(FileHandle file, std::uint8_t* to, std::size_t count,
                                  std::int64_t offset, bool& failed);
// Reads what the next read of a stream gives, at most `count` bytes: 0 at
// the end of the stream or when the read failed (failed is then set).
[[nodiscard]] std::size_t read_next(FileHandle file, std::uint8_t* to, std::size_t count,
                                    bool& failed);
// The process's standard input and output; kNoFile where there is none.
[[nodiscard]] FileHandle standard_input();
[[nodiscard]] FileHandle standard_output();
// Writes all `count` bytes; false on any failure.
[[nodiscard]] bool write_all(FileHandle file, const std::uint8_t* from, std::size_t count);

// What an output name holds, as find_output() learns it.
enum class Found {
    nothing,   // no file yet: a new one is made
    regular,   // a regular file to replace
    direct,    // opened for writing in out.file, written in place
    is_input,  // the input's own file
    refused,   // nothing may be written under that name
};
// Pins the folder that receives `name` in out.folder, sets out.name, and
// learns what the name holds there by the rules of open_output(), writing
// nothing and opening nothing for writing but what is written directly.
// With Found::regular, out.replaced_size is that file's size.
[[nodiscard]] Found find_output(OutputStream& out, const char* name, FileHandle input);

enum class Created { made, exists, refused };
// Creates out.temporary exclusively beside the output, for writing; a
// replacement's file starts private (0600), a new output's with 0666 less
// what the umask and the folder take away. Sets out.file when made.
[[nodiscard]] Created create_temporary(OutputStream& out, bool replacing);
// Gives the temporary file the owner, group, extended attributes and
// permission bits of the file that it is to replace, as far as they may be
// set, never granting more than that file did; false if that file may no
// longer be replaced. Called after the last write, before the file is closed.
[[nodiscard]] bool carry_access_over(OutputStream& out);
[[nodiscard]] bool close_file(FileHandle file);
// Asks the system to start writing `length` bytes of the file from `offset`
// to the disk now, without waiting for them; errors are ignored. Linux only
// (sync_file_range); a no-op elsewhere.
void start_writeback(FileHandle file, std::int64_t offset, std::int64_t length);
// Before a replacement is moved into place: waits until the data written
// to the file has reached the disk, where the file system may otherwise
// record the rename before the data (on Linux every file system but ext4,
// btrfs and tmpfs, which see to it themselves; XFS among them). Errors are
// ignored; a no-op elsewhere.
void settle_before_move(FileHandle file);

enum class Moved { moved, busy, refused };
// Renames out.temporary over out.name in the folder (busy: the name's file
// refuses for the moment, worth another try after pause(attempt)).
[[nodiscard]] Moved move_into_place(const OutputStream& out);
void pause(int attempt);
void remove_temporary(const OutputStream& out);
// Closes what find_output() held open.
void release_place(OutputStream& out);

// The interruption hooks: installed once before an output is opened; while
// they are held, an interruption waits, so that publish_temporary() (the
// temporary file that the hooks remove, or none) changes together with the
// file itself.
void install_interruption_hooks();
void hold_interruptions();
void release_interruptions();
void publish_temporary(const OutputStream* out);

// Bits that differ from process to process and from call to call.
std::uint64_t varying_bits();
}  // namespace platform

}  // namespace dots
