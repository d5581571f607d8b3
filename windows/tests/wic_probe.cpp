// What WIC programs do with a picture file, over a table of cases, against
// the installed dots_wic.dll (registered by the MSI or regsvr32); run under
// wine by windows/tests/wic_test.py, which writes the files and the table.
//
//   dots_wic_probe TABLE
//
// One case a line, words split at tabs; each prints "ok ..." or "FAIL ...",
// and the status is 1 when any failed:
//
//   same BID BMP       both decoded as a viewer does (CreateDecoderFromFilename,
//                      frame 0, a format converter to 32bppBGRA, in bands of
//                      rows): the BID by this decoder, the BMP (dotsout's of
//                      the same file) by wine's own, pixel for pixel alike;
//                      then the BID frame's BlackWhite pixels of rectangles
//                      that start at every bit of a byte, and the same
//                      rectangles read from several threads at once
//   refuse FILE CODE   CreateDecoderFromFilename fails with CODE (hex)
//   direct FILE CODE   the decoder made by its CLSID: Initialize gives CODE
//   info               the decoder as WIC lists it: found by the MIME type
//                      image/x-bid and the extension .bid, its names, the
//                      container format, BlackWhite
//   reduce BID W H     a reduced decode through the frame's
//                      IWICBitmapSourceTransform, in 8bppGray and 32bppBGRA,
//                      whole and a rectangle of it, against the exact area
//                      average of the file's pixels (tests/pictures.h)
//   thumb BID CX       the thumbnail provider made through its class factory
//                      as a shell host makes it (IInitializeWithStream, then
//                      IThumbnailProvider::GetThumbnail(CX)): a 32-bit DIB of
//                      the picture's shape within CX x CX, against the model
#include <windows.h>
#include <objbase.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "pictures.h"
#include "wic_ids.h"

namespace {

using dots_wic::kContainerFormatBid;
using dots_wic::kDecoderClsid;
using dots_wic::kThumbnailClsid;

IWICImagingFactory* g_factory = nullptr;
int g_failures = 0;

template <typename T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T* operator->() const { return p; }
    T** put() { return &p; }
    void** put_void() { return reinterpret_cast<void**>(&p); }
};

void fail(const std::wstring& what) {
    ++g_failures;
    std::wprintf(L"FAIL %ls\n", what.c_str());
}

std::wstring hex(HRESULT hr) {
    wchar_t text[16];
    std::swprintf(text, 16, L"%08lx", static_cast<unsigned long>(hr));
    return text;
}

// A decoded picture: 32bppBGRA, width * 4 bytes a row.
struct Pixels {
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint8_t> bgra;
};

// What a viewer does: the decoder WIC picks for the file, its frame 0,
// converted to 32bppBGRA in bands of rows. Gives the decoder's container
// format too.
HRESULT decode_as_viewer(const std::wstring& name, Pixels& out, GUID& container) {
    Ref<IWICBitmapDecoder> decoder;
    HRESULT hr = g_factory->CreateDecoderFromFilename(
        name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.put());
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = decoder->GetContainerFormat(&container))) {
        return hr;
    }
    Ref<IWICBitmapFrameDecode> frame;
    if (FAILED(hr = decoder->GetFrame(0, frame.put()))) {
        return hr;
    }
    Ref<IWICFormatConverter> converter;
    if (FAILED(hr = g_factory->CreateFormatConverter(converter.put()))) {
        return hr;
    }
    hr = converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                               nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(hr = converter->GetSize(&out.width, &out.height))) {
        return hr;
    }
    const std::size_t stride = std::size_t{out.width} * 4;
    out.bgra.assign(stride * out.height, 0x55);
    constexpr UINT kBand = 1000;
    for (UINT y = 0; y < out.height; y += kBand) {
        const UINT rows = std::min(kBand, out.height - y);
        const WICRect r{0, static_cast<INT>(y), static_cast<INT>(out.width),
                        static_cast<INT>(rows)};
        hr = converter->CopyPixels(&r, static_cast<UINT>(stride), static_cast<UINT>(stride * rows),
                                   out.bgra.data() + stride * y);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return S_OK;
}

