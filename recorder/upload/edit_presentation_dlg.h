#pragma once
// "Edit Presentation Details": the title and description of a presentation
// waiting in an upload list, and for a saved recording the presenter's name.

#include "platform/mfc/dialog.h"
#include "recorder/app/shared/safe_characters_edit.h"

#define IDD_EDIT_MEDIA_DETAILS 20091
#define IDD_EDIT_RECORDING_DETAILS 20120
#define IDC_EDIT_PRESENTER 20114
#define IDC_EDIT_TITLE 20133
#define IDC_EDIT_DESCRIPTION 20134

class CEditPresentationDlg : public CDialog {
public:
    static constexpr int kPresenterLimit = 50;
    static constexpr int kTitleLimit = 197;
    static constexpr int kDescriptionLimit = 250;

    // IDD_EDIT_MEDIA_DETAILS or IDD_EDIT_RECORDING_DETAILS.
    explicit CEditPresentationDlg(int templateId);

    CString title;
    CString description;
    CString presenter;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;

private:
    // True when the control's text is more than white space; else the box.
    bool HasText(int id, UINT missingText);

    CSafeCharactersEdit titleEdit;
    CSafeCharactersEdit presenterEdit;
    CSafeCharactersEdit descriptionEdit;
};

// Adds the dialog's templates and strings; runs once by itself at start-up.
void RegisterEditPresentationResources();
