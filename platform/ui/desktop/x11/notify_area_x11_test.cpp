// The notification area on a real X display. Each test starts its own Xvfb
// and runs the part that shows the area in a child process (a disabled test
// of this program, run with VORLANE_DISPLAY=x11): the backend is chosen once
// per process.

#include "platform/ui/desktop/notify_icon.h"

#include "platform/ui/ui.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

using Vorlane::Testing::PumpUntil;
using Vorlane::Testing::RunTestInChild;
using Vorlane::Testing::XClient;
using Vorlane::Testing::XvfbServer;

// AddIcon registers this value as the callback message and OwnerProc filters on it, so both must
// use the same constant.
constexpr UINT kTrayMessage = WM_APP + 21;
constexpr UINT kDisc = 3;
constexpr UINT kSquare = 4;

std::string Env(const char* name)
{
    // getenv gives null for an unset variable, which a std::string must not be built from; unset
    // therefore reads as empty.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The callbacks the owner got, as (id, mouse message).
std::vector<std::pair<UINT, UINT>> g_callbacks;

LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kTrayMessage) {
        g_callbacks.emplace_back(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
        return 0;
    }
    return DefWindowProc(window, message, wParam, lParam);
}

// A hidden window, as the recorder's frame is while it records.
HWND MakeOwner()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &OwnerProc;
    wc.lpszClassName = L"NotifyAreaOwner";
    RegisterClassEx(&wc);
    return CreateWindowEx(0, L"NotifyAreaOwner", L"Owner", WS_OVERLAPPEDWINDOW, 100, 100, 300, 200, nullptr, nullptr,
                          nullptr, nullptr);
}

// A blue disc with a half-transparent rim, and an opaque red square framed in white.
HICON DiscIcon()
{
    std::vector<std::uint32_t> pixels(16 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The centre lies between pixels 7 and 8. Pixel (7,7) is about 0.7 away and opaque,
            // (1,7) about 6.5 away and half transparent, (0,0) about 10.6 away and fully
            // transparent. The colour bits are the same at each alpha, not scaled by it.
            const double r = std::hypot(x - 7.5, y - 7.5);
            const std::uint32_t alpha = r < 5.5 ? 0xFFu : r < 7.5 ? 0x80u : 0u;
            pixels[static_cast<std::size_t>(y) * 16 + x] = (alpha << 24) | 0x005AC8u;
        }
    return Gdi::CreateIconFromPixels(16, 16, pixels.data());
}

HICON SquareIcon()
{
    std::vector<std::uint32_t> pixels(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The frame is 4 pixels wide on each side (28 is 32 - 4). At 32 pixels this icon is
            // taller than the 20-pixel area that ShowArea expects, so it cannot appear at its full
            // size.
            const bool frame = x < 4 || y < 4 || x >= 28 || y >= 28;
            pixels[static_cast<std::size_t>(y) * 32 + x] = frame ? 0xFFFFFFFFu : 0xFFD02020u;
        }
    return Gdi::CreateIconFromPixels(32, 32, pixels.data());
}

// Takes over icon: it is destroyed after the add whether or not that succeeded, so the caller must
// not use the handle again.
bool AddIcon(HWND owner, UINT id, HICON icon, const wchar_t* tip)
{
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = kTrayMessage;
    data.hIcon = icon;
    // At most 127 characters are copied; the zeroed structure supplies the terminator for a longer
    // tip.
    std::wcsncpy(data.szTip, tip, 127);
    const BOOL added = Shell_NotifyIconW(NIM_ADD, &data);
    DestroyIcon(icon);
    return added;
}

// Adds the disc before the square and returns null as soon as one step fails, so callers can test
// the window alone.
HWND ShowTwoIcons()
{
    HWND owner = MakeOwner();
    if (!owner || !AddIcon(owner, kDisc, DiscIcon(), L"Recording...") || !AddIcon(owner, kSquare, SquareIcon(), L"Paused"))
        return nullptr;
    return owner;
}

