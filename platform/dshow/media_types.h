#pragma once
// Media major types of the filter graph: GUIDs in the FOURCC form, where the
// first 32 bits hold the four characters and the rest is fixed
// ("XXXXXXXX-0000-0010-8000-00AA00389B71").

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

using FOURCC = DWORD;

// The first character in the low byte, as the four characters lie in memory.
constexpr FOURCC MAKEFOURCC(char c0, char c1, char c2, char c3)
{
    return static_cast<FOURCC>(static_cast<BYTE>(c0)) | (static_cast<FOURCC>(static_cast<BYTE>(c1)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c2)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(c3)) << 24);
}

namespace DShow {

// The GUID of a FOURCC code.
constexpr GUID FourCCGuid(FOURCC code)
{
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

} // namespace DShow

inline constexpr GUID MEDIATYPE_Video = DShow::FourCCGuid(MAKEFOURCC('v', 'i', 'd', 's'));
inline constexpr GUID MEDIATYPE_Audio = DShow::FourCCGuid(MAKEFOURCC('a', 'u', 'd', 's'));
