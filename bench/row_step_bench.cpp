// The cost of the row step without the process around it: the inversion
// alone, the inversion with the padded write into the output stream, and the
// whole backward row loop over a file in the page cache. Each reports bytes
// per second of pixel data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "converter_frame.h"
#include "file_stream.h"

namespace {

// Pseudo-random bytes: the inversion must not see a pattern it could skip.
std::vector<std::uint8_t> noise(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = 2463534242u;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    return bytes;
}

// A file in the working folder holding `bytes`, removed at the end.
class ScratchFile {
public:
    explicit ScratchFile(const std::vector<std::uint8_t>& bytes) {
        const int fd = ::mkstemp(name_.data());
        stored_ = fd >= 0 &&
                  ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (fd >= 0) {
            ::close(fd);
        } else {
            name_.clear();
        }
    }
    ~ScratchFile() {
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    bool stored() const { return stored_; }
    const char* name() const { return name_.c_str(); }

private:
    std::string name_ = "dots-row-bench-XXXXXX";
    bool stored_ = false;
};

// Opens the null device as the output of a conversion from `in`: a character
// device is written directly, with no temporary file.
bool open_null_output(dots::OutputStream& out, const dots::InputStream& in) {
    return dots::open_output(out, "/dev/null", in) == dots::OutputOpen::ready;
}

void BM_InvertBytes(benchmark::State& state) {
    const auto length = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> row = noise(length);
    for (auto _ : state) {
        dots::invert_bytes(row.data(), row.size());
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// One byte, the BID rows of 64, 2480 and 9999 pixels, the longest row.
BENCHMARK(BM_InvertBytes)->Arg(1)->Arg(8)->Arg(310)->Arg(1250)->Arg(32767);

// Opens the scratch file as the input and the null device as the output,
// opened for that input so that it can never be the input; false, with the
// benchmark marked skipped, if either cannot be had.
bool open_streams(benchmark::State& state, const ScratchFile& source, dots::InputStream& in,
                  dots::OutputStream& out) {
    if (!source.stored() || !dots::open_input(in, source.name())) {
        state.SkipWithError("cannot set up the scratch file");
        return false;
    }
    if (!open_null_output(out, in)) {
        dots::close_input(in);
        state.SkipWithError("cannot open the null device");
        return false;
    }
    return true;
}

// dotsout's step for a row of the given width: invert the BID row in the
// buffer, write it with its padding to a multiple of four bytes. The stream
// writes to the null device, so only its copying and block calls count.
void BM_InvertAndPad(benchmark::State& state) {
    const auto width = static_cast<std::size_t>(state.range(0));
    const std::size_t length = (width + 7) / 8;
    const std::size_t stride = (length + 3) & ~std::size_t{3};
    std::vector<std::uint8_t> row = noise(stride);
    const ScratchFile source(row);
    auto in = std::make_unique<dots::InputStream>();
    auto out = std::make_unique<dots::OutputStream>();
    if (!open_streams(state, source, *in, *out)) {
        return;
    }
    for (auto _ : state) {
        dots::invert_bytes(row.data(), length);
        dots::write_bytes(*out, row.data(), stride);
    }
    dots::commit_output(*out);
    dots::close_input(*in);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_InvertAndPad)->Arg(8)->Arg(2480)->Arg(9999);

// The whole row loop of a width x height BID body read backwards from a
// scratch file in the working folder, written to the null device.
void BM_TransferRows(benchmark::State& state) {
    const auto width = static_cast<std::int32_t>(state.range(0));
    const auto height = static_cast<std::int32_t>(state.range(1));
    dots::RowGeometry g;
    g.source_stride = static_cast<std::uint16_t>((width + 7) / 8);
    g.invert_length = g.source_stride;
    g.output_length = static_cast<std::uint16_t>((g.source_stride + 3) & ~3);
    g.row_count = height;
    const std::vector<std::uint8_t> body =
        noise(std::size_t{g.source_stride} * static_cast<std::size_t>(height));

    const ScratchFile source(body);
    auto in = std::make_unique<dots::InputStream>();
    auto out = std::make_unique<dots::OutputStream>();
    if (!open_streams(state, source, *in, *out)) {
        return;
    }
    std::vector<std::uint8_t> buffer(dots::row_buffer_length(g));
    for (auto _ : state) {
        if (!dots::seek_relative(*in, -in->position) ||
            !dots::transfer_rows_reversed(*in, *out, buffer, g, 0xFF)) {
            state.SkipWithError("the row loop failed");
            break;
        }
        dots::flush_output(*out);
    }
    dots::commit_output(*out);
    dots::close_input(*in);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_TransferRows)
    ->Args({8, 9999})
    ->Args({2480, 3508})
    ->Args({9999, 9999})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