// Whether pixel (x, y) of a 32bppBGRA decode is white; black otherwise.
bool white_at(const Pixels& p, UINT x, UINT y) {
    return p.bgra[(std::size_t{y} * p.width + x) * 4] != 0;
}

// The BID frame's BlackWhite pixels of `r`, `stride` bytes a row.
HRESULT frame_bits(IWICBitmapFrameDecode* frame, const WICRect& r, UINT stride,
                   std::vector<std::uint8_t>& bits) {
    bits.assign(std::size_t{stride} * static_cast<std::size_t>(r.Height), 0xA5);
    return frame->CopyPixels(&r, stride, static_cast<UINT>(bits.size()), bits.data());
}

// Compares BlackWhite bits of rectangle `r` with the reference picture; the
// bits after the rectangle's last pixel in a row must be clear.
bool bits_match(const std::vector<std::uint8_t>& bits, UINT stride, const WICRect& r,
                const Pixels& reference, std::wstring& why) {
    const std::size_t row_bytes = (static_cast<std::size_t>(r.Width) + 7) / 8;
    for (INT y = 0; y < r.Height; ++y) {
        const std::uint8_t* row = bits.data() + std::size_t{stride} * static_cast<std::size_t>(y);
        for (std::size_t i = 0; i < row_bytes * 8; ++i) {
            const bool bit = (row[i / 8] >> (7 - i % 8)) & 1u;
            const bool want = i < static_cast<std::size_t>(r.Width) &&
                              white_at(reference, static_cast<UINT>(r.X) + static_cast<UINT>(i),
                                       static_cast<UINT>(r.Y + y));
            if (bit != want) {
                why = L"rect " + std::to_wstring(r.X) + L"," + std::to_wstring(r.Y) + L" " +
                      std::to_wstring(r.Width) + L"x" + std::to_wstring(r.Height) + L": bit " +
                      std::to_wstring(i) + L" of row " + std::to_wstring(y);
                return false;
            }
        }
    }
    return true;
}

