// The window layer on a real X display. Each test starts its own Xvfb and
// runs the part that shows windows in a child process (a disabled test of
// this program, run with VORLANE_DISPLAY=x11): the backend is chosen once per
// process.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/backend.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/dialogs/dialog.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using Vorlane::Testing::PumpUntil;
using Vorlane::Testing::RunTestInChild;
using Vorlane::Testing::XClient;
using Vorlane::Testing::XvfbServer;

// These ids tie the template in Form() to FormProc and to the tests, which find controls by them.
// kRadioA and kRadioB are also the ends of the range given to CheckRadioButton, so a radio button
// added to the group needs an id between them.
constexpr int kName = 101;
constexpr int kAgree = 102;
constexpr int kRadioA = 103;
constexpr int kRadioB = 104;
constexpr int kApply = 107;
constexpr int kCombo = 108;
constexpr int kTrack = 109;
constexpr int kProgress = 110;

// A dialog with every standard control.
Ui::DialogTemplate Form()
{
    // The order of the controls is the tab order, and DialogInput relies on it: Tab must lead from
    // kName to kAgree. WS_GROUP on kRadioA opens the radio group and WS_GROUP on kCombo closes it.
    return DIALOGEX(20, 20, 220, 150)
        .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
        .CAPTION(L"Form")
        .FONT(8, L"MS Shell Dlg")
        .Controls({
            LTEXT(L"&Name:", IDC_STATIC, 7, 9, 30, 8),
            EDITTEXT(kName, 40, 7, 100, 14, ES_AUTOHSCROLL),
            AUTOCHECKBOX(L"&Agree", kAgree, 7, 26, 60, 10),
            GROUPBOX(L"Choice", IDC_STATIC, 80, 24, 70, 40),
            AUTORADIOBUTTON(L"Alpha", kRadioA, 86, 34, 50, 10, WS_GROUP),
            AUTORADIOBUTTON(L"Beta", kRadioB, 86, 46, 50, 10),
            COMBOBOX(kCombo, 7, 70, 80, 60, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP),
            CONTROL(L"", kTrack, TRACKBAR_CLASS, WS_TABSTOP, 100, 70, 100, 15),
            CONTROL(L"", kProgress, PROGRESS_CLASS, 0, 7, 90, 150, 10),
            PUSHBUTTON(L"A&pply", kApply, 50, 125, 40, 14, WS_GROUP),
            DEFPUSHBUTTON(L"OK", IDOK, 100, 125, 45, 14),
            PUSHBUTTON(L"Cancel", IDCANCEL, 150, 125, 45, 14),
        });
}

// What FormProc has seen: applied counts the clicks on kApply, ended holds IDOK or IDCANCEL once
// the form was closed and 0 until then.
struct FormRecord {
    int applied = 0;
    int ended = 0;
};
// Shared by all forms of the process, so a test that shows a second form resets it first.
FormRecord g_form;

// Fills the controls when the form starts and records its commands in g_form. TRUE for
// WM_INITDIALOG leaves the first focus to the dialog manager.
INT_PTR CALLBACK FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        CheckRadioButton(dialog, kRadioA, kRadioB, kRadioA);
        // The entry has to be there before CB_SETCURSEL can select index 0.
        SendDlgItemMessage(dialog, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"First"));
        SendDlgItemMessage(dialog, kCombo, CB_SETCURSEL, 0, 0);
        SendDlgItemMessage(dialog, kProgress, PBM_SETPOS, 40, 0);
        return TRUE;
    case WM_COMMAND:
        // The high word holds the notification code, so other notifications from the button are
        // not counted as clicks.
        if (LOWORD(wParam) == kApply && HIWORD(wParam) == BN_CLICKED)
            ++g_form.applied;
        // Covers the keyboard as well: Enter arrives as the default button's IDOK and Escape as
        // IDCANCEL.
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            g_form.ended = LOWORD(wParam);
            EndDialog(dialog, LOWORD(wParam));
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// The form is modeless: the call returns while it is open, and the caller pumps its messages and
// destroys it. Null when the dialog could not be created.
HWND ShowForm()
{
    const Ui::DialogTemplate form = Form();
    HWND dialog = CreateDialogIndirectParam(nullptr, &form, nullptr, &FormProc, 0);
    if (!dialog)
        return nullptr;
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    // Focus rectangles and accelerator underlines may be hidden until the keyboard is used.
    // Clearing both flags shows them from the start, so that a picture of the form does not depend
    // on earlier input.
    SendMessage(dialog, WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS | UISF_HIDEACCEL), 0);
    Ui::Test::PumpMessages();
    return dialog;
}

