#pragma once
// The question shown when the portable copy finds saved recordings: view
// them in the list, submit them all at once, or not now.

#include "platform/mfc/button.h"
#include "platform/mfc/dialog.h"

class CUsbUploadList;
class IMainFrame;

#define IDD_PORTABLE_ASK_TO_SUBMIT 692
#define IDC_VIEW_SAVED_PRESENTATIONS 2142
#define IDC_ASK_SUBMIT_ALL 2143

class CPortableAskToSubmitDlg : public CDialog {
public:
    // list: the saved recordings (null: the process's list).
    CPortableAskToSubmitDlg(IMainFrame* frame, CWnd* parent, CUsbUploadList* list = nullptr);

    // Runs the question; once it is closed, opens the list or submits all,
    // as the presenter chose.
    INT_PTR DoModal() override;

    // Uploads are for the uploader's own team only; the frame clears it.
    bool sameTeam = true;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnViewSavedPresentations();
    void OnSubmitAll();

    DECLARE_MESSAGE_MAP()

private:
    IMainFrame* frame;
    CWnd* parent;
    CButton submitAllButton;
    CUsbUploadList* list;
};

// Registers template 692; runs once by itself.
void RegisterPortableAskResources();
