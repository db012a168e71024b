/*
 * Routes the attach message to MainWindow and registers HeldElsewhere::Main under the name its
 * constructor spawns.
 */
#include "recorder/app/dialogs/dialogs_test_support.h"

namespace DialogsTest {

BEGIN_MESSAGE_MAP(MainWindow, CWnd)
    ON_MESSAGE(WM_ATTACH_CAMERA_PREVIEW, &MainWindow::OnAttachCamera)
END_MESSAGE_MAP()

namespace {
const Vorlane::Testing::ChildMainRegistration kHoldCamera("hold-camera", &HeldElsewhere::Main);
} // namespace

} // namespace DialogsTest
