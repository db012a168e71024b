#pragma once
// What the recorder's three pages share: the frame's services, the page's
// background colour and the operations through which the frame tells a page
// that it is being left and how much disk space the recordings have.

#include "platform/mfc/frame_wnd.h"

class AudioController;
class IMainFrame;
class IRecordEngine;
class IUploaderCommunicator;

// The frame's automatic gain control pair, which the level meter reads too.
struct AutomaticGainSetting {
    bool enabled = false;     // automatic gain control is on
    bool available = false;   // automatic gain control is offered
};

class RecorderPageViewBase : public CFormView {
    DECLARE_DYNAMIC(RecorderPageViewBase)
public:
    explicit RecorderPageViewBase(UINT templateId);
    ~RecorderPageViewBase() override;

    // The frame leaves the page, before it makes the next one.
    virtual void LeavePage() = 0;
    // Newest used and free space of the recordings drive.
    virtual void OnRecordingSpaceInfo(int usedMiB, int freeMiB);
    // Below 2 GiB, below 600 MiB, sufficient again.
    virtual void OnRecordingSpaceLow(WPARAM wParam, LPARAM lParam);
    virtual void OnRecordingSpaceCritical(WPARAM wParam, LPARAM lParam);
    virtual void OnRecordingSpaceOk(WPARAM wParam, LPARAM lParam);

    BOOL PreCreateWindow(CREATESTRUCT& cs) override;

    // Set by the frame right after it made the page, before its initial update.
    AudioController* audioController = nullptr;   // owned
    IRecordEngine* recordEngine = nullptr;
    IMainFrame* mainFrame = nullptr;
    IUploaderCommunicator* communicator = nullptr;
    AutomaticGainSetting* gainSetting = nullptr;   // start and recording pages only
    bool isTestRecording = false;
    bool teamMatches = false;
    COLORREF backgroundColour;

protected:
    // The start and recording pages are plain children: WS_CHILD, no border.
    bool plainChildWindow = false;
};

// The page's background: 0x333333 in the portable edition, else 0xBEBEBE.
COLORREF PageBackgroundColour(bool portable);
