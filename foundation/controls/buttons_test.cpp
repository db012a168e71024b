/*
 * Checks the button classes against real windows: each rendering test builds a control inside a
 * popup dialog, sets its state by message, mouse or direct field access, then samples pixels from
 * a rendered image. Other tests look at dialog codes, caption formats and icon geometry instead of
 * pixels. The shape buttons need colours and a shape path before they are rendered, which the
 * Colour helper supplies. The sampled coordinates assume the default control size of 120 by 40.
 */
#include "foundation/controls/shape_buttons.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/resources/dialog_statements.h"
#include "testing/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>
#include <memory>

namespace {

using QVXCtrl::QVXGDIPlus::ColorRecord;

constexpr COLORREF kNormal = RGB(40, 120, 200);
constexpr COLORREF kBorder = RGB(10, 30, 60);
constexpr COLORREF kBackground = RGB(250, 240, 230);

// Compares channel by channel, so one channel beyond the tolerance fails the match even if the
// others are equal. The byte values are promoted to int, which lets the differences go negative
// before abs.
bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Gives the expected shade for a gradient end or a state: kNormal (40, 120, 200) with -20 becomes
// (20, 100, 180), and with 20 becomes (60, 140, 220). Clamping stops a channel from wrapping
// round.
COLORREF Offset(COLORREF c, int d)
{
    auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
    return RGB(clamp(GetRValue(c) + d), clamp(GetGValue(c) + d), clamp(GetBValue(c) + d));
}

class ButtonsTest : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        ASSERT_TRUE(m_dialog.CreateEx(0, nullptr, L"Buttons", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr,
                                      0));
    }

    // Creates a plain system button first and attaches the C++ object second, so the class under
    // test meets an existing control, as it would in a dialog template. The object lives on the
    // heap because its address must stay put while it is attached to the window.
    template <typename Button>
    std::unique_ptr<Button> Make(DWORD style = BS_PUSHBUTTON, CRect rect = CRect(20, 20, 140, 60), int id = 100)
    {
        auto button = std::make_unique<Button>();
        HWND window = CreateWindowEx(0, WC_BUTTON, L"Record", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, rect.left,
                                     rect.top, rect.Width(), rect.Height(), m_dialog.m_hWnd,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
        EXPECT_TRUE(button->SubclassWindow(window));
        return button;
    }

    static void Colour(QVXCtrl::QVXRoundRectButton& button, int style)
    {
        button.SetColors(ColorRecord(kBorder), ColorRecord(kNormal), ColorRecord(kBackground));
        button.style = style;
        CRect rect;
        button.GetWindowRect(&rect);
        // GetWindowRect gives screen coordinates, so only the width and height are taken from it
        // and the path starts at the button's own origin.
        button.BuildShapePath(0, 0, rect.Width(), rect.Height(), 5);
    }

    static Ui::Test::Image Render(CWnd& button)
    {
        // Tests change hover and checked as bare fields, which triggers no paint; the explicit
        // invalidation makes the new state visible.
        button.Invalidate();
        MfcTest::Pump();
        return Ui::Test::RenderWindow(button.m_hWnd);
    }

    CWinApp m_app{L"Button Test"};
    CWnd m_dialog;
};

// An owner-drawn button cannot carry BS_DEFPUSHBUTTON in its type bits, so the default state must
// survive in isDefault and be reported through WM_GETDLGCODE. The code 0x2010 is DLGC_BUTTON with
// DLGC_DEFPUSHBUTTON, and 0x2020 is DLGC_BUTTON with DLGC_UNDEFPUSHBUTTON.
TEST_F(ButtonsTest, BecomesOwnerDrawnAndKeepsItsOwnDefaultFlag)
{
    auto button = Make<QVXCtrl::QVXButton>(BS_DEFPUSHBUTTON);
    EXPECT_EQ(button->GetStyle() & 0x1F, static_cast<DWORD>(BS_OWNERDRAW));
    EXPECT_TRUE(button->isDefault);
    EXPECT_EQ(button->SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2010));
    // The dialog manager moving the default away and back.
    for (const auto& [style, code] : {std::pair{BS_PUSHBUTTON, 0x2020}, std::pair{BS_DEFPUSHBUTTON, 0x2010}}) {
        button->SendMessage(BM_SETSTYLE, static_cast<WPARAM>(style), TRUE);
        EXPECT_EQ(button->GetStyle() & 0x1F, static_cast<DWORD>(BS_OWNERDRAW));
        EXPECT_EQ(button->SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(code));
    }
}

