/*
 * Keeps what registration writes as one constant table, with two lists of keys for undoing it, and
 * hands all three out as views of static arrays that callers neither copy nor free.
 * DllRegisterServer() writes the rows in order and, when one fails, stops and undoes the lot
 * through the same two lists. Removal does not follow the table alone: a new row's key must lie in
 * an owned key or equal a shared one, or it stays behind after unregistering.
 */
#include "registration.h"

#include <array>

namespace dots_wic {
namespace {

// Macros, not constants, because adjacent literals join into the key paths at compile time. The
// text must spell the same GUID as kDecoderClsid, which DllGetClassObject() compares with.
#define DOTS_DECODER L"{1cee8f6f-5d19-49b1-8f2b-8d9207563333}"
#define DOTS_THUMBNAIL L"{b7d1945f-36ea-4e0c-ba97-97fadfbaad5d}"
#define DOTS_DECODER_KEY L"CLSID\\" DOTS_DECODER
#define DOTS_THUMBNAIL_KEY L"CLSID\\" DOTS_THUMBNAIL
#define DOTS_INSTANCE_KEY L"CLSID\\{7ED96837-96F0-4812-B211-F13C24117ED3}\\Instance\\" DOTS_DECODER
#define DOTS_PATTERN_KEY DOTS_DECODER_KEY L"\\Patterns\\0"
#define DOTS_SHELLEX_KEY L".bid\\ShellEx"
#define DOTS_THUMBNAIL_HANDLER_KEY DOTS_SHELLEX_KEY L"\\{e357fccd-a995-4576-b01f-234630154e96}"
#define DOTS_MIME_KEY L"MIME\\Database\\Content Type\\image/x-bid"

constexpr wchar_t kFriendlyName[] = L"BID (Bit Image Data) decoder";

// The signature at offset 10 of every BID file, and all its bits compared.
constexpr std::array<BYTE, 21> kPattern = {'B', 'i', 't', ' ', 'I', 'm', 'a', 'g', 'e',  ' ', 'D',
                                           'a', 't', 'a', ' ', ' ', ' ', ' ', ' ', '\r', '\n'};
// As long as kPattern: the single Length value, taken from kPattern, serves both.
constexpr std::array<BYTE, 21> kMask = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

constexpr RegistryValue text(const wchar_t* key, const wchar_t* name, const wchar_t* value) {
    return {key, name, ValueKind::text, value, 0, {}};
}
constexpr RegistryValue number(const wchar_t* key, const wchar_t* name, DWORD value) {
    return {key, name, ValueKind::number, nullptr, value, {}};
}
// The path is known only at run time, so the row carries just the kind and write_value() puts the
// path in; the null name makes it the key's default value.
constexpr RegistryValue module_path(const wchar_t* key) {
    return {key, nullptr, ValueKind::module_path, nullptr, 0, {}};
}
// The row views the bytes without copying them, so the array must outlive the table.
constexpr RegistryValue bytes(const wchar_t* key, const wchar_t* name,
                              std::span<const BYTE> value) {
    return {key, name, ValueKind::bytes, nullptr, 0, value};
}

// Position 10 and Length 21 cover bytes 10 to 30 of a file. The Formats row has no value, as the
// GUID in its key says it all.
const RegistryValue kValues[] = {
    text(DOTS_DECODER_KEY, nullptr, kFriendlyName),
    text(DOTS_DECODER_KEY, L"FriendlyName", kFriendlyName),
    text(DOTS_DECODER_KEY, L"Author", L"dots"),
    text(DOTS_DECODER_KEY, L"Vendor", L"{88b670b9-83ea-4727-8a3f-da199632a0c7}"),
    text(DOTS_DECODER_KEY, L"ContainerFormat", L"{4895b88f-e75b-4141-9d1e-9691e41619c9}"),
    text(DOTS_DECODER_KEY, L"Version", L"1.0.0"),
    text(DOTS_DECODER_KEY, L"SpecVersion", L"1.0.0.0"),
    text(DOTS_DECODER_KEY, L"FileExtensions", L".bid"),
    text(DOTS_DECODER_KEY, L"MimeTypes", L"image/x-bid"),
    number(DOTS_DECODER_KEY, L"SupportAnimation", 0),
    number(DOTS_DECODER_KEY, L"SupportChromakey", 0),
    number(DOTS_DECODER_KEY, L"SupportLossless", 1),
    number(DOTS_DECODER_KEY, L"SupportMultiframe", 0),
    module_path(DOTS_DECODER_KEY L"\\InprocServer32"),
    text(DOTS_DECODER_KEY L"\\InprocServer32", L"ThreadingModel", L"Both"),
    {DOTS_DECODER_KEY L"\\Formats\\{6fddc324-4e03-4bfe-b185-3d77768dc905}",
     nullptr,
     ValueKind::key,
     nullptr,
     0,
     {}},
    number(DOTS_PATTERN_KEY, L"Position", 10),
    number(DOTS_PATTERN_KEY, L"Length", static_cast<DWORD>(kPattern.size())),
    bytes(DOTS_PATTERN_KEY, L"Pattern", kPattern),
    bytes(DOTS_PATTERN_KEY, L"Mask", kMask),
    text(DOTS_INSTANCE_KEY, L"CLSID", DOTS_DECODER),
    text(DOTS_INSTANCE_KEY, L"FriendlyName", kFriendlyName),
    text(DOTS_THUMBNAIL_KEY, nullptr, L"BID (Bit Image Data) thumbnails"),
    module_path(DOTS_THUMBNAIL_KEY L"\\InprocServer32"),
    text(DOTS_THUMBNAIL_KEY L"\\InprocServer32", L"ThreadingModel", L"Apartment"),
    text(L".bid", L"Content Type", L"image/x-bid"),
    text(L".bid", L"PerceivedType", L"image"),
    text(DOTS_THUMBNAIL_HANDLER_KEY, nullptr, DOTS_THUMBNAIL),
    text(DOTS_MIME_KEY, L"Extension", L".bid"),
};

// Each goes with its whole subtree, so InprocServer32, Formats and Patterns need no entry.
const wchar_t* const kOwnedKeys[] = {
    DOTS_DECODER_KEY,
    DOTS_INSTANCE_KEY,
    DOTS_THUMBNAIL_KEY,
    DOTS_THUMBNAIL_HANDLER_KEY,
};

// Innermost first, so that a parent is looked at after its child went.
const wchar_t* const kSharedKeys[] = {
    DOTS_SHELLEX_KEY,
    L".bid",
    DOTS_MIME_KEY,
};

}  // namespace

std::span<const RegistryValue> registry_values() {
    return kValues;
}
std::span<const wchar_t* const> owned_keys() {
    return kOwnedKeys;
}
// Used after the owned keys are gone: ShellEx, without its handler subkey, can then be empty and
// go, and .bid after it.
std::span<const wchar_t* const> shared_keys() {
    return kSharedKeys;
}

}  // namespace dots_wic