void case_same(const std::wstring& bid, const std::wstring& bmp) {
    const std::wstring label = L"same " + bid;
    Pixels ours;
    Pixels theirs;
    GUID our_container{};
    GUID their_container{};
    HRESULT hr = decode_as_viewer(bid, ours, our_container);
    if (FAILED(hr)) {
        return fail(label + L": the BID decode failed, " + hex(hr));
    }
    if (!IsEqualGUID(our_container, kContainerFormatBid)) {
        return fail(label + L": decoded by another decoder than BID's");
    }
    hr = decode_as_viewer(bmp, theirs, their_container);
    if (FAILED(hr)) {
        return fail(label + L": wine's BMP decode failed, " + hex(hr));
    }
    if (!IsEqualGUID(their_container, GUID_ContainerFormatBmp)) {
        return fail(label + L": the BMP was not read by the BMP decoder");
    }
    if (ours.width != theirs.width || ours.height != theirs.height) {
        return fail(label + L": " + std::to_wstring(ours.width) + L"x" +
                    std::to_wstring(ours.height) + L", the BMP " + std::to_wstring(theirs.width) +
                    L"x" + std::to_wstring(theirs.height));
    }
    if (ours.bgra != theirs.bgra) {
        std::size_t i = 0;
        while (ours.bgra[i] == theirs.bgra[i]) {
            ++i;
        }
        const std::size_t pixel = i / 4;
        return fail(label + L": pixel " + std::to_wstring(pixel % ours.width) + L"," +
                    std::to_wstring(pixel / ours.width) + L" differs");
    }

    // The frame itself, BlackWhite, for rectangles that start at each bit
    // of a byte (the pictures of wide rows: a band of them).
    Ref<IWICBitmapDecoder> decoder;
    hr = g_factory->CreateDecoderFromFilename(bid.c_str(), nullptr, GENERIC_READ,
                                              WICDecodeMetadataCacheOnDemand, decoder.put());
    Ref<IWICBitmapFrameDecode> frame;
    if (FAILED(hr) || FAILED(hr = decoder->GetFrame(0, frame.put()))) {
        return fail(label + L": no frame, " + hex(hr));
    }
    WICPixelFormatGUID format{};
    UINT frames = 0;
    double dpi_x = 0;
    double dpi_y = 0;
    if (FAILED(frame->GetPixelFormat(&format)) ||
        !IsEqualGUID(format, GUID_WICPixelFormatBlackWhite)) {
        return fail(label + L": the frame is not BlackWhite");
    }
    if (FAILED(decoder->GetFrameCount(&frames)) || frames != 1) {
        return fail(label + L": not one frame");
    }
    Ref<IWICBitmapDecoderInfo> info;
    CLSID clsid{};
    if (FAILED(hr = decoder->GetDecoderInfo(info.put())) || FAILED(info->GetCLSID(&clsid)) ||
        !IsEqualCLSID(clsid, kDecoderClsid)) {
        return fail(label + L": the decoder info is not the decoder's, " + hex(hr));
    }
    if (FAILED(frame->GetResolution(&dpi_x, &dpi_y)) || dpi_x != 96.0 || dpi_y != 96.0) {
        return fail(label + L": the resolution is not 96 dpi");
    }
    const INT width = static_cast<INT>(ours.width);
    const INT height = static_cast<INT>(ours.height);
    std::vector<WICRect> rects;
    const INT rows = std::min(height, 3);
    for (INT x = 0; x < std::min(width, 17); ++x) {
        rects.push_back({x, height - rows, width - x, rows});
        if (width - x > 2) {
            rects.push_back({x, 0, std::min(9, width - x - 1), std::min(height, 2)});
        }
    }
    rects.push_back({0, 0, width, height > 500 ? 500 : height});
    // Rows a pixel short of the picture's: as many bytes as its own (for a
    // width that is not a multiple of 8), but the last pixel's bit clear.
    if (width > 1) {
        rects.push_back({0, height - rows, width - 1, rows});
    }
    std::vector<std::uint8_t> bits;
    std::wstring why;
    for (const WICRect& r : rects) {
        // The rows one right after another (read straight into the
        // buffer when they are the picture's own bytes), and at a stride
        // that is not a multiple of 4.
        const UINT row_bytes = static_cast<UINT>((r.Width + 7) / 8);
        for (const UINT stride : {row_bytes, row_bytes + 3}) {
            hr = frame_bits(frame.p, r, stride, bits);
            if (FAILED(hr)) {
                return fail(label + L": CopyPixels of a rectangle failed, " + hex(hr));
            }
            if (!bits_match(bits, stride, r, theirs, why)) {
                return fail(label + L": BlackWhite " + why + L" at stride " +
                            std::to_wstring(stride));
            }
        }
    }
    // The rectangles again from four threads at once, through one frame:
    // the stream's position is shared, so the lock must hold.
    std::vector<std::wstring> faults(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < faults.size(); ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::uint8_t> mine;
            std::wstring reason;
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = t; i < rects.size(); i += faults.size()) {
                    const WICRect& r = rects[i];
                    const UINT stride = static_cast<UINT>((r.Width + 7) / 8);
                    if (FAILED(frame_bits(frame.p, r, stride, mine)) ||
                        !bits_match(mine, stride, r, theirs, reason)) {
                        faults[t] = reason.empty() ? L"CopyPixels failed" : reason;
                        return;
                    }
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::wstring& f : faults) {
        if (!f.empty()) {
            return fail(label + L": from threads at once, " + f);
        }
    }
    // What a caller gets wrong: a rectangle outside the picture, a buffer
    // too short.
    const WICRect outside{0, 0, width + 1, 1};
    std::vector<std::uint8_t> small(4);
    if (frame->CopyPixels(&outside, 4096, 4096, nullptr) != E_INVALIDARG ||
        (width > 40 &&
         frame->CopyPixels(nullptr, 8, 8, small.data()) != WINCODEC_ERR_INSUFFICIENTBUFFER)) {
        return fail(label + L": a wrong rectangle or a short buffer is not refused");
    }
    std::wprintf(L"ok %ls (%ux%u)\n", label.c_str(), ours.width, ours.height);
}