// A window that records the messages a test looks for.
struct Seen {
    // In order of arrival, so back() is the latest message.
    std::vector<MSG> messages;
    // Makes RecordingProc take the capture on a left press, for the drag in MouseInput.
    bool captureOnPress = false;
    int Count(UINT message) const
    {
        int n = 0;
        for (const MSG& m : messages)
            n += m.message == message;
        return n;
    }
};
// All windows of RecordingProc write here; a test tells them apart by the hwnd of each message.
// Nothing is dropped until a test assigns a fresh Seen.
Seen g_seen;

// Records the input and system messages the tests ask about, then lets DefWindowProc handle them.
// WM_SYSCOMMAND and WM_PAINT end here instead.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_MOUSEWHEEL:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_MOUSEMOVE:
    case WM_HOTKEY:
    case WM_DISPLAYCHANGE:
    case WM_SYSCOMMAND:
        // Time and cursor position stay zero; the tests read only the window, the message and its
        // two parameters.
        g_seen.messages.push_back(MSG{window, message, wParam, lParam, 0, {0, 0}});
        if (message == WM_LBUTTONDOWN && g_seen.captureOnPress)
            SetCapture(window);
        // Released only when this window holds it, so a press without captureOnPress leaves the
        // capture alone.
        if (message == WM_LBUTTONUP && GetCapture() == window)
            ReleaseCapture();
        // Passed on, SC_CLOSE would become WM_CLOSE and destroy the window while CloseRequest
        // still looks at it.
        if (message == WM_SYSCOMMAND)
            return 0;
        break;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region; without it WM_PAINT would come again and
        // again.
        HDC dc = BeginPaint(window, &ps);
        // MakeWindow stores the colour here after creating the window. A paint before that would
        // read 0, which is black.
        const auto colour = static_cast<COLORREF>(GetWindowLongPtr(window, GWLP_USERDATA));
        HBRUSH brush = CreateSolidBrush(colour);
        RECT client;
        GetClientRect(window, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(window, &ps);
        return 0;
    }
    default: break;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// The rectangle is the outer one, in screen coordinates. A WS_POPUP window without borders has a
