#pragma once
// For the production tests and the fuzz target: a media-information
// service that answers from the path's own text, and a text dump of a model.
//
// A path's file name is tokens split at '-' and '.': "v" a video stream, "a"
// an audio stream, "d<seconds>" the length of both, "w<n>" and "h<n>" the
// picture size (default 320 x 240 with video), "c<fourcc>" the video codec,
// "r<n>" the sample rate, "n<n>" the channels; "missing" makes it unreadable.

#include "timeline/production/timeline_model.h"

#include "foundation/presentation/media_file_info.h"

#include <string>

namespace ProductionTest {

HRESULT PathTextMediaInfo(MediaFileQuery* query, CString path);

// Installs PathTextMediaInfo for its life, then puts back the one before.
class PathTextProvider {
public:
    PathTextProvider() : m_previous(SetMediaFileInfoProvider(&PathTextMediaInfo)) {}
    ~PathTextProvider() { SetMediaFileInfoProvider(m_previous); }
    PathTextProvider(const PathTextProvider&) = delete;
    PathTextProvider& operator=(const PathTextProvider&) = delete;

private:
    MediaFileInfoProvider m_previous;
};

// Every track, clip, transition and box, one a line.
std::string DumpModel(const CTimelineModel& model);
// The clips of one track as "start-stop kind src" words, comma-separated.
std::string DumpClips(const std::vector<CClipInfo>& clips);

} // namespace ProductionTest
