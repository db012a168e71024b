/*
 * Finds the PNG encoder by asking GDI+ for its list of encoders and comparing MIME types.
 */
#include "recording/png_encoder.h"

#include "platform/gdi/image_codecs.h"

#include <cwchar>
#include <vector>

bool GetPngEncoderClsid(CLSID* clsid)
{
    if (!clsid)
        return false;
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size < count * sizeof(Gdiplus::ImageCodecInfo))
        return false;
    // The size is in bytes and covers the strings behind the records as well, so it exceeds count
    // records. The MimeType pointers lead into this buffer, which must outlive the loop.
    std::vector<unsigned char> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    if (Gdiplus::GetImageEncoders(count, size, encoders) != Gdiplus::Ok)
        return false;
    for (UINT i = 0; i < count; ++i) {
        if (encoders[i].MimeType && std::wcscmp(encoders[i].MimeType, L"image/png") == 0) {
            *clsid = encoders[i].Clsid;
            return true;
        }
    }
    return false;
}
