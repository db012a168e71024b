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

class CLoginNotAvailableDlg : public CDialog {
public:
    CLoginNotAvailableDlg(int bodyStringId, CWnd* parent);

protected:
    BOOL OnInitDialog() override;

private:
    int m_titleStringId = IDS_LOGIN_NOT_AVAILABLE;
    int m_bodyStringId;
    CFont m_titleFont;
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
