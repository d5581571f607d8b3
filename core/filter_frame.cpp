#include "filter_frame.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "bid_pixels.h"

namespace dots {

namespace {

// Everything one run holds, in static storage.
struct FilterRun {
    InputStream in;
    OutputStream out;
    std::array<std::uint8_t, kLongestFilterRow> row;
};
FilterRun g_filter;

enum class RowEnd : std::uint8_t {
    whole,  // the row was all there
    ended,  // the input ended in or before it: the rest of the row is white
    junk,   // a plain raster held a byte that is no pixel
};

void clear_beyond_width(std::uint8_t* row, std::size_t length, std::int32_t width) {
    if (length > 0) {
        row[length - 1] &= last_byte_mask(width);
    }
}

// One raw row: straight from the input window into the output buffer where
// both have room, through the row buffer otherwise.
RowEnd copy_raw_row(FilterRun& run, std::size_t length, const FilterFacts& facts, bool clear) {
    if (length == 0) {
        return RowEnd::whole;  // a picture 0 pixels wide: no bytes, and no view of them
    }
    const std::span<const std::uint8_t> view = view_bytes(run.in, length);
    if (view.size() == length) {
        const std::span<std::uint8_t> room = output_room(run.out);
        if (room.size() >= length) {
            std::memcpy(room.data(), view.data(), length);
            if (clear) {
                clear_beyond_width(room.data(), length, facts.width);
            }
            fill_room(run.out, length);
            return RowEnd::whole;
        }
    }
    std::uint8_t* row = run.row.data();
    if (!view.empty()) {
        std::memcpy(row, view.data(), view.size());
    }
    std::memset(row + view.size(), 0, length - view.size());
    if (clear) {
        clear_beyond_width(row, length, facts.width);
    }
    write_bytes(run.out, row, length);
    return view.size() == length ? RowEnd::whole : RowEnd::ended;
}

// One plain row, '1' a set bit, into the row buffer; the bits beyond the
// width stay clear.
RowEnd decode_plain_row(FilterRun& run, std::size_t length, const FilterFacts& facts) {
    std::uint8_t* row = run.row.data();
    std::memset(row, 0, length);
    RowEnd end = RowEnd::whole;
    for (std::int32_t x = 0; x < facts.width && end == RowEnd::whole;) {
        const std::span<const std::uint8_t> next = view_bytes(run.in, 1);
        if (next.empty()) {
            end = RowEnd::ended;
        } else if (next[0] == '1' || next[0] == '0') {
            if (next[0] == '1') {
                row[static_cast<std::size_t>(x) / 8] |=
                    static_cast<std::uint8_t>(0x80u >> (static_cast<unsigned>(x) % 8u));
            }
            ++x;
        } else if (!is_pbm_whitespace(next[0])) {
            return RowEnd::junk;
        }
    }
    write_bytes(run.out, row, length);
    return end;
}

Outcome failed(Failure failure, const char* name, Refusal refusal = Refusal::none) {
    return Outcome{failure, refusal, name};
}

// The run from an open input on; the caller closes the input.
Outcome filter_open_input(FilterRun& run, const FilterProfile& profile, const char* input_name) {
    FilterFacts facts;
    const Refusal refusal = profile.read_header(run.in, facts);
    if (run.in.failed) {
        return failed(Failure::cannot_read, input_name);
    }
    const std::size_t length = bid_row_length(facts.width);
    if (refusal != Refusal::none) {
        return failed(Failure::refused, input_name, refusal);
    }
    if (facts.width < 0 || facts.height < 0 || length > run.row.size()) {
        return failed(Failure::refused, input_name, Refusal::negative_size);
    }

    OutputStream& out = run.out;
    open_standard_output(out);
    profile.write_header(out, facts);
    bool ended = false;
    Refusal late = Refusal::none;
    for (std::int32_t r = 0; r < facts.height && !out.failed; ++r) {
        RowEnd end = RowEnd::ended;
        if (ended) {
            std::memset(run.row.data(), 0, length);
            write_bytes(out, run.row.data(), length);
        } else if (facts.coding == PbmCoding::plain) {
            end = decode_plain_row(run, length, facts);
        } else {
            end = copy_raw_row(run, length, facts, profile.clear_padding);
        }
        if (run.in.failed) {
            break;
        }
        if (end == RowEnd::junk) {
            late = Refusal::not_pbm;
            break;
        }
        // Once the input has ended it is read no more: a terminal would wait
        // for another end of file.
        ended = end == RowEnd::ended;
    }
    // What is written stays written, as in any pipeline; the status says
    // whether it is the whole picture.
    const bool stored = commit_output(out);
    if (run.in.failed) {
        return failed(Failure::cannot_read, input_name);
    }
    if (!stored) {
        return failed(Failure::cannot_write, kStandardOutputName);
    }
    if (late != Refusal::none) {
        return failed(Failure::refused, input_name, late);
    }
    return Outcome{};
}

}  // namespace

Outcome filter(int argc, const char* const* argv, const FilterProfile& profile) {
    if (argc > 2) {
        return failed(Failure::usage, nullptr);
    }
    FilterRun& run = g_filter;
    const char* name = argc == 2 ? argv[1] : nullptr;
    if (name != nullptr && std::strcmp(name, "-") == 0) {
        name = nullptr;
    }
    if (name != nullptr) {
        if (!open_input_forwards(run.in, name)) {
            return failed(Failure::not_found, name);
        }
    } else {
        open_standard_input(run.in);
    }
    const Outcome outcome =
        filter_open_input(run, profile, name != nullptr ? name : kStandardInputName);
    close_input(run.in);
    return outcome;
}

const char* filter_failure_text(const Outcome& outcome, const FilterProfile& profile) {
    if (outcome.failure == Failure::usage) {
        return profile.usage_text;
    }
    if (outcome.failure == Failure::refused) {
        return profile.refusal_text(outcome.refusal);
    }
    return common_failure_text(outcome.failure);
}

void run_filter(int argc, const char* const* argv, const FilterProfile& profile) {
    const Outcome outcome = filter(argc, argv, profile);
    if (outcome.failure != Failure::none) {
        report_failure(filter_failure_text(outcome, profile), outcome.name);
    }
    std::exit(EXIT_SUCCESS);
}

}  // namespace dots
