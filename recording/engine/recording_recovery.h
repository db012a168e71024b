#pragma once
// Rebuilding a recording that was killed mid-way from what the capture
// engine left in its temporary folder.

#include "platform/ui/ui_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

// Posted to the progress window: the status text turns to the rebuilding
// text (wParam 1), and progress to add to the bar (lParam, 100 per set).
constexpr UINT kRecoveryStatusMessage = 0x8000 + 3;
constexpr UINT kRecoveryProgressMessage = 0x8000 + 1;

// One set of the recovery list and the window that shows the progress.
struct CRecoveryContext {
    HWND progressWindow = nullptr;
    CString tempRecordingDirectory;
    CString screenRecordingFile; // the output to rebuild
    CString tableOfContentsFile;
    CString cameraRecordingFile;
    CString systemAudioFile; // the output of the system sound
};

// True when the screen recording was rebuilt.
bool RecoverTempRecordingSet(const CRecoveryContext& context);
// The capture engine's progress callback; context is a CRecoveryContext (or null).
int RecoveryProgressCallback(double value, void* context);
// Adds the closing tag to a contents file that lacks it; false when the file
// cannot be read or the tag not appended.
bool RepairTocFile(const CString& path);
