#pragma once
// Group and clip media types for tests and benchmarks of the render engine.

#include "platform/dshow/media_type.h"

namespace RenderTesting {

// An RGB32 type of the size; a negative height is top-down.
AM_MEDIA_TYPE VideoType(LONG width, LONG height);
// A PCM type of the channels, rate and bits.
AM_MEDIA_TYPE AudioType(WORD channels, DWORD rate, WORD bits);

} // namespace RenderTesting