// Returning TRUE for WM_INITDIALOG lets the dialog manager set the first focus; FALSE for the rest
// leaves them to default processing.
INT_PTR QuietDialogProc(HWND, UINT message, WPARAM, LPARAM) { return message == WM_INITDIALOG; }

// Drives the real dialog manager rather than imitating its messages. It finds the default button
// by dialog code and moves the default with BM_SETSTYLE, so a wrong answer to either would leave
// two defaults or none, or lose the owner-drawn type.
TEST_F(ButtonsTest, TabbingMovesTheDefaultButWeStayOwnerDrawn)
{
    const Ui::DialogTemplate form = DIALOGEX(10, 10, 200, 80)
                                        .STYLE(DS_SETFONT | WS_POPUP | WS_CAPTION)
                                        .FONT(8, L"MS Shell Dlg")
                                        .Controls({
                                            EDITTEXT(301, 7, 7, 100, 14, ES_AUTOHSCROLL),
                                            PUSHBUTTON(L"Stop", 302, 7, 40, 50, 14),
                                            DEFPUSHBUTTON(L"Record", IDOK, 70, 40, 50, 14),
                                        });
    HWND dialog = CreateDialogIndirectParam(nullptr, &form, nullptr, &QuietDialogProc, 0);
    ASSERT_NE(dialog, nullptr);
    ShowWindow(dialog, SW_SHOW);
    SetForegroundWindow(dialog);
    QVXCtrl::QVXButton stop;
    QVXCtrl::QVXButton record;
    ASSERT_TRUE(stop.SubclassWindow(GetDlgItem(dialog, 302)));
    ASSERT_TRUE(record.SubclassWindow(GetDlgItem(dialog, IDOK)));
    // Starts on the edit field, which is not a button, so the template's default still stands and
    // the first Tab reaches Stop.
    SetFocus(GetDlgItem(dialog, 301));
    // IsDialogMessage has to see the messages first, since it is what turns a Tab key into a focus
    // change.
    auto pump = [&] {
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!IsDialogMessage(dialog, &msg)) {
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
    };
    pump();
    EXPECT_EQ(record.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2010));
    EXPECT_EQ(stop.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2020));

    Ui::Test::PressKey(VK_TAB);   // to Stop, which becomes the default
    pump();
    ASSERT_EQ(GetFocus(), stop.m_hWnd);
    EXPECT_EQ(stop.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2010));
    EXPECT_EQ(record.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2020));
    for (CWnd* button : {static_cast<CWnd*>(&stop), static_cast<CWnd*>(&record)})
        EXPECT_EQ(button->GetStyle() & 0x1F, static_cast<DWORD>(BS_OWNERDRAW));

    Ui::Test::PressKey(VK_TAB);   // to Record
    pump();
    EXPECT_EQ(record.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2010));
    EXPECT_EQ(stop.SendMessage(WM_GETDLGCODE), static_cast<LRESULT>(0x2020));
    // The wrappers are stack objects on windows owned by the dialog, so they are detached before
    // the dialog destroys those windows.
    stop.UnsubclassWindow();
    record.UnsubclassWindow();
    DestroyWindow(dialog);
}

// DT_LEFT and DT_TOP are zero, which is why the left and top row expects DT_SINGLELINE alone.
// BS_LEFT with BS_RIGHT equals BS_CENTER, so that row is centred. With no alignment bits, push
// buttons centre their caption while check boxes and radio buttons keep it at the left.
TEST_F(ButtonsTest, TheCaptionFormatFollowsTheStyle)
{
    const struct {
        DWORD style;
        UINT format;
    } cases[] = {
        {BS_PUSHBUTTON, DT_CENTER | DT_VCENTER | DT_SINGLELINE},
        {BS_PUSHBUTTON | BS_LEFT | BS_TOP, DT_SINGLELINE},
        {BS_PUSHBUTTON | BS_RIGHT | BS_BOTTOM, DT_RIGHT | DT_BOTTOM | DT_SINGLELINE},
        {BS_PUSHBUTTON | BS_LEFT | BS_RIGHT | BS_MULTILINE, DT_CENTER | DT_VCENTER | DT_WORDBREAK},
        {BS_CHECKBOX, DT_VCENTER | DT_SINGLELINE},
        {BS_AUTORADIOBUTTON, DT_VCENTER | DT_SINGLELINE},
    };
    int id = 200;
    for (const auto& c : cases) {
        auto button = Make<QVXCtrl::QVXButton>(c.style, CRect(20, 20, 140, 60), id++);
        // DT_HIDEPREFIX is masked out because it depends on whether keyboard cues are currently
        // shown, not on the button style.
        EXPECT_EQ(button->textFormat & ~DT_HIDEPREFIX, c.format) << std::hex << c.style;
    }
}

