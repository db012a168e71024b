#pragma once
// A test dialog with the plug-in's controls, on the manual clock.

#include "plugin/balloon_help.h"
#include "plugin/edits.h"
#include "plugin/sorted_combo.h"
#include "plugin/window_text.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/resources.h"

namespace PluginTest {

enum : int { kTitle = 3001, kDescription, kRequired, kProfiles, kOther };
inline constexpr UINT kControlsDialog = 7801;

// The texts the controls read from the string table.
inline void RegisterControlStrings()
{
    Win32::RegisterStringTable(nullptr, {
                                            {8009, L"Required"},
                                            {8011, L"Upload and Decide Later"},
                                            {8017, L"Select a profile..."},
                                            {8020, L"The following characters are invalid:\n %s"},
                                            {8024, L"Invalid character entered"},
                                            {10327, L"?*<>/|\"\n\r"},
                                        });
}

class CControlsDlg : public CDialog {
public:
    CControlsDlg() : CDialog(kControlsDialog) {}
    COvantaFilterEdit m_title;
    COvantaFilterEdit m_description;
    COvantaRequiredTextEdit m_required;
    COvantaEdit m_other;
    COvantaSortedComboBox m_profiles;
    int parentChanges = 0; // EN_CHANGE seen by the dialog from the title

    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, kTitle, m_title);
        DDX_Control(dx, kDescription, m_description);
        DDX_Control(dx, kRequired, m_required);
        DDX_Control(dx, kProfiles, m_profiles);
        DDX_Control(dx, kOther, m_other);
    }

protected:
    void OnTitleChange() { ++parentChanges; }
    DECLARE_MESSAGE_MAP()
};

// A shown test dialog as the application's main window, ticks manual.
class ControlsFixture {
public:
    ControlsFixture();
    ~ControlsFixture();

    CWinApp app{L"Plugin Controls Test"};
    CControlsDlg dialog;

    // Moves the manual clock and runs what became due.
    static void Advance(DWORD milliseconds)
    {
        Ui::Test::AdvanceTicks(milliseconds);
        MfcTest::Pump();
    }
};

} // namespace PluginTest
