// Owner-drawn buttons, notifications reflected to controls and passed on,
// a reflected WM_CTLCOLOR, and a tooltip on a manual clock.
#include "platform/mfc/mfc_test_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr UINT kReflectionDialog = 7002;
// The values run on from 2001, so kPassOn is 2002 and kTip is 2005.
enum : int { kOwner = 2001, kPassOn, kKeep, kRed, kTip };

const Ui::DialogResource g_reflection(kReflectionDialog,
                                      DIALOGEX(0, 0, 200, 100)
                                          .STYLE(DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU)
                                          .CAPTION(L"Reflection")
                                          .FONT(8, L"MS Shell Dlg")
                                          .Controls({
                                              PUSHBUTTON(L"Owner", kOwner, 7, 7, 60, 14, BS_OWNERDRAW),
                                              PUSHBUTTON(L"Pass on", kPassOn, 7, 25, 60, 14),
                                              PUSHBUTTON(L"Keep", kKeep, 7, 43, 60, 14),
                                              LTEXT(L"RED RED RED", kRed, 7, 63, 80, 10),
                                              PUSHBUTTON(L"Tip", kTip, 100, 7, 60, 14),
                                              DEFPUSHBUTTON(L"OK", IDOK, 143, 79, 50, 14),
                                          }));

// What a test keeps of one DrawItem call; the DRAWITEMSTRUCT itself is only good during the call.
struct Drawn {
    UINT action;
    UINT state;
};

class COwnerButton : public CButton {
public:
    // Draw calls in order of arrival, emptied by the test between steps so that each step sees its
    // own.
    std::vector<Drawn> drawn;
    void DrawItem(LPDRAWITEMSTRUCT item) override
    {
        drawn.push_back({item->itemAction, item->itemState});
        // FromHandle gives a temporary wrapper that the framework owns, so it is not deleted here.
        CDC* dc = CDC::FromHandle(item->hDC);
        dc->FillSolidRect(&item->rcItem, (item->itemState & ODS_SELECTED) ? RGB(0, 0, 128) : RGB(0, 128, 0));
    }
};

// Handles its click and lets the parent see it too.
class CPassOnButton : public CButton {
public:
    int clicks = 0;

protected:
    BOOL OnClicked()
    {
        ++clicks;
        // FALSE tells the _EX reflection entry that the click is not finished with, so the
        // parent's handler runs as well.
        return FALSE;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPassOnButton, CButton)
    ON_CONTROL_REFLECT_EX(BN_CLICKED, &CPassOnButton::OnClicked)
END_MESSAGE_MAP()

// Keeps its click from the parent.
class CKeepButton : public CButton {
public:
    int clicks = 0;

protected:
    // Returns nothing: the plain ON_CONTROL_REFLECT entry treats the click as handled, and it
    // stops at the control.
    void OnClicked() { ++clicks; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CKeepButton, CButton)
    ON_CONTROL_REFLECT(BN_CLICKED, &CKeepButton::OnClicked)
END_MESSAGE_MAP()

class CRedStatic : public CStatic {
protected:
    HBRUSH CtlColor(CDC* dc, UINT /*ctlColor*/)
    {
        dc->SetTextColor(RGB(255, 0, 0));
        // A non-null brush marks the reflected message as handled, so the text colour set above is
        // used. It is a system brush and must not be deleted.
        return GetSysColorBrush(COLOR_3DFACE);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRedStatic, CStatic)
    ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

class CReflectionDlg : public CDialog {
public:
    CReflectionDlg() : CDialog(kReflectionDialog) {}
    COwnerButton m_owner;
    CPassOnButton m_passOn;
    CKeepButton m_keep;
    CRedStatic m_red;
    CButton m_tipButton;
    CToolTipCtrl m_tip;
    // The dialog's own counts, compared with the buttons' clicks to tell whether a reflected
    // notification went on to the parent.
    int ownerClicks = 0;
    int passOnClicks = 0;
    int keepClicks = 0;
    int tipShown = 0;
    int tipHidden = 0;

