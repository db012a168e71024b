// The camera selector on simulated cameras: the row, the current camera's
// highlight, a camera held elsewhere, choosing, unplugging and a long row.
#include "recorder/app/dialogs/camera_selector_dlg.h"

#include "recorder/app/dialogs/camera_preview.h"
#include "recorder/app/dialogs/dialogs_test_support.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/input.h"
#include "platform/ui/window_shape.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using DialogsTest::PumpUntil;

// The enumerator's list with the first camera offered twice in a row (the
// second time with its path in other case) and the last camera's name 1,000
// characters long.
class SelectorWithDuplicate : public CCameraSelectorDlg {
public:
    using CCameraSelectorDlg::CCameraSelectorDlg;

protected:
    // Takes the base class's list and changes it in place, so the dialog builds its row from the
    // altered entries. With two cameras A and B the list becomes A, A in upper case, and B with
    // the long name.
    void ListCameras(DunveyDsUtils::DeviceArray& out) override
    {
        CCameraSelectorDlg::ListCameras(out);
        // With no cameras, out[0] and the last index of -1 would both be out of range.
        if (out.GetSize() == 0)
            return;
        // This is a copy, not a reference, because InsertAt may move the array's storage while it
        // inserts.
        DunveyDsUtils::CSystemDevice twin = out[0];
        twin.m_strDevicePath.MakeUpper();
        out.InsertAt(1, twin);
        // Read after the insertion, so the last index already allows for the twin.
        out[out.GetSize() - 1].m_strFriendlyName = CString(std::wstring(1000, L'w').c_str());
    }
};

class CameraSelectorTest : public DialogsTest::MachineFixture {
protected:
    // Runs the dialog modally and calls inside once its message loop is going. DoModal blocks
    // until the dialog ends, so the callback is registered first, and it is the callback that has
    // to close the dialog.
    INT_PTR Run(CCameraSelectorDlg& dialog, std::function<void(CCameraSelectorDlg&)> inside)
    {
        Ui::Test::RunInNextModalLoop([&dialog, inside](HWND) { inside(dialog); });
        return dialog.DoModal();
    }
    static CCameraSelectionButton& Button(CCameraSelectorDlg& dialog, std::size_t i)
    {
        // at() throws for an index past the row's end. The cast is unchecked and relies on the row
        // holding camera selection buttons.
        return *static_cast<CCameraSelectionButton*>(dialog.buttons.at(i));
    }
    static std::vector<std::wstring> Names(const CCameraSelectorDlg& dialog)
    {
        // The names are copied out as std::wstring, so they stay valid after the row is rebuilt or
        // the dialog closes.
        std::vector<std::wstring> names;
        for (INT_PTR i = 0; i < dialog.devices.GetSize(); ++i)
            names.emplace_back(dialog.devices[i].m_strFriendlyName.GetString());
        return names;
    }
    // Every button's preview runs or has failed (or stands for no camera).
    static bool PreviewsSettled(CCameraSelectorDlg& dialog)
    {
        for (CSelectionButton* b : dialog.buttons) {
            auto* button = static_cast<CCameraSelectionButton*>(b);
            // A button without a preview object counts as unsettled, even the one for no camera.
            // After a true result the preview pointers can be used without a check.
            if (!button->preview)
                return false;
            // An empty device path marks the no-camera button. It has nothing to start, so it is
            // not waited for.
            if (!button->devicePath.IsEmpty() && !button->preview->IsRunning() && !button->preview->HasFailed())
                return false;
        }
        return true;
    }
};

TEST_F(CameraSelectorTest, TheRowBeginsWithNoCameraAndShowsADuplicateOnce)
{
    SelectorWithDuplicate dialog(L"", &host);
    std::vector<std::wstring> names;
    std::vector<RECT> items;
    DunveyDsUtils::CSystemDevice none;
    bool painted = false;
    Run(dialog, [&](CCameraSelectorDlg& d) {
        // Values are gathered while the dialog is open and checked after Run, because a failed
        // ASSERT in the lambda would leave the lambda alone and skip the key press that closes the
        // dialog.
        names = Names(d);
        items = d.itemRects;
        none = d.devices[0];
        painted = PumpUntil([&] { return PreviewsSettled(d); });
        Ui::Test::PressKey(VK_ESCAPE);
    });
    // No camera, the first camera, its twin and the last camera would make four entries. Three
    // means the twin was dropped although its path differs in case.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], L"Do not record camera");
    EXPECT_EQ(names[1], L"Desk Camera");
    EXPECT_EQ(names[2].size(), 1000u);
    EXPECT_EQ(none.m_strDisplayName, L"Do not record camera");
    EXPECT_TRUE(none.m_strDevicePath.IsEmpty());
    EXPECT_EQ(none.m_nDeviceType, DunveyDsUtils::kDeviceVideoPath);
    // Each camera's capture size within 320 x 240; the maximum for no camera.
    ASSERT_EQ(items.size(), 3u);
    // In row order: the maximum for no camera, a 4:3 camera that fills it, and a 16:9 camera,
    // where 320 wide gives 320 * 9 / 16 = 180 high.
    const SIZE sizes[] = {{320, 240}, {320, 240}, {320, 180}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].right - items[i].left, sizes[i].cx) << i;
        EXPECT_EQ(items[i].bottom - items[i].top, sizes[i].cy) << i;
    }
    EXPECT_TRUE(painted) << "every preview started";
}

