// The gradient toolbar: its buttons' images and captions, states, the arrow
// of a drop-down button, keys, its height and its images' lifetime.
#include "recorder/app/shared/gradient_tool_bar.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/win32/resources.h"
#include "recorder/app/shared/shared_test_support.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace SharedTest;

// Tests the toolbar in a real parent window that records the commands and drop-downs it receives.
// Buttons are added with registered captions and test pictures, Render repaints the bar, and
// ExtentOf measures where a colour appears inside an item. This lets the tests check layout and
// states from pixels, and keys and clicks from what the parent has noted. Ids without a picture or
// string behind them stand for the failing cases.
enum : UINT {
    kMissingPng = 3999,
    kRecordText = 4001,
    kUploadText = 4002,
    kEmptyText = 4003,
};
constexpr COLORREF kSquare = kSquareColour;

// The rows and columns of an image holding a colour.
struct Extent {
    // The value -1 means that nothing was found; Width and Height turn that into 0 rather than 1.
    int left = -1, top = -1, right = -1, bottom = -1;
    int Width() const { return left < 0 ? 0 : right - left + 1; }
    int Height() const { return top < 0 ? 0 : bottom - top + 1; }
};

Extent ExtentOf(const Ui::Test::Image& image, COLORREF colour, const RECT& within)
{
    Extent e;
    for (int y = within.top; y < within.bottom; ++y)
        for (int x = within.left; x < within.right; ++x)
            if (Near(image.At(x, y), colour, 6)) {
                // Rows are visited from top to bottom, so the first match gives the top and the
                // latest the bottom, but the left and right edges need a comparison across rows.
                e.left = e.left < 0 ? x : std::min(e.left, x);
                e.right = std::max(e.right, x);
                e.top = e.top < 0 ? y : e.top;
                e.bottom = y;
            }
    return e;
}

// The window holding the bar: it notes the commands and drop-downs it gets.
class CHolder : public CWnd {
public:
    std::vector<UINT> commands;
    int dropDowns = 0;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // A nonzero lParam means that the command comes from a control and not from a menu.
        // Returning TRUE marks it as handled.
        if (lParam && HIWORD(wParam) == BN_CLICKED) {
            commands.push_back(LOWORD(wParam));
            return TRUE;
        }
        return CWnd::OnCommand(wParam, lParam);
    }
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override
    {
        if (reinterpret_cast<NMHDR*>(lParam)->code == TBN_DROPDOWN)
            ++dropDowns;
        // The base class has to run for every notice: it reflects NM_CUSTOMDRAW back to the bar,
        // and without that OnCustomDraw would not be called.
        return CWnd::OnNotify(wParam, lParam, result);
    }
};

class GradientToolBar : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        // There is no entry for kEmptyText, so a button with that id gets an empty caption.
        Win32::RegisterStringTable(nullptr, {{kRecordText, L"Record"}, {kUploadText, L"Upload"}});
        ASSERT_TRUE(holder.CreateEx(0, nullptr, L"Holder", WS_POPUP | WS_VISIBLE, CRect(0, 0, 420, 80), nullptr, 0));
        ASSERT_TRUE(bar.CreateEx(&holder, TBSTYLE_FLAT | TBSTYLE_TRANSPARENT));
        bar.MoveWindow(0, 0, 420, 54);
        bar.GetToolBarCtrl().SetButtonSize(CSize(64, 54));
        bar.GetToolBarCtrl().SetBitmapSize(CSize(48, 40));   // autosized buttons are at least 55 wide
        // With this style a BTNS_DROPDOWN button has a separate arrow part, which makes its item
        // wider.
        bar.GetToolBarCtrl().SetExtendedStyle(TBSTYLE_EX_DRAWDDARROWS);
    }
    void TearDown() override
    {
        holder.DestroyWindow();
        GdiplusTest::Started::TearDown();
    }
    Ui::Test::Image Render()
    {
        // The repaint is needed because tests change fields such as backgroundColor, which do not
        // redraw the bar by themselves.
        bar.Invalidate();
        MfcTest::Pump();
        return Ui::Test::RenderWindow(bar.m_hWnd);
    }
    CRect Item(int index)
    {
        CRect r;
        bar.GetItemRect(index, &r);
        return r;
    }

    CWinApp app{L"Gradient Tool Bar Test"};
    CHolder holder;
    CGradientToolBar bar;
};

