#pragma once
// The drawing layer's image encoders, listed as the imaging library lists
// them: first the count and buffer size, then the records with their strings
// in one caller-allocated buffer. The identifiers are our own.

#include "platform/gdi/gdiplus/gdiplus_types.h"
#include "platform/win32/types.h"

namespace Gdiplus {

struct ImageCodecInfo {
    CLSID Clsid;
    GUID FormatID;
    // These point into the buffer filled by GetImageEncoders.
    const WCHAR* CodecName;
    const WCHAR* FilenameExtension;   // "*.PNG", "*.JPG;*.JPEG;*.JPE;*.JFIF", ...
    const WCHAR* MimeType;
};

// Number of encoders and the bytes GetImageEncoders needs for them.
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
// Fills encoders (size bytes, records first, strings after them).
// InvalidParameter unless numEncoders and size are those of GetImageEncodersSize.
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

namespace Testing {
// While set, the list is empty and nothing can be saved, as on a machine without encoders.
void SetNoImageEncoders(bool none);
} // namespace Testing

namespace Detail {
enum class EncoderKind { None, Png, Jpeg, Gif, Bmp };
// The encoder a class identifier names in the current list; None if it names none.
EncoderKind FindEncoder(const CLSID& clsid);
} // namespace Detail

} // namespace Gdiplus
