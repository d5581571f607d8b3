// One decode through WIC, timed and measured inside the process, for
// bench/wic.py (run under wine with dots_wic.dll registered):
//
//   dots_wic_bench viewer FILE         CreateDecoderFromFilename, frame 0, a
//                                      format converter to 32bppBGRA, the
//                                      whole picture into one buffer, as a
//                                      viewer decodes (a BMP through wine's
//                                      BMP decoder, a BID through dots_wic)
//   dots_wic_bench native FILE         CreateDecoderFromFilename, frame 0,
//                                      the whole picture in the decoder's own
//                                      pixel format into one buffer of the
//                                      rows' own stride: the decode alone
//                                      (BlackWhite from dots_wic, 1bppIndexed
//                                      from wine's BMP decoder of a 1-bit BMP)
//   dots_wic_bench transform FILE W H  the frame's IWICBitmapSourceTransform,
//                                      32bppBGRA at W x H (the picture's own
//                                      size, or reduced)
//   dots_wic_bench fill W H            no decode: a W x H 32bppBGRA buffer
//                                      allocated and filled, the floor of any
//                                      full-size decode into fresh memory
//
// Prints the milliseconds from CreateDecoderFromFilename to the last pixel,
// the peak working set above the one before the decode (MiB), and a
// checksum of the pixels, so that nothing is left out. A native decode's
// checksum is of its bits with a set bit white (a palette whose first
// colour is white inverts them) and the bits past the width cleared, so
// that two 1-bit decoders of one picture give the same.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>
#include <wincodec.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <cwchar>

#include "wic_ids.h"

