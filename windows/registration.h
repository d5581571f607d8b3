// What registering dots_wic.dll writes, under
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes (per machine, as the MSI installs it): one table that
// DllRegisterServer() writes and DllUnregisterServer() takes away again.
// windows/dots.wxs writes the same values through the MSI's Registry table;
// the test under wine compares the two.
//
//   CLSID\{decoder}                     the decoder: its names, vendor, container
//                                       format, extension and MIME type
//     InprocServer32                    the DLL, ThreadingModel Both
//     Formats\{BlackWhite}              the one pixel format of its frames
//     Patterns\0                        the signature "Bit Image Data     \r\n" at
//                                       offset 10, REG_BINARY pattern and mask
//   CLSID\{CATID_WICBitmapDecoders}\Instance\{decoder}
//                                       how WIC finds the decoder
//   CLSID\{thumbnail provider}          the thumbnail provider
//     InprocServer32                    the DLL, ThreadingModel Apartment
//   .bid                                Content Type image/x-bid, PerceivedType image
//     ShellEx\{IThumbnailProvider}      the thumbnail provider, for Explorer
//   MIME\Database\Content Type\image/x-bid
//                                       Extension .bid
#pragma once

#include <windows.h>

#include <span>

namespace dots_wic {

inline constexpr wchar_t kClassesKey[] = L"SOFTWARE\\Classes";

enum class ValueKind : unsigned char {
    text,         // REG_SZ
    module_path,  // REG_SZ, the DLL's own path
    number,       // REG_DWORD
    bytes,        // REG_BINARY
    key,          // the key alone, no value (`name` is null)
};

struct RegistryValue {
    const wchar_t* key;   // under kClassesKey
    const wchar_t* name;  // null for the key's default value
    ValueKind kind;
    const wchar_t* text;  // text
    DWORD number;         // number
    std::span<const BYTE> bytes;
};

// Every value written, in the order of writing; a key is made with its
// first value.
[[nodiscard]] std::span<const RegistryValue> registry_values();

// Keys that are the DLL's alone (removed whole on unregistering), then keys
// that may hold others' values too: only the values of the table are taken
// from those, and each is removed once empty.
[[nodiscard]] std::span<const wchar_t* const> owned_keys();
[[nodiscard]] std::span<const wchar_t* const> shared_keys();

}  // namespace dots_wic
