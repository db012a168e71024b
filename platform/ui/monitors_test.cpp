/*
 * Tests the monitor functions through the public window calls: layouts go in with SetMonitors, and
 * the results are read back as system metrics, monitor handles, DPI values and screen pixels. The
 * monitor set is shared by the whole process, so the fixture puts the fallback set back after each
 * test. Handles are compared with those an enumeration returned, never with fixed numbers. The
 * last test also registers a provider that paints a picture computed from the coordinates, which
 * shows whether a screen read lands in the right place.
 */
#include "platform/ui/ui_test_support.h"

#include "platform/ui/monitor_provider.h"

#include "platform/win32/module.h"

#include <gtest/gtest.h>

using UiTest::Recorder;

namespace {

class MonitorsTest : public ::testing::Test {
protected:
    void TearDown() override { Ui::Test::SetMonitors({}); }
};

// The LPARAM carries the address of the caller's vector, which must outlive the enumeration.
// Returning TRUE keeps the enumeration going to the last monitor.
BOOL Collect(HMONITOR monitor, HDC, LPRECT rect, LPARAM list)
{
    reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(list)->push_back({monitor, *rect});
    return TRUE;
}

TEST_F(MonitorsTest, TheDefaultIsOneFullHdPrimary)
{
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 1080);
    EXPECT_EQ(GetSystemMetrics(SM_CMONITORS), 1);
    // The point lies outside the only monitor, so the nearest rule must still find it, while the
    // null rule at the end of the test must not.
    HMONITOR m = MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONEAREST);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfo(m, &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_EQ(info.rcMonitor.right, 1920);
    EXPECT_STREQ(info.szDevice, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
}

TEST_F(MonitorsTest, ALeftMonitorAtNegativeXKeepsOrderAndDefaults)
{
    Recorder recorder;
    // The window exists before the layout changes, so that it can receive the change message. The
    // messages of its creation are pumped and cleared first, so the count below is the change's
    // alone.
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{-1500, 100, -1200, 300});
    Ui::Test::PumpMessages();
    recorder.Clear();
    Ui::Test::MonitorLayout primary{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, 96, true};
    // The empty work area is deliberate: the set replaces it with the whole monitor, which the end
    // of this test checks.
    Ui::Test::MonitorLayout left{RECT{-1600, 0, 0, 1200}, RECT{}, 144, false};
    Ui::Test::SetMonitors({primary, left});
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_DISPLAYCHANGE), 1);

    std::vector<std::pair<HMONITOR, RECT>> found;
    EnumDisplayMonitors(nullptr, nullptr, Collect, reinterpret_cast<LPARAM>(&found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].second.left, 0) << "the set's order";
    EXPECT_EQ(found[1].second.left, -1600);
    EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1600);
    // From -1600 to 1920 is 3520, while the plain screen width stays the primary's 1920.
    EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3520);
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);

    // The point (-1700, 10) is 100 pixels from the left monitor and 1700 from the primary, so
    // nearest gives the left one although the primary comes first in the set.
    const struct {
        POINT point;
        DWORD flags;
        HMONITOR expected;
    } cases[] = {
        {{-10, 10}, MONITOR_DEFAULTTONULL, found[1].first},
        {{10, 10}, MONITOR_DEFAULTTONULL, found[0].first},
        {{-1700, 10}, MONITOR_DEFAULTTONULL, nullptr},
        {{-1700, 10}, MONITOR_DEFAULTTONEAREST, found[1].first},
        {{-1700, 10}, MONITOR_DEFAULTTOPRIMARY, found[0].first},
        {{2500, 500}, MONITOR_DEFAULTTONEAREST, found[0].first},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MonitorFromPoint(c.point, c.flags), c.expected) << c.point.x << "," << c.flags;
    EXPECT_EQ(MonitorFromWindow(w, MONITOR_DEFAULTTONULL), found[1].first);
    // On the left monitor lie 100 x 100 pixels, on the primary 300 x 100, so the primary wins
    // although the rectangle starts on the other.
    RECT straddling{-100, 0, 300, 100};
    EXPECT_EQ(MonitorFromRect(&straddling, MONITOR_DEFAULTTONULL), found[0].first) << "the larger overlap";

    MONITORINFO info{sizeof(MONITORINFO), {}, {}, 0};
    GetMonitorInfo(found[1].first, &info);
    EXPECT_EQ(info.rcWork.left, -1600) << "an empty work area is the whole monitor";
    EXPECT_EQ(info.dwFlags, 0u);
}

