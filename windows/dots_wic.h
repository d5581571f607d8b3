// The Windows imaging DLL (dots_wic.dll): a Windows Imaging Component
// decoder for BID files and an Explorer thumbnail provider, each a COM class
// of its own, with the registration that makes WIC and the shell find them.
//
// Both read BID files through dots_formats only: the header rule that
// dotsout applies, the row length, and the reduction of bid_pixels.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>

#include "bid_format.h"
#include "wic_ids.h"

namespace dots_wic {

// Objects alive and class factories locked; DllCanUnloadNow() waits for 0.
extern std::atomic<long> g_module_references;

// The header of a BID file in a stream, checked by dotsout's rule
// (dots::check_bid_input).
struct BidFacts {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint32_t row_length = 0;   // bytes of one row
    std::uint32_t rows_offset = 0;  // bytes before the first row
};

// Reads the 32-byte header from the start of `stream` (zeros for what the
// stream lacks, as dotsout reads a short file) and checks it: S_OK,
// WINCODEC_ERR_COMPONENTNOTFOUND without the signature, or
// WINCODEC_ERR_BADHEADER for a negative size; or the stream's failure.
[[nodiscard]] HRESULT read_bid_facts(IStream* stream, BidFacts& facts);

// Reads `out.size()` bytes at `offset` of the stream; the bytes past its
// end are dots::kBidWhiteByte, eight white pixels each (a truncated file). S_OK, or the
// stream's failure.
// `got`, where given, counts the bytes that the stream had.
[[nodiscard]] HRESULT read_at(IStream* stream, std::uint64_t offset, std::span<std::uint8_t> out,
                              std::size_t* got = nullptr);

// The most that a read of rows holds of the file: whole rows, at least one
// (a BID row has at most 1250 bytes).
inline constexpr std::size_t kBandBytes = 64 * 1024;

// Reads rows [first, first + count) of the picture a band at a time and
// hands each to `take(row, y)` (a row of row_length bytes, empty for a
// width of 0); stops at the first failure of the stream or of `take`. The
// band is all that is held of the file.
template <typename Take>
HRESULT for_each_row(IStream* stream, const BidFacts& facts, std::int32_t first, std::int32_t count,
                     Take take) {
    const std::size_t row_length = facts.row_length;
    if (count <= 0 || row_length == 0) {
        for (std::int32_t i = 0; i < count; ++i) {
            const HRESULT hr = take(std::span<const std::uint8_t>(), first + i);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }
    const std::size_t band_rows = std::min<std::size_t>(
        std::max<std::size_t>(kBandBytes / row_length, 1), static_cast<std::size_t>(count));
    std::unique_ptr<std::uint8_t[]> band(new (std::nothrow) std::uint8_t[band_rows * row_length]);
    if (!band) {
        return E_OUTOFMEMORY;
    }
    std::int32_t y = first;
    const std::int32_t end = first + count;
    while (y < end) {
        const std::size_t rows =
            std::min<std::size_t>(band_rows, static_cast<std::size_t>(end - y));
        const std::uint64_t offset = facts.rows_offset + static_cast<std::uint64_t>(y) * row_length;
        HRESULT hr = read_at(stream, offset, std::span(band.get(), rows * row_length));
        if (FAILED(hr)) {
            return hr;
        }
        for (std::size_t i = 0; i < rows; ++i) {
            hr = take(std::span<const std::uint8_t>(band.get() + i * row_length, row_length),
                      y + static_cast<std::int32_t>(i));
            if (FAILED(hr)) {
                return hr;
            }
        }
        y += static_cast<std::int32_t>(rows);
    }
    return S_OK;
}

// New objects, their one reference the caller's.
[[nodiscard]] HRESULT create_decoder(REFIID iid, void** out);
[[nodiscard]] HRESULT create_thumbnail_provider(REFIID iid, void** out);

}  // namespace dots_wic
