// A frame with a rebar docked at the top: the bar above the view, the bands
// at their sizes, the bar's painting asked of the bar itself, and the
// frame's accelerator table turning keys into commands.
#include "platform/mfc/rebar.h"

#include "platform/mfc/mfc_test_support.h"
#include "platform/ui/resources/dialog_statements.h"
#include "platform/win32/resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Names the frame's string and its accelerator table alike, since LoadFrame looks both up by one
// id.
constexpr UINT kFrameResource = 7300;
const Ui::DialogResource g_formTemplate(7301, DIALOGEX(0, 0, 100, 50).STYLE(WS_CHILD).Controls({}));
// All three ids lie in the frame's command range 7401 to 7502, but 7402 also has a handler in the
// view, so these keys show which of the two is asked first.
const Ui::AcceleratorResource g_accelerators(kFrameResource, {
    {FVIRTKEY | FALT, 'S', 7401},
    {FVIRTKEY | FALT, 'V', 7402},
    {FVIRTKEY | FCONTROL, VK_INSERT, 7403},
});
// The comma expression turns the registration into an initializer, so the string is there before a
// test runs. LoadFrame takes only "Layout frame" from it as the title.
const bool g_strings = (Win32::RegisterStringTable(nullptr, {{kFrameResource, L"Layout frame\nLayout"}}), true);

// Shared by the view's and the frame's handlers. It outlives each test, so SetUp empties it.
std::vector<std::string> g_layoutHeard;

