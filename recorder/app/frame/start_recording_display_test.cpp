// The countdown panels on manual ticks: the ready notice after the first look
// at the prepared flag, the 3-2-1 cadence and the elapsed notice, cancelling
// by destruction, one panel per monitor centred, on top and click-through,
// and the panel's size from its picture and texts.
#include "recorder/app/frame/start_recording_display.h"

#include "platform/gdi/gdiplus/gdiplus_test_support.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/message_map.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/ui/window_shape.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

// The tick is the one at which the listener was called, not the one at which the code was posted.
// Drive delivers posts before it moves the ticks again, so in these tests the two agree.
struct Notice {
    std::string what;
    DWORD tick;
};

// Keeps the notices in the order they arrive. It needs no lock, because the calls come from the
// message pump on the test's own thread.
class RecordingListener : public IStartRecordingDisplayListener {
public:
    void OnStartRecordingDisplayReady() override { notices.push_back({"ready", ::GetTickCount()}); }
    void OnStartRecordingCountdownElapsed() override { notices.push_back({"elapsed", ::GetTickCount()}); }
    bool Heard(const std::string& what) const
    {
        for (const Notice& n : notices)
            if (n.what == what)
                return true;
        return false;
    }
    std::vector<Notice> notices;
};

// Lies under a panel to show that clicks pass through. Its solid colour is the known lower layer
// in the blending check.
class ClickTarget : public CWnd {
public:
    int clicks = 0;

protected:
    void OnLButtonDown(UINT, CPoint) { ++clicks; }
    void OnPaint()
    {
        CPaintDC dc(this);
        CRect client;
        GetClientRect(&client);
        dc.FillSolidRect(&client, RGB(0x20, 0x80, 0x20));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ClickTarget, CWnd)
    ON_WM_LBUTTONDOWN()
    ON_WM_PAINT()
END_MESSAGE_MAP()

class StartRecordingDisplay : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        Win32::SetManualTicks(true);
        RegisterStartRecordingDisplayStrings();
    }
    void TearDown() override
    {
        // Joins the countdown thread while the manual ticks it waits on are still in force.
        manager.reset();
        Ui::Test::SetMonitors({});
        Win32::ResetClock();
        GdiplusTest::Started::TearDown();
    }
    void Make(bool ready)
    {
        // Set before the manager exists, so no thread can be reading the flag during this plain
        // write.
        prepared = ready;
        manager = std::make_unique<CStartRecordingDisplayManager>(&prepared, &listener);
    }
    // The due tick of the countdown thread's next wait (or the end mark).
    ULONGLONG NextWait() const
    {
        const std::atomic<ULONGLONG>& due = manager->CountdownWaitDue();
        ULONGLONG value;
        // 0 means the thread is between two waits. The loop blocks until it publishes a due tick
        // or the end mark, both of which are nonzero and notified.
        while ((value = due.load()) == 0)
            due.wait(0);
        return value;
    }
    // Moves the ticks to the due time of the thread's wait and lets it go on
    // to its next one (or end).
    void ReleaseWait(ULONGLONG due)
    {
        // Ticks only move forward. For a due time already reached nothing is advanced, since that
        // wait ends by itself.
        const ULONGLONG now = GetTickCount64();
        if (due > now)
            Win32::AdvanceTicks(std::chrono::milliseconds(due - now));
        // Returns once the thread has left this wait. The value may then be the 0 in between,
        // which NextWait skips.
        const std::atomic<ULONGLONG>& current = manager->CountdownWaitDue();
        while (current.load() == due)
            current.wait(due);
    }
    // Serves the thread one wait at a time, delivering its posts, until done
    // holds; false when the thread ended or steps waits passed first.
    template <typename Done>
    bool Drive(int steps, Done done)
    {
        // Looks at done once more than it releases waits: with 3 steps there are four looks and
        // three releases, and the thread is left inside its next wait.
        for (int i = 0; i <= steps; ++i) {
            // Taking the next wait before pumping matters: the thread posts before it waits again,
            // so the messages of the previous step are already queued.
            const ULONGLONG due = NextWait();
            Ui::Test::PumpMessages();
            if (done())
                return true;
            if (due == CStartRecordingDisplayManager::kCountdownThreadEnded || i == steps)
                return false;
            ReleaseWait(due);
        }
        return false;
    }
    CString Number() const { return manager->Displays().at(0)->numberText; }

    // The flag and the listener are declared before the manager because it points to both; they
    // are destroyed after it.
    bool prepared = false;
    RecordingListener listener;
    std::unique_ptr<CStartRecordingDisplayManager> manager;
};

