// What the streams do the same on every platform: the input window and its
// placement, relative seeks, the output buffer, and the sequence of an
// output (open, write, commit, abandon, the retries, the temporary file's
// name, its publication to the interruption hooks). What a name may become
// is not decided here but by each platform's find_output() and
// carry_access_over() (file_stream_platform.h), whose answers this file
// follows.
#include <algorithm>
#include <cstring>

#include "file_stream.h"
#include "file_names.h"
#include "file_stream_platform.h"
#include "path_limits.h"

namespace dots {

namespace {

// Window refills are aligned to this so that reads match the page cache.
constexpr std::int64_t kBlockAlignment = 4096;
// Requests larger than this bypass the window; smaller ones always fit a
// window together with the alignment slack.
constexpr std::size_t kLargestWindowedRead = kLargestViewedRead;
static_assert(kLargestWindowedRead + kBlockAlignment <= kInputWindowSize);

// A replacement's temporary file goes to writeback in stretches of this
// many bytes while it is written, and its tail before it is moved into
// place (see note_written()).
constexpr std::int64_t kWritebackStretch = 4 * 1024 * 1024;

std::int64_t align_down(std::int64_t offset) {
    return offset - offset % kBlockAlignment;
}

std::int64_t align_up(std::int64_t offset) {
    return align_down(offset + kBlockAlignment - 1);
}

// The same for a stream read forwards only: the bytes of the window from the
// position on move to its start, and reads of the stream fill the rest until
// [position, position + count) is in or the stream ends. A position past the
// window skips the bytes between; one before it finds nothing.
void refill_sequential(InputStream& in, std::size_t count) {
    const std::int64_t window_end = in.window_start + static_cast<std::int64_t>(in.window_length);
    if (in.position < in.window_start) {
        in.window_length = 0;
        return;
    }
    std::size_t kept = 0;
    if (in.position < window_end) {
        kept = static_cast<std::size_t>(window_end - in.position);
        std::memmove(in.window, in.window + (in.position - in.window_start), kept);
        in.window_start = in.position;
    } else {
        in.window_start = window_end;
        while (in.window_start < in.position) {
            const std::size_t got =
                platform::read_next(in.file, in.window,
                                    static_cast<std::size_t>(std::min<std::int64_t>(
                                        in.position - in.window_start, kInputWindowSize)),
                                    in.failed);
            if (got == 0) {
                in.window_length = 0;
                return;
            }
            in.window_start += static_cast<std::int64_t>(got);
        }
    }
    in.window_length = kept;
    while (in.window_length < count) {
        const std::size_t got = platform::read_next(in.file, in.window + in.window_length,
                                                    kInputWindowSize - in.window_length, in.failed);
        if (got == 0) {
            break;
        }
        in.window_length += got;
    }
}

// Loads a window that holds [position, position + count) where the file has
// those bytes. A read just past the window continues forwards, and so does
// every miss of a stream read forwards; any other miss is taken to come from
// a backward walk, and the window ends at the request.
void refill_window(InputStream& in, std::size_t count) {
    if (in.sequential) {
        refill_sequential(in, count);
        return;
    }
    const std::int64_t want_start = in.position;
    const std::int64_t want_end = in.position + static_cast<std::int64_t>(count);
    const std::int64_t window_end = in.window_start + static_cast<std::int64_t>(in.window_length);
    const auto capacity = static_cast<std::int64_t>(kInputWindowSize);

    std::int64_t start;
    if (in.forwards || (want_start >= window_end && want_start < window_end + capacity)) {
        start = align_down(want_start);
    } else {
        start = std::max<std::int64_t>(0, align_up(want_end) - capacity);
    }
    in.window_start = start;
    in.window_length = platform::read_at(in.file, in.window, kInputWindowSize, start, in.failed);
}

// Counts `count` more bytes handed to the output's file. When an existing
// file that holds data is replaced, each completed stretch goes to
// writeback at once: the disk then takes the new file while the rest is
// converted, rather than all of it at the rename, where a file system may
// make the old file's release wait behind it. A new output is left to the
// system's own writeback: starting it early would only add work to the run.
void note_written(OutputStream& out, std::size_t count) {
    Writeback& w = out.writeback;
    if (!w.early) {
        return;
    }
    w.written += static_cast<std::int64_t>(count);
    const std::int64_t complete = w.written - w.written % kWritebackStretch;
    if (complete > w.written_back) {
        platform::start_writeback(out.file, w.written_back, complete - w.written_back);
        w.written_back = complete;
    }
}

}  // namespace

namespace {

// A stream at the start of `file`, its window empty.
void start_input(InputStream& in, FileHandle file, bool sequential) {
    in.file = file;
    in.failed = false;
    in.sequential = sequential;
    in.forwards = sequential;
    in.position = 0;
    in.window_start = 0;
    in.window_length = 0;
}

}  // namespace

bool open_input(InputStream& in, const char* name) {
    const FileHandle file = platform::open_for_reading(name);
    if (file == kNoFile) {
        return false;
    }
    start_input(in, file, false);
    return true;
}

void open_standard_input(InputStream& in) {
    start_input(in, platform::standard_input(), true);
}

bool open_input_forwards(InputStream& in, const char* name) {
    bool sequential = false;
    const FileHandle file = platform::open_for_reading_forwards(name, sequential);
    if (file == kNoFile) {
        return false;
    }
    start_input(in, file, sequential);
    in.forwards = true;
    return true;
}

void close_input(InputStream& in) {
    if (in.file != kNoFile) {
        (void)platform::close_file(in.file);
        in.file = kNoFile;
    }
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
    if (count > kLargestWindowedRead && !in.sequential) {
        const std::size_t got = platform::read_at(in.file, to, count, in.position, in.failed);
        in.position += static_cast<std::int64_t>(got);
        return got;
    }
    std::size_t done = 0;
    while (done < count) {
        const std::size_t ask = std::min(count - done, kLargestWindowedRead);
        const std::span<const std::uint8_t> got = view_bytes(in, ask);
        if (!got.empty()) {
            std::memcpy(to + done, got.data(), got.size());
        }
        done += got.size();
        if (got.size() < ask) {
            break;
        }
    }
    return done;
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
            note_written(out, whole);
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
            (void)flush_output(out);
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
        (void)flush_output(out);
    }
}

