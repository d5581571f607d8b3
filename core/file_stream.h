// The core's own byte streams: what the converter frame needs of a file and
// nothing more. Where each thing lives:
//  - file_stream_common.cpp: the buffering, and the sequence of an output
//    on every system (open, write, commit, abandon, the retries, the
//    temporary file's name, its publication to the interruption hooks);
//  - each platform's find_output() and carry_access_over(): what a name may
//    become (written directly, a new file, a replacement, or refused) and
//    what a replacement takes over of the file it replaces. On POSIX systems
//    these rules have a file of their own, output_place_posix.cpp, headed by
//    the predicates that decide them;
//  - the platform files (file_stream_posix.cpp, file_stream_win32.cpp): the
//    other primitives of file_stream_platform.h, a private header that only
//    the stream layer's files include. They never call back into the common
//    file.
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
// over the output name once everything is stored. Where the file system
// makes files without a name (Linux's O_TMPFILE), the temporary file has
// none until then: a new output is then linked under its name at once, a
// replacement under its temporary name just before the rename.
// Until then the output name keeps what it held; abandon_output(), a failed
// commit and the interruption signals remove the temporary file again (one
// without a name goes with its descriptor, or with the process).
//
// The buffers are fixed in size and live inside the stream objects, so memory
// does not grow with the file; the frame keeps its streams in one record off
// the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "path_limits.h"

