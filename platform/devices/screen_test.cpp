/*
 * Checks that a described machine's monitors reach the window layer and that reads of the screen
 * DC give the expected pixels. Each test first installs a machine from XML, then asks the ordinary
 * window and GDI calls what they see and compares that with rectangles, GridColor values or the
 * clock. Windows are made on the test's own thread, so messages posted to them arrive when Pump
 * runs there. Display changes are counted in one global by the window procedure. Screen copies
 * land in a bottom-up DIB whose accessor turns rows round, so the tests speak in top-down
 * coordinates.
 */
#include "platform/devices/patterns.h"
#include "platform/devices/testing/devices_test_api.h"

#include "platform/gdi/gdi.h"
#include "platform/ui/monitors.h"
#include "platform/ui/sys_colors.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <sys/wait.h>
#include <thread>

namespace {

using namespace Devices;
using namespace std::chrono_literals;

// m2 stands left of the primary, at negative x; nothing is below it.
const char* kTwoMonitors = R"xml(<devices version="1">
  <monitor id="m1" rect="0 0 640 480" primary="1" dpi="96" picture="grid"/>
  <monitor id="m2" rect="-320 0 0 240" dpi="120" picture="grid"/>
</devices>)xml";

// TRUE keeps the enumeration going; data carries the address of the vector that Monitors fills.
BOOL Collect(HMONITOR monitor, HDC, LPRECT, LPARAM data)
{
    reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
    return TRUE;
}

std::vector<HMONITOR> Monitors()
{
    std::vector<HMONITOR> out;
    EnumDisplayMonitors(nullptr, nullptr, &Collect, reinterpret_cast<LPARAM>(&out));
    return out;
}

// Shared by all windows of the red class and not reset between tests, so it is a running total.
std::atomic<int> g_displayChanges{0};

LRESULT CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DISPLAYCHANGE)
        ++g_displayChanges;
    return DefWindowProcW(window, message, wParam, lParam);
}

// A visible top-level window painted red, on this thread.
HWND RedWindow(const RECT& r)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CountingProc;
    // The default handling of background erasure fills the window with this brush, which is why
    // CountingProc has no painting code.
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    wc.lpszClassName = L"ScreenTestRed";
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, L"ScreenTestRed", L"", WS_POPUP | WS_VISIBLE, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    // Paints now instead of waiting for the message loop, so the red pixels do not depend on a
    // later Pump.
    UpdateWindow(w);
    return w;
}

void Pump()
{
    MSG msg;
    // Takes what is queued and returns at once when nothing is left, so it can be called inside a
    // polling loop.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

TEST(DeviceMonitors, TheWindowLayerSeesThePresentMonitorsAndHearsOfAnUnplug)
{
    ASSERT_EQ(Devices::Test::UseMachine(kTwoMonitors), "");
    // The checks below rely on the order of the handles: index 0 is m1, the primary, and index 1
    // is m2.
    const auto monitors = Monitors();
    ASSERT_EQ(monitors.size(), 2u);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfo(monitors[1], &info));
    const RECT left{-320, 0, 0, 240};
    EXPECT_TRUE(EqualRect(&info.rcMonitor, &left));
    EXPECT_EQ(info.dwFlags, 0u);
    ASSERT_TRUE(GetMonitorInfo(monitors[0], &info));
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
    UINT x = 0, y = 0;
    ASSERT_EQ(GetDpiForMonitor(monitors[1], MDT_EFFECTIVE_DPI, &x, &y), S_OK);
    EXPECT_EQ(x, 120u);
    // The union of both monitors runs from x = -320 to 640, 960 wide, and the taller monitor gives
    // the height of 480.
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -320);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 960);
    EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 480);

    // The display change is counted by a window procedure, so a window must exist before the
    // unplug.
    HWND window = RedWindow(RECT{10, 300, 20, 310});
    ASSERT_TRUE(window);
    // The unplug comes from another process, so its effect reaches this one at some later moment.
    std::string command = std::string(VORLANE_DEVCTL) + " unplug m2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Waits for both the message and the shorter monitor list, at most 500 rounds of 10 ms, about
    // five seconds. Pumping in each round lets the message be delivered.
    for (int i = 0; i < 500 && (g_displayChanges == 0 || Monitors().size() != 1); ++i) {
        Pump();
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_GE(g_displayChanges.load(), 1);
    ASSERT_EQ(Monitors().size(), 1u);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 640);
    DestroyWindow(window);
}

TEST(DeviceMonitors, DesktopColourUnlessAPictureIsSetAndATestSetStandsOverUnplugs)
{
    ASSERT_EQ(Devices::Test::UseMachine(R"xml(<devices version="1">
  <monitor id="m1" rect="0 0 640 480" primary="1"/>
  <monitor id="m2" rect="640 0 1280 480"/>
</devices>)xml"),
              "");
    HDC screen = GetDC(nullptr);
    // m1 has no picture set, so its pixels show the desktop colour; the mask drops the top byte.
    EXPECT_EQ(GetPixel(screen, 300, 300), GetSysColor(COLOR_DESKTOP) & 0xFFFFFF);
    Picture solid;
    solid.type = Picture::Type::Solid;
    // Given as 0xRRGGBB, whereas GetPixel returns a COLORREF; RGB(0x20, 0x40, 0x80) below is the
    // same colour in that order.
    solid.rgb = 0x204080;
    Devices::Test::SetPicture("m2", solid);
    EXPECT_EQ(GetPixel(screen, 900, 300), RGB(0x20, 0x40, 0x80));
    EXPECT_EQ(GetPixel(screen, 300, 300), GetSysColor(COLOR_DESKTOP) & 0xFFFFFF);
    ReleaseDC(nullptr, screen);

    // A monitor set given by a test takes the place of the machine's, so the unplug below must not
    // change the width of 800.
    Ui::Test::MonitorLayout only{RECT{0, 0, 800, 600}, RECT{}, 96, true};
    Ui::Test::SetMonitors({only});
    ASSERT_EQ(Devices::Test::Unplug("m2"), S_OK);
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 800) << "the test's set stands";
    // An empty set hands the question back to the machine. Its m2 was unplugged meanwhile, so 640
    // remains of the former 1280.
    Ui::Test::SetMonitors({});
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 640) << "cleared: the present monitors again";
}

