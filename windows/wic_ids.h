// The GUIDs of dots_wic.dll's classes and formats, and the one WIC
// interface that mingw-w64's wincodec.h does not declare; shared with the
// probe that tests the DLL.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

namespace dots_wic {

// {1cee8f6f-5d19-49b1-8f2b-8d9207563333}: the decoder.
inline constexpr GUID kDecoderClsid = {
    0x1cee8f6f, 0x5d19, 0x49b1, {0x8f, 0x2b, 0x8d, 0x92, 0x07, 0x56, 0x33, 0x33}};
// {b7d1945f-36ea-4e0c-ba97-97fadfbaad5d}: the thumbnail provider.
inline constexpr GUID kThumbnailClsid = {
    0xb7d1945f, 0x36ea, 0x4e0c, {0xba, 0x97, 0x97, 0xfa, 0xdf, 0xba, 0xad, 0x5d}};
// {4895b88f-e75b-4141-9d1e-9691e41619c9}: the container format, BID.
inline constexpr GUID kContainerFormatBid = {
    0x4895b88f, 0xe75b, 0x4141, {0x9d, 0x1e, 0x96, 0x91, 0xe4, 0x16, 0x19, 0xc9}};
// {88b670b9-83ea-4727-8a3f-da199632a0c7}: the vendor, this project.
inline constexpr GUID kVendorDots = {
    0x88b670b9, 0x83ea, 0x4727, {0x8a, 0x3f, 0xda, 0x19, 0x96, 0x32, 0xa0, 0xc7}};

// IWICBitmapSourceTransform, which mingw-w64's wincodec.h does not declare:
// a frame that has it decodes reduced (and in other pixel formats) itself.
// {3B16811B-6A43-4ec9-B713-3D5A0C13B940}.
inline constexpr GUID kIidSourceTransform = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};
struct ISourceTransform : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                                 WICPixelFormatGUID* format,
                                                 WICBitmapTransformOptions transform, UINT stride,
                                                 UINT buffer_size, BYTE* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform,
                                                           BOOL* supported) = 0;
};

}  // namespace dots_wic
