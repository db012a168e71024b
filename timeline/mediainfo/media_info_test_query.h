/*
 * Gives the tests one object that holds a variable for each output of a media query. Ask points a
 * query at these variables and runs GetMediaFileInfo. The test then reads the values or checks
 * with Untouched that a failed query wrote nothing.
 */
#pragma once
// A query with every output set to a marker value, so that a test sees which
// outputs were written.

#include "platform/mmtypes/fourcc.h"
#include "timeline/mediainfo/media_file_info.h"

#include <array>
#include <filesystem>
#include <string>

namespace MediaInfoTesting {

struct Outputs {
    // Neither TRUE nor FALSE, so it also shows up in the BOOL outputs.
    static constexpr int kMarker = -77;

    BOOL hasVideo = kMarker;
    BOOL hasAudio = kMarker;
    LONGLONG duration = kMarker;
    int width = kMarker;
    int height = kMarker;
    double frameRate = kMarker;
    int bitDepth = kMarker;
    DWORD codec = 0xDEADBEEF;
    int rate = kMarker;
    int streamCount = kMarker;
    int audioBits = kMarker;
    int audioChannels = kMarker;
    int audioRate = kMarker;
    std::array<int, 9> matrix{kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker, kMarker};

    // The query holds pointers into this object, which must stay in place and alive while the
    // query is used.
    MediaFileQuery Query(const GUID& kind)
    {
        return MediaFileQuery{&hasVideo, &hasAudio,  &duration, kind,        &width,         &height,
                              &frameRate, &bitDepth, &codec,    &rate,       &streamCount,   &audioBits,
                              &audioChannels, &audioRate, matrix.data()};
    }

    // Compares with a freshly made object, so a new output is covered once it has a marker as its
    // default.
    bool Untouched() const { return *this == Outputs{}; }
    bool operator==(const Outputs&) const = default;
};

inline CString Wide(const std::filesystem::path& path)
{
    return CString(path.wstring().c_str());
}

// GetMediaFileInfo with every output set.
inline HRESULT Ask(const std::filesystem::path& path, Outputs& outputs, const GUID& kind = GUID_NULL)
{
    MediaFileQuery query = outputs.Query(kind);
    return GetMediaFileInfo(&query, Wide(path));
}

inline DWORD FourCC(const char* text)
{
    return MAKEFOURCC(text[0], text[1], text[2], text[3]);
}

} // namespace MediaInfoTesting
