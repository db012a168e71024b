/*
 * Checks the guard on a memory DC with two pens: nested guards must unwind from blue to red to the
 * DC's own pen, and guards given a null argument must change nothing.
 */
#include "foundation/controls/select_object.h"

#include "platform/gdi/gdi.h"

#include <gtest/gtest.h>

namespace {

TEST(SelectObjectGuard, PutsThePreviousObjectBack)
{
    const HDC dc = ::CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // A new memory DC already holds a default pen, which the outer guard must hand back.
    const HGDIOBJ original = ::GetCurrentObject(dc, OBJ_PEN);
    const HPEN red = ::CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    const HPEN blue = ::CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
    {
        QVXCtrl::QVXGDI::SelectObject outer(dc, red);
        EXPECT_EQ(::GetCurrentObject(dc, OBJ_PEN), red);
        EXPECT_EQ(outer.previous, original);
        {
            QVXCtrl::QVXGDI::SelectObject inner(dc, blue);
            EXPECT_EQ(::GetCurrentObject(dc, OBJ_PEN), blue);
        }
        EXPECT_EQ(::GetCurrentObject(dc, OBJ_PEN), red) << "nested guards unwind in order";
        // Nothing to select: nothing changes, now or at the end.
        QVXCtrl::QVXGDI::SelectObject none(dc, nullptr);
        // Locals die in reverse order, so both idle guards go before outer does.
        QVXCtrl::QVXGDI::SelectObject noDc(nullptr, blue);
        EXPECT_EQ(::GetCurrentObject(dc, OBJ_PEN), red);
    }
    EXPECT_EQ(::GetCurrentObject(dc, OBJ_PEN), original);
    // Both pens are free again: deleting them succeeds.
    EXPECT_TRUE(::DeleteObject(red));
    EXPECT_TRUE(::DeleteObject(blue));
    ::DeleteDC(dc);
}

} // namespace