// Takes one button through its states in sequence, so each state is undone before the next is set.
// Samples at x = 60 lie on the vertical middle line, clear of the rounded corners.
TEST_F(ButtonsTest, GradientStatesHaveTheirFillsBandsAndBorders)
{
    auto button = Make<QVXCtrl::COvantaRoundRectButton>();
    Colour(*button, 0);
    const auto normal = Render(*button);
    EXPECT_TRUE(Near(normal.At(0, 0), kBackground, 10));             // round corner shows the background
    EXPECT_TRUE(Near(normal.At(60, 3), kNormal, 6));                 // gradient start
    EXPECT_TRUE(Near(normal.At(60, 36), Offset(kNormal, -20), 6));   // gradient end, darker by 20
    EXPECT_TRUE(Near(normal.At(0, 20), kBorder, 40));                // 1-px border

    // Hover by the mouse, with the leave tracked.
    CRect rect;
    button->GetWindowRect(&rect);
    Ui::Test::MoveMouse(rect.left + 60, rect.top + 20);
    MfcTest::Pump();
    EXPECT_TRUE(button->hover);
    const auto hover = Render(*button);
    EXPECT_TRUE(Near(hover.At(60, 3), Offset(kNormal, 20), 6));
    // A gradient that loses 20 over 40 rows drops by only about 2 between rows 33 and 37, so the
    // margin of 5 tells the band from the gradient.
    EXPECT_LT(GetBValue(hover.At(60, 37)) + 5, GetBValue(hover.At(60, 33)));   // the bottom band darkens
    // This point is outside the button but still within the 400 by 300 dialog, so the pointer
    // really leaves the control.
    Ui::Test::MoveMouse(rect.left + 300, rect.top + 200);
    MfcTest::Pump();
    EXPECT_FALSE(button->hover);

    button->checked = 1;   // pressed without the mouse
    const auto pressed = Render(*button);
    EXPECT_TRUE(Near(pressed.At(60, 20), Offset(kNormal, -20), 6));
    EXPECT_LT(GetBValue(pressed.At(60, 1)), GetBValue(pressed.At(60, 20)));   // the top band darkens
    button->checked = 0;

    button->EnableWindow(FALSE);
    const auto disabled = Render(*button);
    // Equal channels prove the colour is grey without fixing its level; row 3 is then compared
    // with the same value.
    const COLORREF grey = disabled.At(60, 20);
    EXPECT_EQ(GetRValue(grey), GetGValue(grey));
    EXPECT_EQ(GetGValue(grey), GetBValue(grey));
    EXPECT_TRUE(Near(disabled.At(60, 3), grey, 1));   // flat: no gradient
}

// Rows 3 and 36 must both match the plain colour, which rules out a gradient. Disabling must leave
// that colour alone, unlike the gradient style, which turns grey.
TEST_F(ButtonsTest, FlatStyleHasNoBorderUntilHoveredAndIgnoresDisabling)
{
    auto button = Make<QVXCtrl::QVXRoundRectButton>();
    Colour(*button, 1);
    const auto normal = Render(*button);
    EXPECT_TRUE(Near(normal.At(60, 3), kNormal, 4));
    EXPECT_TRUE(Near(normal.At(60, 36), kNormal, 4));
    EXPECT_FALSE(Near(normal.At(0, 20), kBorder, 40));
    button->EnableWindow(FALSE);
    const auto disabled = Render(*button);
    EXPECT_TRUE(Near(disabled.At(60, 20), kNormal, 4));
}

// Leaves out SetColors but still builds the path, so the shape is filled with its initial colours;
// a default ColorRecord is opaque black.
TEST_F(ButtonsTest, WithoutColoursTheButtonIsBlack)
{
    auto button = Make<QVXCtrl::QVXRoundRectButton>();
    CRect rect;
    button->GetWindowRect(&rect);
    button->BuildShapePath(0, 0, rect.Width(), rect.Height(), 5);
    const auto image = Render(*button);
    EXPECT_TRUE(Near(image.At(60, 20), RGB(0, 0, 0), 2));
}

