// A whole bidtopbm or pbmtobid run on a fuzzed input: dots::filter() with
// the filter's profile on a real file, as the program runs it, its standard
// output caught in a file. What the filter writes is checked against a
// model made here: bidtopbm writes netpbm's header and the BID rows, the
// bits beyond the width clear; pbmtobid writes the BID header and the rows
// that follow the PBM header (raw ones as they are, plain pixels decoded),
// and refuses a plain raster's junk after writing the rows before it. Rows
// that the input lacks are white, and so is the rest of a row it cuts.
//
// Input: one byte that picks the filter (even: bidtopbm, odd: pbmtobid),
// then the filter's input. A picture whose rows would make more than
// fuzz::kRowWorkLimit bytes is not filtered.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "bid_format.h"
#include "bidtopbm_profile.h"
#include "fuzz_support.h"
#include "pbm_format.h"
#include "pbmtobid_profile.h"

namespace {

using namespace dots;

struct Expected {
    Failure failure = Failure::none;
    Refusal refusal = Refusal::none;
    std::vector<std::uint8_t> output;
};

// The rows of a raw raster from `at` on, `length` bytes a row, zeros where
// the input ends; with `clear`, the bits beyond the width cleared.
FUZZ_NO_COVERAGE void raw_rows(const std::uint8_t* data, std::size_t size, std::size_t at,
                               std::int32_t width, std::int32_t height, bool clear,
                               std::vector<std::uint8_t>& out) {
    const std::size_t length = (static_cast<std::size_t>(width) + 7) / 8;
    const unsigned used = static_cast<unsigned>(width) % 8u;
    for (std::int32_t r = 0; r < height; ++r) {
        for (std::size_t i = 0; i < length; ++i) {
            std::uint8_t byte = at < size ? data[at] : 0;
            ++at;
            if (clear && i + 1 == length && used != 0) {
                byte = static_cast<std::uint8_t>(byte & (0xFFu << (8u - used)));
            }
            out.push_back(byte);
        }
    }
}

Expected expect_bidtopbm(const std::uint8_t* data, std::size_t size, bool& too_large) {
    Expected e;
    const BidInput input = check_bid_input(std::span(data, std::min(size, kBidHeaderSize)));
    if (input.refusal != Refusal::none) {
        e.failure = Failure::refused;
        e.refusal = input.refusal;
        return e;
    }
    too_large = std::uint64_t{input.row_length} * static_cast<std::uint64_t>(input.height) >
                fuzz::kRowWorkLimit;
    char header[32];
    const int length =
        std::snprintf(header, sizeof header, "P4\n%d %d\n", input.width, input.height);
    FUZZ_CHECK(length > 0 && static_cast<std::size_t>(length) < sizeof header);
    e.output.assign(header, header + length);
    if (!too_large) {
        raw_rows(data, size, kBidHeaderSize, input.width, input.height, true, e.output);
    }
    return e;
}

// A plain raster from `at` on: '1' black, '0' white, whitespace skipped.
FUZZ_NO_COVERAGE void plain_rows(const std::uint8_t* data, std::size_t size, std::size_t at,
                                 std::int32_t width, std::int32_t height, Expected& e) {
    const std::size_t length = (static_cast<std::size_t>(width) + 7) / 8;
    bool ended = false;
    for (std::int32_t r = 0; r < height; ++r) {
        std::vector<std::uint8_t> row(length, 0);
        for (std::int32_t x = 0; x < width && !ended;) {
            if (at >= size) {
                ended = true;
                break;
            }
            const std::uint8_t c = data[at++];
            if (c == '0' || c == '1') {
                if (c == '1') {
                    row[static_cast<std::size_t>(x) / 8] |=
                        static_cast<std::uint8_t>(0x80u >> (static_cast<unsigned>(x) % 8u));
                }
                ++x;
            } else if (!is_pbm_whitespace(c)) {
                e.failure = Failure::refused;
                e.refusal = Refusal::not_pbm;
                return;  // the rows before it are written, this one is not
            }
        }
        e.output.insert(e.output.end(), row.begin(), row.end());
    }
}

Expected expect_pbmtobid(const std::uint8_t* data, std::size_t size, bool& too_large) {
    Expected e;
    PbmHeaderReader reader;
    PbmHeaderStep step = PbmHeaderStep::more;
    std::size_t at = 0;
    while (step == PbmHeaderStep::more && at < size) {
        step = feed_pbm_header(reader, data[at++]);
    }
    if (step != PbmHeaderStep::complete) {
        e.failure = Failure::refused;
        e.refusal = Refusal::not_pbm;
        return e;
    }
    if (reader.width > kBidMaxDimension || reader.height > kBidMaxDimension) {
        e.failure = Failure::refused;
        e.refusal = Refusal::pbm_too_large;
        return e;
    }
    too_large =
        std::uint64_t{bid_row_length(reader.width)} * static_cast<std::uint64_t>(reader.height) >
        fuzz::kRowWorkLimit;
    e.output = fuzz::expected_bid_header(reader.width, reader.height);
    if (too_large) {
        return e;
    }
    if (reader.coding == PbmCoding::raw) {
        raw_rows(data, size, at, reader.width, reader.height, false, e.output);
    } else {
        plain_rows(data, size, at, reader.width, reader.height, e);
    }
    return e;
}

// filter() on the input, its standard output caught in the scratch file
// "out".
std::vector<std::uint8_t> run_filter_on(const std::uint8_t* data, std::size_t size,
                                        const FilterProfile& profile, Outcome& outcome) {
    const std::string input = fuzz::put_scratch_file("in", data, size);
    const std::string output = fuzz::put_scratch_file("out", nullptr, 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int caught = ::open(output.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    FUZZ_CHECK(saved >= 0 && caught >= 0 && ::dup2(caught, STDOUT_FILENO) == STDOUT_FILENO);
    ::close(caught);
    const char* const argv[] = {"fuzz", input.c_str(), nullptr};
    outcome = filter(2, argv, profile);
    FUZZ_CHECK(::dup2(saved, STDOUT_FILENO) == STDOUT_FILENO);
    ::close(saved);
    fuzz::remove_scratch_file("in");
    std::vector<std::uint8_t> written = fuzz::take_scratch_file("out");
    fuzz::check_scratch_folder_empty();
    return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const bool reads_bid = data[0] % 2 == 0;
    ++data;
    --size;
    bool too_large = false;
    const Expected e =
        reads_bid ? expect_bidtopbm(data, size, too_large) : expect_pbmtobid(data, size, too_large);
    if (too_large) {
        return 0;
    }
    Outcome outcome;
    const std::vector<std::uint8_t> written =
        run_filter_on(data, size, reads_bid ? kBidtopbmProfile : kPbmtobidProfile, outcome);
    FUZZ_CHECK(outcome.failure == e.failure);
    FUZZ_CHECK(outcome.refusal == e.refusal);
    FUZZ_CHECK(written == e.output);
    return 0;
}
