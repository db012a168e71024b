#pragma once
// The drawing layer's image encoders, listed as the imaging library lists
// them: first the count and buffer size, then the records with their strings
// in one caller-allocated buffer. The class identifiers are our own.

#include "platform/win32/types.h"

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
};

struct ImageCodecInfo {
    CLSID Clsid;
    const WCHAR* MimeType; // points into the buffer filled by GetImageEncoders
};

// Number of encoders and the bytes GetImageEncoders needs for them.
Status GetImageEncodersSize(UINT* numEncoders, UINT* size);
// Fills encoders (size bytes, records first, strings after them).
// InvalidParameter unless numEncoders and size are those of GetImageEncodersSize.
Status GetImageEncoders(UINT numEncoders, UINT size, ImageCodecInfo* encoders);

namespace Testing {
// While set, the list is empty, as on a machine without encoders.
void SetNoImageEncoders(bool none);
} // namespace Testing

} // namespace Gdiplus