void case_refuse(const std::wstring& name, HRESULT expected) {
    Ref<IWICBitmapDecoder> decoder;
    const HRESULT hr = g_factory->CreateDecoderFromFilename(
        name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.put());
    if (hr != expected) {
        return fail(L"refuse " + name + L": " + hex(hr) + L", not " + hex(expected));
    }
    std::wprintf(L"ok refuse %ls (%ls)\n", name.c_str(), hex(hr).c_str());
}

void case_direct(const std::wstring& name, HRESULT expected) {
    Ref<IWICBitmapDecoder> decoder;
    HRESULT hr = CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IWICBitmapDecoder, decoder.put_void());
    if (FAILED(hr)) {
        return fail(L"direct " + name + L": the decoder is not made, " + hex(hr));
    }
    Ref<IStream> stream;
    if (FAILED(hr = SHCreateStreamOnFileEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0,
                                           FALSE, nullptr, stream.put()))) {
        return fail(L"direct " + name + L": no stream, " + hex(hr));
    }
    DWORD capability = 0xFFFF;
    hr = decoder->QueryCapability(stream.p, &capability);
    const DWORD want = expected == S_OK ? WICBitmapDecoderCapabilityCanDecodeAllImages : 0;
    if (FAILED(hr) || capability != want) {
        return fail(L"direct " + name + L": QueryCapability gives " + hex(hr) + L", " +
                    std::to_wstring(capability));
    }
    hr = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand);
    if (hr != expected) {
        return fail(L"direct " + name + L": Initialize gives " + hex(hr) + L", not " +
                    hex(expected));
    }
    Ref<IWICBitmapFrameDecode> frame;
    const HRESULT got_frame = decoder->GetFrame(0, frame.put());
    if ((expected == S_OK) != SUCCEEDED(got_frame)) {
        return fail(L"direct " + name + L": GetFrame gives " + hex(got_frame));
    }
    std::wprintf(L"ok direct %ls (%ls)\n", name.c_str(), hex(hr).c_str());
}

std::wstring info_text(HRESULT (STDMETHODCALLTYPE IWICBitmapCodecInfo::*get)(UINT, WCHAR*, UINT*),
                       IWICBitmapCodecInfo* info) {
    UINT length = 0;
    if (FAILED((info->*get)(0, nullptr, &length)) || length == 0) {
        return L"";
    }
    std::wstring text(length, L'\0');
    if (FAILED((info->*get)(length, text.data(), &length))) {
        return L"";
    }
    text.resize(std::wcslen(text.c_str()));
    return text;
}

