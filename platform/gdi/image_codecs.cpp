#include "platform/gdi/image_codecs.h"

#include <atomic>
#include <cstring>
#include <cwchar>

namespace Gdiplus {

namespace {

struct Encoder {
    CLSID clsid;
    const wchar_t* mimeType;
};

// PNG through Cairo, JPEG through libjpeg.
constexpr Encoder kEncoders[] = {
    {{0x7aac077e, 0xae78, 0x44ef, {0x8c, 0x96, 0x18, 0x9c, 0x3e, 0x2a, 0xd3, 0x79}}, L"image/png"},
    {{0x805c6fdc, 0xe766, 0x4e28, {0x9e, 0xf4, 0x53, 0x01, 0xf1, 0xc3, 0x23, 0xe1}}, L"image/jpeg"},
};

std::atomic<bool> g_noEncoders{false};

UINT Count() { return g_noEncoders.load() ? 0 : static_cast<UINT>(sizeof kEncoders / sizeof kEncoders[0]); }

UINT BytesNeeded(UINT count)
{
    size_t bytes = count * sizeof(ImageCodecInfo);
    for (UINT i = 0; i < count; ++i)
        bytes += (std::wcslen(kEncoders[i].mimeType) + 1) * sizeof(wchar_t);
    return static_cast<UINT>(bytes);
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
    const UINT count = Count();
    if (!encoders || numEncoders != count || size != BytesNeeded(count))
        return InvalidParameter;
    auto* strings = reinterpret_cast<wchar_t*>(encoders + count);
    for (UINT i = 0; i < count; ++i) {
        const size_t length = std::wcslen(kEncoders[i].mimeType) + 1;
        std::memcpy(strings, kEncoders[i].mimeType, length * sizeof(wchar_t));
        encoders[i].Clsid = kEncoders[i].clsid;
        encoders[i].MimeType = strings;
        strings += length;
    }
    return Ok;
}

namespace Testing {

void SetNoImageEncoders(bool none)
{
    g_noEncoders.store(none);
}

} // namespace Testing

} // namespace Gdiplus
