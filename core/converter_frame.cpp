#include "converter_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace dots {

namespace {

// Everything one run holds, in static storage: the stream buffers and the
// name buffers are never on the stack, whatever its limit.
struct Run {
    NameBuffer input_name;
    NameBuffer output_name;
    InputStream in;
    OutputStream out;
};
Run g_run;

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
    // located from where the header ends, not from where the file did.
    seek_relative(in, static_cast<std::int64_t>(length - got));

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

    const bool moved = profile.write_output_header(out, facts) &&
                       transfer_rows_reversed(in, out, std::span(row.get(), row_length),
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

// Writes the row whose source_stride input bytes are `source` without a
// pass through the row buffer: the same bytes as reading `source` into the
// buffer, inverting and writing would give. That holds for a geometry that
// inverts no more than it reads: the buffer beyond the source stride is then
// never written, so the bytes of a row that lie beyond the stride come from
// the buffer as it was given.
bool put_whole_row(OutputStream& out, const std::uint8_t* source, const std::uint8_t* buffer,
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

}  // namespace

bool transfer_rows_reversed(InputStream& in, OutputStream& out, std::span<std::uint8_t> buffer,
                            const RowGeometry& geometry, std::uint8_t missing_byte) {
    if (row_buffer_length(geometry) > buffer.size()) {
        return false;
    }
    const auto stride = static_cast<std::int64_t>(geometry.source_stride);
    const std::int64_t rows = geometry.row_count;
    // To the start of the last stored row, the first to be written. With no
    // rows this lands one stride before the first row and nothing is read.
    seek_relative(in, static_cast<std::int64_t>(geometry.rows_gap) + (rows - 1) * stride);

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
                seek_relative(in, -2 * stride);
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
        // the row above, even when the read came back short.
        seek_relative(in, -(static_cast<std::int64_t>(got) + stride));
    }
    return true;
}

Outcome convert(int argc, const char* const* argv, const ToolProfile& profile) {
    if (argc != 2) {
        return failed(Failure::usage, nullptr);
    }
    Run& run = g_run;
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
};

void put(Message& m, const char* bytes, std::size_t count) {
    while (count > 0) {
        if (m.length == sizeof m.text) {
            std::fwrite(m.text, 1, m.length, stderr);
            m.length = 0;
        }
        const std::size_t part = std::min(count, sizeof m.text - m.length);
        std::memcpy(m.text + m.length, bytes, part);
        m.length += part;
        bytes += part;
        count -= part;
    }
}

// A name as a message shows it: each byte that a terminal would take as a
// control (below 0x20, and 0x7F) as a C escape, so that a name can neither
// move the cursor, retitle the window nor forge a line of its own; every
// other byte as it is, UTF-8 and backslashes included.
void put_name(Message& m, const char* name) {
    static constexpr char kLetters[] = "abtnvfr";  // \a (0x07) to \r (0x0D)
    for (const char* c = name; *c != '\0'; ++c) {
        const auto byte = static_cast<unsigned char>(*c);
        if (byte >= 0x20 && byte != 0x7F) {
            put(m, c, 1);
        } else if (byte >= 0x07 && byte <= 0x0D) {
            const char escape[] = {'\\', kLetters[byte - 0x07]};
            put(m, escape, sizeof escape);
        } else {
            const char escape[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                                   static_cast<char>('0' + ((byte >> 3) & 7)),
                                   static_cast<char>('0' + (byte & 7))};
            put(m, escape, sizeof escape);
        }
    }
}

Message g_message;

}  // namespace

void report_failure(const char* text, const char* name) {
    // The name is data, never part of a format: the text is split at its
    // "%s" and the name goes in between, shown by put_name().
    Message& m = g_message;
    m.length = 0;
    const char* slot = name != nullptr ? std::strstr(text, "%s") : nullptr;
    if (slot != nullptr) {
        put(m, text, static_cast<std::size_t>(slot - text));
        put_name(m, name);
        text = slot + 2;
    }
    put(m, text, std::strlen(text));
    std::fwrite(m.text, 1, m.length, stderr);
    std::exit(EXIT_FAILURE);
}

void run_conversion(int argc, const char* const* argv, const ToolProfile& profile) {
    const Outcome outcome = convert(argc, argv, profile);
    if (outcome.failure != Failure::none) {
        report_failure(failure_text(outcome, profile), outcome.name);
    }
    std::exit(EXIT_SUCCESS);
}

}  // namespace dots