// Waits until the X screen shows the area as the layer draws it.
bool ShownOnX(XClient& x, const Ui::Test::Image& picture, const RECT& rect)
{
    // Each pass takes a fresh screenshot, and a single differing pixel keeps the wait going until
    // PumpUntil gives up.
    return PumpUntil([&] { return Ui::Test::CountDifferentPixels(x.Screenshot(rect), picture) == 0; });
}

POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

std::string Failure(const Vorlane::Testing::ChildRun& run) { return "child output:\n" + run.output; }

// --- in the child --------------------------------------------------------

TEST(X11NotifyAreaChild, DISABLED_ShowArea)
{
    // One body serves both runs of the parent test. Without X it saves the rendered area and
    // stops; with X it goes on to compare the screen with that render and saves the screenshot
    // instead.
    const std::string out = Env("VORLANE_X11_OUT");
    ASSERT_TRUE(ShowTwoIcons());
    const Ui::Test::NotifyAreaPicture area = Ui::Test::RenderNotifyArea();
    ASSERT_EQ(area.pixels.width, 40);
    ASSERT_EQ(area.pixels.height, 20);
    if (Env("VORLANE_DISPLAY") != "x11") {
        ASSERT_TRUE(Ui::Test::SavePng(area.pixels, out + "/headless_area.png"));
        return;
    }
    MONITORINFO info{sizeof info, {}, {}, 0};
    GetMonitorInfo(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
    // The area must sit in the bottom right corner of the primary monitor's work area.
    EXPECT_EQ(area.rect.right, info.rcWork.right);
    EXPECT_EQ(area.rect.bottom, info.rcWork.bottom);
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    ASSERT_TRUE(ShownOnX(x, area.pixels, area.rect)) << "the X screen never showed the area";
    ASSERT_TRUE(Ui::Test::SavePng(x.Screenshot(area.rect), out + "/x11_area.png"));
}

TEST(X11NotifyAreaChild, DISABLED_MouseAndTip)
{
    XClient x(Env("DISPLAY"));
    ASSERT_TRUE(x.Connected());
    HWND owner = ShowTwoIcons();
    ASSERT_TRUE(owner);
    const Ui::Test::NotifyAreaPicture area = Ui::Test::RenderNotifyArea();
    ASSERT_TRUE(ShownOnX(x, area.pixels, area.rect));
    RECT disc{};
    // The rectangle is looked up by icon id, so the click does not depend on the order in which
    // the icons are laid out.
    for (const auto& icon : Ui::Test::NotifyIcons())
        if (icon.id == kDisc)
            disc = icon.rect;
    const POINT at = Centre(disc);

    // A right click: down, then up, each with the icon's id.
    x.Click(at.x, at.y, 3);
    // Moving the pointer to the icon can add WM_MOUSEMOVE entries before or between the button
    // messages, so those are left out of the comparison.
    auto buttons = [] {
        std::vector<std::pair<UINT, UINT>> seen;
        for (const auto& c : g_callbacks)
            if (c.second != WM_MOUSEMOVE)
                seen.push_back(c);
        return seen;
    };
    const std::vector<std::pair<UINT, UINT>> rightClick{{kDisc, WM_RBUTTONDOWN}, {kDisc, WM_RBUTTONUP}};
    // Waits for two button messages, then compares the whole list, so a swapped pair or a wrong id
    // fails too.
    EXPECT_TRUE(PumpUntil([&] { return buttons().size() >= 2; }));
    EXPECT_EQ(buttons(), rightClick);
    POINT cursor{};
    GetCursorPos(&cursor);
    EXPECT_EQ(cursor.x, at.x);
    EXPECT_EQ(cursor.y, at.y);

    // Hovering: WM_MOUSEMOVE, and the tip shows above the area as drawn.
    x.MoveTo(100, 100);
    // The old tip has to be gone before the list is cleared; otherwise the checks below could pass
    // on what the click left behind.
    EXPECT_TRUE(PumpUntil([] { return Ui::Test::RenderNotifyArea().tip.Empty(); }));
    g_callbacks.clear();
    x.MoveTo(at.x + 1, at.y);
    EXPECT_TRUE(PumpUntil([] { return !g_callbacks.empty(); }));
    ASSERT_FALSE(g_callbacks.empty());
    EXPECT_EQ(g_callbacks[0], std::make_pair(kDisc, static_cast<UINT>(WM_MOUSEMOVE)));
    Ui::Test::NotifyAreaPicture hovered;
    ASSERT_TRUE(PumpUntil([&] {
        // The picture that ends the wait stays in hovered, and the checks below use that same one.
        hovered = Ui::Test::RenderNotifyArea();
        return !hovered.tip.Empty();
    }));
    EXPECT_EQ(hovered.tipText, L"Recording...");
    // Screen y grows downwards, so a tip above the area has its bottom edge at or before the
    // area's top.
    EXPECT_LE(hovered.tipRect.bottom, hovered.rect.top);
    bool found = false;
    EXPECT_TRUE(PumpUntil([&] {
        x.WindowShape("Recording...", false, &found);
        return found;
    })) << "no tip window on the display";
    EXPECT_TRUE(ShownOnX(x, hovered.tip, hovered.tipRect)) << "the tip's pixels never showed";

    // The pointer leaves: the tip goes.
    x.MoveTo(100, 100);
    EXPECT_TRUE(PumpUntil([] { return Ui::Test::RenderNotifyArea().tip.Empty(); }));
    DestroyWindow(owner);
    // No NIM_DELETE is sent: destroying the owner window alone must take its icons away and leave
    // the area empty.
    EXPECT_TRUE(Ui::Test::RenderNotifyArea().pixels.Empty());
}

// --- in the test ---------------------------------------------------------

class X11NotifyAreaTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no child is started without
    // a display.
    void SetUp() override { ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error(); }

    // Runs one of the disabled tests above in its own process. An empty display string asks for
    // the headless run; the output directory travels in the environment, so that the child's
    // pictures land where the parent reads them.
    Vorlane::Testing::ChildRun Child(const std::string& name, bool headless = false)
    {
        return RunTestInChild("X11NotifyAreaChild.DISABLED_" + name, headless ? std::string() : server.Display(),
                              {"VORLANE_X11_OUT=" + Vorlane::Testing::CurrentRoot().string()});
    }

    XvfbServer server;
};

