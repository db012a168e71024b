#pragma once
// What the trim control asks of its owner: seeks, playback, and whether
// playback runs. Called on the user-interface thread only.

#include "platform/win32/types.h"

class ITimelineListener {
public:
    virtual ~ITimelineListener() = default;
    // time in 100 ns units; force is TRUE from the trim control.
    virtual void OnSeek(LONGLONG time, BOOL force) = 0;
    virtual bool IsPlaying() = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;
};