// client area of the same size, which lets MouseInput work out client coordinates by subtraction.
HWND MakeWindow(const wchar_t* title, DWORD style, DWORD exStyle, RECT r, COLORREF colour)
{
    // The static runs the registration once per process, since registering the same class name
    // twice fails. A failure is remembered too: every later call then returns null.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        // Without CS_DBLCLKS the second press of a double click would arrive as another
        // WM_LBUTTONDOWN.
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = &RecordingProc;
        wc.lpszClassName = L"X11TestWindow";
        wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
        return RegisterClassEx(&wc) != 0;
    }();
    if (!registered)
        return nullptr;
    HWND w = CreateWindowEx(exStyle, L"X11TestWindow", title, style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    // Has to come before ShowWindow and UpdateWindow, which bring on the first paint.
    SetWindowLongPtr(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    ShowWindow(w, SW_SHOW);
    UpdateWindow(w);
    return w;
}

// A window drawn with GDI+: antialiased shapes over a gradient of lines.
LRESULT CALLBACK GdiplusProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProc(window, message, wParam, lParam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    {
        // The inner block ends the life of the Graphics object before EndPaint gives back the DC
        // it draws on.
        Gdiplus::Graphics g(dc);
        g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
        Gdiplus::SolidBrush back(Gdiplus::Color(255, 240, 240, 230));
        g.FillRectangle(&back, 0, 0, 300, 200);
        // The lines start at x = 10 to 143 and all meet at (150, 180). Red climbs from 0 to 19 *
        // 12 = 228 while blue falls from 255 to 27, so the casts to BYTE do not wrap; more than 22
        // lines would make them.
        for (int i = 0; i < 20; ++i) {
            Gdiplus::Pen pen(Gdiplus::Color(255, static_cast<BYTE>(i * 12), 80, static_cast<BYTE>(255 - i * 12)), 1.5f);
            g.DrawLine(&pen, 10.0f + i * 7.0f, 10.0f, 150.0f, 180.0f);
        }
        // With alpha 200 the lines show through the ellipse, so the comparison covers blending as
        // well as antialiased edges.
        Gdiplus::SolidBrush fill(Gdiplus::Color(200, 30, 120, 200));
        g.FillEllipse(&fill, Gdiplus::Rect(140, 40, 120, 90));
    }
    EndPaint(window, &ps);
    return 0;
}

// Gives the same window for the same name in both kinds of run, which is what makes their pictures
// comparable. An unknown or empty name gives null, and the child test fails on it.
HWND ShowScene(const std::string& scene)
{
    if (scene == "dialog")
        return ShowForm();
    if (scene == "frame")
        return MakeWindow(L"Captioned frame", WS_OVERLAPPEDWINDOW, 0, RECT{100, 80, 500, 380}, RGB(250, 250, 250));
    if (scene == "gdiplus") {
        // GDI+ has to be started before the window exists, because its WM_PAINT already draws with
        // it, and it stays started after the return for later paints.
        static ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &GdiplusProc;
        wc.lpszClassName = L"X11GdiplusWindow";
        RegisterClassEx(&wc);
        HWND w = CreateWindowEx(0, L"X11GdiplusWindow", L"Drawn", WS_POPUP | WS_VISIBLE, 200, 150, 300, 200, nullptr,
                                nullptr, nullptr, nullptr);
        UpdateWindow(w);
        return w;
    }
    return nullptr;
}

// An unset variable becomes an empty string; building a std::string from the null pointer would be
// undefined.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Waits until the X screen shows the window as the layer painted it.
bool ShownOnX(XClient& x, HWND window)
{
    // Read once, before the wait, so the window must not move until the call returns.
    RECT r;
    GetWindowRect(window, &r);
    // The X server shows a picture some time after it was drawn, so one comparison could come too
    // early. The window is rendered anew on each try, so a repaint during the wait does not leave
    // an outdated picture to compare with.
    return PumpUntil([&] {
        const Ui::Test::Image painted = Ui::Test::RenderWindow(window);
        return Ui::Test::CountDifferentPixels(x.Screenshot(r), painted) == 0;
    }, 10000);
}

std::string Failure(const Vorlane::Testing::ChildRun& run) { return "child output:\n" + run.output; }

// Gives each test its own server, so changes to monitors, or killing the server, do not reach
// other tests. A fatal failure in SetUp keeps the test body from running without a display.
class X11Test : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error(); }

    // Runs X11Child.DISABLED_<name> on the server (or headless).
    Vorlane::Testing::ChildRun Child(const std::string& name, bool headless = false,
                                     std::vector<std::string> settings = {})
    {
        // The settings are a copy, so the caller's list stays as it was. The child leaves its
        // pictures and marker files in this directory, where the parent looks for them.
        settings.push_back("VORLANE_X11_OUT=" + Vorlane::Testing::CurrentRoot().string());
        // The DISABLED_ prefix keeps the child tests out of an ordinary run, where their display
        // and settings would be absent. An empty display string stands for headless.
        return RunTestInChild("X11Child.DISABLED_" + name, headless ? std::string() : server.Display(), settings);
    }

    // Runs the child test and fails with its output unless it passes.
    void ExpectChildPasses(const std::string& name)
    {
        auto run = Child(name);
        EXPECT_EQ(run.exitCode, 0) << Failure(run);
    }

    XvfbServer server;
};

