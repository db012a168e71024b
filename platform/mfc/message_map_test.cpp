// Message maps: lookups through the class chain, the entry kinds, command
// routing through a frame and its view, and the objects bound to windows.
#include "platform/mfc/mfc_test_support.h"
#include "platform/mfc/temp_map.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Shared by the window tests and the thread test. WM_PRIVATE + 1 has to stay unmapped, because the
// thread test uses it as the message that nobody handles.
constexpr UINT WM_PRIVATE = WM_APP + 1;
// The system hands out this number at run time, so it cannot be a constexpr like WM_PRIVATE, and
// CDerivedWnd's map names the variable instead of a fixed value.
const UINT g_registered = RegisterWindowMessage(L"MessageMapTest.Registered");

// Handlers append a line to seen instead of checking anything themselves. The test then compares
// the whole vector, which proves which handler ran, with which argument and in what order.
class CBaseWnd : public CWnd {
public:
    std::vector<std::string> seen;

protected:
    LRESULT OnPrivate(WPARAM wParam, LPARAM) { seen.push_back("base private " + std::to_string(wParam)); return 11; }
    void OnTimer(UINT_PTR id) { seen.push_back("base timer " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
    ON_MESSAGE(WM_PRIVATE, &CBaseWnd::OnPrivate)
    ON_WM_TIMER()
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
protected:
    // Both classes map WM_TIMER. The derived map is searched first, so timer 3 gives "derived
    // timer 3" and the base handler adds no line of its own.
    void OnTimer(UINT_PTR id) { seen.push_back("derived timer " + std::to_string(id)); }
    LRESULT OnRegistered(WPARAM, LPARAM lParam) { seen.push_back("registered " + std::to_string(lParam)); return 22; }
    void OnCommandRange(UINT id) { seen.push_back("range " + std::to_string(id)); }
    // Returning FALSE tells the routing that the notification is still unhandled. The line in seen
    // proves the handler was called, and the sender still gets 0 because nothing else takes the
    // message.
    BOOL OnDeclined(UINT, NMHDR*, LRESULT*) { seen.push_back("declined"); return FALSE; }
    int OnCreate(LPCREATESTRUCT cs)
    {
        // Recorded before the base call, so that "create" stays the first entry whatever the base
        // processing goes on to trigger.
        seen.push_back("create");
        return CBaseWnd::OnCreate(cs);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
    ON_WM_CREATE()
    ON_WM_TIMER()
    ON_REGISTERED_MESSAGE(g_registered, &CDerivedWnd::OnRegistered)
    ON_COMMAND_RANGE(300, 309, &CDerivedWnd::OnCommandRange)
    ON_NOTIFY_EX(NM_CLICK, 400, &CDerivedWnd::OnDeclined)
END_MESSAGE_MAP()

TEST(MessageMap, EntriesAreFoundThroughTheClassChainOwnFirst)
{
    CDerivedWnd wnd;
    ASSERT_TRUE(wnd.CreateEx(0, nullptr, L"Derived", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr));
    // front() on an empty vector is undefined, so the test has to stop here if no handler ran
    // during creation.
    ASSERT_FALSE(wnd.seen.empty());
    EXPECT_EQ(wnd.seen.front(), "create");   // the framework's class sees its WM_CREATE
    EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
    // Drops whatever creation recorded, since the comparison below is exact and covers only the
    // messages sent from here on.
    wnd.seen.clear();
    EXPECT_EQ(wnd.SendMessage(WM_PRIVATE, 5), 11);
    EXPECT_EQ(wnd.SendMessage(g_registered, 0, 9), 22);
    wnd.SendMessage(WM_TIMER, 3);
    // The low word of wParam is the command id: 304 lies inside the mapped range 300 to 309, while
    // 310 on the next line is one past its end and must leave no line in seen.
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(304, 0), 0);
    wnd.SendMessage(WM_COMMAND, MAKEWPARAM(310, 0), 0);
    // For a child window the menu argument carries the control id, here 400, which matches the
    // ON_NOTIFY_EX entry.
    HWND control = CreateWindowEx(0, WC_STATIC, L"", WS_CHILD, 0, 0, 5, 5, wnd.m_hWnd, reinterpret_cast<HMENU>(400),
                                  nullptr, nullptr);
    NMHDR header{control, 400, NM_CLICK};
    EXPECT_EQ(wnd.SendMessage(WM_NOTIFY, 400, reinterpret_cast<LPARAM>(&header)), 0);
    const std::vector<std::string> expected = {"base private 5", "registered 9", "derived timer 3", "range 304",
                                               "declined"};
    EXPECT_EQ(wnd.seen, expected);
    // Destroying the window resets m_hWnd to null, so the handle is kept aside to show that the
    // permanent map has forgotten it too.
    const HWND window = wnd.m_hWnd;
    wnd.DestroyWindow();
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(window), nullptr);
}

TEST(MessageMap, SubclassingRoutesAControlThroughItsObjectAndLetsGo)
{
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Parent", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr));
    HWND button = CreateWindowEx(0, WC_BUTTON, L"B", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20, parent.m_hWnd,
                                 reinterpret_cast<HMENU>(7), nullptr, nullptr);
    // FromHandle makes a temporary object for a window that has none, while FromHandlePermanent
    // only looks up and so still finds nothing.
    CWnd* temporary = CWnd::FromHandle(button);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(button), nullptr);
    CButton object;
    // Finds the child with id 7 and binds object to it. From then on FromHandle returns object,
    // although a temporary was made for the same handle earlier.
    ASSERT_TRUE(object.SubclassDlgItem(7, &parent));
    EXPECT_EQ(CWnd::FromHandle(button), &object);
    EXPECT_NE(reinterpret_cast<WNDPROC>(GetWindowLongPtr(button, GWLP_WNDPROC)), nullptr);
    object.SetCheck(BST_CHECKED);   // the control's own procedure still answers
    // Unsubclassing ends only the binding: the handle comes back and the window lives on until its
    // parent is destroyed.
    EXPECT_EQ(object.UnsubclassWindow(), button);
    EXPECT_EQ(CWnd::FromHandlePermanent(button), nullptr);
    EXPECT_TRUE(IsWindow(button));
    // Releases the temporary made above, so that pointer must not be used after this line.
    Afx::DeleteTempMaps();
    parent.DestroyWindow();
}

// Code that runs at a thread's exit after its temporaries were released (a
// module's application ending when the program exits) finds none and
// releases none a second time.
const char g_countedKind = 0;
std::atomic<int> g_countedReleases{0};
std::atomic<bool> g_foundAfterExit{false};

// Passed to AddTemporary as the release function. It counts before it deletes, so a second release
// of the same object would show up as a count of 2.
void ReleaseCounted(CObject* object)
{
    ++g_countedReleases;
    delete object;
}

// Its destructor runs at thread exit and calls find, delete and forget on maps whose contents are
// already gone. The lookup result goes into a global because the object itself dies with the
// thread.
struct ExitsAfterTheTemporaries {
    ~ExitsAfterTheTemporaries()
    {
        g_foundAfterExit = Afx::FindTemporary(&g_countedKind, &g_countedKind) != nullptr;
        Afx::DeleteTempMaps();
        Afx::ForgetTemporary(&g_countedKind, &g_countedKind);
    }
};

TEST(TemporaryObjects, ThreadExitCodeAfterTheirReleaseFindsNoneAndReleasesNoneTwice)
{
    std::thread([] {
        // Made before the temporaries, so destroyed after them.
        thread_local ExitsAfterTheTemporaries late;
        static_cast<void>(late);
        Afx::AddTemporary(&g_countedKind, &g_countedKind, new CCmdTarget, ReleaseCounted);
    }).join();
    // join() returns only after the thread's thread_local objects are destroyed, so both globals
    // have their final values here.
    EXPECT_EQ(g_countedReleases, 1);
    EXPECT_FALSE(g_foundAfterExit);
}

// A form view whose button command is routed through the frame.
constexpr UINT kFormTemplate = 7101;
// WS_CHILD is needed because the form is created as a pane inside the frame. Ids 501 and 502 must
// match the button entry and the DDX_Text call in CTestForm.
const Ui::DialogResource g_form(kFormTemplate, DIALOGEX(0, 0, 120, 40)
                                                   .STYLE(DS_SETFONT | WS_CHILD)
                                                   .FONT(8, L"MS Shell Dlg")
                                                   .Controls({PUSHBUTTON(L"Go", 501, 7, 7, 50, 14),
                                                              EDITTEXT(502, 60, 7, 50, 14)}));

std::vector<std::string> g_routed;

// The frame creates the view from its runtime class, which is why the class needs
// DECLARE_DYNCREATE and a constructor without arguments.
class CTestForm : public CFormView {
    DECLARE_DYNCREATE(CTestForm)
public:
    CTestForm() : CFormView(kFormTemplate) {}
    CString m_text = L"form";
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, 502, m_text); }

