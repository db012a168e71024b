/*
 * Checks that a media file exists, reads its details through the media queries and returns
 * durations as whole milliseconds.
 */
#include "recording/engine/media_file_readers.h"

#include "foundation/presentation/media_file_info.h"
#include "foundation/util/file_utils.h"

#include <algorithm>
#include <climits>

namespace {

// 25,000,000 units give 2500 ms; a negative duration becomes 0.
int ToMs(LONGLONG units) { return static_cast<int>(std::clamp<LONGLONG>(units / 10000, 0, INT_MAX)); }

} // namespace

bool GetVideoFileInfo(const CString& path, int& durationMs, int& width, int& height)
{
    if (path.IsEmpty() || !QVXUtl::PathExists(path))
        return false;
    CMediaFileInfo info;
    int w = 0, h = 0;
    if (FAILED(info.GetVideoDetails(path, &w, &h, nullptr, nullptr, nullptr)))
        return false;
    // The outputs are written only after the query succeeds, so a failure leaves the caller's
    // values as they were.
    width = w;
    height = h;
    durationMs = ToMs(info.GetVideoDuration(path));
    return true;
}

bool GetAudioFileDuration(const CString& path, int& durationMs)
{
    if (path.IsEmpty() || !QVXUtl::PathExists(path))
        return false;
    durationMs = ToMs(GetMediaAudioDuration(path));
    return true;
}
