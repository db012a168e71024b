#pragma once
// What a recording's files hold, through the media-file queries: the video's
// frame size and duration, the sound's duration. Durations in ms.

#include "platform/win32/cstring.h"

// False for an empty path, a missing file or unreadable video details.
bool GetVideoFileInfo(const CString& path, int& durationMs, int& width, int& height);
// False for an empty path or a missing file; else the sound's duration (0
// when it cannot be read).
bool GetAudioFileDuration(const CString& path, int& durationMs);
