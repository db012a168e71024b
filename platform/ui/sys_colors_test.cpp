/*
 * Pins the default colours and a few fixed metrics, then follows one colour through a change and a
 * reset. The second test changes state outside its own window, so it ends by restoring the
 * defaults. It also shows that a brush handle fetched before the change reports the new colour
 * afterwards.
 */
#include "platform/ui/ui_test_support.h"

#include <gtest/gtest.h>

using UiTest::Recorder;

namespace {

TEST(SysColorsTest, DefaultsAreWindows10s)
{
    const struct {
        int index;
        COLORREF color;
    } cases[] = {
        {COLOR_BTNFACE, RGB(240, 240, 240)},   {COLOR_WINDOW, RGB(255, 255, 255)},
        {COLOR_WINDOWTEXT, RGB(0, 0, 0)},      {COLOR_HIGHLIGHT, RGB(0, 120, 215)},
        {COLOR_GRAYTEXT, RGB(109, 109, 109)},  {COLOR_BTNSHADOW, RGB(160, 160, 160)},
        {COLOR_3DDKSHADOW, RGB(105, 105, 105)}, {COLOR_INFOBK, RGB(255, 255, 225)},
        {COLOR_HOTLIGHT, RGB(0, 102, 204)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetSysColor(c.index), c.color) << c.index;
    // 99 is beyond the last index, 30. The 0 returned equals black, so it cannot serve as an error
    // signal.
    EXPECT_EQ(GetSysColor(99), 0u);
    EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), 23);
    EXPECT_EQ(GetSystemMetrics(SM_CXVSCROLL), 17);
    EXPECT_EQ(GetSystemMetrics(SM_CXEDGE), 2);
    EXPECT_EQ(GetSystemMetrics(SM_CXDLGFRAME), 3);
}

TEST(SysColorsTest, SetSysColorsNotifiesAndBrushesFollow)
{
    Recorder recorder;
    HWND w = recorder.Create(WS_POPUP | WS_VISIBLE);
    HBRUSH brush = GetSysColorBrush(COLOR_BTNFACE);
    const INT element = COLOR_BTNFACE;
    const COLORREF pink = RGB(255, 0, 255);
    // Drains the messages left from creating the window, so the counts below come from
    // SetSysColors alone.
    Ui::Test::PumpMessages();
    recorder.Clear();
    ASSERT_TRUE(SetSysColors(1, &element, &pink));
    Ui::Test::PumpMessages();
    EXPECT_EQ(recorder.Count(w, WM_SYSCOLORCHANGE), 1);
    EXPECT_GE(recorder.Count(w, WM_PAINT), 1);
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), pink);
    LOGBRUSH lb{};
    GetObject(brush, sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, pink);
    // Deleting reports success, yet the same handle must still answer GetObject further down.
    EXPECT_TRUE(DeleteObject(brush)) << "system brushes are never deleted";
    Ui::Test::ResetSystemColors();
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(240, 240, 240));
    GetObject(brush, sizeof lb, &lb);
    EXPECT_EQ(lb.lbColor, RGB(240, 240, 240));
}
} // namespace
