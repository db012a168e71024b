/*
 * Lists the image encoders and maps a class identifier to the encoder kind it stands for. A caller
 * asks for the count and byte size, allocates one buffer, and has it filled with the records
 * followed by their strings. The size calculation and the filling walk the same table, so they
 * must change together. One process-wide switch makes the table appear empty to the listing and to
 * the lookup alike.
 */
#include "platform/gdi/image_codecs.h"

#include "platform/win32/guid.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace Gdiplus {

namespace {

struct Encoder {
    CLSID clsid;
    GUID format;
    const wchar_t* name;
    const wchar_t* extensions;
    const wchar_t* mimeType;
    Detail::EncoderKind kind;
};

// The order here is the order callers see. Class identifiers must differ, as FindEncoder returns
// the first match.
constexpr Encoder kEncoders[] = {
    {{0x7aac077e, 0xae78, 0x44ef, {0x8c, 0x96, 0x18, 0x9c, 0x3e, 0x2a, 0xd3, 0x79}},
     {0x2e9b40c1, 0x61d4, 0x4c3e, {0x8a, 0x0d, 0x73, 0x5f, 0x19, 0xe2, 0xb6, 0x44}}, L"PNG", L"*.PNG", L"image/png",
     Detail::EncoderKind::Png},
    {{0x805c6fdc, 0xe766, 0x4e28, {0x9e, 0xf4, 0x53, 0x01, 0xf1, 0xc3, 0x23, 0xe1}},
     {0x9d1f5a27, 0x3b8e, 0x47c2, {0xb1, 0x6a, 0x0e, 0x42, 0xd8, 0x7c, 0x95, 0x13}}, L"JPEG",
     L"*.JPG;*.JPEG;*.JPE;*.JFIF", L"image/jpeg", Detail::EncoderKind::Jpeg},
    {{0x4f6e2b19, 0xc0a7, 0x4d85, {0x93, 0x2e, 0x6b, 0x1c, 0x58, 0xf4, 0x07, 0xa2}},
     {0x5a83e6d0, 0x2c19, 0x4b7f, {0x9e, 0x54, 0xd1, 0x08, 0x3a, 0x6f, 0xc2, 0x7b}}, L"GIF", L"*.GIF", L"image/gif",
     Detail::EncoderKind::Gif},
    {{0xb3d50a8e, 0x74f2, 0x4196, {0xa0, 0xc7, 0x2d, 0x9e, 0x61, 0x35, 0x8b, 0xf0}},
     {0xc71e9f43, 0x0b6d, 0x4a28, {0x85, 0x3f, 0xe6, 0x20, 0x7d, 0xb4, 0x19, 0x5c}}, L"BMP",
     L"*.BMP;*.DIB;*.RLE", L"image/bmp", Detail::EncoderKind::Bmp},
};

std::atomic<bool> g_noEncoders{false};

UINT Count() { return g_noEncoders.load() ? 0 : static_cast<UINT>(sizeof kEncoders / sizeof kEncoders[0]); }

// Length in characters including the terminator, which is copied too: "PNG" counts 4.
size_t Chars(const wchar_t* text) { return std::wcslen(text) + 1; }

// The records plus their strings. The PNG entry adds 4 + 6 + 10 = 20 characters to its record.
UINT BytesNeeded(UINT count)
{
    size_t bytes = count * sizeof(ImageCodecInfo);
    for (UINT i = 0; i < count; ++i)
        bytes += (Chars(kEncoders[i].name) + Chars(kEncoders[i].extensions) + Chars(kEncoders[i].mimeType)) *
                 sizeof(wchar_t);
    return static_cast<UINT>(bytes);
}

// Copies text to the write position, moves that position past the terminator and returns where the
// copy starts.
const wchar_t* Put(wchar_t*& strings, const wchar_t* text)
{
    const size_t length = Chars(text);
    std::memcpy(strings, text, length * sizeof(wchar_t));
    const wchar_t* start = strings;
    strings += length;
    return start;
}

} // namespace

Status GetImageEncodersSize(UINT* numEncoders, UINT* size)
{
    if (!numEncoders || !size)
        return InvalidParameter;
    *numEncoders = Count();
    *size = BytesNeeded(*numEncoders);
    return Ok;
}

Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders)
{
    // Read once, so the check and the loop agree even if the switch changes meanwhile.
    const UINT count = Count();
    // The size must match exactly, which keeps the strings written below within the stated bytes.
    // With an empty list, 0 and 0 pass, but a null buffer is still refused.
    if (!encoders || numEncoders != count || size != BytesNeeded(count))
        return InvalidParameter;
    auto* strings = reinterpret_cast<wchar_t*>(encoders + count);
    for (UINT i = 0; i < count; ++i) {
        encoders[i].Clsid = kEncoders[i].clsid;
        encoders[i].FormatID = kEncoders[i].format;
        encoders[i].CodecName = Put(strings, kEncoders[i].name);
        encoders[i].FilenameExtension = Put(strings, kEncoders[i].extensions);
        encoders[i].MimeType = Put(strings, kEncoders[i].mimeType);
    }
    return Ok;
}

namespace Testing {

void SetNoImageEncoders(bool none)
{
    g_noEncoders.store(none);
}

} // namespace Testing

namespace Detail {

EncoderKind FindEncoder(const CLSID& clsid)
{
    // Goes through Count, so with the switch set no identifier is found.
    for (UINT i = 0; i < Count(); ++i)
        if (IsEqualCLSID(kEncoders[i].clsid, clsid))
            return kEncoders[i].kind;
    return EncoderKind::None;
}

} // namespace Detail

} // namespace Gdiplus