namespace dots {

inline constexpr std::size_t kInputWindowSize = 128 * 1024;
inline constexpr std::size_t kOutputBufferSize = 128 * 1024;

// A file descriptor on POSIX systems, a HANDLE on Windows.
using FileHandle = std::intptr_t;
inline constexpr FileHandle kNoFile = -1;

struct InputStream {
    FileHandle file = kNoFile;
    bool failed = false;      // a read failed other than at the end of the file
    bool sequential = false;  // read as a stream, with read_next() (a pipe, a terminal)
    // Read forwards from start to end (open_standard_input(),
    // open_input_forwards()): every window then starts where the read does, a
    // row across the end of the window included, which a backward walk would
    // take for its next step.
    bool forwards = false;
    std::int64_t position = 0;      // logical position; may lie beyond the end
    std::int64_t window_start = 0;  // file offset of window[0]
    std::size_t window_length = 0;  // valid bytes in the window
    std::uint8_t window[kInputWindowSize];
};

// What an output is, once open_output() has said it is ready: a file
// written where it is (a device, a FIFO, what a descriptor link stands
// for), or a temporary file that commit_output() moves into place as a new
// file or as the replacement of the file that the name holds, whose access
// it takes over.
enum class OutputKind { direct, new_file, replacement };

// A replacement's writeback (see note_written() in file_stream_common.cpp):
// the size of the file it replaces as find_output() saw it, whether the
// temporary file goes to writeback while it is written (it does where that
// file holds data), and the bytes handed to the temporary file so far and
// how many of them have been handed on to writeback.
struct Writeback {
    std::int64_t replaced_size = 0;
    bool early = false;
    std::int64_t written = 0;
    std::int64_t written_back = 0;
};

// What an output stream knows of its output, besides the bytes of its
// buffers: one record, made afresh for every output (start_output()).
struct OutputState {
    FileHandle file = kNoFile;
    bool failed = false;
    OutputKind kind = OutputKind::direct;
    bool temporary_exists = false;  // made, and neither moved into place nor removed yet
    // The temporary file has no name yet (Linux's O_TMPFILE): commit_output()
    // names it once the picture is whole, through `naming`, a second
    // descriptor of it, held from the start so that a run short of
    // descriptors gets a named temporary file instead.
    bool temporary_unnamed = false;
    FileHandle naming = kNoFile;
    std::size_t pending = 0;  // bytes waiting in buffer
    Writeback writeback;
    // `folder` is the folder that receives the output, held open where the
    // platform pins one (kNoFile otherwise); see OutputStream::name.
    FileHandle folder = kNoFile;
    // A descriptor held back for the commit's own needs, where the platform
    // needs one, so that a run short of descriptors fails before it writes.
    FileHandle spare = kNoFile;
};

// The state and the buffers, which a new output does not clear: the names
// are made afresh (start_output() empties them), the buffer holds only what
// `pending` says.
struct OutputStream : OutputState {
    // Where the output goes, as the platform's primitives name it: `name` is
    // the output's name in `folder` (the whole name where nothing is pinned),
    // and `temporary` the temporary file's name, given the same way.
    char name[kPathBufferSize];
    char temporary[kPathBufferSize];
    std::uint8_t buffer[kOutputBufferSize];
};

// Opens a regular file (or block device) for reading. Fails for names that do
// not exist, cannot be read, or name a directory, FIFO or other special file,
// so that nothing can block or hand back non-seekable data, and, on POSIX
// systems, for a name that goes through a link that the rules of shared
// folders (open_output()) do not follow.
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
[[nodiscard]] bool seek_relative(InputStream& in, std::int64_t distance);

void close_input(InputStream& in);

// Standard input, for a filter that reads its input once, forwards: a pipe,
// a terminal or a redirected file alike. Reads take the bytes in the order
// they arrive; the window keeps what is not read yet when it is refilled,
// and a seek forwards skips what it passes. A seek to a position that has
// left the window behind, and every read there, find nothing.
void open_standard_input(InputStream& in);

// A filter's named input, read once, forwards: a regular file or block
// device as open_input() takes it, or else anything but a folder (a FIFO,
// /dev/stdin, a process substitution's /dev/fd/N), read the way standard
// input is. Opening a FIFO waits for its writer, as for cat.
[[nodiscard]] bool open_input_forwards(InputStream& in, const char* name);

enum class OutputOpen {
    ready,
    is_input,       // the name reaches the input file itself
    cannot_create,  // no file can be written under that name
};

// Prepares `name` for writing, before anything is written and without
// changing what the name holds; what it takes and refuses differs by
// platform, as below. A name that reaches the input's own file gives
// is_input.
//
// On POSIX systems the folder that receives the output is looked up once
// and held; the name is then inspected in it without being opened for
// writing (no write event, no lease broken, a running program can be
// replaced), and its symbolic links are followed one at a time, each in the
// folder that holds it.
//
// A regular file or a name that does not exist yet gets a new temporary file
// in that folder, created exclusively: a new output with mode 0666 for the
// umask and the folder's default ACL to narrow, a replacement taking over
// the owner, group, access ACL, other extended attributes and permission bits
// of the file it replaces when it is committed, as far as the process may
// set them and never granting anyone more than before, less what the kernel
// takes from a file on every write (file capabilities, set-ID bits that a
// write by this process clears); one whose file has gone by then, up to the
// moment it is moved in, gets what a new output gets. A character or block
// device, a FIFO with a reader, and a pipe, socket or file reached through a
// descriptor link (/dev/stdout, /dev/fd/N) are written directly.
//
// Refused (cannot_create), as the kernel refuses `cat > name` in a shared
// folder at its strictest settings, whatever they are: in a sticky folder
// that others or its group may write, a link that belongs neither to this
// user nor to the folder's owner, and a regular file or FIFO there that
// belongs to neither; besides these, a name that cannot be written (a
// read-only, append-only or immutable file, a folder, a socket, a FIFO
// without a reader, which never blocks), a file that cannot be renamed over
// (a mount point, another's file in a sticky folder, where no capability
// counts over it), a folder where a temporary file could be created but not
// renamed or removed (append-only), a replacement that would be a
// descriptor short at its commit, and a chain of more than 40 links: all
// before anything is written.
//
// On Windows the name, made a long path, is opened for writing to learn what
// it holds (OPEN_EXISTING, sharing reading, writing and deletion with
// others), and nothing is written through that handle but to a device or a
// pipe: a character device (NUL, CON) and a pipe are written directly; a
// file on disk, or a name that does not exist yet, gets a new temporary file
// beside it, created exclusively, which a replacement moves over it with
// the attributes of a new file. Refused (cannot_create): a name that cannot
// be opened for writing (a read-only file, a folder, a file that another
// process holds without sharing writes, a running program), but one that
// does not exist; and a folder that takes no new file.
//
// From here until commit_output() or abandon_output(), SIGINT, SIGTERM,
// SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM and SIGPROF
// (Ctrl-C and Ctrl-Break on Windows) remove the temporary file before they
// end the process as they would have, unless the process was started with
// them ignored; SIGPIPE and SIGXFSZ are ignored, so that they come back as
// failed writes.
[[nodiscard]] OutputOpen open_output(OutputStream& out, const char* name, const InputStream& input);

// Puts back what open_output() changed of the process's signal handling
// (the handlers of the interruption signals, SIGPIPE and SIGXFSZ; on Windows
// the console handler), for a caller whose process goes on after the run.
// Call it with no output open; the next open_output() installs them again.
void remove_interruption_hooks();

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
// caught, where the temporary file had a name: on a file system without
// O_TMPFILE, or during the link and the rename of a replacement) lies beside the output: a dot, the
// output's last part (its first kLongestTemporaryStem bytes, less the start of a UTF-8 character
// that the cut would split; any bytes of a name that is not UTF-8), a dot and
// kTemporarySuffixLength letters and digits, such as ".scan.bmp.k3x9q2".
inline constexpr std::size_t kLongestTemporaryStem = 240;
inline constexpr std::size_t kTemporarySuffixLength = 6;

}  // namespace dots