TEST_F(CameraSelectorTest, TheCurrentCameraStartsHighlightedMatchedIgnoringCase)
{
    struct Case {
        const char* what;
        CString current;
        int highlighted;
    };
    // MakeUpper changes the string in place, so it works on a separate copy of the path.
    CString wideUpper = PathOf(L"Wide Camera");
    wideUpper.MakeUpper();
    // The numbers are positions in the row, where 0 is no camera. An unknown path falls back to 0,
    // just as an empty one does.
    const Case cases[] = {
        {"none", L"", 0},
        {"the first camera", PathOf(L"Desk Camera"), 1},
        {"the second in other case", wideUpper, 2},
        {"a camera not connected", L"\\\\?\\usb#vid_0000&pid_0000#gone", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CCameraSelectorDlg dialog(c.current, &host);
        std::vector<bool> highlighted;
        bool focused = false;
        Run(dialog, [&](CCameraSelectorDlg& d) {
            Ui::Test::PumpMessages();
            for (CSelectionButton* b : d.buttons)
                highlighted.push_back(b->highlighted);
            focused = d.FocusedButton() == c.highlighted;
            Ui::Test::PressKey(VK_ESCAPE);
        });
        ASSERT_EQ(highlighted.size(), 3u);
        // Comparing the whole row also proves that no second button is highlighted.
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_EQ(highlighted[i], int(i) == c.highlighted) << i;
        EXPECT_TRUE(focused) << "the focus follows the highlight";
    }
}

TEST_F(CameraSelectorTest, ACameraHeldElsewhereIsMarkedInUseAndCannotBeChosen)
{
    // Declared ahead of the dialog, so the camera is still held for as long as the dialog exists.
    // The check that follows stops the test if the camera was free after all.
    DialogsTest::HeldElsewhere other("cam");
    ASSERT_TRUE(other.Held());
    Ui::Test::MessageBoxResponder boxes;
    // The answer is set up before the click, since a message box would otherwise block the
    // callback.
    boxes.Expect(IDOK, L"The selected camera is being used by another application.");
    CCameraSelectorDlg dialog(L"", &host);
    CString caption;
    bool failedShown = false, stayed = false, captionVisible = false;
    const INT_PTR result = Run(dialog, [&](CCameraSelectorDlg& d) {
        CCameraSelectionButton& desk = Button(d, 1);
        // Waits for previewFailedShown as well as the failure itself, because the caption read
        // next is expected to show it. The null test comes first, as the preview may not exist
        // yet.
        failedShown = PumpUntil([&] { return desk.preview && desk.preview->HasFailed() && desk.previewFailedShown; });
        caption = desk.GetCaption();
        // The caption band below the buttons belongs to the window.
        RECT r{};
        desk.GetWindowRect(&r);
        ::MapWindowPoints(nullptr, d.m_hWnd, reinterpret_cast<POINT*>(&r), 2);
        // GetWindowRgn copies into an existing region, so an empty one is made to receive it.
        HRGN region = ::CreateRectRgn(0, 0, 0, 0);
        // A return of 0 means the window has no region, and captionVisible then stays false. The
        // point lies halfway across the button and 8 pixels down into the caption band.
        if (::GetWindowRgn(d.m_hWnd, region) != 0)
            captionVisible = ::PtInRegion(region, (r.left + r.right) / 2, d.captionTop + 8) != FALSE;
        ::DeleteObject(region);

        Ui::Test::ClickClient(desk.m_hWnd, 20, 20);
        Ui::Test::PumpMessages();
        // Read between the two clicks, so it shows the effect of the refused camera before the
        // free one closes the dialog.
        stayed = ::IsWindowVisible(d.m_hWnd) != FALSE;
        Ui::Test::ClickClient(Button(d, 2).m_hWnd, 20, 20);
    });
    EXPECT_TRUE(failedShown);
    EXPECT_EQ(caption, L"Desk Camera (In Use)");
    EXPECT_TRUE(captionVisible);
    EXPECT_TRUE(stayed) << "the held camera was refused";
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, L"Camera already in use.");
    // A bit test, since the type also carries the button flags.
    EXPECT_TRUE(boxes.Calls()[0].type & MB_ICONINFORMATION);
    EXPECT_EQ(result, IDOK) << "the free camera was taken";
    DunveyDsUtils::CSystemDevice chosen;
    dialog.GetSelectedDevice(chosen);
    EXPECT_EQ(chosen.m_strDevicePath, PathOf(L"Wide Camera"));
}