protected:
    void OnGo() { g_routed.push_back("view go"); }
    void OnViewCommand() { g_routed.push_back("view command"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestForm, CFormView)
BEGIN_MESSAGE_MAP(CTestForm, CFormView)
    ON_BN_CLICKED(501, &CTestForm::OnGo)
    ON_COMMAND(601, &CTestForm::OnViewCommand)
END_MESSAGE_MAP()

class CTestFrame : public CFrameWnd {
protected:
    void OnFrameCommand() { g_routed.push_back("frame command"); }
    // The frame maps 601 as well as the view. If the frame were asked first, this text would
    // appear in g_routed and the comparison would fail.
    void OnViewCommand() { g_routed.push_back("frame sees the view's command"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
    ON_COMMAND(601, &CTestFrame::OnViewCommand)
    ON_COMMAND(602, &CTestFrame::OnFrameCommand)
END_MESSAGE_MAP()

class CRoutingApp : public CWinApp {
public:
    CRoutingApp() : CWinApp(L"Routing") {}

protected:
    void OnAppCommand() { g_routed.push_back("app command"); }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CRoutingApp, CWinApp)
    ON_COMMAND(603, &CRoutingApp::OnAppCommand)
END_MESSAGE_MAP()

TEST(MessageMap, FrameCommandsGoToTheViewThenTheFrameThenTheApplication)
{
    g_routed.clear();
    // Declared before the frame exists and destroyed after it is gone, so the application is there
    // for the last step of the routing.
    CRoutingApp app;
    auto* frame = new CTestFrame;   // frames delete themselves
    CCreateContext context;
    context.m_pNewViewClass = RUNTIME_CLASS(CTestForm);
    ASSERT_TRUE(frame->Create(nullptr, L"Frame", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 300, 200), nullptr,
                              nullptr, 0, &context));
    auto* view = DYNAMIC_DOWNCAST(CTestForm, frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDlgCtrlID(), static_cast<int>(AFX_IDW_PANE_FIRST));
    EXPECT_EQ(view->GetParent(), frame);
    CRect client, pane;
    frame->GetClientRect(&client);
    view->GetWindowRect(&pane);
    // One rectangle is in screen coordinates and the other in client coordinates, so only the
    // widths can be compared.
    EXPECT_EQ(pane.Width(), client.Width());
    EXPECT_EQ(view->GetDlgItem(502)->GetWindowTextLength(), 4);   // OnInitialUpdate loaded "form"

    // 601 stops at the view, 602 at the frame and 603 at the application. 604 is mapped nowhere
    // and must add nothing.
    for (UINT id : {601u, 602u, 603u, 604u})
        frame->SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    // The button's parent is the form, so its click notification reaches the view's map directly
    // instead of starting at the frame.
    view->SendDlgItemMessage(501, BM_CLICK);
    const std::vector<std::string> expected = {"view command", "frame command", "app command", "view go"};
    EXPECT_EQ(g_routed, expected);
    frame->DestroyWindow();
}

class CCountingThread : public CWinThread {
public:
    int ticks = 0;

protected:
    void OnTick(WPARAM, LPARAM) { ++ticks; }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CCountingThread, CWinThread)
    ON_THREAD_MESSAGE(WM_PRIVATE, &CCountingThread::OnTick)
END_MESSAGE_MAP()

TEST(MessageMap, ThreadMessagesGoToTheThreadsMap)
{
    // The thread is never started; PreTranslateMessage is called directly on the object.
    CCountingThread thread;
    // The null window handle marks this as a thread message, the kind that ON_THREAD_MESSAGE
    // entries serve.
    MSG msg{nullptr, WM_PRIVATE, 0, 0, 0, {0, 0}};
    EXPECT_TRUE(thread.PreTranslateMessage(&msg));
    msg.message = WM_PRIVATE + 1;
    EXPECT_FALSE(thread.PreTranslateMessage(&msg));
    EXPECT_EQ(thread.ticks, 1);
}

TEST(MessageMap, RunTimeClassesCreateAndCheckKinds)
{
    const CRuntimeClass* found = CRuntimeClass::FromName("CTestForm");
    ASSERT_EQ(found, RUNTIME_CLASS(CTestForm));
    EXPECT_TRUE(found->IsDerivedFrom(RUNTIME_CLASS(CView)));
    EXPECT_FALSE(RUNTIME_CLASS(CView)->IsDerivedFrom(RUNTIME_CLASS(CTestForm)));
    EXPECT_EQ(RUNTIME_CLASS(CDialog)->CreateObject(), nullptr);   // not dynamically creatable
    // CreateObject returns a heap object that the caller owns, hence the delete at the end.
    CObject* made = RUNTIME_CLASS(CWnd)->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_NE(DYNAMIC_DOWNCAST(CWnd, made), nullptr);
    EXPECT_EQ(DYNAMIC_DOWNCAST(CDialog, made), nullptr);
    delete made;
}

} // namespace