// --- in the child --------------------------------------------------------

TEST(X11Child, DISABLED_ShowScene)
{
    const std::string out = Env("VORLANE_X11_OUT");
    HWND window = ShowScene(Env("VORLANE_X11_SCENE"));
    ASSERT_TRUE(window);
    Ui::Test::PumpMessages();
    RECT r;
    GetWindowRect(window, &r);
    // On X the picture is read back from the screen; headless, it is the layer's own rendering.
    // The parent compares the two files.
    if (Env("VORLANE_DISPLAY") == "x11") {
        XClient x(Env("DISPLAY"));
        ASSERT_TRUE(x.Connected());
        ASSERT_TRUE(ShownOnX(x, window)) << "the X window never showed the surface";
        ASSERT_TRUE(Ui::Test::SavePng(x.Screenshot(r), out + "/x11.png"));
    } else {
        ASSERT_TRUE(Ui::Test::SavePng(Ui::Test::RenderWindow(window), out + "/headless.png"));
    }
    DestroyWindow(window);
}

// Sends input through the X server as a user would and checks what reaches the form. The steps
// build on each other: each leaves the focus where the next needs it.
TEST(X11Child, DISABLED_DialogInput)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND dialog = ShowForm();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(ShownOnX(x, dialog));
    // The centre in screen coordinates, the same ones the X client clicks at.
    auto centre = [&](int id) {
        RECT r;
        GetWindowRect(GetDlgItem(dialog, id), &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    };
    const POINT apply = centre(kApply);
    x.Click(apply.x, apply.y);
    // The wait accepts one or more clicks, then the remaining messages are handled, so a click
    // delivered twice shows up as 2 in the exact check below.
    EXPECT_TRUE(PumpUntil([] { return g_form.applied >= 1; }, 5000, dialog));
    Ui::Test::PumpMessages();
    EXPECT_EQ(g_form.applied, 1) << "one BN_CLICKED per click";

    const POINT name = centre(kName);
    x.Click(name.x, name.y);
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() == GetDlgItem(dialog, kName); }, 5000, dialog));
    x.TypeText(L"Hello, Wörld!");
    // Declared outside the wait so that a failure can print the text last read.
    wchar_t text[64] = {};
    EXPECT_TRUE(PumpUntil([&] {
        GetDlgItemText(dialog, kName, text, 64);
        return std::wstring(text) == L"Hello, Wörld!";
    }, 5000, dialog)) << Win32::ToUtf8(std::wstring(text));

    x.PressKey(XK_Tab);
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() == GetDlgItem(dialog, kAgree); }, 5000, dialog));
    x.PressKey(XK_Tab, {XK_Shift_L});
    EXPECT_TRUE(PumpUntil([&] { return GetFocus() == GetDlgItem(dialog, kName); }, 5000, dialog));

    // The focus is back in the edit field, which does not use Enter itself, so the key goes to the
    // default button, OK.
    x.PressKey(XK_Return);
    EXPECT_TRUE(PumpUntil([] { return g_form.ended == IDOK; }, 5000, dialog));
    DestroyWindow(dialog);

    g_form = FormRecord{};
    dialog = ShowForm();
    ASSERT_TRUE(ShownOnX(x, dialog));
    x.PressKey(XK_Escape);
    EXPECT_TRUE(PumpUntil([] { return g_form.ended == IDCANCEL; }, 5000, dialog));
    DestroyWindow(dialog);
}

