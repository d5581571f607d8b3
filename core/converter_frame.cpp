#include "converter_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace dots {

namespace {

// Everything one run holds: the stream buffers and the name buffers, never
// on the stack, whatever its limit.
struct Run {
    NameBuffer input_name;
    NameBuffer output_name;
    InputStream in;
    OutputStream out;
};

// The run's record, made on the heap at the first run and kept for the
// next. As static zero-filled data it would count against the address space
// from the program's start: under a limit too small for a run the kernel
// would end the exec with a signal, where the run now says that memory is
// short. calloc() gives pages that are not touched until a run uses them,
// and the buffers are left as it gives them (default-initialised).
Run* the_run() {
    static Run* run = nullptr;
    if (run == nullptr) {
        void* room = std::calloc(1, sizeof(Run));
        if (room != nullptr) {
            run = new (room) Run;
        }
    }
    return run;
}

struct FreeRow {
    void operator()(std::uint8_t* row) const { std::free(row); }
};
using RowBuffer = std::unique_ptr<std::uint8_t[], FreeRow>;

// calloc, not new: a failed allocation must come back as null. A throwing
// allocation that fails can end the process when no memory is left for the
// exception either.
RowBuffer allocate_row(std::size_t size) {
    return RowBuffer(static_cast<std::uint8_t*>(std::calloc(size > 0 ? size : 1, 1)));
}

Outcome failed(Failure failure, const char* name, Refusal refusal = Refusal::none) {
    return Outcome{failure, refusal, name};
}

// The run from an open input on; the caller closes the input.
Outcome convert_open_input(Run& run, const ToolProfile& profile) {
    InputStream& in = run.in;
    const char* input_name = run.input_name.data();

    std::array<std::uint8_t, kLongestInputHeader> header{};
    const std::size_t length = std::min(profile.input_header_length, header.size());
    const std::size_t got = read_bytes(in, header.data(), length);
    if (in.failed) {
        return failed(Failure::cannot_read, input_name);
    }
    // A short header leaves the position short of its end; the rows are
    // located from where the header ends, not from where the file did. A
    // seek forwards is never refused.
    if (!seek_relative(in, static_cast<std::int64_t>(length - got))) {
        return failed(Failure::cannot_read, input_name);
    }

    HeaderFacts facts;
    const Refusal refusal = check_input_header(std::span(header.data(), got), profile, facts);
    if (refusal != Refusal::none) {
        return failed(Failure::refused, input_name, refusal);
    }
    const std::size_t row_length = facts.geometry.buffer_size;
    RowBuffer row = allocate_row(row_length);
    if (!row) {
        return failed(Failure::no_memory, nullptr);
    }

    // A completed name always has a dot in its last part and room for the
    // extension, so no output name is ever missing here.
    run.output_name = run.input_name;
    if (!derive_output_name(run.output_name, profile.output_extension)) {
        return failed(Failure::cannot_create, input_name);
    }
    const char* output_name = run.output_name.data();
    OutputStream& out = run.out;
    if (open_output(out, output_name, in) != OutputOpen::ready) {
        return failed(Failure::cannot_create, output_name);
    }

    OutputHeader formed;
    const bool formed_ok = profile.write_output_header(facts, formed);
    if (formed_ok) {
        write_bytes(out, formed.bytes.data(), std::min(formed.length, formed.bytes.size()));
    }
    const bool moved =
        formed_ok && transfer_rows_reversed(in, out, std::span(row.get(), row_length),
                                            facts.geometry, profile.missing_input_byte);
    if (!moved || out.failed || in.failed) {
        abandon_output(out);
        return in.failed ? failed(Failure::cannot_read, input_name)
                         : failed(Failure::cannot_write, output_name);
    }
    row.reset();
    if (!commit_output(out)) {
        return failed(Failure::cannot_write, output_name);
    }
    return Outcome{};
}

}  // namespace

Refusal check_input_header(std::span<const std::uint8_t> start, const ToolProfile& profile,
                           HeaderFacts& facts) {
    std::array<std::uint8_t, kLongestInputHeader> header{};
    const std::size_t length = std::min(profile.input_header_length, header.size());
    const std::size_t given = std::min(start.size(), length);
    std::copy_n(start.begin(), given, header.begin());
    const Refusal refusal = profile.check_header(std::span(header.data(), length), facts);
    facts.geometry.buffer_size = static_cast<std::uint16_t>(row_buffer_length(facts.geometry));
    return refusal;
}

