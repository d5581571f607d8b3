// One decode through WIC, timed and measured inside the process, for
// bench/wic.py (run under wine with dots_wic.dll registered):
//
//   dots_wic_bench viewer FILE         CreateDecoderFromFilename, frame 0, a
//                                      format converter to 32bppBGRA, the
//                                      whole picture into one buffer, as a
//                                      viewer decodes (a BMP through wine's
//                                      BMP decoder, a BID through dots_wic)
//   dots_wic_bench transform FILE W H  the frame's IWICBitmapSourceTransform,
//                                      32bppBGRA at W x H (the picture's own
//                                      size, or reduced)
//   dots_wic_bench fill W H            no decode: a W x H 32bppBGRA buffer
//                                      allocated and filled, the floor of any
//                                      full-size decode into fresh memory
//
// Prints the milliseconds from CreateDecoderFromFilename to the last pixel,
// the peak working set above the one before the decode (MiB), and a
// checksum of the pixels, so that nothing is left out.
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
    const bool viewer = argc == 3 && std::wcscmp(argv[1], L"viewer") == 0;
    const bool transform = argc == 5 && std::wcscmp(argv[1], L"transform") == 0;
    const bool fill = argc == 4 && std::wcscmp(argv[1], L"fill") == 0;
    if (!viewer && !transform && !fill) {
        std::fwprintf(stderr,
                      L"usage: dots_wic_bench viewer FILE | transform FILE W H | fill W H\n");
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
