#pragma once
// Names of the media identifiers: GUIDs by their SDK identifiers, result
// codes by their names, FOURCCs as their four characters, both ways.

#include "platform/mmtypes/fourcc.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace MmTypes {

struct GuidName {
    const wchar_t* name;
    GUID guid;
    bool mediaFoundation; // one of the names the media type dump spells out
};

struct ResultName {
    const wchar_t* name;
    std::int64_t value;
};

// Every GUID, HRESULT and MMRESULT of the identifier headers, in header order.
std::span<const GuidName> KnownGuids();
std::span<const ResultName> KnownResults();
std::span<const ResultName> KnownMmResults();

// The first name of a GUID (a GUID may have a name in each framework:
// MEDIATYPE_Video is MFMediaType_Video); null when unknown.
const wchar_t* GuidNameOf(REFGUID guid);
std::optional<GUID> GuidOfName(std::wstring_view name);

// The media type dump's names only (MF_MT_*, MFMediaType_*, MFVideoFormat_*,
// MFAudioFormat_*, sample, transcode, writer and codec keys).
const wchar_t* MediaFoundationNameOf(REFGUID guid);
std::optional<GUID> MediaFoundationGuidOfName(std::wstring_view name);

// The name of a media HRESULT; null when unknown.
const wchar_t* ResultNameOf(HRESULT result);

// "YUY2" and back, case kept; none (empty) for another length or a
// character outside printable ASCII.
std::optional<FOURCC> FourCCOfText(std::wstring_view text);
std::wstring TextOfFourCC(FOURCC code);

} // namespace MmTypes
