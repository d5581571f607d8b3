// The WIC decoder: one frame, GUID_WICPixelFormatBlackWhite (1 bit a pixel,
// leftmost pixel in the most significant bit, a set bit white: each BID
// byte inverted), read from the stream a band of rows at a time for each
// CopyPixels() call. Nothing of the picture stays in memory between calls.
//
// The decoder and its frames share one lock: the stream has one position,
// and the class is registered for the Both threading model, so calls from
// several threads take turns on it.
#include "dots_wic.h"

#include <algorithm>
#include <new>

#include "bid_format.h"
#include "bid_pixels.h"

namespace dots_wic {
namespace {

// What BID has no field for: the resolution that WIC programs assume.
constexpr double kDotsPerInch = 96.0;

class Decoder;

// Pixels [x, x + width) of a BID row as BlackWhite bits into `out`
// ((width + 7) / 8 bytes): a row starting mid-byte is shifted into place,
// and the bits after the last pixel are cleared. Bytes past the row's end
// are white; the loops over the bytes within it have no test inside.
void black_white_row(std::span<const std::uint8_t> row, std::int32_t x, std::int32_t width,
                     std::span<std::uint8_t> out) {
    const std::size_t bytes = std::min((static_cast<std::size_t>(width) + 7) / 8, out.size());
    const std::size_t first = static_cast<std::size_t>(x) / 8;
    const unsigned shift = static_cast<unsigned>(x) % 8;
    // The bytes of the row from `first` on.
    const std::span<const std::uint8_t> from =
        first < row.size() ? row.subspan(first) : std::span<const std::uint8_t>();
    auto at = [&](std::size_t i) -> unsigned { return i < from.size() ? from[i] : 0u; };
    std::size_t i = 0;
    if (shift == 0) {
        const std::size_t within = std::min(bytes, from.size());
        for (; i < within; ++i) {
            out[i] = static_cast<std::uint8_t>(~from[i]);
        }
    } else {
        // Output byte i takes bytes i and i + 1.
        const std::size_t within = std::min(bytes, from.empty() ? 0 : from.size() - 1);
        for (; i < within; ++i) {
            const unsigned bits =
                (unsigned{from[i]} << shift) | (unsigned{from[i + 1]} >> (8 - shift));
            out[i] = static_cast<std::uint8_t>(~bits);
        }
    }
    for (; i < bytes; ++i) {
        const unsigned bits = shift == 0 ? at(i) : (at(i) << shift) | (at(i + 1) >> (8 - shift));
        out[i] = static_cast<std::uint8_t>(~bits);
    }
    if (bytes > 0) {
        out[bytes - 1] &= dots::last_byte_mask(width);
    }
}

// Pixels [0, width) of rows [first, first + count) of the picture in
// BlackWhite, into `out` at the rows' own length one after another (a width
// of as many bytes as the picture's): read from the stream straight into
// `out` some rows at a time, then inverted there while they are in the
// cache, and the bits after each row's last pixel cleared. `out` holds
// count * facts.row_length bytes.
HRESULT black_white_rows_in_place(IStream* stream, const BidFacts& facts, std::int32_t width,
                                  std::int32_t first, std::int32_t count,
                                  std::span<std::uint8_t> out) {
    const std::size_t row_length = facts.row_length;
    if (count <= 0 || row_length == 0) {
        return S_OK;
    }
    const auto rows = static_cast<std::size_t>(count);
    if (out.size() / row_length < rows) {
        return E_INVALIDARG;
    }
    const std::size_t chunk_rows = std::max<std::size_t>(kBandBytes / row_length, 1);
    const std::uint8_t mask = dots::last_byte_mask(width);
    for (std::size_t done = 0; done < rows;) {
        const std::size_t take = std::min(chunk_rows, rows - done);
        const std::span<std::uint8_t> chunk = out.subspan(done * row_length, take * row_length);
        const std::uint64_t offset =
            facts.rows_offset + (static_cast<std::uint64_t>(first) + done) * row_length;
        const HRESULT hr = read_at(stream, offset, chunk);
        if (FAILED(hr)) {
            return hr;
        }
        for (std::uint8_t& byte : chunk) {
            byte = static_cast<std::uint8_t>(~byte);
        }
        if (mask != 0xFF) {
            for (std::size_t end = row_length; end <= chunk.size(); end += row_length) {
                chunk[end - 1] &= mask;
            }
        }
        done += take;
    }
    return S_OK;
}

// The rectangle a caller asked for (the whole picture for none), if it
// lies within the picture.
bool rect_within(const WICRect* asked, std::int32_t width, std::int32_t height, WICRect& r) {
    r = asked != nullptr ? *asked : WICRect{0, 0, width, height};
    return r.X >= 0 && r.Y >= 0 && r.Width >= 0 && r.Height >= 0 && r.X <= width - r.Width &&
           r.Y <= height - r.Height;
}

// Whether `height` rows of `row_bytes` bytes, `stride` apart, fit `size`.
bool buffer_holds(std::uint64_t row_bytes, std::int32_t height, UINT stride, UINT size) {
    if (height == 0) {
        return true;
    }
    return stride >= row_bytes &&
           static_cast<std::uint64_t>(stride) * static_cast<std::uint64_t>(height - 1) +
                   row_bytes <=
               size;
}

class Frame;

class Decoder final : public IWICBitmapDecoder {
public:
    Decoder() { g_module_references.fetch_add(1); }
    ~Decoder() {
        if (stream_ != nullptr) {
            stream_->Release();
        }
        g_module_references.fetch_sub(1);
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWICBitmapDecoder)) {
            *out = static_cast<IWICBitmapDecoder*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        if (stream == nullptr || capability == nullptr) {
            return E_INVALIDARG;
        }
        // The caller's stream goes back to where it was.
        LARGE_INTEGER none{};
        ULARGE_INTEGER position{};
        HRESULT hr = stream->Seek(none, STREAM_SEEK_CUR, &position);
        if (FAILED(hr)) {
            return hr;
        }
        BidFacts facts;
        hr = read_bid_facts(stream, facts);
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(position.QuadPart);
        const HRESULT restored = stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (hr == WINCODEC_ERR_COMPONENTNOTFOUND || hr == WINCODEC_ERR_BADHEADER) {
            *capability = 0;
            return restored;
        }
        if (FAILED(hr)) {
            return hr;
        }
        *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
        return restored;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        AcquireSRWLockExclusive(&lock_);
        HRESULT hr = WINCODEC_ERR_WRONGSTATE;
        if (stream_ == nullptr) {
            hr = read_bid_facts(stream, facts_);
            if (SUCCEEDED(hr)) {
                stream->AddRef();
                stream_ = stream;
            }
        }
        ReleaseSRWLockExclusive(&lock_);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = kContainerFormatBid;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        if (info == nullptr) {
            return E_INVALIDARG;
        }
        *info = nullptr;
        IWICImagingFactory* factory = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IWICImagingFactory, reinterpret_cast<void**>(&factory));
        if (FAILED(hr)) {
            return hr;
        }
        IWICComponentInfo* component = nullptr;
        hr = factory->CreateComponentInfo(kDecoderClsid, &component);
        factory->Release();
        if (FAILED(hr)) {
            return hr;
        }
        hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
        component->Release();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        if (reader != nullptr) {
            *reader = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override {
        if (preview != nullptr) {
            *preview = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnail != nullptr) {
            *thumbnail = nullptr;
        }
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

    // For the frames: the stream under the lock.
    template <typename Work>
    HRESULT locked(Work work) {
        AcquireSRWLockExclusive(&lock_);
        const HRESULT hr = stream_ == nullptr ? WINCODEC_ERR_NOTINITIALIZED : work(stream_);
        ReleaseSRWLockExclusive(&lock_);
        return hr;
    }
    // Set once by Initialize() before any frame exists, read-only then.
    const BidFacts& facts() const { return facts_; }

private:
    std::atomic<ULONG> references_{1};
    SRWLOCK lock_ = SRWLOCK_INIT;
    IStream* stream_ = nullptr;  // after Initialize()
    BidFacts facts_;
};

// The pixel formats of a decode through the source transform: the area
// reduction's grey, and the same grey as 32bppBGRA (what a viewer draws),
// at any size up to the picture's; BlackWhite at the picture's own size.
enum class Output : std::uint8_t { none, black_white, grey, bgra };

Output output_for(const WICPixelFormatGUID& format) {
    if (IsEqualGUID(format, GUID_WICPixelFormatBlackWhite)) {
        return Output::black_white;
    }
    if (IsEqualGUID(format, GUID_WICPixelFormat8bppGray)) {
        return Output::grey;
    }
    if (IsEqualGUID(format, GUID_WICPixelFormat32bppBGRA)) {
        return Output::bgra;
    }
    return Output::none;
}

class Frame final : public IWICBitmapFrameDecode, public ISourceTransform {
public:
    explicit Frame(Decoder* decoder) : decoder_(decoder) {
        decoder_->AddRef();
        g_module_references.fetch_add(1);
    }
    ~Frame() {
        decoder_->Release();
        g_module_references.fetch_sub(1);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IWICBitmapSource) ||
            IsEqualIID(iid, IID_IWICBitmapFrameDecode)) {
            *out = static_cast<IWICBitmapFrameDecode*>(this);
        } else if (IsEqualIID(iid, kIidSourceTransform)) {
            *out = static_cast<ISourceTransform*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return references_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = references_.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) {
            return E_INVALIDARG;
        }
        *width = static_cast<UINT>(decoder_->facts().width);
        *height = static_cast<UINT>(decoder_->facts().height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        *format = GUID_WICPixelFormatBlackWhite;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* x, double* y) override {
        if (x == nullptr || y == nullptr) {
            return E_INVALIDARG;
        }
        *x = kDotsPerInch;
        *y = kDotsPerInch;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override {
        if (palette == nullptr) {
            return E_INVALIDARG;
        }
        return palette->InitializePredefined(WICBitmapPaletteTypeFixedBW, FALSE);
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* asked, UINT stride, UINT size,
                                         BYTE* buffer) override {
        const BidFacts& facts = decoder_->facts();
        WICRect r;
        if (!rect_within(asked, facts.width, facts.height, r)) {
            return E_INVALIDARG;
        }
        const std::uint64_t row_bytes = (static_cast<std::uint64_t>(r.Width) + 7) / 8;
        if (r.Width == 0 || r.Height == 0) {
            return S_OK;
        }
        if (buffer == nullptr) {
            return E_INVALIDARG;
        }
        if (!buffer_holds(row_bytes, r.Height, stride, size)) {
            return WINCODEC_ERR_INSUFFICIENTBUFFER;
        }
        // Whole rows, one right after another: read straight into the
        // caller's buffer, without a band of the decoder's own.
        if (r.X == 0 && row_bytes == facts.row_length && stride == row_bytes) {
            const std::span<std::uint8_t> rows(buffer, row_bytes * static_cast<UINT>(r.Height));
            return decoder_->locked([&](IStream* stream) {
                return black_white_rows_in_place(stream, facts, r.Width, r.Y, r.Height, rows);
            });
        }
        return decoder_->locked([&](IStream* stream) {
            return for_each_row(
                stream, facts, r.Y, r.Height,
                [&](std::span<const std::uint8_t> row, std::int32_t y) {
                    const std::size_t at = static_cast<std::size_t>(y - r.Y) * stride;
                    black_white_row(row, r.X, r.Width, std::span(buffer + at, row_bytes));
                    return S_OK;
                });
        });
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override {
        if (reader != nullptr) {
            *reader = nullptr;
        }
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override {
        if (thumbnail != nullptr) {
            *thumbnail = nullptr;
        }
        return WINCODEC_ERR_CODECNOTHUMBNAIL;
    }

    // IWICBitmapSourceTransform: any size up to the picture's, reduced by
    // the core's area reduction in one pass over the rows down to the last
    // one the rectangle needs; no rotation or flip.
    HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override {
        if (width == nullptr || height == nullptr) {
            return E_INVALIDARG;
        }
        const BidFacts& facts = decoder_->facts();
        const auto side = [](UINT asked, std::int32_t own) {
            return asked == 0 || asked > static_cast<UINT>(own) ? static_cast<UINT>(own) : asked;
        };
        *width = side(*width, facts.width);
        *height = side(*height, facts.height);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override {
        if (format == nullptr) {
            return E_INVALIDARG;
        }
        if (output_for(*format) == Output::none) {
            *format = GUID_WICPixelFormat8bppGray;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                   BOOL* supported) override {
        if (supported == nullptr) {
            return E_INVALIDARG;
        }
        *supported = transform == WICBitmapTransformRotate0 ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* asked, UINT width, UINT height,
                                         WICPixelFormatGUID* format,
                                         WICBitmapTransformOptions transform, UINT stride,
                                         UINT size, BYTE* buffer) override;

private:
    HRESULT copy_full_size(const WICRect& r, dots::PixelLayout layout, UINT stride, BYTE* buffer);

    std::atomic<ULONG> references_{1};
    Decoder* decoder_;
};

HRESULT STDMETHODCALLTYPE Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
    if (frame == nullptr) {
        return E_INVALIDARG;
    }
    *frame = nullptr;
    if (index != 0) {
        return WINCODEC_ERR_FRAMEMISSING;
    }
    AcquireSRWLockShared(&lock_);
    const bool ready = stream_ != nullptr;
    ReleaseSRWLockShared(&lock_);
    if (!ready) {
        return WINCODEC_ERR_NOTINITIALIZED;
    }
    Frame* made = new (std::nothrow) Frame(this);
    if (made == nullptr) {
        return E_OUTOFMEMORY;
    }
    *frame = made;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Frame::CopyPixels(const WICRect* asked, UINT width, UINT height,
                                            WICPixelFormatGUID* format,
                                            WICBitmapTransformOptions transform, UINT stride,
                                            UINT size, BYTE* buffer) {
    const BidFacts& facts = decoder_->facts();
    if (format == nullptr) {
        return E_INVALIDARG;
    }
    if (transform != WICBitmapTransformRotate0) {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    if (width == 0 || height == 0 || width > static_cast<UINT>(facts.width) ||
        height > static_cast<UINT>(facts.height)) {
        return E_INVALIDARG;
    }
    const auto out_width = static_cast<std::int32_t>(width);
    const auto out_height = static_cast<std::int32_t>(height);
    const bool full = out_width == facts.width && out_height == facts.height;
    const Output output = output_for(*format);
    if (output == Output::none || (output == Output::black_white && !full)) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    if (output == Output::black_white) {
        return CopyPixels(asked, stride, size, buffer);
    }
    WICRect r;
    if (!rect_within(asked, out_width, out_height, r)) {
        return E_INVALIDARG;
    }
    if (r.Width == 0 || r.Height == 0) {
        return S_OK;
    }
    const dots::PixelLayout layout =
        output == Output::grey ? dots::PixelLayout::grey8 : dots::PixelLayout::rgba8;
    const std::size_t pixel = dots::bytes_per_pixel(layout);
    const std::uint64_t row_bytes = static_cast<std::uint64_t>(r.Width) * pixel;
    if (buffer == nullptr) {
        return E_INVALIDARG;
    }
    if (!buffer_holds(row_bytes, r.Height, stride, size)) {
        return WINCODEC_ERR_INSUFFICIENTBUFFER;
    }
    // Grey and 32bppBGRA of grey: R, G and B alike, so the core's RGBA
    // order is BGRA's too.
    if (full) {
        return copy_full_size(r, layout, stride, buffer);
    }
    dots::AreaReduction reduction;
    if (!dots::start_area_reduction(reduction, facts.width, facts.height, out_width, out_height)) {
        return E_INVALIDARG;
    }
    const auto columns = static_cast<std::size_t>(out_width);
    const std::unique_ptr<std::uint32_t[]> sums(new (std::nothrow) std::uint32_t[columns]());
    const std::unique_ptr<std::uint8_t[]> line(new (std::nothrow) std::uint8_t[columns * pixel]);
    if (!sums || !line) {
        return E_OUTOFMEMORY;
    }
    // The picture rows down to the last that reduced row r.Y + r.Height - 1
    // takes a share of.
    const std::int64_t last = r.Y + r.Height;
    const auto rows = static_cast<std::int32_t>(
        std::min<std::int64_t>((last * facts.height + out_height - 1) / out_height, facts.height));
    const std::span<std::uint8_t> out_line(line.get(), columns * pixel);
    return decoder_->locked([&](IStream* stream) {
        return for_each_row(
            stream, facts, 0, rows, [&](std::span<const std::uint8_t> row, std::int32_t) {
                const dots::BandStep step = dots::reduce_row(
                    reduction, std::span(sums.get(), columns), row, layout, out_line);
                if (step == dots::BandStep::refused) {
                    return E_FAIL;
                }
                const std::int32_t y = reduction.rows_done - 1;
                if (step == dots::BandStep::written && y >= r.Y && y < r.Y + r.Height) {
                    std::copy_n(line.get() + static_cast<std::size_t>(r.X) * pixel, row_bytes,
                                buffer + static_cast<std::size_t>(y - r.Y) * stride);
                }
                return S_OK;
            });
    });
}

// The rectangle's rows at the picture's own size, in grey or 32bppBGRA,
// reading only those rows. Whole rows go straight into the caller's
// buffer; a narrower rectangle takes its pixels from a row expanded whole.
HRESULT Frame::copy_full_size(const WICRect& r, dots::PixelLayout layout, UINT stride,
                              BYTE* buffer) {
    const BidFacts& facts = decoder_->facts();
    const std::size_t pixel = dots::bytes_per_pixel(layout);
    const std::size_t row_bytes = static_cast<std::size_t>(r.Width) * pixel;
    const bool whole_rows = r.X == 0 && r.Width == facts.width;
    const std::size_t line_bytes = static_cast<std::size_t>(facts.width) * pixel;
    std::unique_ptr<std::uint8_t[]> line;
    if (!whole_rows) {
        line.reset(new (std::nothrow) std::uint8_t[line_bytes]);
        if (!line) {
            return E_OUTOFMEMORY;
        }
    }
    return decoder_->locked([&](IStream* stream) {
        return for_each_row(
            stream, facts, r.Y, r.Height, [&](std::span<const std::uint8_t> row, std::int32_t y) {
                BYTE* const to = buffer + static_cast<std::size_t>(y - r.Y) * stride;
                if (whole_rows) {
                    return dots::expand_row(row, facts.width, layout, std::span(to, row_bytes))
                               ? S_OK
                               : E_FAIL;
                }
                if (!dots::expand_row(row, facts.width, layout,
                                      std::span(line.get(), line_bytes))) {
                    return E_FAIL;
                }
                std::copy_n(line.get() + static_cast<std::size_t>(r.X) * pixel, row_bytes, to);
                return S_OK;
            });
    });
}

}  // namespace

HRESULT read_at(IStream* stream, std::uint64_t offset, std::span<std::uint8_t> out,
                std::size_t* got_out) {
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(offset);
    HRESULT hr = stream->Seek(to, STREAM_SEEK_SET, nullptr);
    if (FAILED(hr)) {
        return hr;
    }
    std::size_t got = 0;
    while (got < out.size()) {
        const ULONG want = static_cast<ULONG>(std::min<std::size_t>(out.size() - got, 1u << 30));
        ULONG read = 0;
        hr = stream->Read(out.data() + got, want, &read);
        if (FAILED(hr)) {
            return hr;
        }
        if (read == 0 || read > want) {
            break;
        }
        got += read;
    }
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.end(), dots::kBidWhiteByte);
    if (got_out != nullptr) {
        *got_out = got;
    }
    return S_OK;
}

HRESULT read_bid_facts(IStream* stream, BidFacts& facts) {
    dots::BidHeader header{};
    std::size_t got = 0;
    const HRESULT hr = read_at(stream, 0, header, &got);
    if (FAILED(hr)) {
        return hr;
    }
    // As many header bytes as the file has: the rule reads zeros for the rest.
    const dots::BidInput input = dots::check_bid_input(std::span(header.data(), got));
    switch (input.refusal) {
        case dots::Refusal::none: break;
        case dots::Refusal::negative_size: return WINCODEC_ERR_BADHEADER;
        default: return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    facts.width = input.width;
    facts.height = input.height;
    facts.row_length = input.row_length;
    facts.rows_offset = input.rows_offset;
    return S_OK;
}

HRESULT create_decoder(REFIID iid, void** out) {
    Decoder* decoder = new (std::nothrow) Decoder();
    if (decoder == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = decoder->QueryInterface(iid, out);
    decoder->Release();
    return hr;
}

}  // namespace dots_wic