TEST_F(StartRecordingDisplay, ReadyFollowsTheFirstLookAtAFlagAlreadySet)
{
    Make(true);
    // Manual ticks do not move during Show, so this equals the tick from which the thread counts
    // its periods.
    const DWORD shown = ::GetTickCount();
    manager->Show(L"");
    ASSERT_TRUE(Drive(5, [&] { return listener.Heard("ready"); }));
    ASSERT_EQ(listener.notices.size(), 1u);
    // The flag was set from the start, yet the thread looks at it only after its first 100 ms
    // wait.
    EXPECT_EQ(listener.notices[0].tick - shown, 100u);
}

TEST_F(StartRecordingDisplay, NoReadyWhileTheFlagStaysUnset)
{
    Make(false);
    manager->Show(L"");
    const DWORD shown = ::GetTickCount();
    // Twenty waits of 100 ms bring the ticks to 2000 and leave the thread in the wait due at 2100.
    EXPECT_FALSE(Drive(20, [&] { return !listener.notices.empty(); }));
    EXPECT_EQ(::GetTickCount() - shown, 2000u);
    // Written atomically because the thread may read the flag at the same time. The look at 2100
    // is the first to find it set.
    std::atomic_ref<bool>(prepared).store(true);
    ASSERT_TRUE(Drive(5, [&] { return listener.Heard("ready"); }));
    EXPECT_EQ(listener.notices[0].tick - shown, 2100u);
}

TEST_F(StartRecordingDisplay, CountsThreeTwoOneOnQuarterSecondTicksThenElapses)
{
    Make(true);
    manager->Show(L"Press Ctrl+Shift+F9 to stop recording.");
    ASSERT_TRUE(Drive(5, [&] { return listener.Heard("ready"); }));
    ASSERT_TRUE(manager->Displays().at(0)->waiting);
    // The thread polls for the start every 50 ms meanwhile.
    ASSERT_FALSE(Drive(3, [] { return false; }));
    // Same tick as the one StartCountdown records, so the times below count from the thread's own
    // start.
    const DWORD start = ::GetTickCount();
    manager->StartCountdown();
    EXPECT_EQ(Number(), CString(L"3"));
    EXPECT_FALSE(manager->Displays().at(0)->waiting);

    struct Seen {
        CString number;
        DWORD at;
    };
    // Starts with the "3" that StartCountdown has set directly; after that only changes are
    // recorded.
    std::vector<Seen> seen{{Number(), 0}};
    // Needs 14 releases, well within the limit: one for the 50 ms poll that notices the start,
    // then 13 quarter seconds up to 3250.
    ASSERT_TRUE(Drive(30, [&] {
        if (Number() != seen.back().number)
            seen.push_back({Number(), ::GetTickCount() - start});
        return listener.Heard("elapsed");
    }));
    // 2000 ms left still reads "3": the change comes on the tick after.
    const struct {
        const wchar_t* number;
        DWORD at;
    } want[] = {{L"3", 0}, {L"2", 1250}, {L"1", 2250}};
    // At 1000 ms there are 2000 left, still "3". At 1250 there are 1750 left, "2", and at 2250
    // there are 750 left, "1".
    ASSERT_EQ(seen.size(), std::size(want));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].number, CString(want[i].number)) << i;
        EXPECT_EQ(seen[i].at, want[i].at) << i;
    }
    ASSERT_EQ(listener.notices.size(), 2u);
    // At 3000 ms the elapsed time does not yet exceed the limit, so the end is noticed one period
    // later.
    EXPECT_EQ(listener.notices[1].tick - start, 3250u);
    for (CStartRecordingDisplay* display : manager->Displays())
        EXPECT_EQ(display->numberText, CString(L"1"));
}

