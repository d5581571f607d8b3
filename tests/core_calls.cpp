/*
 * Runs the converter core for the tests and turns what comes back into values that outlast the
 * run. convert_args() builds the argument vector and copies the outcome; convert_file() puts that
 * call between two snapshots of a scratch folder and takes the output's bytes from the second;
 * converted() adds the expectations of a successful run. Failures noticed in these helpers are
 * recorded as test expectations and do not stop the caller, so a value is returned even then.
 */
#include "core_calls.h"

#include <gtest/gtest.h>

#include "mono_bmp.h"

namespace dots_test {

std::unique_ptr<dots::InputStream> open_in(const std::string& name) {
    auto in = std::make_unique<dots::InputStream>();
    EXPECT_TRUE(dots::open_input(*in, name.c_str())) << name;
    return in;
}

std::unique_ptr<dots::OutputStream> open_out(const std::string& name,
                                             const dots::InputStream& input) {
    auto out = std::make_unique<dots::OutputStream>();
    EXPECT_EQ(dots::open_output(*out, name.c_str(), input), dots::OutputOpen::ready) << name;
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes bmp_of(const Picture& p) {
    return bmp_file(as_written(p), p);
}

Bytes bmp_header(std::int32_t width, std::int32_t height, std::uint32_t image_size,
                 std::uint32_t pixel_offset) {
    // The casts keep the bit pattern, so a width of -8 goes in as 0xFFFFFFF8.
    return with_fields(kBmpHeader64x48,
                       {{dots::kBmpWidthOffset, 4, static_cast<std::uint32_t>(width)},
                        {dots::kBmpHeightOffset, 4, static_cast<std::uint32_t>(height)},
                        {dots::kBmpImageSizeOffset, 4, image_size},
                        {dots::kBmpPixelOffsetOffset, 4, pixel_offset}});
}

Result convert_args(const dots::ToolProfile& profile, const std::vector<std::string>& args) {
    // The pointers lead into the strings of args, which must stay unchanged until convert()
    // returns; the first entry stands where a program name goes.
    std::vector<const char*> argv{"tool"};
    for (const std::string& a : args) {
        argv.push_back(a.c_str());
    }
    const dots::Outcome o = dots::convert(static_cast<int>(argv.size()), argv.data(), profile);
    return Result{o.failure, o.refusal, o.name != nullptr ? o.name : ""};
}

std::string describe(const Result& r) {
    return "failure " + std::to_string(static_cast<int>(r.failure)) + ", refusal " +
           dots::refusal_name(r.refusal) + ", name " + r.name;
}

Conversion convert_file(const dots::ToolProfile& profile, const Bytes& input) {
    ScratchFolder s;
    s.put(std::string("pic") + profile.default_input_extension, input);
    Conversion c;
    c.before = s.snapshot();
    c.result = convert_args(profile, {s.name("pic")});
    c.after = s.snapshot();
    const auto out = c.after.find(std::string("pic") + profile.output_extension);
    if (out != c.after.end()) {
        c.output = out->second.content;
    }
    return c;
}

Bytes converted(const dots::ToolProfile& profile, const Bytes& input) {
    const Conversion c = convert_file(profile, input);
    EXPECT_EQ(c.result.failure, dots::Failure::none) << describe(c.result);
    EXPECT_EQ(c.after.size(), c.before.size() + 1) << "the output and nothing else is new";
    EXPECT_TRUE(c.output.has_value()) << "no output";
    // Without an output the caller gets empty bytes and carries on, with the failure already
    // recorded.
    return c.output.value_or(Bytes{});
}

}  // namespace dots_test