    BOOL OnInitDialog() override
    {
        // Runs the data exchange that attaches the members to their controls, so m_tipButton has a
        // window by the time AddTool needs it.
        CDialog::OnInitDialog();
        m_tip.Create(this);
        // The clock test depends on both delays: it expects the tip after 300 ms and its end 2000
        // ms later.
        m_tip.SetDelayTime(TTDT_INITIAL, 300);
        m_tip.SetDelayTime(TTDT_AUTOPOP, 2000);
        m_tip.AddTool(&m_tipButton, L"Tip text");
        m_tip.Activate(TRUE);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Control(dx, kOwner, m_owner);
        DDX_Control(dx, kPassOn, m_passOn);
        DDX_Control(dx, kKeep, m_keep);
        DDX_Control(dx, kRed, m_red);
        DDX_Control(dx, kTip, m_tipButton);
    }
    BOOL PreTranslateMessage(MSG* msg) override
    {
        // The tooltip sees the mouse only through messages relayed here. The check covers messages
        // that arrive while it has no window.
        if (m_tip.m_hWnd)
            m_tip.RelayEvent(msg);
        return CDialog::PreTranslateMessage(msg);
    }

protected:
    void OnOwner() { ++ownerClicks; }
    void OnPassOn() { ++passOnClicks; }
    void OnKeep() { ++keepClicks; }
    void OnTipShow(NMHDR*, LRESULT*) { ++tipShown; }
    void OnTipPop(NMHDR*, LRESULT*) { ++tipHidden; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CReflectionDlg, CDialog)
    ON_BN_CLICKED(kOwner, &CReflectionDlg::OnOwner)
    ON_BN_CLICKED(kPassOn, &CReflectionDlg::OnPassOn)
    ON_BN_CLICKED(kKeep, &CReflectionDlg::OnKeep)
    ON_NOTIFY(TTN_SHOW, 0, &CReflectionDlg::OnTipShow)
    ON_NOTIFY(TTN_POP, 0, &CReflectionDlg::OnTipPop)
END_MESSAGE_MAP()

void Click(HWND control)
{
    // Clicks the middle of the control, then pumps so that the handlers have run before the caller
    // goes on.
    const POINT at = MfcTest::CenterOf(control);
    Ui::Test::Click(at.x, at.y);
    MfcTest::Pump();
}

// Takes an owner-drawn button through press, release, loss and return of focus, and disabling,
// collecting the draw calls of each step. The checks look at the last call of a step, because one
// step may draw more than once.
TEST(Reflection, OwnerDrawnButtonIsToldOfPressFocusAndDisabling)
{
    CWinApp app(L"Reflection Test");
    CReflectionDlg dlg;
    std::vector<Drawn> pressed, released, unfocused, refocused, disabled;
    DWORD typeAfterFocusMoves = 0;
    // Set up before DoModal, which blocks: the steps run inside its loop, and EndDialog at their
    // end lets it return.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        HWND owner = dlg.m_owner.m_hWnd;
        const POINT at = MfcTest::CenterOf(owner);
        MfcTest::Pump();
        // Drops the calls from the first painting, which would otherwise count as part of the
        // press.
        dlg.m_owner.drawn.clear();
        Ui::Test::MouseButton(VK_LBUTTON, true, at.x, at.y);
        MfcTest::Pump();
        // The local vector is still empty, so the swap saves this step's calls and clears the
        // button's list for the next one.
        pressed.swap(dlg.m_owner.drawn);
        Ui::Test::MouseButton(VK_LBUTTON, false, at.x, at.y);
        MfcTest::Pump();
        released.swap(dlg.m_owner.drawn);
        ::SetFocus(GetDlgItem(modal, kKeep));
        MfcTest::Pump();
        unfocused.swap(dlg.m_owner.drawn);
        // Read while focus is elsewhere, to show that losing it leaves the button type at
        // BS_OWNERDRAW.
        typeAfterFocusMoves = GetWindowLong(owner, GWL_STYLE) & BS_TYPEMASK;
        ::SetFocus(owner);
        MfcTest::Pump();
        refocused.swap(dlg.m_owner.drawn);
        dlg.m_owner.EnableWindow(FALSE);
        dlg.m_owner.UpdateWindow();
        MfcTest::Pump();
        disabled.swap(dlg.m_owner.drawn);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // ASSERT rather than EXPECT, since back() on an empty vector is undefined.
    ASSERT_FALSE(pressed.empty());
    EXPECT_TRUE(pressed.back().state & ODS_SELECTED);
    EXPECT_TRUE(pressed.back().state & ODS_FOCUS);
    ASSERT_FALSE(released.empty());
    EXPECT_FALSE(released.back().state & ODS_SELECTED);
    // Press and release over the same button make exactly one click.
    EXPECT_EQ(dlg.ownerClicks, 1);
    ASSERT_FALSE(unfocused.empty());
    EXPECT_EQ(unfocused.back().action, static_cast<UINT>(ODA_FOCUS));
    EXPECT_FALSE(unfocused.back().state & ODS_FOCUS);
    EXPECT_EQ(typeAfterFocusMoves, static_cast<DWORD>(BS_OWNERDRAW));
    ASSERT_FALSE(refocused.empty());
    EXPECT_TRUE(refocused.back().state & ODS_FOCUS);
    ASSERT_FALSE(disabled.empty());
    EXPECT_TRUE(disabled.back().state & ODS_DISABLED);
    EXPECT_EQ(disabled.back().action, static_cast<UINT>(ODA_DRAWENTIRE));
}

// Clicks both buttons once. Each control counts its own click, but only the one whose handler
// returns FALSE lets the dialog count it too: 1 and 1 against 1 and 0.
TEST(Reflection, AReflectedClickReachesTheParentOnlyWhenTheControlPassesItOn)
{
    CWinApp app(L"Reflection Test");
    CReflectionDlg dlg;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        Click(dlg.m_passOn.m_hWnd);
        Click(dlg.m_keep.m_hWnd);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_passOn.clicks, 1);
    EXPECT_EQ(dlg.passOnClicks, 1);
    EXPECT_EQ(dlg.m_keep.clicks, 1);
    EXPECT_EQ(dlg.keepClicks, 0);
}

TEST(Reflection, AReflectedCtlColorColoursTheStaticsText)
{
    CWinApp app(L"Reflection Test");
    CReflectionDlg dlg;
    // Starting at -1 makes both checks fail if the steps in the modal loop never run.
    long red = -1;
    long redOutside = -1;
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        MfcTest::Pump();
        const Ui::Test::Image image = Ui::Test::RenderWindow(modal);
        RECT window{}, text{};
        GetWindowRect(modal, &window);
        GetWindowRect(dlg.m_red.m_hWnd, &text);
        // Moves the text rectangle from screen to image coordinates: with the window at (100, 50),
        // a text corner at (110, 120) becomes (10, 70).
        OffsetRect(&text, -window.left, -window.top);
        red = redOutside = 0;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const COLORREF c = image.At(x, y);
                // Strong red only: RGB(255, 0, 0) counts, while a grey such as RGB(240, 240, 240)
                // fails on green. Pale edge pixels of smoothed letters may drop out.
                if (GetRValue(c) > 200 && GetGValue(c) < 80 && GetBValue(c) < 80)
                    ++(PtInRect(&text, POINT{x, y}) ? red : redOutside);
            }
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_GT(red, 20);
    // Red outside the static would mean that its colour had leaked into other controls.
    EXPECT_EQ(redOutside, 0);
}

// Rests the mouse on a button and moves a manual clock to just before the delay, onto it, and past
// the display time, checking visibility at each point.
TEST(Reflection, TooltipShowsAndHidesOnTheManualClock)
{
    CWinApp app(L"Reflection Test");
    // Switched on before the dialog exists, so that no real time enters the tooltip's delays.
    Ui::Test::SetManualTicks(true);
    CReflectionDlg dlg;
    // Each flag starts at the value that fails its check, so steps that never ran cannot pass.
    bool shownEarly = true, shown = false, hidden = false;
    std::wstring tipText;
    Ui::Test::RunInNextModalLoop([&](HWND) {
        const POINT at = MfcTest::CenterOf(dlg.m_tipButton.m_hWnd);
        Ui::Test::MoveMouse(at.x, at.y);
        MfcTest::Pump();
        // One tick short of the 300 ms initial delay; the single tick below reaches it.
        Ui::Test::AdvanceTicks(299);
        MfcTest::Pump();
        shownEarly = dlg.m_tip.IsWindowVisible();
        Ui::Test::AdvanceTicks(1);
        MfcTest::Pump();
        shown = dlg.m_tip.IsWindowVisible() != FALSE;
        CString text;
        dlg.m_tip.GetText(text, &dlg.m_tipButton);
        tipText = text.GetString();
        // The full display time, after which the tip must have hidden itself.
        Ui::Test::AdvanceTicks(2000);
        MfcTest::Pump();
        hidden = !dlg.m_tip.IsWindowVisible();
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Restored before the checks, so later tests get the normal clock whatever the results.
    Ui::Test::SetManualTicks(false);
    EXPECT_FALSE(shownEarly);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(hidden);
    EXPECT_EQ(tipText, L"Tip text");
    EXPECT_EQ(dlg.tipShown, 1);
    EXPECT_EQ(dlg.tipHidden, 1);
}

} // namespace
