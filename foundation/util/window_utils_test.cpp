/*
 * Runs the window helpers against real control classes created under one popup window. The fixture
 * registers the classes before creating any window, and the tests then drive focus, keys and
 * positions and read the results back from the windows.
 */
#include "foundation/util/window_utils.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/standard_classes.h"
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

namespace {

class WindowUtilsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Ui::Controls::RegisterStandardClasses();
        m_top = m_recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{100, 100, 500, 400});
    }

    // The id travels in the menu parameter, which for a child window is its identifier.
    HWND Control(const wchar_t* className, DWORD style, int id, RECT r = {10, 10, 110, 40})
    {
        return CreateWindowEx(0, className, L"some text here", WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                              r.right - r.left, r.bottom - r.top, m_top, reinterpret_cast<HMENU>(id), nullptr,
                              nullptr);
    }

    // Packs the start into the low word and the end into the high word, so a selection compares as
    // one value. The 14 characters of "some text here", fully selected, give MAKELONG(0, 14).
    static DWORD Selection(HWND edit)
    {
        DWORD start = 0, end = 0;
        SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        return MAKELONG(start, end);
    }

    UiTest::Recorder m_recorder;
    HWND m_top = nullptr;
};

TEST_F(WindowUtilsTest, CtrlASelectsTheTextOfTheFocusedEditField)
{
    HWND edit = Control(WC_EDIT, ES_AUTOHSCROLL, 1);
    HWND combo = Control(WC_COMBOBOX, CBS_DROPDOWN, 2);
    SetWindowTextW(combo, L"combo text");
    // A drop-down combo box holds its edit field as a child window, and it is that child that
    // takes the focus in the second case.
    HWND comboEdit = FindWindowEx(combo, nullptr, WC_EDIT, nullptr);
    ASSERT_NE(comboEdit, nullptr);
    HWND button = Control(WC_BUTTON, 0, 3);

    const struct {
        HWND focus;
        UINT message;
        bool ctrl;
        bool selects;
    } cases[] = {
        {edit, WM_KEYDOWN, true, true},
        {comboEdit, WM_KEYDOWN, true, true},
        {edit, WM_KEYUP, true, false},
        {edit, WM_KEYDOWN, false, false},
        {button, WM_KEYDOWN, true, false},
    };
    for (const auto& c : cases) {
        SetFocus(c.focus);
        // Clears the selection first, since the same edit field serves several cases and an
        // earlier full selection would count as a result.
        if (IsEditControl(c.focus))
            SendMessageW(c.focus, EM_SETSEL, 0, 0);
        if (c.ctrl)
            Ui::Test::KeyDown(VK_CONTROL);
        // GetKeyState follows the messages the thread has already taken from its queue, so the
        // queue is run before the handler is called.
        Ui::Test::PumpMessages();
        MSG msg{c.focus, c.message, 'A', 0, 0, {}};
        HandleSelectAllKey(&msg);
        if (c.ctrl)
            Ui::Test::KeyUp(VK_CONTROL);
        Ui::Test::PumpMessages();
        if (IsEditControl(c.focus)) {
            const DWORD selection = Selection(c.focus);
            const int length = GetWindowTextLengthW(c.focus);
            // Without the length check an empty field would pass as fully selected, its range 0 to
            // 0 being equal to its length.
            EXPECT_EQ(selection == static_cast<DWORD>(MAKELONG(0, length)) && length > 0, c.selects) << c.message << " " << c.ctrl;
        }
    }
    EXPECT_TRUE(IsEditControl(edit));
    EXPECT_FALSE(IsEditControl(button));
    EXPECT_FALSE(IsEditControl(nullptr));
}

TEST_F(WindowUtilsTest, ChildWindowsMoveInTheirParentsCoordinates)
{
    HWND child = Control(WC_STATIC, 0, 4, RECT{10, 20, 60, 50});
    RECT rect = GetChildWindowRect(m_top, child);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    MoveChildWindowBy(m_top, child, 15);
    rect = GetChildWindowRect(m_top, child);
    EXPECT_EQ(rect.top, 35);
    EXPECT_EQ(rect.bottom, 65);
    // Starting from 10 to 60 across and 35 to 65 down, the edges become 5 to 65 and 35 to 75.
    AdjustChildWindowRect(m_top, child, -5, 0, 5, 10);
    rect = GetChildWindowRect(m_top, child);
    EXPECT_EQ(rect.left, 5);
    EXPECT_EQ(rect.right, 65);
    EXPECT_EQ(rect.bottom, 75);
    rect = GetChildWindowRect(m_top, nullptr);
    EXPECT_EQ(rect.right, 0);
    // A null parent ends the call before any move, so the top stays at 35.
    MoveChildWindowBy(nullptr, child, 100);
    EXPECT_EQ(GetChildWindowRect(m_top, child).top, 35);
    EXPECT_EQ(GetWindowTextString(child), CString(L"some text here"));
}

TEST_F(WindowUtilsTest, ForcingTheForegroundPastALockedForeignWindow)
{
    Ui::Test::SetForeignForeground(true, true);
    EXPECT_FALSE(QVXUtl::BringWindowToForeground(m_top));
    // Set again so that the second attempt starts from the same situation as the first.
    Ui::Test::SetForeignForeground(true, true);
    EXPECT_TRUE(QVXUtl::ForceForegroundWindow(m_top));
    EXPECT_EQ(GetForegroundWindow(), m_top);
    Ui::Test::SetForeignForeground(false);
}

} // namespace
