#pragma once
// The progress dialog a worker thread drives with posted messages:
//   WM_APP+1 lParam = step: the bar advances by the step;
//   WM_APP+2 wParam = result: the dialog ends with it;
//   WM_APP+3 wParam = 1: "Recovering recording...", else "Preparing to...";
//   WM_APP+4 lParam = n: the bar's range becomes 0 to n (at most 65535).

#include "platform/mfc/mfc.h"

inline constexpr UINT WM_PROGRESS_STEP = WM_APP + 1;
inline constexpr UINT WM_PROGRESS_END = WM_APP + 2;
inline constexpr UINT WM_PROGRESS_TEXT = WM_APP + 3;
inline constexpr UINT WM_PROGRESS_RANGE = WM_APP + 4;

class CProgressDialog : public CDialog {
public:
    explicit CProgressDialog(CWnd* parent = nullptr);

    void SetTitle(const CString& title);
    void SetText(const CString& text);

    // Resumed once the dialog is up; none by default.
    CWinThread* thread = nullptr;

protected:
    BOOL OnInitDialog() override;
    LRESULT OnStep(WPARAM wParam, LPARAM lParam);
    LRESULT OnEnd(WPARAM wParam, LPARAM lParam);
    LRESULT OnTextMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnRange(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

public:
    CProgressCtrl progress;
    bool controlsReady = false;
    CString pendingTitle;
    CString pendingText;
};