TEST_F(GradientToolBar, TheImageFillsWhatTheCaptionLeaves)
{
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kRecordText, 101, kSquarePng);
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kEmptyText, 102, kSquarePng);
    EXPECT_EQ(bar.GetButtonText(0), CString(L"Record"));
    EXPECT_EQ(bar.GetButtonText(1), CString(L""));
    ASSERT_EQ(bar.images.size(), 2u);
    TBBUTTON added{};
    bar.GetToolBarCtrl().GetButton(0, &added);
    EXPECT_EQ(added.fsStyle & BTNS_AUTOSIZE, BTNS_AUTOSIZE);

    const Ui::Test::Image shown = Render();
    CClientDC screen(&bar);
    // The bar's own font is selected, since DrawButton measures the caption with it and the
    // expected sizes follow from that height.
    screen.SelectObject(CFont::FromHandle(reinterpret_cast<HFONT>(bar.SendMessage(WM_GETFONT))));
    const int textHeight = screen.GetTextExtent(CString(L"Record")).cy;
    const Extent captioned = ExtentOf(shown, kSquare, Item(0));
    // The same sum as in DrawButton: with 16 px text the square is 38 * 0.8 = 30 high and begins 4
    // px down. One pixel of play allows for the smoothed edge.
    EXPECT_NEAR(captioned.Height(), static_cast<int>((54 - textHeight) * 0.8), 1);
    EXPECT_NEAR(captioned.top, (54 - captioned.Height() - textHeight) / 2, 1);
    EXPECT_NEAR((captioned.left + captioned.right) / 2, (Item(0).left + Item(0).right) / 2, 1) << "centred";
    const Extent alone = ExtentOf(shown, kSquare, Item(1));
    // Without a caption nothing is taken off, so the square is 54 * 0.8 = 43.
    EXPECT_NEAR(alone.Height(), static_cast<int>(54 * 0.8), 1) << "80 % without caption";
    EXPECT_NEAR(alone.Width(), alone.Height(), 1);
}

TEST_F(GradientToolBar, StatesAndTheDropDownArrow)
{
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kRecordText, 101, kMissingPng);
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_CHECKED, kRecordText, 102, kMissingPng);
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_PRESSED, kRecordText, 103, kMissingPng);
    bar.AddButton(BTNS_DROPDOWN, TBSTATE_ENABLED, kUploadText, 104, kMissingPng);
    // The point lies 8 px from the item's left edge, inside the 2 px inset of the rounded shape.
    // The pictures are missing on purpose, so the fill there is not covered.
    const auto middleOf = [&](int index, int dy = 0) {
        const CRect r = Item(index);
        return POINT{r.left + 8, (r.top + r.bottom) / 2 + dy};
    };
    Ui::Test::Image shown = Render();
    const POINT checked = middleOf(1), pressed = middleOf(2);
    // The default fill 0xFFE4E4 is a COLORREF with blue in its highest byte, hence the bluish RGB
    // value.
    EXPECT_TRUE(Near(shown.At(checked.x, checked.y), RGB(0xE4, 0xE4, 0xFF), 3)) << "checked fill";
    EXPECT_TRUE(Near(shown.At(pressed.x, pressed.y), RGB(0xE4, 0xE4, 0xE4), 3)) << "pressed fill";
    const CRect item = Item(3);
    const RECT shape{item.left + 2, item.top + 2, item.right - 2, item.bottom - 2};
    const int w = shape.right - shape.left, h = shape.bottom - shape.top;
    // The arrow's tip is at 90 % of the width and its height runs from 45 % to 53 %, so a point at
    // 47 % is inside the triangle.
    const int arrowX = shape.left + static_cast<int>(0.9 * w);
    const int arrowY = shape.top + static_cast<int>(0.47 * h);
    EXPECT_TRUE(Near(shown.At(arrowX, arrowY), RGB(0, 0, 0), 60)) << "the arrow";
    const int separatorX = shape.left + static_cast<int>(0.78 * w);
    const COLORREF beforeHot = shown.At(separatorX, shape.top + 10);

    // Hot: the separator line in the background colour over the highlight.
    bar.backgroundColor = RGB(255, 0, 0);
    // Red appears nowhere else in the bar's look, so finding it at 78 % of the width proves that
    // the hot separator takes the background colour.
    bar.GetToolBarCtrl().SetHotItem(3);
    shown = Render();
    EXPECT_TRUE(Near(shown.At(separatorX, shape.top + 10), RGB(255, 0, 0), 40))
        << std::hex << shown.At(separatorX, shape.top + 10) << " was " << beforeHot;
    EXPECT_TRUE(Near(shown.At(arrowX, arrowY), RGB(0, 0, 0), 60));
    // Sampled away from the arrow and the separator. The highlight mixes a blue tone into a grey
    // ground, so blue must exceed red.
    const COLORREF highlight = shown.At(shape.left + 8, shape.top + 10);
    EXPECT_GT(GetBValue(highlight), GetRValue(highlight)) << "the blue highlight";
}