void case_info() {
    Ref<IEnumUnknown> components;
    HRESULT hr = g_factory->CreateComponentEnumerator(WICDecoder, WICComponentEnumerateDefault,
                                                      components.put());
    if (FAILED(hr)) {
        return fail(L"info: no decoders listed, " + hex(hr));
    }
    int found = 0;
    for (;;) {
        Ref<IUnknown> item;
        ULONG got = 0;
        if (components->Next(1, item.put(), &got) != S_OK || got != 1) {
            break;
        }
        Ref<IWICBitmapDecoderInfo> info;
        if (FAILED(item->QueryInterface(IID_IWICBitmapDecoderInfo, info.put_void()))) {
            continue;
        }
        const std::wstring mime = info_text(&IWICBitmapCodecInfo::GetMimeTypes, info.p);
        const std::wstring extensions = info_text(&IWICBitmapCodecInfo::GetFileExtensions, info.p);
        if (mime.find(L"image/x-bid") == std::wstring::npos &&
            extensions.find(L".bid") == std::wstring::npos) {
            continue;
        }
        ++found;
        CLSID clsid{};
        GUID container{};
        UINT formats = 0;
        GUID format{};
        if (FAILED(info->GetCLSID(&clsid)) || !IsEqualCLSID(clsid, kDecoderClsid)) {
            return fail(L"info: .bid or image/x-bid goes to another decoder");
        }
        if (mime != L"image/x-bid" || extensions != L".bid") {
            return fail(L"info: the MIME types are " + mime + L", the extensions " + extensions);
        }
        if (FAILED(info->GetContainerFormat(&container)) ||
            !IsEqualGUID(container, kContainerFormatBid)) {
            return fail(L"info: the container format is not BID's");
        }
        if (FAILED(info->GetPixelFormats(1, &format, &formats)) || formats != 1 ||
            !IsEqualGUID(format, GUID_WICPixelFormatBlackWhite)) {
            return fail(L"info: the pixel formats are not BlackWhite alone");
        }
        const std::wstring name = info_text(&IWICBitmapCodecInfo::GetFriendlyName, info.p);
        if (name.find(L"BID") == std::wstring::npos) {
            return fail(L"info: the friendly name is " + name);
        }
    }
    if (found != 1) {
        return fail(L"info: " + std::to_wstring(found) + L" decoders take .bid or image/x-bid");
    }
    std::wprintf(L"ok info\n");
}

// The picture of a BID file with a plain header ("%4dx%4d ..."), read
// without the code under test: the rows the file lacks are white.
bool model_picture(const std::wstring& name, dots_test::Picture& p) {
    FILE* file = _wfopen(name.c_str(), L"rb");
    if (file == nullptr) {
        return false;
    }
    std::vector<std::uint8_t> bytes;
    std::uint8_t block[65536];
    std::size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes.insert(bytes.end(), block, block + got);
    }
    std::fclose(file);
    if (bytes.size() < 32) {
        return false;
    }
    const std::string head(bytes.begin(), bytes.begin() + 32);
    p.width = std::atoi(head.substr(0, 4).c_str());
    p.height = std::atoi(head.substr(5, 4).c_str());
    p.rows.assign(bytes.begin() + 32, bytes.end());
    p.rows.resize(dots_test::bid_row_length(p.width) * static_cast<std::size_t>(p.height), 0);
    return p.width > 0 && p.height > 0;
}

// Whether `grey(x, y)` is the model's level, rounded either way at a tie.
template <class Grey>
bool near_model(const dots_test::Picture& p, std::int32_t width, std::int32_t height, Grey grey,
                std::wstring& why) {
    const std::vector<double> model = dots_test::area_average(p, p.height, width, height);
    const dots_test::GreyError e = dots_test::grey_error(model, width, height, grey);
    if (e.max > 0.5 + 1e-6) {
        why = L"a grey level " + std::to_wstring(e.max) + L" from the area average";
        return false;
    }
    return true;
}

