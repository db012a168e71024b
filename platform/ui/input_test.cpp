/*
 * Injects mouse and key input into test windows and checks where the messages arrive and how
 * activation, focus, capture, key state, the cursor and the keyboard cues change. A Recorder
 * creates the windows and logs what they receive, and OnMessage lets a test act from inside
 * message handling. The order of calls matters: the counting tests pump and clear the log after
 * setup, so that messages from creating and focusing windows are not counted, then inject input
 * and pump again before reading the records.
 */
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

using UiTest::Recorder;

namespace {

TEST(InputTest, AClickActivatesTheWindowAndArrivesInClientCoordinates)
{
    // CS_DBLCLKS is needed for the last check: windows of a class without it get a second
    // WM_LBUTTONDOWN instead of WM_LBUTTONDBLCLK.
    Recorder recorder(L"UiTestWindow", CS_DBLCLKS);
    HWND back = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 300, 300});
    HWND front = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{400, 0, 700, 300});
    ASSERT_EQ(GetForegroundWindow(), front);
    Ui::Test::PumpMessages();
    recorder.Clear();
    // The point lies in back, which starts at the screen origin and has no border, so its client
    // coordinates are also (110, 120).
    Ui::Test::Click(110, 120);
    Ui::Test::PumpMessages();
    EXPECT_EQ(GetForegroundWindow(), back);
    EXPECT_EQ(GetActiveWindow(), back);
    EXPECT_EQ(GetFocus(), back);
    // The window that loses the activation is told as well, through WM_ACTIVATE.
    EXPECT_GE(recorder.Count(front, WM_ACTIVATE), 1);
    bool down = false, up = false;
    for (const auto& r : recorder.Records()) {
        if (r.window == back && r.message == WM_LBUTTONDOWN) {
            down = true;
            EXPECT_EQ(GET_X_LPARAM(r.lParam), 110);
            EXPECT_EQ(GET_Y_LPARAM(r.lParam), 120);
            EXPECT_TRUE(r.wParam & MK_LBUTTON);
        }
        up = up || (r.window == back && r.message == WM_LBUTTONUP);
    }
    EXPECT_TRUE(down);
    EXPECT_TRUE(up);
    Ui::Test::DoubleClickClient(back, 5, 5);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(back, WM_LBUTTONDBLCLK), 1);
}

TEST(InputTest, DisabledWindowsGetNoClicks)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    EnableWindow(w, FALSE);
    Ui::Test::PumpMessages();
    recorder.Clear();
    Ui::Test::Click(50, 50);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_LBUTTONDOWN), 0);
}

TEST(InputTest, KeysGoToTheFocusAndTranslateIntoCharacters)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{0, 0, 50, 50});
    SetFocus(child);
    EXPECT_EQ(GetFocus(), child);
    Ui::Test::PumpMessages();
    recorder.Clear();
    Ui::Test::TypeText(L"aB!\u00e9");
    // Ctrl+C becomes a control character: C is the third letter, so WM_CHAR carries 3, the \x03
    // expected below.
    Ui::Test::PressKey('C', MOD_CONTROL);
    Ui::Test::PumpMessages();
    std::wstring typed;
    for (const auto& r : recorder.Records())
        if (r.window == child && r.message == WM_CHAR)
            typed += static_cast<wchar_t>(r.wParam);
    EXPECT_EQ(typed, std::wstring(L"aB!\u00e9") + L'\x03');
    EXPECT_EQ(recorder.Count(top, WM_CHAR), 0);
}

// Keys typed right after a click reach the window the click gave the focus,
// even when the thread takes them all from its queue only later; with no
// focus, they go to the active window as system keys.
TEST(InputTest, KeysGoToTheFocusTheThreadHasWhenItTakesThem)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 200, 100});
    HWND first = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{0, 0, 100, 100});
    HWND second = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{100, 0, 200, 100});
    recorder.OnMessage([](HWND window, UINT m, WPARAM, LPARAM, LRESULT*) {
        if (m == WM_LBUTTONDOWN)
            SetFocus(window);
        return false;
    });
    SetFocus(first);
    Ui::Test::PumpMessages();
    recorder.Clear();
    // x 150 falls in second, which covers 100 to 200. The click and both letters are queued before
    // the pump handles them, so the handler's SetFocus runs ahead of the keys.
    Ui::Test::Click(150, 50);
    Ui::Test::TypeText(L"ab");
    Ui::Test::PumpMessages();
    EXPECT_EQ(GetFocus(), second);
    EXPECT_EQ(recorder.Count(second, WM_CHAR), 2);
    EXPECT_EQ(recorder.Count(first, WM_KEYDOWN) + recorder.Count(first, WM_CHAR), 0);

    recorder.Clear();
    // Q is injected while second still has the focus, but the focus is gone by the time the pump
    // takes the key.
    Ui::Test::PressKey('Q');
    SetFocus(nullptr);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(second, WM_KEYDOWN), 0);
    EXPECT_EQ(recorder.Count(top, WM_SYSKEYDOWN), 1);
}

