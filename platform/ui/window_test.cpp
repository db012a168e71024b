/*
 * Tests the window layer from outside: handles, creation and destruction order, frame sizes,
 * z-order, window data, the choice of display backend and scroll bars. A Recorder creates the test
 * windows and logs the messages they receive; a test acts through the public calls and compares
 * results, last errors or the log. Where only one action matters, the log is cleared just before
 * it. Last errors are set to 0 first where an older code could pass for the expected one.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/ui/backend.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using UiTest::Recorder;

namespace {

ULONG_PTR Value(HWND h) { return reinterpret_cast<ULONG_PTR>(h); }

// Runs 600 rounds, well past the 256 freed slots that wait before reuse, so slots do come round
// again and only a changed generation keeps the handles distinct.
TEST(WindowTest, HandlesAreThirtyTwoBitsAndNeverReusedAtOnce)
{
    Recorder recorder;
    std::vector<ULONG_PTR> seen;
    for (int i = 0; i < 600; ++i) {
        HWND w = recorder.Create(WS_POPUP);
        ASSERT_NE(w, nullptr);
        const ULONG_PTR v = Value(w);
        EXPECT_LE(v, 0xFFFFFFFFu);
        // Both 16-bit halves must be non-zero.
        EXPECT_GT(v & 0xFFFF, 0u);
        EXPECT_GT(v >> 16, 0u);
        // 0xFFFF is HWND_BROADCAST, which must not name a real window.
        EXPECT_NE(v, 0xFFFFu);
        EXPECT_EQ(std::count(seen.begin(), seen.end(), v), 0) << "handle " << v << " came back";
        seen.push_back(v);
        ASSERT_TRUE(DestroyWindow(w));
        EXPECT_FALSE(IsWindow(w));
    }
}

// Compares the start of a child's message log with the order Windows uses, then checks that id,
// parent and text were stored.
TEST(WindowTest, CreationSendsTheMessagesInWindowsOrder)
{
    Recorder recorder;
    HWND parent = recorder.Create(WS_OVERLAPPEDWINDOW);
    // Drops the parent's own creation messages, so the WM_PARENTNOTIFY counted below comes from
    // the child.
    recorder.Clear();
    HWND child = recorder.Create(WS_CHILD | WS_VISIBLE, parent, RECT{10, 10, 110, 60}, 0, L"child", 42);
    ASSERT_NE(child, nullptr);
    const std::vector<UINT> expected{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SIZE, WM_MOVE};
    std::vector<UINT> got = recorder.Messages(child);
    // Only the first five messages are fixed; any that follow are cut off before the comparison.
    got.resize(std::min(got.size(), expected.size()));
    EXPECT_EQ(got, expected);
    EXPECT_EQ(recorder.Count(parent, WM_PARENTNOTIFY), 1);
    EXPECT_EQ(GetDlgCtrlID(child), 42);
    EXPECT_EQ(GetDlgItem(parent, 42), child);
    EXPECT_EQ(GetParent(child), parent);
    wchar_t text[16];
    // The length leaves out the terminating null: "child" gives 5.
    EXPECT_EQ(GetWindowText(child, text, 16), 5);
    EXPECT_STREQ(text, L"child");
}

// Covers an unknown class, a child without a parent and a child whose parent handle is invalid,
// then a duplicate class registration.
TEST(WindowTest, FailedCreationsGiveTheirErrors)
{
    Recorder recorder;
    struct Case {
        const wchar_t* className;
        DWORD style;
        HWND parent;
        DWORD error;
    } cases[] = {
        {L"NoSuchClass", WS_POPUP, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
        {L"UiTestWindow", WS_CHILD, nullptr, ERROR_TLW_WITH_WSCHILD},
        {L"UiTestWindow", WS_CHILD, reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0x12345678)),
         ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so an error left by the previous one cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(CreateWindowEx(0, c.className, L"", c.style, 0, 0, 10, 10, c.parent, nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    WNDCLASSEXW again{};
    again.cbSize = sizeof again;
    again.lpfnWndProc = DefWindowProc;
    // Class names compare without regard to case, so this spelling counts as the class already
    // registered.
    again.lpszClassName = L"uitestwindow";   // any case
    EXPECT_EQ(RegisterClassEx(&again), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

// A WM_CREATE result of -1 makes creation fail, and the half-made window must still go through
// WM_NCDESTROY.
TEST(WindowTest, CreateReturningMinusOneDestroysTheWindow)
{
    Recorder recorder;
    recorder.OnMessage([](HWND, UINT m, WPARAM, LPARAM, LRESULT* r) {
        if (m != WM_CREATE)
            return false;
        *r = -1;
        return true;
    });
    EXPECT_EQ(recorder.Create(WS_POPUP), nullptr);
    // Create returned null, so the window's handle is unknown and the count is asked for without
    // one.
    EXPECT_EQ(recorder.Count(nullptr, WM_NCDESTROY), 1);
}

// An owned window goes first and completely. Then WM_DESTROY runs from the parent down, and
// WM_NCDESTROY from the children up, so the top window gets the last message.
TEST(WindowTest, DestructionRunsTopDownThenBottomUpAndFreesEverything)
{
    Recorder recorder;
    HWND top = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    HWND a = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{0, 0, 50, 50});
    HWND a1 = recorder.Create(WS_CHILD | WS_VISIBLE, a, RECT{0, 0, 20, 20});
    HWND b = recorder.Create(WS_CHILD | WS_VISIBLE, top, RECT{60, 0, 100, 50});
    HWND owned = recorder.Create(WS_POPUP | WS_VISIBLE, top, RECT{0, 0, 30, 30});
    ASSERT_EQ(GetWindow(owned, GW_OWNER), top);
    // The timer and the posted message are left pending on purpose; the end of the test checks
    // that neither outlives its window.
    SetTimer(a, 1, 100, nullptr);
    PostMessage(a, WM_USER, 0, 0);
    recorder.Clear();

    ASSERT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> order;
    for (const auto& r : recorder.Records())
        if (r.message == WM_DESTROY || r.message == WM_NCDESTROY)
            order.push_back({r.window, r.message});
    const std::vector<std::pair<HWND, UINT>> expected{
        {owned, WM_DESTROY}, {owned, WM_NCDESTROY}, {top, WM_DESTROY}, {a, WM_DESTROY},     {a1, WM_DESTROY},
        {b, WM_DESTROY},     {a1, WM_NCDESTROY},    {a, WM_NCDESTROY}, {b, WM_NCDESTROY}, {top, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    for (HWND w : {top, a, a1, b, owned})
        EXPECT_FALSE(IsWindow(w));

    SetLastError(0);
    EXPECT_FALSE(PostMessage(a, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // Sending to a destroyed window returns 0 and reaches no procedure.
    EXPECT_EQ(SendMessage(a, WM_GETTEXTLENGTH, 0, 0), 0);
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)) << "posted messages are flushed";
    EXPECT_FALSE(PeekMessage(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) << "timers are killed";
}

// Only the thread that created a window may destroy it.
TEST(WindowTest, AnotherThreadCannotDestroyAWindow)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP);
    BOOL destroyed = TRUE;
    DWORD error = 0;
    std::thread([&] {
        destroyed = DestroyWindow(w);
        // The last error belongs to the thread, so it has to be read inside this one. The join
        // makes both results ready before they are checked.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(w));
}

// Grows a client rectangle by the frame of each style and compares the four insets, then checks
// that a real window arrives at the same sizes.
TEST(WindowTest, FrameSizesAreThoseOfWindows10)
{
    struct Case {
        DWORD style;
        DWORD exStyle;
        RECT expected;   // insets: left, top, right, bottom
    } cases[] = {
        {WS_OVERLAPPEDWINDOW, 0, {8, 31, 8, 8}},
        {WS_POPUP | WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, {3, 26, 3, 3}},
        {WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
        {WS_CHILD, WS_EX_CLIENTEDGE, {2, 2, 2, 2}},
        {WS_CHILD | WS_BORDER, WS_EX_STATICEDGE, {2, 2, 2, 2}},
        {WS_POPUP, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT r{100, 100, 300, 200};
        ASSERT_TRUE(AdjustWindowRectEx(&r, c.style, FALSE, c.exStyle));
        // The rectangle grows outwards, so left and top shrink: an inset of 8 moves left from 100
        // to 92.
        EXPECT_EQ(100 - r.left, c.expected.left) << std::hex << c.style;
        EXPECT_EQ(100 - r.top, c.expected.top) << std::hex << c.style;
        EXPECT_EQ(r.right - 300, c.expected.right) << std::hex << c.style;
        EXPECT_EQ(r.bottom - 200, c.expected.bottom) << std::hex << c.style;
    }

    Recorder recorder;
    HWND w = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VSCROLL, nullptr, RECT{0, 0, 400, 300});
    RECT client;
    GetClientRect(w, &client);
    // Two borders of 8 and a scroll bar of 17 leave 367; caption and bottom border, 31 + 8, leave
    // a height of 261.
    EXPECT_EQ(client.right, 400 - 16 - 17);
    EXPECT_EQ(client.bottom, 300 - 39);
    POINT origin{0, 0};
    ClientToScreen(w, &origin);
    EXPECT_EQ(origin.x, 8);
    EXPECT_EQ(origin.y, 31);
}

// The handler shrinks the proposed rectangle by 5 on each side, so every client size is the window
// size minus 10.
TEST(WindowTest, AWindowCanComputeItsOwnClientArea)
{
    Recorder recorder;
    recorder.OnMessage([](HWND, UINT m, WPARAM wParam, LPARAM lParam, LRESULT* r) {
        if (m != WM_NCCALCSIZE)
            return false;
        // With a non-zero wParam the message carries NCCALCSIZE_PARAMS, whose first rectangle is
        // the proposed one; otherwise lParam points to a plain RECT.
        RECT* rect = wParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam)->rgrc[0] : reinterpret_cast<RECT*>(lParam);
        InflateRect(rect, -5, -5);
        *r = 0;
        return true;
    });
    HWND w = recorder.Create(WS_POPUP, nullptr, RECT{0, 0, 100, 100});
    RECT client;
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 90);
    EXPECT_EQ(client.bottom, 90);
    // A resize has to ask again: 50 x 40 becomes 40 x 30.
    MoveWindow(w, 0, 0, 50, 40, TRUE);
    GetClientRect(w, &client);
    EXPECT_EQ(client.right, 40);
    EXPECT_EQ(client.bottom, 30);
}

// Topmost windows form a band above the rest, and raising a window moves it only within its own
// band.
TEST(WindowTest, TopmostWindowsStayAboveTheOthers)
{
    Recorder recorder;
    HWND normal1 = recorder.Create(WS_POPUP | WS_VISIBLE);
    HWND topmost = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 10, 10}, WS_EX_TOPMOST);
    HWND normal2 = recorder.Create(WS_POPUP | WS_VISIBLE);
    EXPECT_EQ(GetTopWindow(nullptr), topmost);
    // Of the normal windows the one created last is on top, so normal2 precedes normal1.
    EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), normal2);
    BringWindowToTop(normal1);
    EXPECT_EQ(GetTopWindow(nullptr), topmost);
    EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), normal1);
    SetWindowPos(normal2, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetTopWindow(nullptr), normal2);
    EXPECT_TRUE(GetWindowLong(normal2, GWL_EXSTYLE) & WS_EX_TOPMOST);
    // Leaving the topmost band puts the window at the top of the normal one, above normal1, which
    // had been raised earlier.
    SetWindowPos(normal2, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetTopWindow(nullptr), topmost);
    EXPECT_EQ(GetWindow(topmost, GW_HWNDNEXT), normal2);
}

TEST(WindowTest, ChildrenKeepCreationOrderAndWindowDataWorks)
{
    Recorder recorder;
    HWND parent = recorder.Create(WS_POPUP);
    HWND first = recorder.Create(WS_CHILD, parent, RECT{0, 0, 10, 10}, 0, L"", 1);
    HWND second = recorder.Create(WS_CHILD, parent, RECT{0, 0, 10, 10}, 0, L"", 2);
    // A new child goes below its siblings, whereas a new top-level window goes on top of its band.
    EXPECT_EQ(GetWindow(parent, GW_CHILD), first);
    EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
    EXPECT_EQ(FindWindowEx(parent, nullptr, L"uitestwindow", nullptr), first);
    // The search starts after the given child, which is how callers step through matches.
    EXPECT_EQ(FindWindowEx(parent, first, L"UiTestWindow", nullptr), second);

    // The setter returns the previous value, here the initial 0.
    EXPECT_EQ(SetWindowLongPtr(first, GWLP_USERDATA, 77), 0);
    EXPECT_EQ(GetWindowLongPtr(first, GWLP_USERDATA), 77);
    // Non-negative offsets address the window's extra bytes. An 8-byte value fits at offset 8, but
    // not at 16, where the read below fails.
    EXPECT_EQ(SetWindowLongPtr(first, 8, 123), 0);
    EXPECT_EQ(GetWindowLongPtr(first, 8), 123);
    // 0 is also a valid stored value, so only the last error tells failure from success.
    SetLastError(0);
    EXPECT_EQ(GetWindowLongPtr(first, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    recorder.Clear();
    SetWindowLong(first, GWL_STYLE, GetWindowLong(first, GWL_STYLE) | WS_DISABLED);
    EXPECT_EQ(recorder.Messages(first), (std::vector<UINT>{WM_STYLECHANGING, WM_STYLECHANGED}));
    EXPECT_FALSE(IsWindowEnabled(first));
}
} // namespace

namespace {

// A null name gives the headless backend; an unknown name or an X11 display that cannot be reached
// gives null and a readable error.
TEST(BackendTest, NamesPickTheBackendAndX11WithoutADisplayFailsClearly)
{
    std::string error;
    auto headless = Ui::MakeBackend(nullptr, &error);
    ASSERT_TRUE(headless);
    EXPECT_STREQ(headless->Name(), "headless");
    EXPECT_TRUE(Ui::MakeBackend("headless", &error));
    EXPECT_FALSE(Ui::MakeBackend("wayland", &error));
    EXPECT_NE(error.find("no such display backend"), std::string::npos);

    const char* display = std::getenv("DISPLAY");
    // Copied because changing the environment may invalidate the pointer from getenv. Afterwards
    // display is only compared with null.
    const std::string saved = display ? display : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(Ui::MakeBackend("x11", &error));
    EXPECT_NE(error.find("VORLANE_DISPLAY=x11: DISPLAY is not set"), std::string::npos);
    setenv("DISPLAY", ":9731", 1);   // nobody answers there
    EXPECT_FALSE(Ui::MakeBackend("x11", &error));
    EXPECT_NE(error.find("cannot open display :9731"), std::string::npos);
    // The environment belongs to the whole process, so it is put back for later tests, including
    // the case where it was unset.
    if (display)
        setenv("DISPLAY", saved.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

// Checks clamping first, then that the bar is found by hit testing and that its arrow sends a
// scroll message.
TEST(ScrollBarTest, PositionsClampAndClicksScroll)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, nullptr, RECT{0, 0, 300, 300});
    // Range 0 to 99, page 10, position 200: the highest position is 99 - 10 + 1 = 90, and the
    // request is clamped to it.
    SCROLLINFO info{sizeof info, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 200, 0};
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &info, TRUE), 90) << "max - page + 1";
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 90);
    // Back to the start, so the click on the lower arrow has room to scroll down.
    SetScrollPos(w, SB_VERT, 0, TRUE);
    // 8 pixels of border and 5 more from the right edge give x = 287, inside the bar, which spans
    // 275 to 291.
    EXPECT_EQ(SendMessage(w, WM_NCHITTEST, 0, MAKELPARAM(300 - 8 - 5, 100)), HTVSCROLL);
    recorder.Clear();
    // The lower arrow, in the last 17 pixels of the bar.
    RECT client;
    GetClientRect(w, &client);
    // The bar lies just right of the client area, so 8 pixels past its edge is the middle of the
    // 17; 8 above the bottom is inside the arrow.
    POINT arrow{client.right + 8, client.bottom - 8};
    ClientToScreen(w, &arrow);
    Ui::Test::Click(arrow.x, arrow.y);
    Ui::Test::PumpMessages();
    bool lineDown = false;
    for (const auto& r : recorder.Records())
        lineDown = lineDown || (r.message == WM_VSCROLL && LOWORD(r.wParam) == SB_LINEDOWN);
    EXPECT_TRUE(lineDown);
    ShowScrollBar(w, SB_VERT, FALSE);
    GetClientRect(w, &client);
    // Hiding the bar gives its 17 pixels back: the width goes from 267 to 284.
    EXPECT_EQ(client.right, 300 - 16);
}
} // namespace