TEST(X11Child, DISABLED_MouseInput)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND w = MakeWindow(L"Mouse", WS_POPUP, 0, RECT{300, 300, 500, 450}, RGB(10, 200, 10));
    ASSERT_TRUE(ShownOnX(x, w));
    // In Win32 wheel messages go to the window with the focus, not simply to the one under the
    // pointer.
    SetFocus(w);

    x.MoveTo(400, 380);
    // X has no wheel event: a press and release of button 4 is one notch up, which has to arrive
    // as a single WM_MOUSEWHEEL with a delta of +120.
    x.Button(4, true);
    x.Button(4, false);
    ASSERT_TRUE(PumpUntil([] { return g_seen.Count(WM_MOUSEWHEEL) == 1; }));
    for (const MSG& m : g_seen.messages)
        if (m.message == WM_MOUSEWHEEL) {
            EXPECT_EQ(m.hwnd, w);
            // The delta is signed, hence the cast: a notch down would be -120.
            EXPECT_EQ(static_cast<short>(HIWORD(m.wParam)), 120);
        }

    // Two quick clicks on one spot give down, up, double click, up: one WM_LBUTTONDBLCLK and two
    // WM_LBUTTONUP.
    x.Click(410, 390);
    x.Click(410, 390);
    EXPECT_TRUE(PumpUntil([] { return g_seen.Count(WM_LBUTTONDBLCLK) == 1 && g_seen.Count(WM_LBUTTONUP) == 2; }));
    Ui::Test::PumpMessages();

    // A drag that leaves the window keeps the capture: the moves outside still come.
    g_seen = Seen{};
    // Set after the reset above, which would clear it again.
    g_seen.captureOnPress = true;
    x.MoveTo(420, 400);
    x.Button(1, true);
    // The pointer may leave only once the capture is held; otherwise the moves outside would not
    // go to this window.
    EXPECT_TRUE(PumpUntil([&] { return GetCapture() == w; }));
    x.MoveTo(700, 600);
    // The window's corner is at (300, 300), so the screen point (700, 600) is client point (400,
    // 300), well outside its 200 x 150 pixels. The casts to short keep coordinates signed, as they
    // are negative left of or above a window.
    EXPECT_TRUE(PumpUntil([] {
        for (const MSG& m : g_seen.messages)
            if (m.message == WM_MOUSEMOVE && static_cast<short>(LOWORD(m.lParam)) == 400 &&
                static_cast<short>(HIWORD(m.lParam)) == 300)
                return true;
        return false;
    })) << "client coordinates outside the window";
    x.Button(1, false);
    EXPECT_TRUE(PumpUntil([] { return g_seen.Count(WM_LBUTTONUP) == 1; }));
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST(X11Child, DISABLED_HotKeys)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    x.PlainKey(XK_F9);
    HWND w = MakeWindow(L"Hot keys", WS_POPUP, 0, RECT{0, 0, 100, 100}, RGB(0, 0, 0));
    ASSERT_TRUE(RegisterHotKey(w, 7, MOD_CONTROL | MOD_ALT, VK_F9));
    x.PressKey(XK_F9, {XK_Control_L, XK_Alt_L});
    ASSERT_TRUE(PumpUntil([] { return g_seen.Count(WM_HOTKEY) == 1; }));
    // The wParam of WM_HOTKEY is the id given to RegisterHotKey.
    EXPECT_EQ(g_seen.messages.back().wParam, 7u);

    // Another program holds Ctrl+Alt+F10 first.
    XClient other(Env("DISPLAY"));
    // The bits of X's ControlMask and Mod1Mask; Mod1 is by convention the Alt key.
    constexpr unsigned kControlMask = 1u << 2, kMod1Mask = 1u << 3;
    // X lets only one client grab a key with given modifiers, so this grab has to be in place
    // before RegisterHotKey tries the same one and fails.
    ASSERT_TRUE(other.GrabKey(XK_F10, kControlMask | kMod1Mask));
    EXPECT_FALSE(RegisterHotKey(w, 8, MOD_CONTROL | MOD_ALT, VK_F10));
    EXPECT_EQ(GetLastError(), 1409u);
    EXPECT_TRUE(UnregisterHotKey(w, 7));
}

