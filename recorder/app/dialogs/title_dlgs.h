/*
 * Declares two modal dialogs whose public members carry the starting values in and, after OK, the
 * entered values out; cancelling leaves them as they were.
 */
#pragma once
// The dialogs that ask for what a submission still lacks: a presenter and a
// title, or a profile and a title.

#include "recorder/app/shared/safe_characters_edit.h"

#include "platform/mfc/mfc.h"

class IMainFrame;

class CSetPresenterAndTitleDlg : public CDialog {
public:
    CSetPresenterAndTitleDlg(IMainFrame* mainFrame, const CString& title, const CString& presenter,
                             CWnd* parent = nullptr);

    CString title;
    CString presenter;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    IMainFrame* m_mainFrame;
    CSafeCharactersEdit m_titleEdit;
    CSafeCharactersEdit m_presenterEdit;
};

class CSetProfileAndTitleDlg : public CDialog {
public:
    CSetProfileAndTitleDlg(IMainFrame* mainFrame, const CString& title, CWnd* parent = nullptr);

    CString title;
    // Filled from the combo's text when OK is accepted; the constructor takes no starting value
    // for it.
    CString profileName;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnProfileChanged();
    void OnDestroy();
    DECLARE_MESSAGE_MAP()

private:
    // Borrowed, and handed to a PageFieldsHelper on each use, so it must outlive the dialog.
    IMainFrame* m_mainFrame;
    CSafeCharactersEdit m_titleEdit;
    CComboBox m_profileCombo;
    // Turns false once the two-entry layout has closed the gap; hiding the row for portable mode
    // alone leaves it true.
    bool m_profileRowShown = true;
};