TEST_F(X11NotifyAreaTest, TheAreaOnTheScreenIsItsReviewedPictureAndItsHeadlessRender)
{
    auto shown = Child("ShowArea");
    ASSERT_EQ(shown.exitCode, 0) << Failure(shown);
    auto headless = Child("ShowArea", true);
    ASSERT_EQ(headless.exitCode, 0) << Failure(headless);
    const std::string root = Vorlane::Testing::CurrentRoot().string();
    const Ui::Test::Image onX = Ui::Test::LoadPng(root + "/x11_area.png");
    const Ui::Test::Image offX = Ui::Test::LoadPng(root + "/headless_area.png");
    ASSERT_FALSE(onX.Empty());
    const std::string golden = std::string(VORLANE_NOTIFY_AREA_GOLDEN_DIR) + "/notification_area.png";
    // With the variable starting with '1', the X screenshot replaces the stored picture. It is
    // then loaded back and compared as usual, so the headless render still has to match the new
    // picture.
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        ASSERT_TRUE(Ui::Test::SavePng(onX, golden)) << golden;
    }
    const Ui::Test::Image reviewed = Ui::Test::LoadPng(golden);
    ASSERT_FALSE(reviewed.Empty()) << "no reviewed picture " << golden;
    // Both renders are held against the same picture with no tolerance, which also makes them
    // equal to each other.
    EXPECT_EQ(Ui::Test::CountDifferentPixels(onX, reviewed), 0);
    EXPECT_EQ(Ui::Test::CountDifferentPixels(offX, reviewed), 0);
}

TEST_F(X11NotifyAreaTest, XTestClicksAndHoverReachTheIconsWindow)
{
    // The expectations run in the child; its exit code carries the verdict, and its output is
    // printed on failure.
    auto run = Child("MouseAndTip");
    EXPECT_EQ(run.exitCode, 0) << Failure(run);
}

} // namespace