TEST_F(CameraSelectorTest, UnpluggingTheCurrentCameraMovesTheSelectionToNoCamera)
{
    // The current camera goes while its preview runs.
    CCameraSelectorDlg dialog(PathOf(L"Desk Camera"), &host);
    // -1 is no position in the row, so a value that was not assigned fails its check below.
    int before = -1, after = -1, again = -1;
    std::size_t buttons = 0, replugged = 0;
    bool previewing = false;
    const INT_PTR result = Run(dialog, [&](CCameraSelectorDlg& d) {
        before = d.selectedIndex;
        // The wait stands on the left of &&, so the preview is dereferenced after PreviewsSettled
        // has found it non-null.
        previewing = PumpUntil([&] { return PreviewsSettled(d); }) && Button(d, 1).preview->IsRunning();
        ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
        // The row changes when the device message is handled, so messages are pumped until it has
        // shrunk. A timeout shows up in the counts checked after the loop.
        PumpUntil([&] { return d.buttons.size() == 2; });
        after = d.selectedIndex;
        buttons = d.buttons.size();
        // It comes back: the row is rebuilt with it, highlighted again.
        ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
        PumpUntil([&] { return d.buttons.size() == 3; });
        replugged = d.buttons.size();
        // The selection goes 1, 0, 1: the fallback to no camera does not make the dialog forget
        // the path it was opened with.
        again = d.selectedIndex;
        // The key goes to the focused button, so the rebuilt row must have put the focus on the
        // camera first.
        PumpUntil([&] { return d.FocusedButton() == 1; });
        Ui::Test::PressKey(VK_RETURN);
    });
    EXPECT_TRUE(previewing) << "the current camera's preview ran when it went";
    EXPECT_EQ(replugged, 3u);
    EXPECT_EQ(again, 1);
    EXPECT_EQ(before, 1);
    EXPECT_EQ(buttons, 2u) << "the row was rebuilt without it";
    EXPECT_EQ(after, 0);
    EXPECT_EQ(result, IDOK);
    DunveyDsUtils::CSystemDevice chosen;
    dialog.GetSelectedDevice(chosen);
    EXPECT_EQ(chosen.m_strDevicePath, PathOf(L"Desk Camera"));
}

class TenCameras : public CameraSelectorTest {
protected:
    // Describes a machine with Camera 0 to Camera 9. With no camera in front the row has 11
    // buttons, and Camera 9 stands at index 10.
    std::string MachineText() const override
    {
        std::string cameras;
        for (int i = 0; i < 10; ++i)
            cameras += DialogsTest::Camera("c" + std::to_string(i), "Camera " + std::to_string(i), "#405060");
        return DialogsTest::MachineXml(cameras);
    }
};

TEST_F(TenCameras, TheEleventhButtonCanBeChosen)
{
    CCameraSelectorDlg dialog(L"", &host);
    std::size_t buttons = 0;
    const INT_PTR result = Run(dialog, [&](CCameraSelectorDlg& d) {
        buttons = d.buttons.size();
        // With a shorter row Button(d, 10) would throw inside the modal loop.
        if (buttons == 11)
            Ui::Test::ClickClient(Button(d, 10).m_hWnd, 3, 3);
    });
    EXPECT_EQ(buttons, 11u);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.selectedIndex, 10);
    DunveyDsUtils::CSystemDevice chosen;
    dialog.GetSelectedDevice(chosen);
    EXPECT_EQ(chosen.m_strFriendlyName, L"Camera 9");
}

class NoCameras : public CameraSelectorTest {
protected:
    // With no cameras at all the row still holds its entry for no camera, at index 0.
    std::string MachineText() const override { return DialogsTest::MachineXml(""); }
};

TEST_F(NoCameras, OnlyNoCameraIsOfferedAndEnterTakesIt)
{
    CCameraSelectorDlg dialog(L"", &host);
    std::size_t buttons = 0;
    const INT_PTR result = Run(dialog, [&](CCameraSelectorDlg& d) {
        buttons = d.buttons.size();
        // Enter is pressed once the sole button has the focus, as it acts on the focused button.
        PumpUntil([&] { return d.FocusedButton() == 0; });
        Ui::Test::PressKey(VK_RETURN);
    });
    EXPECT_EQ(buttons, 1u);
    EXPECT_EQ(result, IDOK);
    DunveyDsUtils::CSystemDevice chosen;
    dialog.GetSelectedDevice(chosen);
    EXPECT_EQ(chosen.m_strFriendlyName, L"Do not record camera");
}

} // namespace
