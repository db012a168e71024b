#pragma once
// The dialog after rendering: hands the production to the uploader, waits
// up to six seconds for the presentation's link and shows the outcome.

#include "plugin/base_dlg.h"
#include "plugin/results_dlg_state.h"

#include "foundation/controls/bitmap_resource.h"
#include "platform/mfc/edit.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/tooltip_ctrl.h"
#include "platform/win32/collections.h"
#include "recorder/app/shared/new_rich_edit_control.h"
#include "recorder/app/shared/owner_drawn_buttons.h"

#include <memory>

class Controller;
struct IBaseCalls;
struct IPluginHost;

namespace YarbekPlugin {

// White, opens where the last dialog was moved; it does not record its own
// position.
class CResultsDlg : public CBaseDlg {
public:
    // files: the production's files, not owned; host receives the progress.
    CResultsDlg(Controller* controller, const CStringArray* files, IPluginHost* host, CWnd* parent = nullptr);
    ~CResultsDlg() override;

    int GetState() const { return progress.GetState(); }
    const CString& GetPresentationLink() const { return progress.Link(); }
    // The editor was told that the uploader took the job.
    bool ReportedDone() const { return reportedDone; }

protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    LRESULT OnCallDone(WPARAM wParam, LPARAM lParam);
    void OnViewNow();
    void OnCopy();
    void OnLinkSetFocus();
    BOOL OnEraseBkgnd(CDC* dc);
    void OnPaint();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT type);

    DECLARE_MESSAGE_MAP()

private:
    void Apply(const ResultsProgress::Step& step);
    void ShowState();
    // The string's rich text with the link put in for "<LINK>", replacing
    // the view's selection; the view stays as it was when it cannot be built.
    void SetRichText(CNewRichEditControl& view, UINT stringId);
    void CenterButtons();

    // GDI+ for the dialog's life: its picture and buttons draw with it. The
    // first member, so that it outlives the picture.
    class GdiplusSession {
    public:
        GdiplusSession();
        ~GdiplusSession();
        GdiplusSession(const GdiplusSession&) = delete;
        GdiplusSession& operator=(const GdiplusSession&) = delete;

    private:
        ULONG_PTR token = 0;
    };

    GdiplusSession gdiplus;
    const CStringArray* files;
    IPluginHost* host;
    ResultsProgress progress;
    bool reportedDone = false;
    QVXCtrl::QVXGDIPlus::BitmapResource stateImage;
    std::unique_ptr<CToolTipCtrl> toolTip;
    CBrush whiteBrush;
    CColoredButton viewButton;
    CColoredButton copyButton;
    CEdit linkEdit;
    CFont linkFont;
    CNewRichEditControl messageView;
    CNewRichEditControl connectingView;
};

} // namespace YarbekPlugin
