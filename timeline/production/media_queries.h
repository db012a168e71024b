#pragma once
// What the timeline asks of a media file, through the installed
// media-information service.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

struct MediaFacts {
    bool known = false;   // the service answered
    BOOL hasVideo = FALSE;
    BOOL hasAudio = FALSE;
    LONGLONG duration = 0; // of the stream asked for
    DWORD compression = 0; // the video FourCC
    int audioChannels = 0;
    int audioRate = 0;
};

// durationOfAudio: the length of the audio stream, else of the video stream.
MediaFacts AskMediaFacts(const CString& path, bool durationOfAudio);