namespace {

double mib(SIZE_T bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

// Bits a pixel of `format`.
HRESULT bits_per_pixel(IWICImagingFactory* factory, const WICPixelFormatGUID& format, UINT& bits) {
    IWICComponentInfo* component = nullptr;
    HRESULT hr = factory->CreateComponentInfo(format, &component);
    if (FAILED(hr)) {
        return hr;
    }
    IWICPixelFormatInfo* info = nullptr;
    hr = component->QueryInterface(IID_IWICPixelFormatInfo, reinterpret_cast<void**>(&info));
    component->Release();
    if (FAILED(hr)) {
        return hr;
    }
    hr = info->GetBitsPerPixel(&bits);
    info->Release();
    return hr;
}

// Whether a 1-bit frame's set bit is black: BlackWhite's is white; an
// indexed frame's is what its palette says (black and white, either way).
HRESULT set_bit_black(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                      const WICPixelFormatGUID& format, bool& black) {
    black = false;
    if (IsEqualGUID(format, GUID_WICPixelFormatBlackWhite)) {
        return S_OK;
    }
    if (!IsEqualGUID(format, GUID_WICPixelFormat1bppIndexed)) {
        return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    }
    IWICPalette* palette = nullptr;
    HRESULT hr = factory->CreatePalette(&palette);
    if (FAILED(hr)) {
        return hr;
    }
    WICColor colours[2] = {};
    UINT count = 0;
    hr = frame->CopyPalette(palette);
    if (SUCCEEDED(hr)) {
        hr = palette->GetColors(2, colours, &count);
    }
    palette->Release();
    if (FAILED(hr)) {
        return hr;
    }
    const WICColor white = 0xFFFFFFFF;
    const WICColor black_colour = 0xFF000000;
    if (count == 2 && colours[0] == black_colour && colours[1] == white) {
        return S_OK;
    }
    if (count == 2 && colours[0] == white && colours[1] == black_colour) {
        black = true;
        return S_OK;
    }
    return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
}

// Frame 0's pixels in its own format, whole, into a buffer of the rows'
// own stride; the checksum as the top of this file says.
HRESULT decode_native(IWICImagingFactory* factory, IWICBitmapFrameDecode* frame,
                      std::uint64_t& checksum) {
    UINT width = 0;
    UINT height = 0;
    WICPixelFormatGUID format{};
    UINT bits = 0;
    HRESULT hr = frame->GetSize(&width, &height);
    if (SUCCEEDED(hr)) {
        hr = frame->GetPixelFormat(&format);
    }
    if (SUCCEEDED(hr)) {
        hr = bits_per_pixel(factory, format, bits);
    }
    bool black = false;
    if (SUCCEEDED(hr)) {
        hr = bits != 1 ? WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT
                       : set_bit_black(factory, frame, format, black);
    }
    if (FAILED(hr)) {
        return hr;
    }
    const std::size_t stride = (std::size_t{width} + 7) / 8;
    const std::size_t size = stride * height;
    std::uint8_t* pixels = new (std::nothrow) std::uint8_t[size];
    if (pixels == nullptr) {
        return E_OUTOFMEMORY;
    }
    hr = frame->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(size), pixels);
    if (SUCCEEDED(hr)) {
        const unsigned used = width % 8;
        const unsigned last_mask = used == 0 ? 0xFFu : (0xFFu << (8 - used)) & 0xFFu;
        for (std::size_t i = 0; i < size; i += 4093) {
            unsigned byte = black ? ~pixels[i] & 0xFFu : pixels[i];
            if (i % stride == stride - 1) {
                byte &= last_mask;
            }
            checksum = checksum * 31 + byte;
        }
    }
    delete[] pixels;
    return hr;
}

HRESULT decode(IWICImagingFactory* factory, const wchar_t* mode, const wchar_t* name, UINT width,
               UINT height, std::uint64_t& checksum) {
    IWICBitmapDecoder* decoder = nullptr;
    HRESULT hr = factory->CreateDecoderFromFilename(name, nullptr, GENERIC_READ,
                                                    WICDecodeMetadataCacheOnDemand, &decoder);
    if (FAILED(hr)) {
        return hr;
    }
    IWICBitmapFrameDecode* frame = nullptr;
    IWICFormatConverter* converter = nullptr;
    dots_wic::ISourceTransform* transform = nullptr;
    std::uint8_t* pixels = nullptr;
    const bool viewer = std::wcscmp(mode, L"viewer") == 0;
    if (std::wcscmp(mode, L"native") == 0) {
        if (SUCCEEDED(hr = decoder->GetFrame(0, &frame))) {
            hr = decode_native(factory, frame, checksum);
            frame->Release();
        }
        decoder->Release();
        return hr;
    }
    if (SUCCEEDED(hr = decoder->GetFrame(0, &frame))) {
        if (viewer) {
            hr = factory->CreateFormatConverter(&converter);
            if (SUCCEEDED(hr)) {
                hr = converter->Initialize(frame, GUID_WICPixelFormat32bppBGRA,
                                           WICBitmapDitherTypeNone, nullptr, 0.0,
                                           WICBitmapPaletteTypeCustom);
            }
            if (SUCCEEDED(hr)) {
                hr = converter->GetSize(&width, &height);
            }
        } else {
            hr = frame->QueryInterface(dots_wic::kIidSourceTransform,
                                       reinterpret_cast<void**>(&transform));
        }
    }
    const std::size_t stride = std::size_t{width} * 4;
    const std::size_t size = stride * height;
    if (SUCCEEDED(hr)) {
        pixels = new (std::nothrow) std::uint8_t[size];
        hr = pixels == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    if (SUCCEEDED(hr)) {
        if (viewer) {
            hr = converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(size),
                                       pixels);
        } else {
            WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
            hr = transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0,
                                       static_cast<UINT>(stride), static_cast<UINT>(size), pixels);
        }
    }
    if (SUCCEEDED(hr)) {
        for (std::size_t i = 0; i < size; i += 4093) {
            checksum = checksum * 31 + pixels[i];
        }
    }
    delete[] pixels;
    if (transform != nullptr) {
        transform->Release();
    }
    if (converter != nullptr) {
        converter->Release();
    }
    if (frame != nullptr) {
        frame->Release();
    }
    decoder->Release();
    return hr;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const bool whole =
        argc == 3 && (std::wcscmp(argv[1], L"viewer") == 0 || std::wcscmp(argv[1], L"native") == 0);
    const bool transform = argc == 5 && std::wcscmp(argv[1], L"transform") == 0;
    const bool fill = argc == 4 && std::wcscmp(argv[1], L"fill") == 0;
    if (!whole && !transform && !fill) {
        std::fwprintf(
            stderr, L"usage: dots_wic_bench viewer|native FILE | transform FILE W H | fill W H\n");
        return 2;
    }
    if (fill) {
        const std::size_t size = std::size_t{4} * std::wcstoul(argv[2], nullptr, 10) *
                                 std::wcstoul(argv[3], nullptr, 10);
        PROCESS_MEMORY_COUNTERS before{};
        GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
        LARGE_INTEGER frequency;
        LARGE_INTEGER start;
        LARGE_INTEGER end;
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&start);
        std::uint8_t* pixels = new (std::nothrow) std::uint8_t[size];
        if (pixels == nullptr) {
            return 1;
        }
        std::memset(pixels, 0xFF, size);
        const unsigned checksum = pixels[size / 2];
        delete[] pixels;
        QueryPerformanceCounter(&end);
        PROCESS_MEMORY_COUNTERS after{};
        GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
        std::wprintf(L"%.3f %.3f %u\n",
                     static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                         static_cast<double>(frequency.QuadPart),
                     mib(after.PeakWorkingSetSize - before.WorkingSetSize), checksum);
        return 0;
    }
    IWICImagingFactory* factory = nullptr;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void**>(&factory)))) {
        std::fwprintf(stderr, L"no WIC imaging factory\n");
        return 2;
    }
    const UINT width = transform ? static_cast<UINT>(std::wcstoul(argv[3], nullptr, 10)) : 0;
    const UINT height = transform ? static_cast<UINT>(std::wcstoul(argv[4], nullptr, 10)) : 0;
    PROCESS_MEMORY_COUNTERS before{};
    GetProcessMemoryInfo(GetCurrentProcess(), &before, sizeof before);
    LARGE_INTEGER frequency;
    LARGE_INTEGER start;
    LARGE_INTEGER end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::uint64_t checksum = 0;
    const HRESULT hr = decode(factory, argv[1], argv[2], width, height, checksum);
    QueryPerformanceCounter(&end);
    PROCESS_MEMORY_COUNTERS after{};
    GetProcessMemoryInfo(GetCurrentProcess(), &after, sizeof after);
    factory->Release();
    CoUninitialize();
    if (FAILED(hr)) {
        std::fwprintf(stderr, L"decode failed: %08lx\n", static_cast<unsigned long>(hr));
        return 1;
    }
    const double ms = static_cast<double>(end.QuadPart - start.QuadPart) * 1000.0 /
                      static_cast<double>(frequency.QuadPart);
    std::wprintf(L"%.3f %.3f %llu\n", ms,
                 mib(after.PeakWorkingSetSize > before.WorkingSetSize
                         ? after.PeakWorkingSetSize - before.WorkingSetSize
                         : 0),
                 static_cast<unsigned long long>(checksum));
    return 0;
}