TEST_F(StartRecordingDisplay, DestroyingWhileWaitingRemovesEveryPanelAndTellsNothing)
{
    Ui::Test::SetMonitors({{RECT{0, 0, 1280, 1024}, RECT{}, 96, true}, {RECT{1280, 0, 2560, 1024}, RECT{}, 96, false}});
    Make(false);
    manager->Show(L"");
    // The handles are copied because the panel objects are gone after the reset, when the windows
    // are checked.
    std::vector<HWND> panels;
    for (CStartRecordingDisplay* display : manager->Displays())
        panels.push_back(display->m_hWnd);
    ASSERT_EQ(panels.size(), 2u);
    // Uses up the waits due at 100 and 200 ms with the flag unset.
    ASSERT_FALSE(Drive(2, [] { return false; }));
    // The flag turns up just before the cancel: the notice is posted, never heard.
    std::atomic_ref<bool>(prepared).store(true);
    // Lets the look at 300 ms find the flag. Nothing is pumped afterwards, so a posted notice
    // stays in the queue until the window is destroyed.
    ReleaseWait(NextWait());
    manager.reset();
    for (HWND panel : panels)
        EXPECT_FALSE(::IsWindow(panel));
    // More time and another pump would bring out a notice that had outlived the manager.
    Win32::AdvanceTicks(std::chrono::milliseconds(1000));
    Ui::Test::PumpMessages();
    EXPECT_TRUE(listener.notices.empty());
}

TEST_F(StartRecordingDisplay, ASecondShowMakesNoFurtherPanels)
{
    Make(false);
    manager->Show(L"");
    const std::size_t first = manager->Displays().size();
    ASSERT_EQ(first, 1u);
    manager->Show(L"again");
    EXPECT_EQ(manager->Displays().size(), first);
    // The second call returns before it touches any panel, so the first, empty hint stays.
    EXPECT_TRUE(manager->Displays()[0]->hintText.IsEmpty());
}

