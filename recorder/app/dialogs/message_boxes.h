/*
 * Declares modal dialogs that share one pattern: the caller sets the public fields, runs DoModal
 * and reads its result. The fields reach the controls while the dialog opens, so later changes to
 * them do not show by themselves.
 */
#pragma once
// The endpoint dialog and the message boxes whose texts the caller gives.

#include "platform/mfc/mfc.h"

class CEndpointUrlDlg : public CDialog {
public:
    explicit CEndpointUrlDlg(CWnd* parent = nullptr);

    // Holds the edited text only after the dialog ended with OK.
    CString endpointUrl;
    BOOL ignoreSslErrors = FALSE;
    // When true, the dialog opens taller, with a warning icon and text.
    bool hasUploadingPresentations = false;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    CStatic m_warningIcon;
};

// Ends with IDOK or IDCANCEL.
class CTwoButtonMessageBox : public CDialog {
public:
    CTwoButtonMessageBox(const CString& caption, const CString& text, const CString& okText,
                         const CString& cancelText, CWnd* parent = nullptr);

    CString caption;
    CString text;
    CString okText;
    CString cancelText;

protected:
    BOOL OnInitDialog() override;
};

// Ends with IDOK, 4 or IDCANCEL.
class CThreeButtonMessageBox : public CDialog {
public:
    CThreeButtonMessageBox(const CString& caption, const CString& text, const CString& button1Text,
                           const CString& button4Text, const CString& button2Text, CWnd* parent = nullptr);

    CString caption;
    CString text;
    // On screen the order from the left is button1, button4, button2; button1 sits on IDOK and
    // button2 on IDCANCEL.
    CString button1Text;
    CString button4Text;
    CString button2Text;
    bool button1Enabled = true;
    bool button4Enabled = true;
    bool button2Enabled = true;

protected:
    BOOL OnInitDialog() override;
    void OnButton4();
    DECLARE_MESSAGE_MAP()
};
