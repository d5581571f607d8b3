// The run that both converters follow: one file name on the command line,
// the input header checked, one row buffer, the output created and its header
// written, then the rows copied last to first, each byte inverted.
//
// A program gives run_conversion() its ToolProfile: the texts, the input
// header length and the two format-specific steps. convert() is the whole
// run without its ending: it gives back which message, if any, the run ends
// with, so that tests and fuzz targets drive the same sequence as the
// programs do. run_tool() is the run with its ending (status and message)
// for a caller in its own process, and convert_bytes() the same conversion
// from memory to memory, through the same row loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bid_format.h"
#include "file_names.h"
#include "file_stream.h"
#include "mono_bmp.h"
#include "refusal.h"

namespace dots {

// How rows move from the input to the output. The frame reads, inverts and
// writes only inside the row buffer, so its size is the longest of the three
// row lengths; check_input_header() sets it from them, so that no length can
// exceed it.
struct RowGeometry {
    std::uint16_t source_stride = 0;  // bytes read per row; the unit of input seeks
    std::uint16_t invert_length = 0;  // bytes inverted at the start of each row
    std::uint16_t output_length = 0;  // bytes written per row
    std::int32_t row_count = 0;       // the picture's height
    std::uint16_t buffer_size = 0;    // bytes of the zero-filled row buffer
    std::uint32_t rows_gap = 0;       // bytes between the input header and the first row
};

// Bytes of the zero-filled row buffer that the geometry's rows pass through.
[[nodiscard]] constexpr std::size_t row_buffer_length(const RowGeometry& g) {
    return std::max({g.source_stride, g.invert_length, g.output_length});
}

// What a header check learns from an accepted input header.
struct HeaderFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    RowGeometry geometry;
};

// Takes the first input_header_length bytes of the input (zeros where the
// file is shorter); gives Refusal::none to accept the file. A profile's check
// is called through check_input_header().
using HeaderCheck = Refusal (*)(std::span<const std::uint8_t> header, HeaderFacts& facts);
// The output header as a profile forms it, for a file or for memory alike.
inline constexpr std::size_t kLongestOutputHeader = std::max(kBidHeaderSize, kMonoBmpHeaderSize);
struct OutputHeader {
    std::array<std::uint8_t, kLongestOutputHeader> bytes{};
    std::size_t length = 0;
};
// Forms the output header; returns false if it cannot be formed.
using HeaderWriter = bool (*)(const HeaderFacts& facts, OutputHeader& header);

struct ToolProfile {
    const char* usage_text;
    const char* default_input_extension;  // appended to a name without a dot
    const char* output_extension;         // replaces a name from its first dot
    std::size_t input_header_length;
    HeaderCheck check_header;
    const char* refusal_text;  // with the input name for "%s"
    HeaderWriter write_output_header;
    // What an input byte that a short read did not deliver stands for: eight
    // white pixels in the input's own coding.
    std::uint8_t missing_input_byte;
};

inline constexpr std::size_t kLongestInputHeader = std::max(kBidHeaderSize, kMonoBmpHeaderSize);

inline constexpr char kNotFoundText[] = "\n\tfile: %s is not found.\n";
inline constexpr char kNoMemoryText[] = "\n\tnot enough memory.\n";
inline constexpr char kCannotCreateText[] = "\n\tfile: %s cannot be created.\n";
inline constexpr char kCannotReadText[] = "\n\tfile: %s cannot be read.\n";
inline constexpr char kCannotWriteText[] = "\n\tfile: %s cannot be written.\n";

// How a run ends; every value but `none` is one message.
enum class Failure : std::uint8_t {
    none,           // converted
    usage,          // not exactly one argument: the profile's usage text
    not_found,      // the input cannot be opened (the completed name, or the argument)
    refused,        // the header check refused (the input name; see `refusal`)
    cannot_read,    // a read of the input failed (the input name)
    no_memory,      // the row buffer cannot be allocated
    cannot_create,  // the output cannot be made, or is the input (the output name)
    cannot_write,   // the output was not stored whole (the output name)
};

struct Outcome {
    Failure failure = Failure::none;
    Refusal refusal = Refusal::none;  // with Failure::refused: why
    const char* name = nullptr;       // the name the message carries, if any
};

