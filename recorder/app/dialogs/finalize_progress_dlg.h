#pragma once
// The dialog that stays up while the engine finalizes the recording files,
// on a user-interface thread of its own. Once all capture segments stop and
// the page's timeline has loaded it ends and asks the frame, on the frame's
// own thread, to grant the uploader access to the files.

#include "platform/mfc/mfc.h"

class IMainFrame;
class IRecordEngine;

// Posted to the frame's window: the frame grants the uploader access to the
// recording's files on its own thread.
inline constexpr UINT WM_FINALIZE_GRANT_UPLOADER_ACCESS = WM_USER + 0x96;

class CFinalizeRecordingProgressDlg : public CDialog {
public:
    CFinalizeRecordingProgressDlg(CWnd* parent, IRecordEngine* recordEngine, IMainFrame* mainFrame,
                                  HANDLE timelineReadyEvent);

protected:
    BOOL OnInitDialog() override;
    void OnActivate(UINT state, CWnd* other, BOOL minimized);
    void OnTimer(UINT_PTR id);
    DECLARE_MESSAGE_MAP()

private:
    void GrantUploaderAccess();

    CWnd* m_parent;
    IRecordEngine* m_recordEngine;
    IMainFrame* m_mainFrame;
    HANDLE m_timelineReadyEvent;
    CProgressCtrl m_progress;
    bool m_firstActivation = true;
};

class CFinalizeRecordingProgressThread : public CWinThread {
    DECLARE_DYNCREATE(CFinalizeRecordingProgressThread)
public:
    CFinalizeRecordingProgressThread() = default;

    // Set before the thread is resumed.
    CWnd* parentWindow = nullptr;
    IRecordEngine* recordEngine = nullptr;
    IMainFrame* mainFrame = nullptr;
    HANDLE timelineReadyEvent = nullptr;

    // Runs the dialog; FALSE, so the thread ends with it.
    BOOL InitInstance() override;
};