void case_reduce(const std::wstring& name, UINT width, UINT height) {
    const std::wstring label =
        L"reduce " + name + L" to " + std::to_wstring(width) + L"x" + std::to_wstring(height);
    dots_test::Picture picture;
    if (!model_picture(name, picture)) {
        return fail(label + L": no model picture");
    }
    Ref<IWICBitmapDecoder> decoder;
    HRESULT hr = g_factory->CreateDecoderFromFilename(
        name.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.put());
    Ref<IWICBitmapFrameDecode> frame;
    if (FAILED(hr) || FAILED(hr = decoder->GetFrame(0, frame.put()))) {
        return fail(label + L": no frame, " + hex(hr));
    }
    Ref<dots_wic::ISourceTransform> transform;
    if (FAILED(hr = frame->QueryInterface(dots_wic::kIidSourceTransform, transform.put_void()))) {
        return fail(label + L": no IWICBitmapSourceTransform, " + hex(hr));
    }
    UINT w = width;
    UINT h = height;
    BOOL rotate0 = FALSE;
    BOOL rotate90 = TRUE;
    if (FAILED(transform->GetClosestSize(&w, &h)) || w != width || h != height) {
        return fail(label + L": the closest size is " + std::to_wstring(w) + L"x" +
                    std::to_wstring(h));
    }
    if (FAILED(transform->DoesSupportTransform(WICBitmapTransformRotate0, &rotate0)) ||
        FAILED(transform->DoesSupportTransform(WICBitmapTransformRotate90, &rotate90)) ||
        !rotate0 || rotate90) {
        return fail(label + L": it claims a rotation, or not the plain decode");
    }
    const auto sw = static_cast<std::int32_t>(width);
    const auto sh = static_cast<std::int32_t>(height);
    std::wstring why;
    // 8bppGray, whole, at a stride beyond the row.
    WICPixelFormatGUID format = GUID_WICPixelFormat8bppGray;
    const UINT stride = width + 5;
    std::vector<std::uint8_t> grey(std::size_t{stride} * height, 0x77);
    hr = transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0, stride,
                               static_cast<UINT>(grey.size()), grey.data());
    if (FAILED(hr)) {
        return fail(label + L": CopyPixels in 8bppGray failed, " + hex(hr));
    }
    auto grey_at = [&](std::int32_t x, std::int32_t y) {
        return grey[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)];
    };
    if (!near_model(picture, sw, sh, grey_at, why)) {
        return fail(label + L": 8bppGray " + why);
    }
    // 32bppBGRA of a rectangle: the bottom rows, from column 1 on.
    format = GUID_WICPixelFormat32bppBGRA;
    const INT rows = std::min<INT>(sh, 2);
    const WICRect r{std::min<INT>(1, sw - 1), sh - rows, sw - std::min<INT>(1, sw - 1), rows};
    std::vector<std::uint8_t> bgra(std::size_t{4} * static_cast<std::size_t>(r.Width * r.Height));
    hr = transform->CopyPixels(&r, width, height, &format, WICBitmapTransformRotate0,
                               static_cast<UINT>(r.Width * 4), static_cast<UINT>(bgra.size()),
                               bgra.data());
    if (FAILED(hr)) {
        return fail(label + L": CopyPixels of a rectangle in 32bppBGRA failed, " + hex(hr));
    }
    for (INT y = 0; y < r.Height; ++y) {
        for (INT x = 0; x < r.Width; ++x) {
            const std::uint8_t* px = &bgra[static_cast<std::size_t>((y * r.Width + x) * 4)];
            const std::uint8_t want = grey_at(r.X + x, r.Y + y);
            if (px[0] != want || px[1] != want || px[2] != want || px[3] != 0xFF) {
                return fail(label + L": 32bppBGRA pixel " + std::to_wstring(x) + L"," +
                            std::to_wstring(y) + L" of the rectangle is not the grey one");
            }
        }
    }
    // BlackWhite only at the picture's own size; no rotation.
    format = GUID_WICPixelFormatBlackWhite;
    const bool reduced = sw != picture.width || sh != picture.height;
    hr = transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0, stride,
                               static_cast<UINT>(grey.size()), grey.data());
    if (reduced ? hr != WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT : FAILED(hr)) {
        return fail(label + L": BlackWhite through the transform gives " + hex(hr));
    }
    format = GUID_WICPixelFormat8bppGray;
    if (SUCCEEDED(transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate90,
                                        stride, static_cast<UINT>(grey.size()), grey.data())) ||
        SUCCEEDED(transform->CopyPixels(nullptr, static_cast<UINT>(picture.width) + 1, height,
                                        &format, WICBitmapTransformRotate0, stride + 4096,
                                        static_cast<UINT>(grey.size() + 4096 * height),
                                        grey.data()))) {
        return fail(label + L": a rotation or an enlargement is not refused");
    }
    std::wprintf(L"ok %ls\n", label.c_str());
}

