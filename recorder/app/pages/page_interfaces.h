#pragma once
// The page operations the frame calls directly; a page implements the one
// of its kind beside RecorderPageViewBase.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"

// Page numbers shared by the frame and the pages.
constexpr int kStartPage = 0;
constexpr int kRecordingPage = 1;
constexpr int kPostRecordingPage = 2;

class IStartPage {
public:
    // The input device at index: slider, level meter and repaint.
    virtual void ShowAudioDevice(int index) = 0;
    // The preferred display, read again.
    virtual void ShowSelectedDisplay() = 0;
    virtual void UpdateGainButton() = 0;
    // The desktop picture shows the selected camera (empty: none).
    virtual void SetCameraPath(const CString& path) = 0;
    virtual void StopCameraPreview() = 0;
    // The first level meter stops monitoring.
    virtual void StopFirstMeter() = 0;

protected:
    ~IStartPage() = default;
};

class IRecordingPage {
public:
    // 1 recording, 2 paused, 4 stopped.
    virtual void SetRecordingState(int state) = 0;
    // 1 recording (the Pause look), 0 paused (the Resume look).
    virtual void SetPauseButtonState(int state) = 0;
    virtual void SetElapsedTime(const CString& text) = 0;
    // Puts the page in its recording state; true when it was in it already.
    virtual bool EnterRecordingState() = 0;
    virtual bool WasInRecordingState() = 0;
    // Sizes the page to the place the frame gave it.
    virtual void FitToWindow() = 0;
    // Where the frame goes while this page shows, given the recorded
    // display's rectangle and the frame's own (desktop coordinates).
    virtual RECT PlaceOffRecordedDisplay(const RECT& recordedDisplay, const RECT& windowRect) = 0;

protected:
    ~IRecordingPage() = default;
};

class IPostRecordingPage {
public:
    // The recording stopped: the timeline of its files.
    virtual void BuildTimeline() = 0;
    virtual void ReloadPreview() = 0;
    // The Cancel command, and the frame's close on this page.
    virtual void Discard() = 0;
    // Set before the initial update: the presentation needs no finalizing,
    // so its timeline is built at once.
    virtual void SetReopened(bool reopened) = 0;

protected:
    ~IPostRecordingPage() = default;
};