// The flat style gives an even fill, so darker pixels along row 2 must come from the outline. The
// scan covers x from 10 to 109 to stay off the corners and counts a pixel as dark when its blue is
// below 180, that is 200 less 20. Asking for more than 10 of 100 lets a broken line pass.
TEST_F(ButtonsTest, TheFocusOutlineFollowsTheKeyboardCues)
{
    auto button = Make<QVXCtrl::QVXRoundRectButton>();
    Colour(*button, 1);
    button->SetFocus();
    auto darkPixelsOnTheInnerEdge = [&](const Ui::Test::Image& image) {
        int dark = 0;
        for (int x = 10; x < 110; ++x)
            if (GetBValue(image.At(x, 2)) + 20 < GetBValue(kNormal))
                ++dark;
        return dark;
    };
    // The flag means hidden, so clearing it shows the focus outline and setting it removes the
    // outline.
    button->SendMessage(WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS));
    const int shown = darkPixelsOnTheInnerEdge(Render(*button));
    EXPECT_GT(shown, 10);
    button->SendMessage(WM_UPDATEUISTATE, MAKEWPARAM(UIS_SET, UISF_HIDEFOCUS));
    EXPECT_TRUE(button->hideFocusCues);
    EXPECT_EQ(darkPixelsOnTheInnerEdge(Render(*button)), 0);
}

// The classic button must look exactly the same, pixel for pixel, whether or not checked is set.
TEST_F(ButtonsTest, OnlyIconAndShapeButtonsDrawCheckedAsPressed)
{
    auto classic = Make<QVXCtrl::QVXButton>();
    const auto before = Render(*classic);
    classic->checked = 1;
    EXPECT_EQ(Ui::Test::CountDifferentPixels(before, Render(*classic)), 0);
}

TEST_F(ButtonsTest, EveryStateLooksAsReviewed)
{
    // Rows: gradient, flat. Columns: normal, hover, pressed, disabled, focus.
    std::vector<std::unique_ptr<QVXCtrl::COvantaRoundRectButton>> buttons;
    int id = 400;
    for (int style = 0; style < 2; ++style) {
        for (int column = 0; column < 5; ++column) {
            auto button = Make<QVXCtrl::COvantaRoundRectButton>(
                BS_PUSHBUTTON, CRect(10 + column * 76, 20 + style * 50, 80 + column * 76, 52 + style * 50), id++);
            Colour(*button, style);
            if (column == 1)
                button->hover = true;
            if (column == 2)
                button->checked = 1;
            if (column == 3)
                button->EnableWindow(FALSE);
            // The vector keeps the objects attached until the whole dialog has been rendered.
            buttons.push_back(std::move(button));
        }
    }
    // Index 4 is the last cell of the gradient row. Only one window can hold the focus, so the
    // flat row has no focused cell.
    buttons[4]->SetFocus();
    buttons[4]->SendMessage(WM_UPDATEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS));
    m_dialog.Invalidate();
    m_dialog.UpdateWindow();
    MfcTest::Pump();
    Ui::Test::Image image = Ui::Test::RenderWindow(m_dialog.m_hWnd);
    Vorlane::Testing::ExpectMatchesGolden(image, VORLANE_CONTROLS_TESTDATA, "button_states", {24, 0.01});
}

// Needs no window, as the position follows from the fields and the given rectangle. Centring a 64
// by 64 icon in 40 by 20 would give -12 and -22, which must be raised to 0.
TEST_F(ButtonsTest, IconsStayInsideTheClientArea)
{
    QVXCtrl::QVXIconButton button;
    button.iconWidth = 64;
    button.iconHeight = 64;
    const RECT client{0, 0, 40, 20};
    const struct {
        UINT placement;
        POINT expected;
    } cases[] = {
        {0xF00, {0, 0}},   // centred, but larger than the button
        {0x500, {3, 3}},   // left and top with the margins
    };
    for (const auto& c : cases) {
        button.iconPlacement = c.placement;
        // Starts at -1, a value no case expects, so a position that was never written fails the
        // test.
        POINT p{-1, -1};
        button.GetIconPosition(client, p);
        EXPECT_EQ(p.x, c.expected.x) << std::hex << c.placement;
        EXPECT_EQ(p.y, c.expected.y) << std::hex << c.placement;
    }
    RECT rect{};
    EXPECT_FALSE(button.GetIconRect(rect, client));   // no images
}

} // namespace