TEST(X11Child, DISABLED_Monitors)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND a = MakeWindow(L"One", WS_POPUP, 0, RECT{0, 0, 100, 100}, RGB(0, 0, 0));
    HWND b = MakeWindow(L"Two", WS_OVERLAPPEDWINDOW, 0, RECT{200, 0, 400, 100}, RGB(0, 0, 0));
    // Splits the 1920 x 1080 screen at x = 960, with the first half as the primary monitor.
    ASSERT_TRUE(x.SetMonitors({RECT{0, 0, 960, 1080}, RECT{960, 0, 1920, 1080}}, 0));
    // Asks for each window by itself, since one window getting the message does not show that the
    // other did.
    auto changed = [](HWND w) {
        for (const MSG& m : g_seen.messages)
            if (m.hwnd == w && m.message == WM_DISPLAYCHANGE)
                return true;
        return false;
    };
    auto monitors = [] {
        std::vector<std::pair<RECT, bool>> found;
        // The callback takes its list through the LPARAM, because a lambda that captures could not
        // be turned into the function pointer needed here.
        EnumDisplayMonitors(nullptr, nullptr, [](HMONITOR m, HDC, LPRECT, LPARAM list) {
            // The size has to be filled in before the call; GetMonitorInfo goes by it.
            MONITORINFO info{sizeof info, {}, {}, 0};
            GetMonitorInfo(m, &info);
            reinterpret_cast<std::vector<std::pair<RECT, bool>>*>(list)->push_back(
                {info.rcMonitor, (info.dwFlags & MONITORINFOF_PRIMARY) != 0});
            return TRUE;
        }, reinterpret_cast<LPARAM>(&found));
        return found;
    };
    // Each XRRSetMonitor is a change of its own: wait for the second.
    std::vector<std::pair<RECT, bool>> found;
    // The list is read again on each try, so the checks below look at the very set that ended the
    // wait.
    ASSERT_TRUE(PumpUntil([&] {
        found = monitors();
        return changed(a) && changed(b) && found.size() == 2;
    }));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].first.right, 960);
    EXPECT_TRUE(found[0].second);
    EXPECT_EQ(found[1].first.left, 960);
    EXPECT_FALSE(found[1].second);
}

TEST(X11Child, DISABLED_ShapesAndClickThrough)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND below = MakeWindow(L"Below", WS_POPUP, 0, RECT{100, 100, 400, 400}, RGB(200, 0, 0));
    HWND over = MakeWindow(L"Over", WS_POPUP, WS_EX_TOPMOST | WS_EX_LAYERED | WS_EX_TRANSPARENT,
                           RECT{150, 150, 350, 350}, RGB(0, 0, 200));
    // Opacity 216 of 255: the window below shows through a little.
    ASSERT_TRUE(SetLayeredWindowAttributes(over, 0, 216, LWA_ALPHA));
    HRGN region = CreateRoundRectRgn(0, 0, 200, 200, 4, 4);
    // After a successful call the region belongs to the window and must not be deleted here.
    ASSERT_NE(SetWindowRgn(over, region, TRUE), 0);
    Ui::Test::PumpMessages();
    bool found = false;
    std::vector<RECT> bounding;
    // A window without a shape counts as one rectangle, so more than one means that the region has
    // arrived.
    ASSERT_TRUE(PumpUntil([&] {
        bounding = x.WindowShape("Over", false, &found);
        return found && bounding.size() > 1;
    }));
    // The rows of a 4 x 4 round rectangle: one pixel off each corner.
    ASSERT_EQ(bounding.size(), 3u);
    // The first rectangle is the top row, from 1 to 199. The second is the full-width band from
    // row 1 to 199, and the third is the bottom row.
    EXPECT_EQ(bounding[0].left, 1);
    EXPECT_EQ(bounding[0].right, 199);
    EXPECT_EQ(bounding[1].left, 0);
    EXPECT_EQ(bounding[1].bottom, 199);
    EXPECT_TRUE(x.WindowShape("Over", true, &found).empty()) << "click-through: no input shape";

    // The point lies inside both windows and "Over" is on top, so only its empty input shape lets
    // the click through to "Below".
    x.Click(250, 250);
    EXPECT_TRUE(PumpUntil([&] {
        for (const MSG& m : g_seen.messages)
            if (m.message == WM_LBUTTONDOWN)
                return m.hwnd == below;
        return false;
    })) << "the click went to the window below";
}

