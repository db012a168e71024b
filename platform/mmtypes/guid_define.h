#pragma once
// How the identifier headers define their GUIDs: from the registry form,
// from a FOURCC, or from a wave format tag.

#include "platform/mmtypes/fourcc.h"

#define MM_GUID(name, text) inline constexpr GUID name = Win32::MakeGuid(text)
#define MM_FOURCC_GUID(name, c0, c1, c2, c3) \
    inline constexpr GUID name = MmTypes::FourCCGuid(MAKEFOURCC(c0, c1, c2, c3))
#define MM_CODE_GUID(name, code) inline constexpr GUID name = MmTypes::FourCCGuid(code)
#define MM_WAVE_GUID(name, tag) inline constexpr GUID name = MmTypes::WaveTagGuid(tag)