class CLayoutView : public CFormView {
    DECLARE_DYNCREATE(CLayoutView)
public:
    CLayoutView() : CFormView(7301u) {}

protected:
    // The frame's range holds 7402 as well. A log of "view" without "frame 7402" proves that the
    // view took the command and ended its route.
    void OnViewCommand() { g_layoutHeard.push_back("view"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CLayoutView, CFormView)
BEGIN_MESSAGE_MAP(CLayoutView, CFormView)
    ON_COMMAND(7402, &CLayoutView::OnViewCommand)
END_MESSAGE_MAP()

class CPaintedReBar : public CReBar {
public:
    std::vector<DWORD> stages;

protected:
    // The bar's parent gets this notification and reflects it back to the bar. CDRF_DODEFAULT lets
    // the control paint itself and asks for no item stages.
    void OnCustomDraw(NMHDR* header, LRESULT* result)
    {
        stages.push_back(reinterpret_cast<NMCUSTOMDRAW*>(header)->dwDrawStage);
        *result = CDRF_DODEFAULT;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CPaintedReBar, CReBar)
    ON_NOTIFY_REFLECT(NM_CUSTOMDRAW, &CPaintedReBar::OnCustomDraw)
END_MESSAGE_MAP()

class CLayoutFrame : public CFrameWnd {
public:
    CPaintedReBar rebar;
    CToolBar first, second;

protected:
    // The base call comes first and makes the view of the creation context, so the view exists
    // before the bars do. Each -1 stops the creation of the window, and LoadFrame then returns
    // FALSE.
    int OnCreate(LPCREATESTRUCT cs)
    {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        EnableDocking(CBRS_ALIGN_TOP);
        if (!rebar.Create(this))
            return -1;
        for (CToolBar* bar : {&first, &second}) {
            if (!bar->CreateEx(this, TBSTYLE_FLAT, WS_CHILD | CBRS_ALIGN_TOP))
                return -1;
            bar->EnableDocking(CBRS_ALIGN_TOP);
            // The first toolbar gets a button of 60 by 40 and the second one of 30 by 54. The
            // wider one is not the taller one, so a bar height of 54 can only come from the second
            // band.
            bar->GetToolBarCtrl().SetButtonSize(CSize(bar == &first ? 60 : 30, bar == &first ? 40 : 54));
            TBBUTTON button{};
            button.idCommand = bar == &first ? 7501 : 7502;
            button.fsState = TBSTATE_ENABLED;
            button.iString = -1;
            bar->GetToolBarCtrl().AddButtons(1, &button);
            // A gripper would take room at the left of each band. Without it the first toolbar
            // starts at x 0.
            rebar.AddBar(bar, nullptr, nullptr, RBBS_FIXEDSIZE | RBBS_NOGRIPPER);
        }
        return 0;
    }
    void OnFrameCommand(UINT id) { g_layoutHeard.push_back("frame " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};
// The range covers the accelerator ids from 7401 and the toolbar buttons 7501 and 7502, so one
// handler logs them all with their id.
BEGIN_MESSAGE_MAP(CLayoutFrame, CFrameWnd)
    ON_WM_CREATE()
    ON_COMMAND_RANGE(7401, 7502, &CLayoutFrame::OnFrameCommand)
END_MESSAGE_MAP()

class FrameLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_layoutHeard.clear();
        frame = new CLayoutFrame;   // deletes itself
        CCreateContext context;
        context.m_pNewViewClass = RUNTIME_CLASS(CLayoutView);
        ASSERT_TRUE(frame->LoadFrame(kFrameResource, WS_OVERLAPPEDWINDOW | WS_VISIBLE, nullptr, &context));
        frame->MoveWindow(0, 0, 400, 300);
        frame->RecalcLayout();
        ::SetForegroundWindow(frame->m_hWnd);
    }
    void TearDown() override
    {
        // Destroying the window makes the frame delete itself, so there is no delete here. A test
        // that has already closed the window is skipped.
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
    }
    // Window rectangles come in screen coordinates. Turned into the frame's client coordinates,
    // they do not depend on where the frame stands on the screen.
    CRect InFrame(const CWnd& window)
    {
        CRect rect;
        window.GetWindowRect(&rect);
        frame->ScreenToClient(&rect);
        return rect;
    }

    CLayoutFrame* frame = nullptr;
};

TEST_F(FrameLayout, TheRebarStandsAboveTheViewWithItsBandsInARow)
{
    CRect client;
    frame->GetClientRect(&client);
    const CRect bar = InFrame(frame->rebar);
    EXPECT_EQ(bar.top, 0);
    EXPECT_EQ(bar.Width(), client.Width());
    EXPECT_EQ(bar.Height(), 54) << "the tallest band";
    // RecalcLayout takes the bar's height from this same call.
    EXPECT_EQ(frame->rebar.CalcFixedLayout(TRUE, TRUE).cy, 54);
    const CRect view = InFrame(*frame->GetActiveView());
    EXPECT_EQ(view.top, 54);
    EXPECT_EQ(view.bottom, client.bottom);
    EXPECT_EQ(view.Width(), client.Width());

    EXPECT_EQ(frame->rebar.GetReBarCtrl().GetBandCount(), 2u);
    // The toolbars were created as children of the frame, and AddBar moved them into the rebar.
    // RecalcLayout walks only the frame's direct children, so it places the rebar and leaves the
    // toolbars to it.
    EXPECT_EQ(frame->first.GetParent(), &frame->rebar);
    const CRect first = InFrame(frame->first), second = InFrame(frame->second);
    EXPECT_EQ(first.left, 0);
    EXPECT_EQ(first.Width(), 60);
    EXPECT_EQ(second.left, 60 + REBAR_BAND_BORDER);
    EXPECT_EQ(second.Width(), 30);

    // Without the bar the view takes the whole client area.
    frame->rebar.ShowWindow(SW_HIDE);
    // RecalcLayout passes over a bar without WS_VISIBLE, so nothing is taken from the top.
    frame->RecalcLayout();
    EXPECT_EQ(InFrame(*frame->GetActiveView()).top, 0);
}

TEST_F(FrameLayout, AFrameNotYetShownLaysOutItsShownBarsToo)
{
    // A frame lays out its pages before it is first shown: its own
    // visibility does not hide the bars it shows.
    frame->ShowWindow(SW_HIDE);
    // IsWindowVisible is false as soon as a parent is hidden, though the bar keeps its own
    // WS_VISIBLE style. The layout must read the style, or the view would move up to 0 here.
    ASSERT_FALSE(frame->rebar.IsWindowVisible());
    frame->MoveWindow(0, 0, 500, 350);
    frame->RecalcLayout();
    EXPECT_EQ(InFrame(frame->rebar).top, 0);
    EXPECT_EQ(InFrame(*frame->GetActiveView()).top, 54) << "below the bar";
    frame->rebar.ShowWindow(SW_HIDE);
    frame->RecalcLayout();
    EXPECT_EQ(InFrame(*frame->GetActiveView()).top, 0) << "a hidden bar takes no room";
}

TEST_F(FrameLayout, TheBandsButtonsStillReportToTheFrame)
{
    // The toolbar's parent is now the rebar. SetOwner names the frame as the window that hears of
    // its buttons.
    frame->first.GetToolBarCtrl().SetOwner(frame);
    // This point lies inside the 60 by 40 button of the first toolbar, whose command is 7501.
    POINT p{20, 20};
    ::ClientToScreen(frame->first.m_hWnd, &p);
    Ui::Test::Click(p.x, p.y);
    MfcTest::Pump();
    EXPECT_EQ(g_layoutHeard, std::vector<std::string>{"frame 7501"});
}

TEST_F(FrameLayout, TheBarsPaintingIsReflectedToTheBar)
{
    // Drops the stages recorded while the frame was set up and shown.
    frame->rebar.stages.clear();
    frame->rebar.Invalidate();
    // Sends the paint message at once, so the stages are filled in without a message loop.
    frame->rebar.UpdateWindow();
    ASSERT_FALSE(frame->rebar.stages.empty());
    EXPECT_EQ(frame->rebar.stages.front(), CDDS_PREPAINT);
}

TEST_F(FrameLayout, TheFramesAcceleratorsBecomeCommandsForTheViewFirst)
{
    ASSERT_NE(frame->m_hAccelTable, nullptr);
    // With the focus in the view, a key meets CFormView::PreTranslateMessage first, which offers
    // it to the frame's table before the dialog manager.
    frame->GetActiveView()->SetFocus();
    struct Case {
        UINT key, modifiers;
        std::vector<std::string> heard;
    };
    // The last case is S without Alt. Its entry demands FALT, so nothing is heard.
    const Case cases[] = {
        {'S', MOD_ALT, {"frame 7401"}},
        {'V', MOD_ALT, {"view"}},
        {VK_INSERT, MOD_CONTROL, {"frame 7403"}},
        {'S', 0, {}},
    };
    for (const Case& c : cases) {
        g_layoutHeard.clear();
        MfcTest::Key(c.key, c.modifiers);
        EXPECT_EQ(g_layoutHeard, c.heard) << c.key;
    }
}

TEST(FrameLayoutWithoutTable, AFrameWithoutATableTranslatesNothing)
{
    auto* frame = new CFrameWnd;
    ASSERT_TRUE(frame->LoadFrame(7399, WS_OVERLAPPEDWINDOW | WS_VISIBLE));
    EXPECT_EQ(frame->m_hAccelTable, nullptr);
    // The message goes straight to the frame without a queue. With a null table only the CWnd
    // handling is left, which must not claim the key.
    MSG msg{frame->m_hWnd, WM_KEYDOWN, 'S', 0, 0, {}};
    EXPECT_FALSE(frame->PreTranslateMessage(&msg));
    frame->DestroyWindow();
}

} // namespace

namespace {

// Counts across all views of this class, so each part of the test sets it back to 0 first.
int g_initialUpdates = 0;

class CCountingView : public CFormView {
    DECLARE_DYNCREATE(CCountingView)
public:
    CCountingView() : CFormView(7301u) {}
    void OnInitialUpdate() override
    {
        CFormView::OnInitialUpdate();
        ++g_initialUpdates;
    }
};
IMPLEMENT_DYNCREATE(CCountingView, CFormView)

// Makes its view itself while it is created, as a frame that switches its
// own pages does.
class CSelfViewFrame : public CFrameWnd {
public:
    // Not owned: the view deletes itself when its window goes.
    CCountingView* view = nullptr;

protected:
    int OnCreate(LPCREATESTRUCT cs)
    {
        if (CFrameWnd::OnCreate(cs) == -1)
            return -1;
        view = new CCountingView;
        // The pane id is what RecalcLayout looks for, so the view is laid out although it is never
        // made the active one.
        if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, CRect(0, 0, 10, 10), this, AFX_IDW_PANE_FIRST))
            return -1;
        EXPECT_EQ(g_initialUpdates, 0) << "no initial update while the frame is being created";
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CSelfViewFrame, CFrameWnd)
    ON_WM_CREATE()
END_MESSAGE_MAP()

TEST(FrameInitialUpdate, ViewsMadeDuringTheFramesCreationGetOneInitialUpdateOnceItExists)
{
    g_initialUpdates = 0;
    auto* frame = new CSelfViewFrame;
    ASSERT_TRUE(frame->LoadFrame(7399, WS_OVERLAPPEDWINDOW));
    // No context was given, so LoadFrame sent WM_INITIALUPDATE to the descendants after Create,
    // and the view ran its update once.
    EXPECT_EQ(g_initialUpdates, 1);
    frame->DestroyWindow();

    // A creation context's view had its update when it was made: not twice.
    g_initialUpdates = 0;
    auto* contextFrame = new CFrameWnd;
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CCountingView);
    ASSERT_TRUE(contextFrame->LoadFrame(kFrameResource, WS_OVERLAPPEDWINDOW, nullptr, &context));
    // CreateView ran the update, and LoadFrame sends no message when it has a context: 1, not 2.
    EXPECT_EQ(g_initialUpdates, 1);
    contextFrame->DestroyWindow();
}

} // namespace
