#pragma once
// The two notices of the sign-in: signing in is not available offline, and
// a presenter who is not remembered could not be signed in.

#include "platform/mfc/dialog.h"
#include "platform/mfc/gdi_objects.h"

class IUploaderCommunicator;

#define IDD_LOGIN_NOT_AVAILABLE 406
#define IDD_UNABLE_LOGIN 390
#define IDS_ERROR_COULD_NOT_CONNECT 359
#define IDS_LOGIN_NOT_AVAILABLE 1155
#define IDS_UNABLE_TO_CONNECT 1156
#define IDS_UPLOAD_NEEDS_CONNECTION 1157
#define IDI_PROGRAM_ICON 128
#define IDC_NOTICE_ICON 1144
#define IDC_UNABLE_LOGIN_ICON 1141

class CLoginNotAvailableDlg : public CDialog {
public:
    // Loads the program's icon (group 128) at 48 x 48.
    CLoginNotAvailableDlg(int bodyStringId, CWnd* parent);
    ~CLoginNotAvailableDlg() override;

protected:
    BOOL OnInitDialog() override;

private:
    int m_titleStringId = IDS_LOGIN_NOT_AVAILABLE;
    int m_bodyStringId;
    CFont m_titleFont;
    HICON m_icon = nullptr;
};

class CUnableLoginDlg : public CDialog {
public:
    CUnableLoginDlg(CWnd* parent, IUploaderCommunicator* communicator);

protected:
    BOOL OnInitDialog() override;

private:
    IUploaderCommunicator* m_communicator;
};

// Registers templates 406 and 390 and their strings; runs once by itself.
void RegisterSignInNoticeResources();
