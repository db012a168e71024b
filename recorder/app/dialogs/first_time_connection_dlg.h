#pragma once
// Shown on the first start of a freshly installed recorder: waits, ten
// seconds an attempt, until the uploader says it has reached a server.

#include "recorder/app/shared/new_rich_edit_control.h"
#include "recorder/app/shared/owner_drawn_buttons.h"
#include "recorder/upload/wait_spinner.h"
#include "foundation/controls/bitmap_resource.h"

#include "platform/mfc/mfc.h"

class IMainFrame;

// Private messages: ask for another server and try again; the server was reached.
#define WM_FIRST_TIME_CHANGE_SERVER 9904
#define WM_FIRST_TIME_CONNECTED 9905
// The limit of one attempt.
#define IDT_FIRST_TIME_ATTEMPT 100
inline constexpr UINT kFirstTimeAttemptMs = 10000;

class CFirstTimeConnectionDlg : public CDialog {
public:
    // IDOK when the server was reached, IDCLOSE (8) from "Exit".
    explicit CFirstTimeConnectionDlg(IMainFrame* mainFrame, CWnd* parent = nullptr);

    QVXCtrl::QVXGDIPlus::BitmapResource logo;
    CWaitSpinner spinner;
    CStatic connectingPlaceholder;
    CNewRichEditControl connectingText;
    CStatic failedPlaceholder;
    CNewRichEditControl failedText;
    IMainFrame* mainFrame;
    CColoredButton tryAgainButton;
    CColoredButton exitButton;

    // The communicator thread's answer; context is the dialog's window
    // handle, so an answer that comes after the dialog went posts nowhere.
    static void OnContactedServerBefore(void* context, bool contacted);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    void OnTryAgain();
    void OnExit();
    void OnLButtonDown(UINT flags, CPoint point);
    LRESULT OnChangeServer(WPARAM wParam, LPARAM lParam);
    LRESULT OnConnected(WPARAM wParam, LPARAM lParam);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnTimer(UINT_PTR id);
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    void StartAttempt();
    void AskCommunicator();
    void CancelQuestion();
    void SetRichText(CNewRichEditControl& control, UINT stringId);
};
