// The preparing dialog as the user sees it, with the header image beside
// this program (its own folder: no other test touches that file).
#include "plugin/preparing_dlg.h"

#include "plugin/dialog_position.h"
#include "plugin/plugin_strings.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace YarbekPlugin {
namespace {

TEST(PreparingDialogPicture, ShowsTheHeaderAndRecordsWhereItWasMoved)
{
    RegisterPluginStrings(nullptr);
    CWinApp app{L"OvantaPlugin"};
    const DialogPosition before = LastDialogPosition;
    LastDialogPosition = DialogPosition();
    struct Seen {
        bool shown = false;
        DialogPosition afterMove;
        Ui::Test::Image picture;
    };
    auto seen = std::make_shared<Seen>();
    CPreparingDlg dialog(nullptr, nullptr); // nothing is queued: it waits
    ASSERT_NE(dialog.HeaderImage(), nullptr) << Win32::ToUtf8(CBaseDlgWithHeaderImg::HeaderImagePath());
    Ui::Test::RunInNextModalLoop([seen](HWND window) {
        seen->shown = true;
        seen->picture = Ui::Test::RenderWindow(window);
        ::SetWindowPos(window, nullptr, 60, 40, 0, 0, SWP_NOZORDER | SWP_NOSIZE);
        Ui::Test::PumpMessages();
        seen->afterMove = LastDialogPosition;
        ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    LastDialogPosition = before;
    ASSERT_TRUE(seen->shown);
    EXPECT_EQ(dialog.loginType, 0);
    EXPECT_EQ(seen->afterMove.x, 60);
    EXPECT_EQ(seen->afterMove.y, 40);
    Vorlane::Testing::ExpectMatchesGolden(seen->picture, VORLANE_PLUGIN_GOLDEN_DIR, "preparing");
}

} // namespace
} // namespace YarbekPlugin