// The thumbnail's size: the largest of the picture's shape within cx x cx
// (sides rounded), the picture's own when it fits.
void thumbnail_size(std::int32_t width, std::int32_t height, UINT cx, std::int32_t& w,
                    std::int32_t& h) {
    const double side = static_cast<double>(cx);
    if (width <= static_cast<std::int32_t>(cx) && height <= static_cast<std::int32_t>(cx)) {
        w = width;
        h = height;
        return;
    }
    const double scale = side / std::max(width, height);
    w = std::max(1, static_cast<std::int32_t>(std::lround(width * scale)));
    h = std::max(1, static_cast<std::int32_t>(std::lround(height * scale)));
}

void thumb_in_apartment(const std::wstring& name, UINT cx, HRESULT expected) {
    const std::wstring label = L"thumb " + name + L" at " + std::to_wstring(cx);
    // As a shell host: the class factory of the registered class, then
    // IInitializeWithStream, then IThumbnailProvider.
    Ref<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(kThumbnailClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                  factory.put_void());
    if (FAILED(hr)) {
        return fail(label + L": no class factory, " + hex(hr));
    }
    Ref<IInitializeWithStream> init;
    if (FAILED(hr = factory->CreateInstance(nullptr, __uuidof(IInitializeWithStream),
                                            init.put_void()))) {
        return fail(label + L": no provider, " + hex(hr));
    }
    Ref<IStream> stream;
    if (FAILED(hr = SHCreateStreamOnFileEx(name.c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0,
                                           FALSE, nullptr, stream.put()))) {
        return fail(label + L": no stream, " + hex(hr));
    }
    if (FAILED(hr = init->Initialize(stream.p, STGM_READ)) ||
        SUCCEEDED(init->Initialize(stream.p, STGM_READ))) {
        return fail(label + L": Initialize gives " + hex(hr) + L", or takes a second stream");
    }
    Ref<IThumbnailProvider> provider;
    if (FAILED(hr = init->QueryInterface(__uuidof(IThumbnailProvider), provider.put_void()))) {
        return fail(label + L": no IThumbnailProvider, " + hex(hr));
    }
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
    hr = provider->GetThumbnail(cx, &bitmap, &alpha);
    if (expected != S_OK) {
        if (hr != expected || bitmap != nullptr) {
            return fail(label + L": " + hex(hr) + L", not " + hex(expected));
        }
        std::wprintf(L"ok %ls (%ls)\n", label.c_str(), hex(hr).c_str());
        return;
    }
    if (FAILED(hr) || bitmap == nullptr) {
        return fail(label + L": GetThumbnail failed, " + hex(hr));
    }
    DIBSECTION dib{};
    const bool described = GetObjectW(bitmap, sizeof dib, &dib) == sizeof dib;
    dots_test::Picture picture;
    std::int32_t w = 0;
    std::int32_t h = 0;
    std::wstring why;
    // GetObject gives the height of a top-down DIB as a positive number:
    // the comparison with the model, top row first, shows the order.
    if (!described || dib.dsBm.bmBits == nullptr || dib.dsBmih.biBitCount != 32 ||
        alpha != WTSAT_RGB) {
        why = L"not a 32-bit DIB section of WTSAT_RGB";
    } else if (!model_picture(name, picture)) {
        why = L"no model picture";
    } else {
        thumbnail_size(picture.width, picture.height, cx, w, h);
        if (dib.dsBmih.biWidth != w || std::abs(dib.dsBmih.biHeight) != h) {
            why = std::to_wstring(dib.dsBmih.biWidth) + L"x" +
                  std::to_wstring(std::abs(dib.dsBmih.biHeight)) + L", not " + std::to_wstring(w) +
                  L"x" + std::to_wstring(h);
        } else {
            const auto* bits = static_cast<const std::uint8_t*>(dib.dsBm.bmBits);
            const auto stride = static_cast<std::size_t>(dib.dsBm.bmWidthBytes);
            bool opaque_grey = true;
            auto grey_at = [&](std::int32_t x, std::int32_t y) {
                const std::uint8_t* px =
                    bits + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
                opaque_grey = opaque_grey && px[0] == px[1] && px[1] == px[2] && px[3] == 0xFF;
                return px[0];
            };
            if (near_model(picture, w, h, grey_at, why) && !opaque_grey) {
                why = L"a pixel that is not opaque grey";
            }
        }
    }
    DeleteObject(bitmap);
    if (!why.empty()) {
        return fail(label + L": " + why);
    }
    std::wprintf(L"ok %ls (%dx%d)\n", label.c_str(), w, h);
}

