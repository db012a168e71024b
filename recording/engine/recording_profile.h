#pragma once
// The recording profile: the built-in settings applied to a capture before
// every recording (frame rate, key frames, screen codec, microphone and
// system-sound formats found among the installed audio codecs).

#include "platform/outside/qvxrec3/qvxrec3.h"
#include "platform/win32/cstring.h"

// The profile's XML text.
const wchar_t* BuiltInRecordingProfile();

// Applies the built-in profile (or the one a test installed) to h. A found
// microphone format sets microphoneBits; otherwise it keeps its value.
void ApplyRecordingProfile(HBRSOCAPTURE h, int& microphoneBits);
// The same with the given profile text.
void ApplyRecordingProfileText(HBRSOCAPTURE h, const CString& profile, int& microphoneBits);

namespace RecordingProfileTesting {
// The profile every later ApplyRecordingProfile applies; empty: the built-in one.
void UseProfileText(const CString& profile);
} // namespace RecordingProfileTesting