bool flush_output(OutputStream& out) {
    if (!out.failed && out.pending > 0) {
        out.failed = !platform::write_all(out.file, out.buffer, out.pending);
        note_written(out, out.pending);
    }
    out.pending = 0;
    return !out.failed;
}

// --- The output's sequence ---------------------------------------------------

namespace {

// Names tried for a temporary file before the folder is taken to refuse.
constexpr int kTemporaryAttempts = 100;
// A move that the output's file refuses for the moment (Windows: open
// elsewhere) is tried again this many times, after platform::pause().
constexpr int kMoveAttempts = 20;

// The interruption hooks wait while this lives.
class InterruptionsHeld {
public:
    InterruptionsHeld() { platform::hold_interruptions(); }
    ~InterruptionsHeld() { platform::release_interruptions(); }
    InterruptionsHeld(const InterruptionsHeld&) = delete;
    InterruptionsHeld& operator=(const InterruptionsHeld&) = delete;
};

// Where to cut the `length` bytes of `part` at `cut` or before: before the
// UTF-8 character that the cut would split, if there is one, and at `cut`
// itself otherwise, whatever the bytes are. A name need not be UTF-8 (on
// POSIX systems it is any bytes), and one that is not must be cut too.
std::size_t whole_characters(const char* part, std::size_t length, std::size_t cut) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(part);
    constexpr std::size_t kLongestCharacter = 4;
    for (std::size_t back = 1; back < kLongestCharacter && back <= cut; ++back) {
        const std::size_t start = cut - back;
        if (utf8_character(bytes + start, length - start) > back) {
            return start;
        }
    }
    return cut;
}

