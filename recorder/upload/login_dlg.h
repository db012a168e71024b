#pragma once
// The recorder's password sign-in dialog: a presenter with user name and
// password, or a guest with a name and the account holder's e-mail. The
// sign-in itself runs on a worker (CLoginWorker) while a spinner turns.

#include "recorder/upload/login_worker.h"
#include "recorder/upload/wait_spinner.h"

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "recorder/app/shared/owner_drawn_buttons.h"
#include "recorder/app/shared/safe_characters_edit.h"

#include <thread>

class CCachedLogin;
class IMainFrame;
class IUploaderCommunicator;

#define IDD_LOGIN 228
#define IDB_LOGIN_BACKGROUND 371
#ifndef WM_LOGIN_FINISHED
#define WM_LOGIN_FINISHED 0x0BE4
#endif

class CLoginDlg : public CDialog {
public:
    CLoginDlg(CWnd* parent, IMainFrame* frame, IUploaderCommunicator* communicator, bool sameTeam);
    ~CLoginDlg() override;

    void CopyResultTo(CCachedLogin& login) const;

    // The result code of the last attempt (6 before any).
    int lastResult = kLoginCachedPasswordMismatch;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    void OnOK() override;
    void OnCancel() override;

    void SwitchToGuest();
    void SwitchToPresenter();
    void OnLogIn();
    void OnForgotPassword(NMHDR* header, LRESULT* result);
    void OnGuestOfSetFocus();
    void UpdateGuestOfHint();
    LRESULT OnLoginFinished(WPARAM code, LPARAM);
    void OnPaint();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);

    DECLARE_MESSAGE_MAP()

private:
    void ShowWaiting(bool waiting);
    void ShowModeEdits(bool show);
    void ReplaceControl(CWnd& from, CWnd& to, bool sameSize);
    void OnBadLogin(int code);
    void LoginThreadProc();
    void JoinWorker();
    bool IsWaiting() const;

    CString userName, password, fullName, email, guestName, guestOf, authCode;

    CEdit userNameEdit;
    CEdit passwordEdit;
    CEdit guestNameEdit;
    CSafeCharactersEdit guestOfEdit;
    CStatic userNameLabel, passwordLabel, guestNameLabel, guestOfLabel;
    CRoundButtonWithGradient presenterButton, guestButton;
    CButton logInButton, cancelButton;
    CWaitSpinner spinner;
    CToolTipCtrl toolTip;

    IMainFrame* frame;
    IUploaderCommunicator* communicator;
    bool sameTeam;
    COLORREF panelColor = 0xE3E3E3;
    CBrush panelBrush;
    CBrush windowBrush;
    bool isGuest = false;
    bool guestOfShowsHint = true;
    QVXCtrl::QVXGDIPlus::BitmapResource backgroundImage;

    CLoginWorker worker;
    std::thread loginThread;
};

// Registers template 228 and the dialog's strings; runs once by itself.
void RegisterLoginDialogResources();
