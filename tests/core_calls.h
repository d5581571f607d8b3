// The core called directly, as the unit tests call it: streams opened on
// files, convert() run on an argument list or on one file of a scratch
// folder, and BMP headers whose fields size the rows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "converter_frame.h"
#include "file_stream.h"
#include "pictures.h"
#include "scratch_folder.h"

namespace dots_test {

// The streams hold 128 KiB each: keep them off the stack.
std::unique_ptr<dots::InputStream> open_in(const std::string& name);

// An output opened for `input`: open_output() needs the input it must never
// reach.
std::unique_ptr<dots::OutputStream> open_out(const std::string& name,
                                             const dots::InputStream& input);

Bytes concat(Bytes a, const Bytes& b);

// The BMP file that dotsout writes for `p`.
Bytes bmp_of(const Picture& p);

// A BMP header as dotsout writes it, with the fields that size the rows
// replaced; bfSize is not examined and stays that of 64 by 48.
Bytes bmp_header(std::int32_t width, std::int32_t height, std::uint32_t image_size,
                 std::uint32_t pixel_offset = 62);

// What convert() gave back, its name copied before the next run.
struct Result {
    dots::Failure failure = dots::Failure::none;
    dots::Refusal refusal = dots::Refusal::none;
    std::string name;
};

Result convert_args(const dots::ToolProfile& profile, const std::vector<std::string>& args);
std::string describe(const Result& r);

struct Conversion {
    Result result;
    Snapshot before, after;       // the folder around the run
    std::optional<Bytes> output;  // pic + the output extension, if it exists
};

// One run on the file pic + the input extension holding `input`.
Conversion convert_file(const dots::ToolProfile& profile, const Bytes& input);

// The output of a run that must succeed.
Bytes converted(const dots::ToolProfile& profile, const Bytes& input);

}  // namespace dots_test