// The temporary file's name, all but its random suffix: out.name with its
// last part made a dot, that part (its first kLongestTemporaryStem bytes,
// never half a UTF-8 character) and a dot. Returns where the suffix goes, or
// 0 when the name leaves no room.
std::size_t temporary_stem(OutputStream& out) {
    const std::size_t folder = last_part_start(out.name, std::strlen(out.name));
    const std::size_t length = std::strlen(out.name + folder);
    std::size_t stem = length;
    if (stem > kLongestTemporaryStem) {
        stem = whole_characters(out.name + folder, length, kLongestTemporaryStem);
    }
    const std::size_t suffix_at = folder + 1 + stem + 1;
    if (stem == 0 || suffix_at + kTemporarySuffixLength >= sizeof out.temporary) {
        return 0;
    }
    std::memcpy(out.temporary, out.name, folder);
    out.temporary[folder] = '.';
    std::memcpy(out.temporary + folder + 1, out.name + folder, stem);
    out.temporary[suffix_at - 1] = '.';
    out.temporary[suffix_at + kTemporarySuffixLength] = '\0';
    return suffix_at;
}

// kTemporarySuffixLength letters and digits, different from call to call;
// the exclusive creation, not the name, rules out a collision. One case of
// letters only, for the file systems that ignore case.
void random_suffix(char* to) {
    static std::uint64_t counter = 0;
    std::uint64_t z = platform::varying_bits() ^ (++counter * 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (std::size_t i = 0; i < kTemporarySuffixLength; ++i) {
        to[i] = kAlphabet[z % (sizeof kAlphabet - 1)];
        z /= sizeof kAlphabet - 1;
    }
}

OutputOpen refuse(OutputStream& out, OutputOpen why) {
    platform::release_place(out);
    return why;
}

// The temporary file's name is given to the interruption hooks, which
// remove it from then on (called with the interruptions held, as soon as the
// file has the name), and withdrawn again once the file is moved or gone.
void publish(OutputStream& out) {
    out.temporary_exists = true;
    platform::publish_temporary(&out);
}

void withdraw(OutputStream& out) {
    platform::publish_temporary(nullptr);
    out.temporary_exists = false;
}

OutputOpen start_temporary(OutputStream& out, OutputKind kind) {
    out.kind = kind;
    const std::size_t suffix_at = temporary_stem(out);
    if (suffix_at == 0) {
        return refuse(out, OutputOpen::cannot_create);
    }
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        random_suffix(out.temporary + suffix_at);
        const InterruptionsHeld held;
        switch (platform::create_temporary(out)) {
            case platform::Created::made:
                // A file without a name leaves nothing to remove.
                if (!out.temporary_unnamed) {
                    publish(out);
                }
                return OutputOpen::ready;
            case platform::Created::exists: continue;
            case platform::Created::refused: return refuse(out, OutputOpen::cannot_create);
        }
    }
    return refuse(out, OutputOpen::cannot_create);
}

// Removes the temporary file and withdraws it from the hooks, in one step as
// far as they can tell.
void drop_temporary(OutputStream& out) {
    const InterruptionsHeld held;
    platform::remove_temporary(out);
    withdraw(out);
}

// The steps of a commit, each false when what was written is not stored.

// A replacement's data reaches the disk before the rename where the file
// system does not order them itself, so that a crash soon after the run
// finds the old picture or the whole new one under the output name, never
// an empty file (XFS, without this): the tail goes to writeback too.
void settle_replacement(OutputStream& out) {
    Writeback& w = out.writeback;
    if (!w.early) {
        return;
    }
    if (w.written > w.written_back) {
        platform::start_writeback(out.file, w.written_back, w.written - w.written_back);
        w.written_back = w.written;
    }
    platform::settle_before_move(out.file);
}

bool close_output_file(OutputStream& out) {
    if (out.file == kNoFile) {
        return true;
    }
    const bool closed = platform::close_file(out.file);
    out.file = kNoFile;
    return closed;
}

// Renames the temporary file over the output name, trying again while the
// name's file refuses for the moment; withdrawn from the hooks once moved.
bool move_temporary_into_place(OutputStream& out) {
    for (int attempt = 0;; ++attempt) {
        platform::Moved moved;
        {
            const InterruptionsHeld held;
            moved = platform::move_into_place(out);
            if (moved == platform::Moved::moved) {
                withdraw(out);
            }
        }
        switch (moved) {
            case platform::Moved::moved: return true;
            case platform::Moved::refused: return false;
            case platform::Moved::busy:
                if (attempt + 1 == kMoveAttempts) {
                    return false;
                }
                platform::pause(attempt);
                break;
        }
    }
}