TEST(X11Child, DISABLED_Clipboard)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND w = MakeWindow(L"Clip", WS_OVERLAPPEDWINDOW, 0, RECT{10, 10, 300, 200}, RGB(0, 0, 0));
    // Mixes characters of one, two and three bytes in UTF-8, so a conversion that handles only
    // ASCII or Latin letters fails.
    const std::wstring text = L"Grüße, 世界";
    ASSERT_TRUE(OpenClipboard(w));
    EmptyClipboard();
    // The clipboard wants a movable block, and CF_UNICODETEXT ends at a terminating zero, hence
    // the extra character.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    // From here on the clipboard owns the block, so it is not freed.
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    std::string read;
    // X keeps no copy of the clipboard: its owner hands out the text on request, so this process
    // has to be alive during the read. The last answer stays in read for the failure message.
    EXPECT_TRUE(PumpUntil([&] { return (read = x.ReadClipboard(500)) == Win32::ToUtf8(text); }))
        << "read \"" << read << "\"";
}

TEST(X11Child, DISABLED_CloseRequest)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND w = MakeWindow(L"Closable", WS_OVERLAPPEDWINDOW, 0, RECT{10, 10, 300, 200}, RGB(0, 0, 0));
    ASSERT_TRUE(PumpUntil([&] { return x.RequestClose("Closable"); }));
    ASSERT_TRUE(PumpUntil([] { return g_seen.Count(WM_SYSCOMMAND) == 1; }));
    EXPECT_EQ(g_seen.messages.back().hwnd, w);
    // Win32 uses the low four bits of this wParam internally, so they are masked off before the
    // comparison.
    EXPECT_EQ(g_seen.messages.back().wParam & 0xFFF0, SC_CLOSE);
}

