#pragma once
// What became of a submission: saved, submitted, waiting for a profile. Where
// the server can show the presentation the dialog polls the uploader for its
// link and puts it into the text; a cloud link opens in the browser instead.

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "recorder/app/shared/new_rich_edit_control.h"
#include "recorder/app/shared/owner_drawn_buttons.h"

class IMainFrame;

#define IDD_RESULTS 301

enum ResultsState {
    ResultsConnecting = 0,
    ResultsOpenLink = 1,
    ResultsSubmittedCheckStatus = 2,
    ResultsSavedToDevice = 3,
    ResultsOffline = 4,
    ResultsLinkTimedOut = 5,
    ResultsHostNotified = 6,
    ResultsNeedsProfile = 7,
    ResultsListSubmittedOne = 8,
    ResultsListSubmittedMany = 9,
    ResultsSubmittedBatch = 10,
};

class CResultsDlg : public CDialog {
public:
    // key: what the uploader is asked the link of (null for the states that
    // ask for none).
    CResultsDlg(IMainFrame* frame, ResultsState state, const wchar_t* key);

    ResultsState GetState() const { return state; }
    const CString& GetLink() const { return link; }

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    BOOL OnEraseBkgnd(CDC* dc);
    void OnPaint();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind);
    void OnTimer(UINT_PTR id);
    void OnViewNow();
    void OnLinkEditFocus();

    DECLARE_MESSAGE_MAP()

private:
    void PollPresentationUrl();
    void FinishPolling();
    void ShowState(ResultsState shown);
    void SetRichText(CNewRichEditControl& richEdit, UINT stringId);
    void CenterButtons();

    QVXCtrl::QVXGDIPlus::BitmapResource image;
    CToolTipCtrl toolTip;
    IMainFrame* frame;
    CString link;
    CBrush whiteBrush;
    CColoredButton viewNowButton;
    CColoredButton copyButton;
    ResultsState state;
    int pollingTime = 0;
    CString key;
    CEdit linkEdit;
    CFont font;
    bool closing = false;
    CNewRichEditControl mainText;
    CNewRichEditControl connectingText;
};

// Registers template 301 and its strings; runs once by itself.
void RegisterResultsDialogResources();
