// The run that both converters follow: one file name on the command line,
// the input header checked, one row buffer, the output created and its header
// written, then the rows copied last to first, each byte inverted.
//
// A program gives run_conversion() its ToolProfile: the texts, the input
// header length and the two format-specific steps. The steps of a run are
// also callable one by one (prepare_rows, write_converted) so that tests and
// fuzz targets can drive a whole conversion without ending the process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "file_stream.h"

namespace dots {

// How rows move from the input to the output. The frame reads, inverts and
// writes only inside the row buffer, so each length is at most buffer_size.
struct RowGeometry {
    std::uint16_t source_stride = 0;  // bytes read per row; the unit of input seeks
    std::uint16_t invert_length = 0;  // bytes inverted at the start of each row
    std::uint16_t output_length = 0;  // bytes written per row
    std::int32_t row_count = 0;       // the picture's height
    std::uint16_t buffer_size = 0;    // bytes of the zero-filled row buffer
    std::uint32_t rows_gap = 0;       // bytes between the input header and the first row
};

// What a header check learns from an accepted input header.
struct HeaderFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    RowGeometry geometry;
};

// Takes the first input_header_length bytes of the input (zeros where the
// file is shorter); returns false to reject the file.
using HeaderCheck = bool (*)(const std::uint8_t* header, HeaderFacts& facts);
// Writes the output header; returns false if it cannot be formed.
using HeaderWriter = bool (*)(OutputStream& out, const HeaderFacts& facts);

struct ToolProfile {
    const char* usage_text;
    const char* default_input_extension;  // appended to a name without a dot
    const char* output_extension;         // replaces a name from its first dot
    std::size_t input_header_length;
    HeaderCheck check_header;
    const char* rejection_text;  // with the input name for "%s"
    HeaderWriter write_output_header;
    // What an input byte that a short read did not deliver stands for: eight
    // white pixels in the input's own coding.
    std::uint8_t missing_input_byte;
};

inline constexpr std::size_t kLongestInputHeader = 62;
inline constexpr std::size_t kExtensionLength = 4;  // ".bid", ".bmp"

// File names: the argument, completed in place and later rewritten in place
// into the output name. An argument of at most kLongestArgument bytes always
// leaves room for an extension and the terminating zero.
inline constexpr std::size_t kNameBufferSize = 260;
inline constexpr std::size_t kLongestArgument = kNameBufferSize - kExtensionLength - 1;
using NameBuffer = std::array<char, kNameBufferSize>;

inline constexpr char kNotFoundText[] = "\n\tfile: %s is not found.\n";
inline constexpr char kNoMemoryText[] = "\n\tnot enough memory.\n";
inline constexpr char kCannotCreateText[] = "\n\tfile: %s cannot be created.\n";
inline constexpr char kCannotWriteText[] = "\n\tfile: %s cannot be written.\n";

enum class Prepared { ready, rejected, no_memory };

// The state of one run between the header check and the row transfer.
struct PreparedRun {
    HeaderFacts facts;
    std::unique_ptr<std::uint8_t[]> row;
};

// Ends the process: never returns.
[[noreturn]] void run_conversion(int argc, const char* const* argv, const ToolProfile& profile);

// Copies the argument into the name buffer; false if it is too long to
// complete and derive safely.
bool load_argument(NameBuffer& name, const char* argument);
// Appends the extension when the name holds no '.' at all; false (name
// unchanged) if it would not fit.
bool complete_input_name(NameBuffer& name, const char* extension);
// Rewrites the name from its first '.' on into the extension; false (name
// unchanged) if there is no dot or no room.
bool derive_output_name(NameBuffer& name, const char* extension);

// Prints the message (the name in place of its "%s") on standard error,
// closes the input if one is given and ends the process with status 1.
[[noreturn]] void report_failure(const char* text, const char* name, InputStream* input);

// Reads and checks the input header and allocates the row buffer. Leaves the
// input positioned just behind its header, wherever a short read left it.
Prepared prepare_rows(InputStream& in, const ToolProfile& profile, PreparedRun& run);

// Writes the output header and the rows; false if any output write failed.
// The output still needs close_output().
bool write_converted(InputStream& in, OutputStream& out, const ToolProfile& profile,
                     PreparedRun& run);

// The row loop, the input positioned just behind its header. Bytes that the
// input does not deliver count as `missing_byte`, and every row is taken from
// its own place in the file however short the file is. Returns false when a
// write failed or the geometry does not fit its buffer.
bool transfer_rows_reversed(InputStream& in, OutputStream& out, std::uint8_t* buffer,
                            const RowGeometry& geometry, std::uint8_t missing_byte);

void invert_bytes(std::uint8_t* bytes, std::size_t count);

}  // namespace dots