// The shell calls thumbnail providers in a single-threaded apartment, and
// the class is registered for one (ThreadingModel Apartment): from this
// process's multithreaded one, COM would hand over a proxy instead.
void case_thumb(const std::wstring& name, UINT cx, HRESULT expected) {
    std::thread shell([&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            return fail(L"thumb " + name + L": no single-threaded apartment");
        }
        thumb_in_apartment(name, cx, expected);
        CoUninitialize();
    });
    shell.join();
}

std::vector<std::wstring> split(const std::wstring& line) {
    std::vector<std::wstring> words;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find(L'\t', start);
        words.push_back(line.substr(start, tab - start));
        if (tab == std::wstring::npos) {
            return words;
        }
        start = tab + 1;
    }
}

HRESULT code(const std::wstring& text) {
    return static_cast<HRESULT>(std::wcstoul(text.c_str(), nullptr, 16));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fwprintf(stderr, L"usage: dots_wic_probe TABLE\n");
        return 2;
    }
    FILE* table = _wfopen(argv[1], L"rt, ccs=UTF-8");
    if (table == nullptr) {
        std::fwprintf(stderr, L"cannot open %ls\n", argv[1]);
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&g_factory)))) {
        std::fwprintf(stderr, L"no WIC imaging factory\n");
        return 2;
    }
    wchar_t text[4096];
    int cases = 0;
    while (std::fgetws(text, 4096, table) != nullptr) {
        std::wstring line = text;
        while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const std::vector<std::wstring> w = split(line);
        ++cases;
        if (w[0] == L"same" && w.size() == 3) {
            case_same(w[1], w[2]);
        } else if (w[0] == L"refuse" && w.size() == 3) {
            case_refuse(w[1], code(w[2]));
        } else if (w[0] == L"direct" && w.size() == 3) {
            case_direct(w[1], code(w[2]));
        } else if (w[0] == L"reduce" && w.size() == 4) {
            case_reduce(w[1], static_cast<UINT>(std::wcstoul(w[2].c_str(), nullptr, 10)),
                        static_cast<UINT>(std::wcstoul(w[3].c_str(), nullptr, 10)));
        } else if (w[0] == L"thumb" && w.size() == 4) {
            case_thumb(w[1], static_cast<UINT>(std::wcstoul(w[2].c_str(), nullptr, 10)),
                       code(w[3]));
        } else if (w[0] == L"info" && w.size() == 1) {
            case_info();
        } else {
            fail(L"unknown case: " + line);
        }
    }
    std::fclose(table);
    g_factory->Release();
    CoUninitialize();
    std::wprintf(L"%d cases, %d failed\n", cases, g_failures);
    return g_failures == 0 && cases > 0 ? 0 : 1;
}