TEST(X11Child, DISABLED_RefusesTheDisplay)
{
    // The class is a predefined one, so a missing registration cannot be the reason for the
    // failure. The parent checks the text that the refusal prints.
    HWND w = CreateWindowEx(0, L"Static", L"Never", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST(X11Child, DISABLED_GoesOnWhenTheDisplayIsLost)
{
    const std::filesystem::path out = Env("VORLANE_X11_OUT");
    HWND dialog = ShowForm();
    ASSERT_TRUE(dialog);
    {
        // The block closes the test's own connection before the parent is told to kill the server.
        XClient x(Env("DISPLAY"));
        ASSERT_TRUE(ShownOnX(x, dialog));
    }
    // Handshake with the parent through two files: "shown" says that the form is on the screen,
    // and the parent answers with "killed" once the server is gone.
    Vorlane::Testing::WriteFile(out / "shown", "1");
    ASSERT_TRUE(PumpUntil([&] { return std::filesystem::exists(out / "killed"); }, 20000, dialog));
    // Painting, moving, typing and new windows go on without the display.
    for (int i = 0; i < 20; ++i) {
        SetDlgItemText(dialog, kName, (L"line " + std::to_wstring(i)).c_str());
        MoveWindow(dialog, 30 + i, 40, 400, 300, TRUE);
        // The condition is never true, so this handles messages for the whole time given.
        PumpUntil([] { return false; }, 20, dialog);
    }
    HWND w = MakeWindow(L"After", WS_OVERLAPPEDWINDOW, 0, RECT{0, 0, 200, 200}, RGB(1, 2, 3));
    ASSERT_TRUE(w);
    // The point has to lie in the client area, clear of the caption and borders, to have the
    // window's colour.
    EXPECT_EQ(Ui::Test::RenderWindow(w).At(100, 100), RGB(1, 2, 3));
    wchar_t text[32] = {};
    GetDlgItemText(dialog, kName, text, 32);
    EXPECT_STREQ(text, L"line 19");
    DestroyWindow(w);
    DestroyWindow(dialog);
}

// --- in the test ---------------------------------------------------------

TEST_F(X11Test, TheXWindowShowsTheSamePixelsAsHeadless)
{
    for (const char* scene : {"dialog", "gdiplus", "frame"}) {
        SCOPED_TRACE(scene);
        const std::string setting = std::string("VORLANE_X11_SCENE=") + scene;
        auto shown = Child("ShowScene", false, {setting});
        // Stops at a failed child: every scene writes the same two file names, so going on could
        // compare pictures left from the scene before.
        ASSERT_EQ(shown.exitCode, 0) << Failure(shown);
        auto headless = Child("ShowScene", true, {setting});
        ASSERT_EQ(headless.exitCode, 0) << Failure(headless);
        const auto root = Vorlane::Testing::CurrentRoot().string();
        const Ui::Test::Image onX = Ui::Test::LoadPng(root + "/x11.png");
        const Ui::Test::Image offX = Ui::Test::LoadPng(root + "/headless.png");
        ASSERT_FALSE(onX.Empty());
        EXPECT_EQ(Ui::Test::CountDifferentPixels(onX, offX), 0);
    }
}

TEST_F(X11Test, XTestInputArrivesAsTheRightMessages)
{
    // The two children run one after the other on the same server, but each is a new process with
    // its own g_form and g_seen.
    ExpectChildPasses("DialogInput");
    ExpectChildPasses("MouseInput");
}

TEST_F(X11Test, HotKeysAreGrabbedOnTheDisplay)
{
    ExpectChildPasses("HotKeys");
}

TEST_F(X11Test, SplitMonitorsBecomeTheLayersSet)
{
    ExpectChildPasses("Monitors");
}

TEST_F(X11Test, RegionsAndClickThroughBecomeShapes)
{
    ExpectChildPasses("ShapesAndClickThrough");
}

TEST_F(X11Test, AnotherClientReadsOurClipboardText)
{
    ExpectChildPasses("Clipboard");
}

TEST_F(X11Test, AClosingRequestFromTheDisplayIsSysCommandClose)
{
    ExpectChildPasses("CloseRequest");
}

// Stands outside the fixture because it needs a server of 16-bit depth and a display that nobody
// serves.
TEST(X11RefusalTest, AWrongVisualOrNoDisplayFailsWindowCreationClearly)
{
    XvfbServer shallow("640x480x16");
    ASSERT_TRUE(shallow.Running()) << "no Xvfb: " << shallow.Error();
    struct Case {
        std::string display;
        std::string message;
    };
    for (const Case& c : {Case{shallow.Display(), "has no 24-bit TrueColor default visual"},
                          Case{":9731", "cannot open display :9731"}}) {
        SCOPED_TRACE(c.display);
        auto run = RunTestInChild("X11Child.DISABLED_RefusesTheDisplay", c.display);
        // The child exits with 0 when the refusal came as expected; the reason is looked for in
        // its output.
        EXPECT_EQ(run.exitCode, 0) << Failure(run);
        EXPECT_NE(run.output.find("VORLANE_DISPLAY=x11: "), std::string::npos) << Failure(run);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << Failure(run);
    }
}

TEST_F(X11Test, ALostDisplayLeavesTheProgramRunningHeadless)
{
    const auto root = Vorlane::Testing::CurrentRoot();
    // Child() returns only when the child has ended, so the server has to be killed from a second
    // thread while it runs.
    std::thread killer([&] {
        // Waits at most 2000 * 10 ms = 20 s and then goes on regardless, so join() returns even
        // when the child never got to "shown".
        for (int i = 0; i < 2000 && !std::filesystem::exists(root / "shown"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The marker is written after the kill, so a child that sees it is already without its
        // display.
        server.Kill();
        Vorlane::Testing::WriteFile(root / "killed", "1");
    });
    auto run = Child("GoesOnWhenTheDisplayIsLost");
    killer.join();
    EXPECT_EQ(run.exitCode, 0) << Failure(run);
    // Counts the reports: the loss must be told once, although the child goes on painting, moving
    // and creating windows after it.
    std::size_t lines = 0;
    for (std::size_t at = run.output.find("The X display was lost"); at != std::string::npos;
         at = run.output.find("The X display was lost", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << Failure(run);
}

} // namespace
