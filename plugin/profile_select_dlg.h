#pragma once
// The dialog after sign-in: the recording profile, the presentation's title
// and description, the 720p choice, and the way to sign out.

#include "plugin/base_dlg.h"
#include "plugin/edits.h"
#include "plugin/sorted_combo.h"

#include "platform/mfc/button.h"
#include "platform/mfc/tooltip_ctrl.h"

class Controller;

namespace YarbekPlugin {

// The section and value of the plug-in's profile that keep the 720p choice.
inline constexpr wchar_t kSendAs720pSection[] = L"Ovanta";
inline constexpr wchar_t kSendAs720pValue[] = L"SendAs720p";

class CProfileSelectDlg : public CBaseDlgWithHeaderImg {
public:
    // What DoModal returns after Log out.
    static constexpr int kLoggedOut = 12;

    explicit CProfileSelectDlg(Controller* controller, CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // Enter presses Submit while it is enabled; the dialog never ends with
    // IDOK without storing what was entered.
    void OnOK() override;

    LRESULT OnCallDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnShowAccount(WPARAM wParam, LPARAM lParam);
    void OnProfileChange();
    void OnTitleChange();
    void OnSubmit();
    void OnLogOut();
    void OnDestroy();
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT type);

    DECLARE_MESSAGE_MAP()

private:
    void FillProfiles();
    // The one-profile layout: the rows below the hidden profile row move up.
    void MoveRowsUp();
    void UpdateSubmit();
    // The title field holds text of the user's or the host's, not the placeholder.
    bool HasRealTitle();

    CStatic profileLabel;
    CStatic titleLabel;
    CStatic descriptionLabel;
    COvantaRequiredTextEdit titleEdit;
    COvantaFilterEdit descriptionEdit;
    CButton sendAs720pCheck;
    COvantaSortedComboBox profileCombo;
    CButton submitButton;
    CButton cancelButton;
    CButton logOutButton;
    CToolTipCtrl toolTip;
};

} // namespace YarbekPlugin
