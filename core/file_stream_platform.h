// The stream layer's contract with each platform, private to the stream
// layer: file_stream_common.cpp calls these, and the platform's files
// (file_stream_posix.cpp and output_place_posix.cpp, file_stream_win32.cpp)
// give them, calling nothing back. find_output() and carry_access_over() are
// where a platform says what a name may become; the rest are plain
// primitives, which decide nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file_stream.h"

namespace dots {

namespace platform {
// Opens a regular file or block device for reading, as open_input() takes
// it; kNoFile for anything else or on failure.
[[nodiscard]] FileHandle open_for_reading(const char* name);
// The same, or else any file but a folder, opened to be read as a stream
// (`sequential` is then set), waiting for a FIFO's writer.
[[nodiscard]] FileHandle open_for_reading_forwards(const char* name, bool& sequential);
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
// With Found::regular, out.writeback.replaced_size is that file's size.
[[nodiscard]] Found find_output(OutputStream& out, const char* name, FileHandle input);

enum class Created { made, exists, refused };
// Creates out.temporary exclusively beside the output, for writing; a
// replacement's file (out.kind) starts private (0600), a new output's with
// 0666 less what the umask and the folder take away. Sets out.file when made.
// Where the file system makes files without a name in the folder and they
// can be named later (Linux's O_TMPFILE), the file is made without one,
// out.temporary_unnamed is set and out.naming holds a second descriptor of
// it: nothing of it is left if the process dies.
[[nodiscard]] Created create_temporary(OutputStream& out);
// Gives the unnamed temporary file, open in out.file, the name `name` in
// the output's folder (out.temporary or out.name), exclusively (exists:
// that name is taken).
[[nodiscard]] Created name_temporary(const OutputStream& out, const char* name);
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
void remove_interruption_hooks();  // what install_interruption_hooks() changed, put back
void hold_interruptions();
void release_interruptions();
void publish_temporary(const OutputStream* out);

// Bits that differ from process to process and from call to call.
std::uint64_t varying_bits();
}  // namespace platform

}  // namespace dots
