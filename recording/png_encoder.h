#pragma once
// The class identifier of the imaging library's PNG encoder.

#include "platform/gdi/gdiplus/gdiplus_types.h"

// The encoder whose MIME type is "image/png"; false when there is none.
bool GetPngEncoderClsid(CLSID* clsid);