TEST_F(StartRecordingDisplay, EachMonitorGetsACentredTopmostTranslucentPanelThatClicksPassThrough)
{
    // Monitors of different sizes, one of them left of the origin, where the centre has a negative
    // x: -1024 + 512 = -512.
    const RECT monitors[] = {{0, 0, 1920, 1080}, {1920, 0, 3200, 1024}, {-1024, 200, 0, 968}};
    Ui::Test::SetMonitors({{monitors[0], RECT{}, 96, true}, {monitors[1], RECT{}, 96, false},
                           {monitors[2], RECT{}, 96, false}});
    Make(false);
    manager->Show(L"Press Ctrl+Shift+F9 to stop recording.");
    ASSERT_EQ(manager->Displays().size(), 3u);

    for (std::size_t i = 0; i < 3; ++i) {
        CStartRecordingDisplay* display = manager->Displays()[i];
        const RECT& m = monitors[i];
        CRect window;
        display->GetWindowRect(&window);
        EXPECT_EQ(window.left, m.left + (m.right - m.left) / 2 - window.Width() / 2) << i;
        EXPECT_EQ(window.top, m.top + (m.bottom - m.top) / 2 - window.Height() / 2) << i;
        EXPECT_TRUE(display->IsWindowVisible()) << i;
        const DWORD wanted = WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST;
        EXPECT_EQ(display->GetExStyle() & wanted, wanted) << i;
        BYTE alpha = 0;
        DWORD flags = 0;
        ASSERT_TRUE(::GetLayeredWindowAttributes(display->m_hWnd, nullptr, &alpha, &flags));
        EXPECT_EQ(alpha, kStartRecordingDisplayAlpha) << i;
        EXPECT_EQ(flags, LWA_ALPHA) << i;

        // A window below, covering the panel's monitor, gets the click at the panel's centre.
        ClickTarget below;
        // Created after the panel, so the panel is raised again below; the click must land where
        // the panel is on top for the test to mean anything.
        ASSERT_TRUE(below.CreateEx(0, AfxRegisterWndClass(0), L"below", WS_POPUP | WS_VISIBLE, m.left, m.top,
                                   m.right - m.left, m.bottom - m.top, nullptr, nullptr));
        ::SetWindowPos(display->m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        Ui::Test::PumpMessages();
        const CPoint centre = window.CenterPoint();
        Ui::Test::Click(centre.x, centre.y);
        Ui::Test::PumpMessages();
        // The count belongs to the window below, so 1 shows that the panel did not take the click.
        EXPECT_EQ(below.clicks, 1) << i;

        // On screen the panel is blended over the window below at 216/255.
        const Ui::Test::Image panel = Ui::Test::RenderWindow(display->m_hWnd);
        const Ui::Test::Image screen = Ui::Test::RenderScreen();
        // The screen picture starts at the top left of all monitors together, here (-1024, 0).
        // Subtracting that corner turns window coordinates into picture coordinates, so x = -512
        // becomes 512.
        RECT virtualScreen{};
        for (const RECT& r : monitors) {
            virtualScreen.left = std::min(virtualScreen.left, r.left);
            virtualScreen.top = std::min(virtualScreen.top, r.top);
        }
        const int px = window.Width() / 2, py = window.Height() - 8;   // on the background, below the number
        const COLORREF top = panel.At(px, py);
        const COLORREF blended = screen.At(window.left + px - virtualScreen.left, window.top + py - virtualScreen.top);
        const COLORREF under = RGB(0x20, 0x80, 0x20);
        // Compares the three colour channels one by one.
        for (int shift : {0, 8, 16}) {
            const int p = (top >> shift) & 0xFF, b = (under >> shift) & 0xFF, s = (blended >> shift) & 0xFF;
            // The weights 216 and 39 add up to 255. A panel channel of 240 over 32 gives (51840 +
            // 1248) / 255 = 208. The tolerance absorbs rounding.
            EXPECT_NEAR(s, (p * 216 + b * 39) / 255, 3) << i << " channel " << shift;
        }
        below.DestroyWindow();
    }
}

TEST_F(StartRecordingDisplay, APanelIsThePictureWidenedForALongHint)
{
    // Measures the texts on its own, with the fonts and layout that the panel uses, so the
    // expected sizes do not come from the panel itself.
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics graphics(&scratch);
    const Gdiplus::Font hintFont(L"Segoe UI", 12.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    const Gdiplus::Font waitingFont(L"Segoe UI", 35.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    auto measure = [&](const wchar_t* text, const Gdiplus::Font& font) {
        Gdiplus::RectF bounds;
        graphics.MeasureString(text, -1, &font, Gdiplus::RectF(0, 0, 0, 0), Gdiplus::StringFormat::GenericDefault(),
                               &bounds);
        return bounds;
    };
    const Gdiplus::RectF waiting = measure(L"Waiting...", waitingFont);
    // The same factors as in PreCreateWindow, cut to whole pixels in the same way.
    const int waitingWidth = static_cast<int>(waiting.Width * 1.2);
    const int waitingHeight = static_cast<int>(waiting.Height * 1.7);
    const std::wstring longHint = L"Press Ctrl+Shift+Alt+Windows+Scroll Lock+Pause+Break to stop recording at once.";

    struct Case {
        const char* what;
        std::wstring hint;
        bool widerThanPicture;
    };
    const Case cases[] = {
        {"no hint", L"", false},
        {"usual hint", L"Press Ctrl+Shift+F9 to stop recording.", false},
        {"long hint", longHint, true},
    };
    for (const Case& c : cases) {
        // The old manager has to go before Make, which writes the flag that the old thread may
        // still be reading.
        manager.reset();
        Make(false);
        manager->Show(c.hint.c_str());
        ASSERT_EQ(manager->Displays().size(), 1u) << c.what;
        CRect window;
        manager->Displays()[0]->GetWindowRect(&window);
        // The picture's size, 328 by 144, is the lower limit. The hint counts only towards the
        // width, so the expected height is the same in all cases.
        int width = std::max(328, waitingWidth);
        if (!c.hint.empty())
            width = std::max(width, static_cast<int>(measure(c.hint.c_str(), hintFont).Width * 1.1));
        EXPECT_EQ(window.Width(), width) << c.what;
        EXPECT_EQ(window.Height(), std::max(144, waitingHeight)) << c.what;
        // Makes sure that the cases differ as intended: only the long hint may push the panel
        // beyond the picture's width.
        EXPECT_EQ(window.Width() > 328, c.widerThanPicture) << c.what;
    }
}

TEST_F(StartRecordingDisplay, OnlyTheTwoCodesReachTheListener)
{
    // Show is not called, so there is no countdown thread and the codes come from this test alone.
    Make(false);
    const struct {
        WPARAM code;
        // 2 and 0x7FFF are neither of the two codes and lack the bit that marks a number, so they
        // must be ignored.
        std::vector<std::string> heard;
    } cases[] = {{kPostBackReady, {"ready"}}, {kPostBackElapsed, {"elapsed"}}, {2, {}}, {0x7FFF, {}}};
    for (const auto& c : cases) {
        listener.notices.clear();
        ::PostMessage(manager->PostBackWindow(), kPostBackMessage, c.code, 0);
        Ui::Test::PumpMessages();
        std::vector<std::string> heard;
        for (const Notice& n : listener.notices)
            heard.push_back(n.what);
        EXPECT_EQ(heard, c.heard) << c.code;
    }
    // A second manager beside the first also creates a second post-back window on the class
    // already registered.
    CStartRecordingDisplayManager silent(&prepared, nullptr);
    silent.OnThreadMessage(kPostBackReady);   // a null listener drops notices
}

} // namespace
