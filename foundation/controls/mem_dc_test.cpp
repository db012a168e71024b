/*
 * Tests the two memory DC classes by drawing through them and reading pixels back. Canvas supplies
 * a target whose bitmap can be inspected, and a recorded window supplies a real paint cycle.
 * CMemDC copies in its destructor, so the tests put it in an inner block and look at the target
 * before and after that block ends. Live object counts taken around the blocks show that bitmaps
 * and DCs are released.
 */
#include "foundation/controls/bitmap_dc.h"
#include "foundation/controls/mem_dc.h"

#include "platform/ui/test_api.h"
#include "platform/ui/ui_test_support.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlue = RGB(0, 0, 255);
constexpr COLORREF kRed = RGB(255, 0, 0);

// A memory DC over a white width x height bitmap, which it owns.
struct Canvas {
    Canvas(int width, int height)
    {
        CClientDC screen(nullptr);   // a fresh memory DC would give a monochrome bitmap
        dc.CreateCompatibleDC(&screen);
        bitmap.CreateCompatibleBitmap(&screen, width, height);
        old = dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, width, height, kWhite);
    }
    // The bitmap member is destroyed before dc, so it has to be out of the DC by then.
    ~Canvas() { dc.SelectObject(old); }
    // Reads the bitmap rather than the DC, so x and y are device pixels whatever the mapping mode.
    COLORREF Device(int x, int y) const { return Gdi::BitmapPixel(bitmap, x, y); }

    // Declared before bitmap, so that it is destroyed after it.
    CDC dc;
    CBitmap bitmap;
    CBitmap* old = nullptr;
};

TEST(CMemDCTest, DrawsInTheTargetsLogicalCoordinatesAndCopiesOnlyTheArea)
{
    Canvas target(40, 30);
    target.dc.SetMapMode(MM_ANISOTROPIC);
    // Window extent 1 over viewport extent 2: one logical unit is two pixels.
    target.dc.SetWindowExt(1, 1);
    target.dc.SetViewportExt(2, 2);
    // Taken after the canvas is built, so only the objects of CMemDC can change the count.
    const int live = Gdi::LiveObjectCount();
    {
        const CRect area(5, 5, 10, 10);   // device (10, 10)-(20, 20)
        QVXCtrl::CMemDC mem(&target.dc, &area);
        EXPECT_NE(mem.GetSafeHdc(), target.dc.GetSafeHdc());
        EXPECT_EQ(mem.GetMapMode(), MM_ANISOTROPIC);
        EXPECT_EQ(mem.GetViewportExt(), CSize(2, 2));
        EXPECT_EQ(mem.GetWindowOrg(), CPoint(5, 5));
        // In pixels this is 40 x 30, the whole target; only the part within the area may arrive
        // there.
        mem.FillSolidRect(0, 0, 20, 15, kBlue);   // beyond the area on every side
        // Logical 6 to 8 is device 12 to 16, the red square expected below.
        mem.FillSolidRect(6, 6, 2, 2, kRed);
        EXPECT_EQ(target.Device(12, 12), kWhite) << "nothing reaches the target before the end";
    }
    EXPECT_EQ(Gdi::LiveObjectCount(), live) << "the bitmap and the memory DC are released";
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            COLORREF expected = kWhite;
            if (x >= 10 && x < 20 && y >= 10 && y < 20)
                expected = (x >= 12 && x < 16 && y >= 12 && y < 16) ? kRed : kBlue;
            ASSERT_EQ(target.Device(x, y), expected) << x << "," << y;
        }
}

TEST(CMemDCTest, APrinterDcIsDrawnOnDirectlyAndNothingIsCopied)
{
    Canvas printer(20, 20);
    // IsPrinting is what CMemDC goes by, so this flag is enough to make the canvas count as a
    // printer.
    ASSERT_TRUE(Gdi::SetPrinting(printer.dc, TRUE));
    const int live = Gdi::LiveObjectCount();
    {
        const CRect area(0, 0, 20, 20);
        QVXCtrl::CMemDC mem(&printer.dc, &area);
        EXPECT_EQ(mem.GetSafeHdc(), printer.dc.GetSafeHdc());
        EXPECT_TRUE(mem.IsPrinting());
        EXPECT_EQ(Gdi::LiveObjectCount(), live) << "no memory DC or bitmap";
        mem.FillSolidRect(2, 2, 3, 3, kRed);
        EXPECT_EQ(printer.Device(3, 3), kRed) << "drawn straight on the printer DC";
    }
    // An off-screen bitmap would have been copied over the full 20 x 20 area, this pixel included.
    EXPECT_EQ(printer.Device(10, 10), kWhite) << "no copy of an off-screen bitmap";
    EXPECT_EQ(printer.Device(3, 3), kRed);
    // Drawing after the block shows that the destructor let go of the borrowed handle without
    // deleting the DC.
    printer.dc.FillSolidRect(10, 10, 1, 1, kBlue);
    EXPECT_EQ(printer.Device(10, 10), kBlue) << "the printer DC stays usable";
}

