// The Explorer thumbnail provider: IInitializeWithStream takes the file's
// stream, IThumbnailProvider::GetThumbnail(cx) reduces the picture in one
// pass over its rows to at most cx x cx, the proportions kept, and gives a
// 32-bit top-down DIB section (grey in B, G and R, alpha 0xFF: WTSAT_RGB).
// The shell calls it in a single-threaded apartment (ThreadingModel
// Apartment), so it takes no lock.
#include "dots_wic.h"

#include <propsys.h>
#include <thumbcache.h>

#include "bid_pixels.h"

namespace dots_wic {
namespace {

class ThumbnailProvider final : public IInitializeWithStream, public IThumbnailProvider {
public:
    ThumbnailProvider() { g_module_references.fetch_add(1); }
    ~ThumbnailProvider() {
        if (stream_ != nullptr) {
            stream_->Release();
        }
        g_module_references.fetch_sub(1);
    }
    ThumbnailProvider(const ThumbnailProvider&) = delete;
    ThumbnailProvider& operator=(const ThumbnailProvider&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInitializeWithStream)) {
            *out = static_cast<IInitializeWithStream*>(this);
        } else if (IsEqualIID(iid, __uuidof(IThumbnailProvider))) {
            *out = static_cast<IThumbnailProvider*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, DWORD) override {
        if (stream == nullptr) {
            return E_INVALIDARG;
        }
        if (stream_ != nullptr) {
            return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
        }
        stream->AddRef();
        stream_ = stream;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override;

private:
    ULONG references_ = 1;
    IStream* stream_ = nullptr;
};

// The thumbnail's size: the largest of the picture's shape within
// cx x cx, never larger than the picture, as the shell asks.
dots::ReducedSize thumbnail_size(std::int32_t width, std::int32_t height, UINT cx) {
    const auto side = static_cast<std::int32_t>(std::min<UINT>(cx, dots::kBidMaxDimension));
    return dots::fitted_size(width, height, side, side);
}

HRESULT STDMETHODCALLTYPE ThumbnailProvider::GetThumbnail(UINT cx, HBITMAP* bitmap,
                                                          WTS_ALPHATYPE* alpha) {
    if (bitmap == nullptr || alpha == nullptr || cx == 0) {
        return E_INVALIDARG;
    }
    *bitmap = nullptr;
    if (stream_ == nullptr) {
        return E_UNEXPECTED;
    }
    BidFacts facts;
    HRESULT hr = read_bid_facts(stream_, facts);
    if (FAILED(hr)) {
        return hr;
    }
    if (facts.width == 0 || facts.height == 0) {
        return WINCODEC_ERR_BADIMAGE;  // a picture without pixels
    }
    const dots::ReducedSize size = thumbnail_size(facts.width, facts.height, cx);
    const auto out_width = static_cast<std::size_t>(size.width);
    const std::unique_ptr<std::uint32_t[]> sums(new (std::nothrow) std::uint32_t[out_width]());
    if (!sums) {
        return E_OUTOFMEMORY;
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size.width;
    info.bmiHeader.biHeight = -size.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (made == nullptr || bits == nullptr) {
        return E_OUTOFMEMORY;
    }
    // The core's area reduction straight into the bitmap: grey in R, G and
    // B and an opaque alpha are the same bytes in BGRA order.
    const std::size_t stride = out_width * 4;
    dots::ReducedRead read;
    if (!dots::start_reduced_read(read, facts.width, facts.height, size.width, size.height,
                                  std::span(sums.get(), out_width),
                                  {std::span(static_cast<std::uint8_t*>(bits),
                                             stride * static_cast<std::size_t>(size.height)),
                                   stride, dots::PixelLayout::rgba8})) {
        DeleteObject(made);
        return E_FAIL;
    }
    // Every row comes, white where the file lacks bytes (read_at).
    hr = for_each_row(stream_, facts, 0, facts.height,
                      [&read](std::span<const std::uint8_t> row, std::int32_t) {
                          return dots::feed_row(read, row) ? S_OK : E_FAIL;
                      });
    if (FAILED(hr)) {
        DeleteObject(made);
        return hr;
    }
    *bitmap = made;
    *alpha = WTSAT_RGB;
    return S_OK;
}

}  // namespace

HRESULT create_thumbnail_provider(REFIID iid, void** out) {
    ThumbnailProvider* provider = new (std::nothrow) ThumbnailProvider();
    if (provider == nullptr) {
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = provider->QueryInterface(iid, out);
    provider->Release();
    return hr;
}

}  // namespace dots_wic