// The profile's header check on the start of an input, as the frame applies
// it: the first input_header_length bytes of `start`, zeros in place of any
// that `start` is too short to hold. Needs no file, so that anything holding
// the first bytes of an input (a fuzz target, a picture loader) accepts
// exactly what the program accepts.
[[nodiscard]] Refusal check_input_header(std::span<const std::uint8_t> start,
                                         const ToolProfile& profile, HeaderFacts& facts);

// The whole run: names, opening, header check, row buffer, output, rows and
// clean-up. Every file is closed when it returns, and a failed run has left
// no new file behind. `name` points into the run's own storage (or at the
// argument) and stays valid until the next call. Not reentrant: the streams
// live in one record made on the heap at the first call and kept, so that no
// large buffer is on the stack.
[[nodiscard]] Outcome convert(int argc, const char* const* argv, const ToolProfile& profile);

// The message of an outcome, with "%s" where the name goes; null for none.
[[nodiscard]] const char* failure_text(const Outcome& outcome, const ToolProfile& profile);

// The message of a failure that every program words alike (the filters'
// too); null for none, and for the usage and the refusal, whose texts are
// each program's own.
[[nodiscard]] const char* common_failure_text(Failure failure);

// Takes a message's bytes in order: the whole message in one call, unless a
// name makes it longer than 16 KiB, which then comes in parts.
using MessageWriter = void (*)(void* context, const char* bytes, std::size_t count);

// The message of a text (the name in place of its "%s"), handed to `write`.
// The name's controls are shown as C escapes (\n, \t, \033, \233 ...): the
// bytes below 0x20, 0x7F and 0x80 to 0x9F, and the UTF-8 characters U+0080
// to U+009F byte by byte; every other byte as it is.
void write_message(const char* text, const char* name, MessageWriter write, void* context);
// The same message as a string (std::bad_alloc if it cannot be held).
[[nodiscard]] std::string message_text(const char* text, const char* name);

// A program's whole run in the calling process: convert(), the message it
// ends with handed to `write` (nothing when it converted), and the exit
// status (EXIT_SUCCESS or EXIT_FAILURE) given back instead of exiting. The
// signal dispositions that the run changed (open_output()) are put back
// before it returns. Not reentrant, as convert() is not.
[[nodiscard]] int run_tool(int argc, const char* const* argv, const ToolProfile& profile,
                           MessageWriter write, void* context);

// How a program's run ends, for a caller that runs it in its own process.
struct RunResult {
    int status = 0;       // the program's exit status: EXIT_SUCCESS or EXIT_FAILURE
    Outcome outcome;      // its name, if any, valid until the next run
    std::string message;  // exactly what the program writes on standard error
};
// run_tool() with the message kept (std::bad_alloc if it cannot be held).
[[nodiscard]] RunResult run_tool(int argc, const char* const* argv, const ToolProfile& profile);

// run_tool() with the message on standard error, then the exit status: the
// programs' main. Never returns.
[[noreturn]] void run_conversion(int argc, const char* const* argv, const ToolProfile& profile);

// Prints the message (write_message()) on standard error and ends the
// process with status 1.
[[noreturn]] void report_failure(const char* text, const char* name);

// A conversion in memory: the bytes that a run on an input file holding
// `input` writes to its output file, into `output` (cleared first; left
// empty when the run fails). The same header check, row loop, row order and
// white for the bytes that the input lacks as convert(); a refusal is
// Failure::refused with its reason (failure_text() gives the program's
// words), an allocation that fails Failure::no_memory, and a header that
// cannot be formed Failure::cannot_write. The outcome carries no name.
[[nodiscard]] Outcome convert_bytes(std::span<const std::uint8_t> input, const ToolProfile& profile,
                                    std::vector<std::uint8_t>& output);

// The row loop, the input positioned just behind its header. Bytes that the
// input does not deliver at its end count as `missing_byte`, and every row is
// taken from its own place in the file however short the file is. Returns
// false when a read or a write failed (in.failed or out.failed tells which)
// or when `buffer` is shorter than row_buffer_length(geometry).
[[nodiscard]] bool transfer_rows_reversed(InputStream& in, OutputStream& out,
                                          std::span<std::uint8_t> buffer,
                                          const RowGeometry& geometry, std::uint8_t missing_byte);
// invert_bytes() and invert_into(), the rows' inversion, are mono_bmp.h's.

}  // namespace dots