TEST(CMemDCTest, ANullTargetDrawsNowhere)
{
    // The constructor returns before any DC is made, and the destructor has to cope with that too.
    QVXCtrl::CMemDC mem(nullptr);
    EXPECT_EQ(mem.GetSafeHdc(), nullptr);
}

TEST(CMemDCTest, APartlyInvalidatedWindowChangesOnlyInsideItsClipBox)
{
    UiTest::Recorder recorder(L"MemDcTestWindow");
    HWND window = recorder.Create(WS_POPUP | WS_VISIBLE, nullptr, RECT{0, 0, 60, 40});
    ASSERT_NE(window, nullptr);
    // The handler captures this by reference, so a later change shows in the next paint.
    COLORREF colour = kBlue;
    int paints = 0;
    recorder.OnMessage([&](HWND h, UINT message, WPARAM, LPARAM, LRESULT* result) {
        // A result of 1 says the background is erased, so no default fill touches the pixels.
        if (message == WM_ERASEBKGND) {
            *result = 1;
            return true;
        }
        if (message != WM_PAINT)
            return false;
        PAINTSTRUCT ps;
        CDC dc;
        dc.Attach(BeginPaint(h, &ps));
        {
            // The inner block ends before Detach, because the copy to the target needs the paint
            // DC still attached.
            QVXCtrl::CMemDC mem(&dc);   // the paint DC's clip box: the invalid part
            CRect client;
            GetClientRect(h, &client);
            // Fills the whole client area on purpose; the clip box alone limits what is copied.
            mem.FillSolidRect(&client, colour);
        }
        // The handle belongs to BeginPaint and EndPaint. Without Detach, the destructor of dc
        // would delete it.
        dc.Detach();
        EndPaint(h, &ps);
        ++paints;
        *result = 0;
        return true;
    });

    const auto dir = Vorlane::Testing::CurrentRoot();
    const std::string before = (dir / "before.png").string(), after = (dir / "after.png").string();
    ASSERT_TRUE(Ui::Test::SavePng(Ui::Test::RenderWindow(window), before));
    // Without a first paint the comparison below would prove nothing.
    ASSERT_GE(paints, 1);

    colour = kRed;
    const RECT invalid{10, 5, 30, 25};
    // FALSE asks for no erasing. The rectangle is 20 x 20, so exactly 400 pixels may change.
    InvalidateRect(window, &invalid, FALSE);
    ASSERT_TRUE(Ui::Test::SavePng(Ui::Test::RenderWindow(window), after));

    const Ui::Test::Image first = Ui::Test::LoadPng(before), second = Ui::Test::LoadPng(after);
    ASSERT_EQ(first.width, 60);
    ASSERT_EQ(second.width, 60);
    EXPECT_EQ(Ui::Test::CountDifferentPixels(first, second), 20 * 20);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            ASSERT_EQ(first.At(x, y), kBlue) << x << "," << y;
            const bool inside = x >= 10 && x < 30 && y >= 5 && y < 25;
            ASSERT_EQ(second.At(x, y), inside ? kRed : kBlue) << x << "," << y;
        }
}

TEST(BitmapDCTest, HoldsACompatibleBitmapOfTheSizeAndReleasesIt)
{
    CClientDC screen(nullptr);
    const int live = Gdi::LiveObjectCount();
    {
        QVXCtrl::QVXGDI::BitmapDC memory(&screen, 7, 5);
        BITMAP info{};
        ASSERT_NE(memory.GetCurrentBitmap(), nullptr);
        ASSERT_TRUE(memory.GetCurrentBitmap()->GetBitmap(&info));
        EXPECT_EQ(info.bmWidth, 7);
        EXPECT_EQ(info.bmHeight, 5);
        EXPECT_EQ(info.bmBitsPixel, 32);
        // (6, 4) is the last pixel of a 7 x 5 bitmap, so the full size can be drawn on.
        memory.FillSolidRect(6, 4, 1, 1, kRed);
        EXPECT_EQ(memory.GetPixel(6, 4), kRed);
        EXPECT_EQ(memory.GetPixel(7, 4), CLR_INVALID) << "outside the bitmap";
    }
    EXPECT_EQ(Gdi::LiveObjectCount(), live);
}

TEST(BitmapDCTest, WithoutADcTheBitmapIsNotMade)
{
    const int live = Gdi::LiveObjectCount();
    {
        QVXCtrl::QVXGDI::BitmapDC memory(nullptr, 7, 5);
        ASSERT_NE(memory.GetSafeHdc(), nullptr);
        BITMAP info{};
        ASSERT_TRUE(memory.GetCurrentBitmap()->GetBitmap(&info));
        // A new memory DC starts with a 1 x 1 bitmap; a width of 7 would mean one had been made
        // after all.
        EXPECT_EQ(info.bmWidth, 1) << "the memory DC's default bitmap";
    }
    EXPECT_EQ(Gdi::LiveObjectCount(), live);
}

} // namespace