// A 32-bit bottom-up DIB section and a memory DC over it.
struct Dib {
    Dib(int w, int h) : width(w), height(h)
    {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = w;
        bi.bmiHeader.biHeight = h;   // bottom-up
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    // Deselects before deleting, as GDI requires of a bitmap held by a DC.
    ~Dib()
    {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    // 0x00RRGGBB at (x, y) from the top.
    std::uint32_t At(int x, int y) const { return bits[static_cast<std::size_t>(height - 1 - y) * width + x] & 0xFFFFFF; }
    std::uint32_t Stamp() const
    {
        std::uint32_t v = 0;
        // The stamp is read from the blue byte alone. If ReadStampWith leaves v untouched, the
        // result is 0.
        ReadStampWith(width, height, [&](int x, int y) { return static_cast<int>(At(x, y) & 0xFF); }, &v);
        return v;
    }
    int width, height;
    HBITMAP bitmap = nullptr;
    std::uint32_t* bits = nullptr;
    HDC dc = nullptr;
    HGDIOBJ old = nullptr;
};

TEST(ScreenPixels, ReadsOfTheScreenSeeMonitorPicturesOurWindowsAndTheClock)
{
    ASSERT_EQ(Devices::Test::UseMachine(kTwoMonitors), "");
    // With the clock under manual control, the time read below and the time in the stamps cannot
    // drift apart between calls.
    Devices::Test::UseManualClock();
    HWND red = RedWindow(RECT{100, 100, 200, 160});
    Pump();
    HDC screen = GetDC(nullptr);
    Dib all(960, 480);
    // One copy of the whole virtual screen: source x = -320 lands in column 0.
    ASSERT_TRUE(BitBlt(all.dc, 0, 0, 960, 480, screen, -320, 0, SRCCOPY | CAPTUREBLT));
    // Screen point (sx, sy) is at (sx + 320, sy) in the copy and the grid.
    const struct {
        int x, y;
        std::uint32_t rgb;
    } points[] = {
        {-300, 100, GridColor(20, 100)}, {-1, 239, GridColor(319, 239)}, {300, 400, GridColor(620, 400)},
        {639, 479, GridColor(959, 479)}, {150, 130, 0xFF0000u},          {-100, 300, 0u},
    };
    for (const auto& p : points)
        EXPECT_EQ(all.At(p.x + 320, p.y), p.rgb) << p.x << "," << p.y;
    EXPECT_EQ(GetPixel(screen, 150, 130), RGB(255, 0, 0)) << "the screen DC speaks screen coordinates";

    // The clock's milliseconds stand at each monitor's (8, 8) and move with it.
    auto stampOf = [&](int left) {
        Dib part(64, 32);
        BitBlt(part.dc, 0, 0, 64, 32, screen, left, 0, SRCCOPY);
        return part.Stamp();
    };
    const auto ms = static_cast<std::uint32_t>(Win32::MediaClockNow() / 10000);
    EXPECT_EQ(stampOf(0), ms);
    EXPECT_EQ(stampOf(-320), ms);
    Devices::Test::Advance(1s);
    // One second is 1000 ms, and a new copy must show it without any picture being set again.
    EXPECT_EQ(stampOf(0), ms + 1000);

    // A halftone thumbnail of each monitor.
    for (const RECT& m : {RECT{0, 0, 640, 480}, RECT{-320, 0, 0, 240}}) {
        Dib thumb(160, 120);
        SetStretchBltMode(thumb.dc, HALFTONE);
        ASSERT_TRUE(StretchBlt(thumb.dc, 0, 0, 160, 120, screen, m.left, m.top, m.right - m.left,
                               m.bottom - m.top, SRCCOPY));
        // Thumbnail point (120, 90) is three quarters across and down, so the same fraction of the
        // monitor is wanted: grid (800, 360) for m1 and (240, 180) for m2.
        const int gx = (m.left + 320) + (m.right - m.left) * 3 / 4, gy = m.top + (m.bottom - m.top) * 3 / 4;
        const std::uint32_t want = GridColor(gx, gy), got = thumb.At(120, 90);
        // Shifts 8 and 16 pick green and red; blue is not compared. HALFTONE averages neighbouring
        // pixels, hence the tolerance of 3.
        for (int shift : {8, 16})
            EXPECT_NEAR(static_cast<int>((got >> shift) & 0xFF), static_cast<int>((want >> shift) & 0xFF), 3)
                << m.left << " channel " << shift;
    }
    ReleaseDC(nullptr, screen);
    DestroyWindow(red);
}

} // namespace