TEST_F(MonitorsTest, GetDpiForMonitorIsFoundThroughShcore)
{
    // 144 differs from the 96 used as the default, so the values below can only come from this
    // set.
    Ui::Test::SetMonitors({{RECT{0, 0, 2560, 1440}, RECT{}, 144, true}});
    HMODULE shcore = LoadLibrary(L"Shcore.dll");
    ASSERT_NE(shcore, nullptr);
    using Fn = HRESULT (*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
    auto fn = reinterpret_cast<Fn>(GetProcAddress(shcore, "GetDpiForMonitor"));
    ASSERT_NE(fn, nullptr);
    UINT x = 0, y = 0;
    EXPECT_EQ(fn(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), MDT_EFFECTIVE_DPI, &x, &y), S_OK);
    EXPECT_EQ(x, 144u);
    EXPECT_EQ(y, 144u);
    EXPECT_EQ(fn(nullptr, MDT_EFFECTIVE_DPI, &x, &y), E_INVALIDARG);
    FreeLibrary(shcore);
}
TEST_F(MonitorsTest, ScreenReadsOfEverySizeShowTheProvidersPictureInPlace)
{
    // The second monitor is shorter, which leaves the area right of 1920 and below 480 outside
    // both monitors.
    Ui::Test::SetMonitors({{RECT{0, 0, 1920, 1080}, RECT{}, 96, true}, {RECT{1920, 0, 2560, 480}, RECT{}, 96, false}});
    // Each pixel tells its screen position; the second monitor is left to the desktop colour.
    Ui::MonitorProvider provider;
    // The painter gets screen coordinates but writes relative to the part's corner. It puts the
    // low byte of x into red and of y into green: the pixel (1000, 500) becomes red 232, green
    // 244.
    provider.paint = [](const RECT& monitor, const RECT& part, std::uint32_t* pixels, int stride) {
        if (monitor.left != 0)
            return false;
        for (int y = part.top; y < part.bottom; ++y)
            for (int x = part.left; x < part.right; ++x)
                pixels[(y - part.top) * stride + (x - part.left)] = (std::uint32_t(x & 0xFF) << 16) | ((y & 0xFF) << 8);
        return true;
    };
    Ui::SetMonitorProvider(provider);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 2560, 1080);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const COLORREF desktop = GetSysColor(COLOR_DESKTOP);
    // A whole-screen read, a small one, then the whole again: nothing of an
    // earlier read shows in a later one.
    struct Read {
        RECT source;
        POINT probe;   // inside source
    };
    const Read reads[] = {
        {{0, 0, 2560, 1080}, {1000, 500}},
        {{300, 200, 340, 230}, {310, 210}},
        {{1800, 100, 2200, 400}, {1900, 300}},
        {{0, 0, 2560, 1080}, {77, 1001}},
    };
    for (const Read& r : reads) {
        const int w = r.source.right - r.source.left, h = r.source.bottom - r.source.top;
        ASSERT_TRUE(BitBlt(memory, 0, 0, w, h, screen, r.source.left, r.source.top, SRCCOPY));
        const int x = r.probe.x - r.source.left, y = r.probe.y - r.source.top;
        EXPECT_EQ(GetPixel(memory, x, y), RGB(r.probe.x & 0xFF, r.probe.y & 0xFF, 0)) << r.probe.x;
        // The last pixel of each read covers the three cases. The reads ending at (2559, 1079)
        // expect black outside the monitors, the one ending at (2199, 399) expects the desktop
        // colour on the unpainted monitor, and the one ending at (339, 229) expects red 83, green
        // 229.
        EXPECT_EQ(GetPixel(memory, w - 1, h - 1), r.source.right > 1920 && r.source.bottom - 1 < 480
                                                      ? desktop
                                                      : r.source.right > 1920
                                                            ? RGB(0, 0, 0)
                                                            : RGB((r.source.right - 1) & 0xFF,
                                                                  (r.source.bottom - 1) & 0xFF, 0))
            << r.source.right;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    // The fixture only resets the monitors, so the provider is taken out here.
    Ui::SetMonitorProvider({});
}

} // namespace
