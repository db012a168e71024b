#pragma once
// Four-character codes and the GUIDs built from them: a FOURCC or a wave
// format tag in the first 32 bits, the rest fixed
// ("XXXXXXXX-0000-0010-8000-00AA00389B71").

#include "platform/win32/guid.h"
#include "platform/win32/types.h"

#include <optional>

using FOURCC = DWORD;

// The first character in the low byte, as the four characters lie in memory.
constexpr FOURCC MAKEFOURCC(char c0, char c1, char c2, char c3)
{
    return static_cast<FOURCC>(static_cast<BYTE>(c0)) | (static_cast<FOURCC>(static_cast<BYTE>(c1)) << 8) |
           (static_cast<FOURCC>(static_cast<BYTE>(c2)) << 16) | (static_cast<FOURCC>(static_cast<BYTE>(c3)) << 24);
}
#define mmioFOURCC(c0, c1, c2, c3) MAKEFOURCC(c0, c1, c2, c3)

namespace MmTypes {

// The GUID of a FOURCC code.
constexpr GUID FourCCGuid(FOURCC code)
{
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

// The GUID of a wave format tag (an audio subtype).
constexpr GUID WaveTagGuid(WORD tag) { return FourCCGuid(tag); }

// Whether guid has the fixed tail of the FOURCC form.
constexpr bool IsFourCCGuid(REFGUID guid)
{
    const GUID base = FourCCGuid(0);
    return IsEqualGUID(GUID{0, guid.Data2, guid.Data3, {guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                                                          guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]}},
                       base);
}

// The code of a GUID in the FOURCC form; none for any other GUID.
constexpr std::optional<FOURCC> FourCCOfGuid(REFGUID guid)
{
    if (!IsFourCCGuid(guid))
        return std::nullopt;
    return guid.Data1;
}

// The wave format tag of a GUID in the FOURCC form whose code fits 16 bits.
constexpr std::optional<WORD> WaveTagOfGuid(REFGUID guid)
{
    if (!IsFourCCGuid(guid) || guid.Data1 > 0xFFFF)
        return std::nullopt;
    return static_cast<WORD>(guid.Data1);
}

} // namespace MmTypes