TEST_F(GradientToolBar, KeysHeightAndTheOwnersNotices)
{
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kRecordText, 101, kSquarePng);
    bar.AddButton(BTNS_WHOLEDROPDOWN, TBSTATE_ENABLED, kUploadText, 102, kSquarePng);
    const struct {
        WPARAM key;
        bool passes;   // PreTranslateMessage returns FALSE at once
        WPARAM becomes;
    } keys[] = {{VK_TAB, true, VK_TAB}, {VK_ESCAPE, true, VK_ESCAPE}, {VK_RETURN, false, VK_SPACE}};
    for (const auto& k : keys) {
        MSG msg{bar.m_hWnd, WM_KEYDOWN, k.key, 0, 0, {}};
        // FALSE comes back for each of the three keys; what tells them apart is the key left in
        // the message, as Enter alone is turned into Space.
        EXPECT_FALSE(bar.PreTranslateMessage(&msg));
        EXPECT_EQ(msg.wParam, k.becomes) << k.key;
    }
    // Enter on the focused bar presses its hot button.
    bar.SetFocus();
    MfcTest::Key(VK_RETURN);
    // No button was made hot here, so the command comes from the first button, which has id 101.
    EXPECT_EQ(holder.commands, (std::vector<UINT>{101}));

    // Commands and drop-downs follow TB_SETPARENT, away from the holder.
    CHolder other;
    ASSERT_TRUE(other.CreateEx(0, nullptr, L"Other", WS_POPUP | WS_VISIBLE, CRect(0, 100, 200, 150), nullptr, 0));
    // From here on the bar notifies the other window, though it stays a child of the holder.
    bar.GetToolBarCtrl().SetOwner(&other);
    for (int index : {0, 1}) {
        // Height 20 is inside both items; the point is turned into screen coordinates because the
        // simulated mouse works in those.
        POINT p{(Item(index).left + Item(index).right) / 2, 20};
        bar.ClientToScreen(&p);
        Ui::Test::MoveMouse(p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, true, p.x, p.y);
        Ui::Test::MouseButton(VK_LBUTTON, false, p.x, p.y);
        MfcTest::Pump();
    }
    // The first click gives a command. The second button is a whole drop-down, so its click gives
    // one drop-down notice and no command.
    EXPECT_EQ(other.commands, (std::vector<UINT>{101}));
    EXPECT_EQ(other.dropDowns, 1);
    // The single command is still the one from the Enter key above.
    EXPECT_EQ(holder.commands.size(), 1u);
    EXPECT_EQ(holder.dropDowns, 0);

    EXPECT_EQ(bar.CalcFixedLayout(FALSE, TRUE).cy, 54);
    // The base height is 54, so a minimum of 70 raises it while one of 10 changes nothing.
    bar.minHeight = 70;
    EXPECT_EQ(bar.CalcFixedLayout(FALSE, TRUE).cy, 70);
    bar.minHeight = 10;
    EXPECT_EQ(bar.CalcFixedLayout(FALSE, TRUE).cy, 54);
    other.DestroyWindow();
}

TEST_F(GradientToolBar, ImagesAreReplacedAndFreedWithTheButtons)
{
    bar.ReplaceFirstImage(kHoverPng);   // no image yet: nothing happens
    EXPECT_TRUE(bar.images.empty());
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kEmptyText, 101, kSquarePng);
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kEmptyText, 102, kMissingPng);
    EXPECT_EQ(bar.images.size(), 2u) << "a missing picture keeps its slot";
    // A failed load leaves a slot without a picture, and drawing has to skip it without disturbing
    // the neighbour.
    EXPECT_EQ(ExtentOf(Render(), kSquare, Item(1)).Width(), 0) << "and its button is drawn without one";
    EXPECT_GT(ExtentOf(Render(), kSquare, Item(0)).Width(), 0);
    bar.ReplaceFirstImage(kNormalPng);
    const Ui::Test::Image replaced = Render();
    // The old picture must be gone and the new colour visible, which shows that the slot was
    // replaced and not added to.
    EXPECT_EQ(ExtentOf(replaced, kSquare, Item(0)).Width(), 0);
    EXPECT_GT(ExtentOf(replaced, RGB(0x20, 0x60, 0xC0), Item(0)).Width(), 0);
    bar.RemoveAllButtons();
    EXPECT_EQ(bar.GetToolBarCtrl().GetButtonCount(), 0);
    EXPECT_TRUE(bar.images.empty());
    // With no buttons there are no item notices, so this covers the painting of the bar alone.
    EXPECT_FALSE(Render().Empty()) << "an empty bar still paints its background";
}

TEST_F(GradientToolBar, LooksAsReviewed)
{
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED, kRecordText, 101, kSquarePng);
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_CHECKED, kRecordText, 102, kSquarePng);
    bar.AddButton(BTNS_BUTTON, TBSTATE_ENABLED | TBSTATE_PRESSED, kRecordText, 103, kSquarePng);
    bar.AddButton(BTNS_DROPDOWN, TBSTATE_ENABLED, kUploadText, 104, kSquarePng);
    bar.AddButton(BTNS_DROPDOWN, TBSTATE_ENABLED, kUploadText, 105, kSquarePng);
    // Item 4 is the second drop-down, so the picture holds the same kind of button once plain and
    // once hot with its separator.
    bar.GetToolBarCtrl().SetHotItem(4);
    Vorlane::Testing::ExpectMatchesGolden(Render(), VORLANE_SHARED_GOLDEN_DIR, "gradient_tool_bar", {24, 0.01});
}

} // namespace