namespace {

// The input and output of a conversion in memory, with the stream
// operations that the row loop uses, as the streams behave: a seek before
// the start is refused and the position kept, one beyond the end is taken
// and reads there find nothing.
struct MemoryInput {
    std::span<const std::uint8_t> bytes;
    std::int64_t position = 0;
    bool failed = false;  // never: memory cannot fail to be read
};

struct MemoryOutput {
    std::span<std::uint8_t> bytes;  // sized to the whole output beforehand
    std::size_t written = 0;
    bool failed = false;  // a write beyond the end
};

std::span<const std::uint8_t> view_bytes(MemoryInput& in, std::size_t count) {
    const auto size = static_cast<std::int64_t>(in.bytes.size());
    if (in.position >= size) {
        return {};
    }
    const auto at = static_cast<std::size_t>(in.position);
    const std::size_t length = std::min(count, in.bytes.size() - at);
    in.position += static_cast<std::int64_t>(length);
    return in.bytes.subspan(at, length);
}

std::size_t read_bytes(MemoryInput& in, std::uint8_t* to, std::size_t count) {
    const std::span<const std::uint8_t> got = view_bytes(in, count);
    if (!got.empty()) {
        std::memcpy(to, got.data(), got.size());
    }
    return got.size();
}

[[nodiscard]] bool seek_relative(MemoryInput& in, std::int64_t distance) {
    if (distance < 0 && in.position + distance < 0) {
        return false;
    }
    in.position += distance;
    return true;
}

std::span<std::uint8_t> output_room(MemoryOutput& out) {
    return out.failed ? std::span<std::uint8_t>() : out.bytes.subspan(out.written);
}

void fill_room(MemoryOutput& out, std::size_t count) {
    out.written += std::min(count, out.bytes.size() - out.written);
}

void write_bytes(MemoryOutput& out, const std::uint8_t* from, std::size_t count) {
    if (out.failed || count > out.bytes.size() - out.written) {
        out.failed = true;
        return;
    }
    if (count > 0) {
        std::memcpy(out.bytes.data() + out.written, from, count);
    }
    out.written += count;
}

// Writes the row whose source_stride input bytes are `source` without a
// pass through the row buffer: the same bytes as reading `source` into the
// buffer, inverting and writing would give. That holds for a geometry that
// inverts no more than it reads: the buffer beyond the source stride is then
// never written, so the bytes of a row that lie beyond the stride come from
// the buffer as it was given.
template <class Output>
bool put_whole_row(Output& out, const std::uint8_t* source, const std::uint8_t* buffer,
                   const RowGeometry& geometry) {
    const std::size_t inverted = std::min(geometry.invert_length, geometry.output_length);
    const std::size_t read = std::min(geometry.source_stride, geometry.output_length);
    for (std::size_t done = 0; done < inverted;) {
        const std::span<std::uint8_t> room = output_room(out);
        if (room.empty()) {
            return false;
        }
        const std::size_t part = std::min(room.size(), inverted - done);
        invert_into(room.data(), source + done, part);
        fill_room(out, part);
        done += part;
    }
    write_bytes(out, source + inverted, read - inverted);
    write_bytes(out, buffer + read, geometry.output_length - read);
    return !out.failed;
}

// The row loop of transfer_rows_reversed(), for the streams of a file and
// for memory alike.
template <class Input, class Output>
bool rows_reversed(Input& in, Output& out, std::span<std::uint8_t> buffer,
                   const RowGeometry& geometry, std::uint8_t missing_byte) {
    if (row_buffer_length(geometry) > buffer.size()) {
        return false;
    }
    const auto stride = static_cast<std::int64_t>(geometry.source_stride);
    const std::int64_t rows = geometry.row_count;
    // To the start of the last stored row, the first to be written. With no
    // rows this is one stride before the first row, which may lie before the
    // start of the file and be refused: nothing is read then either.
    if (!seek_relative(in, static_cast<std::int64_t>(geometry.rows_gap) + (rows - 1) * stride) &&
        rows > 0) {
        return false;
    }

    // A row that lies whole in the input window goes from there into the
    // output buffer, inverted on the way: one pass over each byte. A row cut
    // short by the end of the file takes the way through the row buffer.
    static_assert(std::numeric_limits<decltype(geometry.source_stride)>::max() <=
                  kLargestViewedRead);
    const bool straight =
        geometry.source_stride > 0 && geometry.invert_length <= geometry.source_stride;
    std::uint8_t* row = buffer.data();
    for (std::int64_t r = 0; r < rows; ++r) {
        std::size_t got = 0;
        if (straight) {
            const std::span<const std::uint8_t> view = view_bytes(in, geometry.source_stride);
            if (in.failed) {
                return false;
            }
            if (view.size() == geometry.source_stride) {
                if (!put_whole_row(out, view.data(), row, geometry)) {
                    return false;
                }
                // Only the step back from the first row may go before the
                // start of the file, and the loop ends there.
                if (!seek_relative(in, -2 * stride) && r + 1 < rows) {
                    return false;
                }
                continue;
            }
            got = view.size();
            if (got > 0) {
                std::memcpy(row, view.data(), got);
            }
        } else {
            got = read_bytes(in, row, geometry.source_stride);
            if (in.failed) {
                return false;
            }
        }
        if (got < geometry.source_stride) {
            std::memset(row + got, missing_byte, geometry.source_stride - got);
        }
        invert_bytes(row, geometry.invert_length);
        write_bytes(out, row, geometry.output_length);
        if (out.failed) {
            return false;
        }
        // Back over what this read delivered and one more row: the start of
        // the row above, even when the read came back short (refused only
        // after the first row, as above).
        if (!seek_relative(in, -(static_cast<std::int64_t>(got) + stride)) && r + 1 < rows) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool transfer_rows_reversed(InputStream& in, OutputStream& out, std::span<std::uint8_t> buffer,
                            const RowGeometry& geometry, std::uint8_t missing_byte) {
    return rows_reversed(in, out, buffer, geometry, missing_byte);
}

Outcome convert(int argc, const char* const* argv, const ToolProfile& profile) {
    if (argc != 2) {
        return failed(Failure::usage, nullptr);
    }
    Run* const made = the_run();
    if (made == nullptr) {
        return failed(Failure::no_memory, nullptr);
    }
    Run& run = *made;
    if (!load_argument(run.input_name, argv[1]) ||
        !complete_input_name(run.input_name, profile.default_input_extension)) {
        return failed(Failure::not_found, argv[1]);
    }
    if (!open_input(run.in, run.input_name.data())) {
        return failed(Failure::not_found, run.input_name.data());
    }
    const Outcome outcome = convert_open_input(run, profile);
    close_input(run.in);
    return outcome;
}

const char* common_failure_text(Failure failure) {
    switch (failure) {
        case Failure::none:
        case Failure::usage:
        case Failure::refused: return nullptr;
        case Failure::not_found: return kNotFoundText;
        case Failure::cannot_read: return kCannotReadText;
        case Failure::no_memory: return kNoMemoryText;
        case Failure::cannot_create: return kCannotCreateText;
        case Failure::cannot_write: return kCannotWriteText;
    }
    return nullptr;
}

const char* failure_text(const Outcome& outcome, const ToolProfile& profile) {
    if (outcome.failure == Failure::usage) {
        return profile.usage_text;
    }
    if (outcome.failure == Failure::refused) {
        return profile.refusal_text;
    }
    return common_failure_text(outcome.failure);
}

namespace {

// A message as it is put together: the whole of it goes out in one write,
// unless a name is too long for the room (an argument longer than any
// path), which then goes in parts.
struct Message {
    char text[16 * 1024];
    std::size_t length = 0;
    MessageWriter write = nullptr;
    void* context = nullptr;
};

void put(Message& m, const char* bytes, std::size_t count) {
    while (count > 0) {
        if (m.length == sizeof m.text) {
            m.write(m.context, m.text, m.length);
            m.length = 0;
        }
        const std::size_t part = std::min(count, sizeof m.text - m.length);
        std::memcpy(m.text + m.length, bytes, part);
        m.length += part;
        bytes += part;
        count -= part;
    }
}

// One byte of a name as a C escape: \a to \r by their letters, any other
// byte in octal (\033, \233).
void put_escaped(Message& m, unsigned char byte) {
    static constexpr char kLetters[] = "abtnvfr";  // \a (0x07) to \r (0x0D)
    if (byte >= 0x07 && byte <= 0x0D) {
        const char escape[] = {'\\', kLetters[byte - 0x07]};
        put(m, escape, sizeof escape);
        return;
    }
    const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                           static_cast<char>('0' + ((byte >> 3) & 7)),
                           static_cast<char>('0' + (byte & 7))};
    put(m, escape, sizeof escape);
}

// A name as a message shows it: each control that a terminal would act on
// as C escapes, so that a name can neither move the cursor, retitle the
// window nor forge a line of its own. The controls are the C0 bytes (below
// 0x20), 0x7F, and the C1 controls both as single bytes (0x80 to 0x9F, which
// an 8-bit terminal takes as controls: 0x9B starts a sequence as ESC [ does)
// and as UTF-8 characters (U+0080 to U+009F, each byte escaped). Every other
// byte goes as it is: UTF-8 characters whole, whatever bytes they hold, and
// backslashes.
void put_name(Message& m, const char* name) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    const std::size_t length = std::strlen(name);
    for (std::size_t at = 0; at < length;) {
        const std::size_t character = utf8_character(bytes + at, length - at);
        const bool c1_character = character == 2 && bytes[at] == 0xC2 && bytes[at + 1] <= 0x9F;
        if (character > 1 && !c1_character) {
            put(m, name + at, character);
            at += character;
            continue;
        }
        if (c1_character) {
            put_escaped(m, bytes[at]);
            put_escaped(m, bytes[at + 1]);
            at += 2;
            continue;
        }
        const unsigned char byte = bytes[at];
        if ((byte >= 0x20 && byte < 0x7F) || byte >= 0xA0) {
            put(m, name + at, 1);
        } else {
            put_escaped(m, byte);
        }
        ++at;
    }
}

Message g_message;

}  // namespace

void write_message(const char* text, const char* name, MessageWriter write, void* context) {
    // The name is data, never part of a format: the text is split at its
    // "%s" and the name goes in between, shown by put_name().
    Message& m = g_message;
    m.length = 0;
    m.write = write;
    m.context = context;
    const char* slot = name != nullptr ? std::strstr(text, "%s") : nullptr;
    if (slot != nullptr) {
        put(m, text, static_cast<std::size_t>(slot - text));
        put_name(m, name);
        text = slot + 2;
    }
    put(m, text, std::strlen(text));
    write(context, m.text, m.length);
}

namespace {

void to_standard_error(void* /*context*/, const char* bytes, std::size_t count) {
    std::fwrite(bytes, 1, count, stderr);
}

void to_string(void* context, const char* bytes, std::size_t count) {
    static_cast<std::string*>(context)->append(bytes, count);
}

}  // namespace

std::string message_text(const char* text, const char* name) {
    std::string message;
    write_message(text, name, to_string, &message);
    return message;
}

void report_failure(const char* text, const char* name) {
    write_message(text, name, to_standard_error, nullptr);
    std::exit(EXIT_FAILURE);
}

namespace {

// run_tool(), giving back the outcome.
Outcome run_and_report(int argc, const char* const* argv, const ToolProfile& profile,
                       MessageWriter write, void* context) {
    const Outcome outcome = convert(argc, argv, profile);
    // The message goes out with the run's dispositions still in place (a
    // standard error whose reader has gone is a failed write, not SIGPIPE),
    // as it always has.
    if (outcome.failure != Failure::none) {
        write_message(failure_text(outcome, profile), outcome.name, write, context);
    }
    remove_interruption_hooks();
    return outcome;
}

int exit_status(const Outcome& outcome) {
    return outcome.failure == Failure::none ? EXIT_SUCCESS : EXIT_FAILURE;
}

}  // namespace

int run_tool(int argc, const char* const* argv, const ToolProfile& profile, MessageWriter write,
             void* context) {
    return exit_status(run_and_report(argc, argv, profile, write, context));
}

RunResult run_tool(int argc, const char* const* argv, const ToolProfile& profile) {
    RunResult result;
    try {
        result.outcome = run_and_report(argc, argv, profile, to_string, &result.message);
    } catch (...) {
        // The message could not be held: the run is over, its files closed.
        remove_interruption_hooks();
        throw;
    }
    result.status = exit_status(result.outcome);
    return result;
}

void run_conversion(int argc, const char* const* argv, const ToolProfile& profile) {
    std::exit(run_tool(argc, argv, profile, to_standard_error, nullptr));
}

Outcome convert_bytes(std::span<const std::uint8_t> input, const ToolProfile& profile,
                      std::vector<std::uint8_t>& output) {
    output.clear();
    MemoryInput in{input};
    // The header as the file run reads it: a short one leaves the position
    // where the header ends, not where the input did.
    std::array<std::uint8_t, kLongestInputHeader> header{};
    const std::size_t length = std::min(profile.input_header_length, header.size());
    const std::size_t got = read_bytes(in, header.data(), length);
    if (!seek_relative(in, static_cast<std::int64_t>(length - got))) {
        return failed(Failure::cannot_read, nullptr);
    }

    HeaderFacts facts;
    const Refusal refusal = check_input_header(std::span(header.data(), got), profile, facts);
    if (refusal != Refusal::none) {
        return failed(Failure::refused, nullptr, refusal);
    }
    const std::size_t row_length = facts.geometry.buffer_size;
    RowBuffer row = allocate_row(row_length);
    if (!row) {
        return failed(Failure::no_memory, nullptr);
    }
    OutputHeader formed;
    if (!profile.write_output_header(facts, formed) || formed.length > formed.bytes.size()) {
        return failed(Failure::cannot_write, nullptr);
    }
    // A header check accepts no negative height.
    const auto rows =
        static_cast<std::uint64_t>(std::max<std::int32_t>(facts.geometry.row_count, 0));
    const std::uint64_t size = formed.length + rows * facts.geometry.output_length;
    try {
        output.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return failed(Failure::no_memory, nullptr);
    }
    MemoryOutput out{std::span(output)};
    write_bytes(out, formed.bytes.data(), formed.length);
    const bool moved = rows_reversed(in, out, std::span(row.get(), row_length), facts.geometry,
                                     profile.missing_input_byte);
    if (!moved || out.failed || out.written != output.size()) {
        output.clear();
        return failed(Failure::cannot_write, nullptr);
    }
    return Outcome{};
}

}  // namespace dots