TEST(InputTest, KeyStateFollowsTheMessagesTheThreadTook)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    SetFocus(w);
    SHORT whileDown = 0;
    // The state is read inside the handler because Shift is already up again once the pump
    // returns.
    recorder.OnMessage([&](HWND, UINT m, WPARAM wParam, LPARAM, LRESULT*) {
        if (m == WM_KEYDOWN && wParam == 'X')
            whileDown = GetKeyState(VK_SHIFT);
        return false;
    });
    Ui::Test::KeyDown(VK_SHIFT);
    // GetAsyncKeyState follows the input as it is injected, while GetKeyState changes when the
    // thread takes the key message. The high bit, 0x8000, means down.
    EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000) << "not yet retrieved";
    Ui::Test::KeyDown('X');
    Ui::Test::KeyUp('X');
    Ui::Test::KeyUp(VK_SHIFT);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(whileDown & 0x8000);
    EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
}

TEST(InputTest, CaptureKeepsTheMouseAndLeavingIsReported)
{
    Recorder recorder;
    HWND a = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    HWND b = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{200, 0, 300, 100});
    // The pointer has to be over a when tracking is requested, or the leave would be reported
    // straight away.
    Ui::Test::MoveMouse(50, 50);
    TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, a, HOVER_DEFAULT};
    ASSERT_TRUE(TrackMouseEvent(&track));
    Ui::Test::PumpMessages();
    recorder.Clear();
    Ui::Test::MoveMouse(250, 50);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(a, WM_MOUSELEAVE), 1);
    EXPECT_EQ(recorder.Count(b, WM_MOUSEMOVE), 1);

    SetCapture(a);
    EXPECT_EQ(GetCapture(), a);
    recorder.Clear();
    // The point is over b, yet capture sends the move to a. Positions are relative to a, whose
    // origin is (0, 0), so x stays 260 although a is 100 wide.
    Ui::Test::MoveMouse(260, 60);
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(b, WM_MOUSEMOVE), 0);
    ASSERT_EQ(recorder.Count(a, WM_MOUSEMOVE), 1);
    for (const auto& r : recorder.Records())
        if (r.window == a && r.message == WM_MOUSEMOVE) {
            EXPECT_EQ(GET_X_LPARAM(r.lParam), 260);
        }
    ReleaseCapture();
    // No pump comes before this count, since ReleaseCapture sends WM_CAPTURECHANGED directly.
    EXPECT_EQ(recorder.Count(a, WM_CAPTURECHANGED), 1);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(InputTest, TheClassCursorIsShownOverTheClientArea)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, RECT{0, 0, 200, 200});
    SetClassLongPtr(w, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursor(nullptr, IDC_HAND)));
    Ui::Test::MoveMouse(100, 100);
    // LoadCursor gives the same shared handle for a system cursor each time, so handles can be
    // compared; 32649 is the resource number of IDC_HAND.
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
    EXPECT_EQ(Ui::CursorIdentity(GetCursor()), 32649u);
    Ui::Test::MoveMouse(1, 100);   // the sizing border
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_SIZEWE));
}

TEST(InputTest, AForeignForegroundWindowHoldsTheForegroundUntilAttached)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    ASSERT_EQ(GetForegroundWindow(), w);
    Ui::Test::SetForeignForeground(true);
    HWND foreign = GetForegroundWindow();
    ASSERT_NE(foreign, nullptr);
    ASSERT_NE(foreign, w);
    DWORD pid = 0;
    const DWORD thread = GetWindowThreadProcessId(foreign, &pid);
    EXPECT_NE(thread, GetCurrentThreadId());
    EXPECT_NE(pid, GetCurrentProcessId());
    EXPECT_FALSE(SetForegroundWindow(w));
    // Once the two threads share their input state, this thread may take the foreground that was
    // refused above.
    ASSERT_TRUE(AttachThreadInput(thread, GetCurrentThreadId(), TRUE));
    EXPECT_TRUE(SetForegroundWindow(w));
    AttachThreadInput(thread, GetCurrentThreadId(), FALSE);
    EXPECT_EQ(GetForegroundWindow(), w);
    // Undone here because the setting is not tied to the Recorder and could otherwise reach later
    // tests.
    Ui::Test::SetForeignForeground(false);
}

TEST(InputTest, FocusAndMnemonicCuesStartHidden)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 100, 100});
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{0, 0, 50, 50});
    EXPECT_EQ(SendMessage(child, WM_QUERYUISTATE, 0, 0), UISF_HIDEFOCUS | UISF_HIDEACCEL);
    // The change is sent to the child but climbs to the top-level window, which applies it to its
    // whole tree, so both windows report the same remaining flag below.
    SendMessage(child, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
    EXPECT_EQ(SendMessage(child, WM_QUERYUISTATE, 0, 0), UISF_HIDEACCEL);
    EXPECT_EQ(SendMessage(top, WM_QUERYUISTATE, 0, 0), UISF_HIDEACCEL);
}
} // namespace
