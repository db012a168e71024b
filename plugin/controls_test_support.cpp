/*
 * Builds the dialog template and message map for the control tests and brings the dialog up and
 * down around each fixture. The fixture changes shared state: the string table,
 * AllowAnyTitleCharacters and the manual tick switch. The destructor resets the last two, so
 * fixtures have to follow one another, not overlap.
 */
#include "plugin/controls_test_support.h"

namespace PluginTest {

namespace {
const Ui::DialogResource g_controls(kControlsDialog,
                                    DIALOGEX(0, 0, 240, 120)
                                        .STYLE(DS_SETFONT | WS_POPUP | WS_CAPTION | WS_VISIBLE)
                                        .CAPTION(L"Controls")
                                        .FONT(8, L"MS Shell Dlg")
                                        .Controls({
                                            EDITTEXT(kTitle, 7, 7, 150, 14, ES_AUTOHSCROLL),
                                            EDITTEXT(kDescription, 7, 25, 150, 30, ES_MULTILINE | ES_AUTOVSCROLL),
                                            EDITTEXT(kRequired, 7, 60, 150, 14, ES_AUTOHSCROLL),
                                            COMBOBOX(kProfiles, 7, 80, 150, 60, CBS_DROPDOWNLIST | WS_VSCROLL),
                                            EDITTEXT(kOther, 170, 7, 60, 14),
                                        }));
} // namespace

BEGIN_MESSAGE_MAP(CControlsDlg, CDialog)
    ON_EN_CHANGE(kTitle, &CControlsDlg::OnTitleChange)
END_MESSAGE_MAP()

ControlsFixture::ControlsFixture()
{
    RegisterControlStrings();
    AllowAnyTitleCharacters = 0;
    // Switched before Create, so ticks read while the controls are set up already come from the
    // manual clock.
    Ui::Test::SetManualTicks(true);
    dialog.Create(kControlsDialog, nullptr);
    app.m_pMainWnd = &dialog;
    ::SetActiveWindow(dialog.m_hWnd);
    MfcTest::Pump();
}

ControlsFixture::~ControlsFixture()
{
    BalloonHelp::Destroy();
    // dialog is declared after app and so is destructed first; clearing the pointer keeps app from
    // referring to a dead window.
    app.m_pMainWnd = nullptr;
    dialog.DestroyWindow();
    MfcTest::Pump();
    Ui::Test::SetManualTicks(false);
    AllowAnyTitleCharacters = 0;
}

} // namespace PluginTest