// Gives the unnamed temporary file a free name beside the output, a new
// suffix for each name that is taken, published to the hooks as soon as it
// has it: made, or refused when the folder takes none.
platform::Created name_beside_output(OutputStream& out) {
    const std::size_t suffix_at = temporary_stem(out);
    if (suffix_at == 0) {
        return platform::Created::refused;
    }
    for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
        random_suffix(out.temporary + suffix_at);
        const InterruptionsHeld held;
        const platform::Created named = platform::name_temporary(out, out.temporary);
        if (named == platform::Created::made) {
            publish(out);
        }
        if (named != platform::Created::exists) {
            return named;
        }
    }
    return platform::Created::refused;
}

// Names the unnamed temporary file and moves it into place, once the
// picture in it is whole and its access carried over. A new output gets
// its own name at once, in one step; a replacement is named beside the
// output (name_beside_output()) and renamed over it at once
// (move_temporary_into_place()), so that only a process killed between
// those two system calls leaves that name behind (there is no link that
// replaces a name), and an interruption there removes it. The second
// descriptor (out.naming) names the file after the first is closed, since
// a close reports what the file system could not store (a network file
// system, a quota) before anything has a name. Closes both descriptors.
bool place_unnamed_temporary(OutputStream& out, bool stored) {
    bool placed = close_output_file(out) && stored;
    out.file = out.naming;
    out.naming = kNoFile;
    platform::Created named = platform::Created::exists;
    if (placed && out.kind == OutputKind::new_file) {
        // Taken meanwhile (exists): replaced as any other name would be.
        named = platform::name_temporary(out, out.name);
        placed = named != platform::Created::refused;
    }
    if (placed && named == platform::Created::exists) {
        placed =
            name_beside_output(out) == platform::Created::made && move_temporary_into_place(out);
    }
    out.temporary_unnamed = false;
    (void)close_output_file(out);
    return placed;
}

// An output that has written nothing to `file` yet.
void start_output(OutputStream& out, FileHandle file) {
    static_cast<OutputState&>(out) = OutputState{};
    out.file = file;
    out.name[0] = '\0';
    out.temporary[0] = '\0';
}

}  // namespace

void remove_interruption_hooks() {
    platform::remove_interruption_hooks();
}

OutputOpen open_output(OutputStream& out, const char* name, const InputStream& input) {
    start_output(out, kNoFile);
    // Before anything is written: a reader that goes away from a FIFO must
    // come back as a failed write too.
    platform::install_interruption_hooks();
    switch (platform::find_output(out, name, input.file)) {
        case platform::Found::direct: return OutputOpen::ready;
        case platform::Found::nothing: return start_temporary(out, OutputKind::new_file);
        case platform::Found::regular:
            out.writeback.early = out.writeback.replaced_size > 0;
            return start_temporary(out, OutputKind::replacement);
        case platform::Found::is_input: return refuse(out, OutputOpen::is_input);
        case platform::Found::refused: break;
    }
    return refuse(out, OutputOpen::cannot_create);
}

void open_standard_output(OutputStream& out) {
    start_output(out, platform::standard_output());
    out.failed = out.file == kNoFile;
}

bool commit_output(OutputStream& out) {
    bool stored = flush_output(out);
    if (stored && out.kind == OutputKind::replacement) {
        settle_replacement(out);
        stored = platform::carry_access_over(out);
    }
    if (out.temporary_unnamed) {
        stored = place_unnamed_temporary(out, stored);
    } else {
        stored = close_output_file(out) && stored;
        if (stored && out.kind != OutputKind::direct) {
            stored = move_temporary_into_place(out);
        }
    }
    if (out.temporary_exists) {
        drop_temporary(out);
    }
    platform::release_place(out);
    out.failed = !stored;
    return stored;
}

void abandon_output(OutputStream& out) {
    out.pending = 0;
    (void)close_output_file(out);
    if (out.naming != kNoFile) {
        (void)platform::close_file(out.naming);
        out.naming = kNoFile;
    }
    if (out.temporary_exists) {
        drop_temporary(out);
    }
    platform::release_place(out);
}

}  // namespace dots
