#pragma once
// The process-wide letterbox colour (0x00BBGGRR, black at load): written by
// DllSetSmoothScaleBkColor, read by every smooth scale filter while it draws.

#include "platform/gdi/gdi_types.h"

#include <atomic>

namespace Velmora {

std::atomic<COLORREF>& LetterboxColor();

} // namespace Velmora
