// The application-event handler and the focus timer, in this process: which
// calls reach the listener, the show end 10 ms later from a timer, and the
// focus watch with its timer map.

#include "addin/events_timer.h"
#include "addin/powerpoint_events.h"

#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/ui/input.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/ui/timers.h"
#include "platform/ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace Addin;

class RecordingListener : public IPowerPointEvent {
public:
    void OnPowerPointEventPresentationClose() override { events.push_back("close"); }
    void OnPowerPointEventSlideShowBegin() override { events.push_back("begin"); }
    void OnPowerPointEventSlideShowEnd() override { events.push_back("end"); }
    std::vector<std::string> events;
};

// Time stands still here except in Elapse, so deadlines can be checked to the millisecond;
// TearDown gives other tests the running clock back.
class EventsTest : public ::testing::Test {
protected:
    void SetUp() override { Ui::Test::SetManualTicks(true); }
    void TearDown() override { Ui::Test::SetManualTicks(false); }

    static HRESULT Fire(IDispatch* handler, DISPID id, WORD flags = DISPATCH_METHOD)
    {
        DISPPARAMS none{};
        return handler->Invoke(id, IID_NULL, 0, flags, &none, nullptr, nullptr, nullptr);
    }
    // The ticks must move first: the pump then delivers the timers that have come due.
    static void Elapse(DWORD milliseconds)
    {
        Ui::Test::AdvanceTicks(milliseconds);
        Ui::Test::PumpMessages();
    }
};

TEST_F(EventsTest, HandlesThreeEventsAsMethodCallsOnly)
{
    RecordingListener listener;
    auto* handler = new CPowerPointEventsHandler();
    handler->listener = &listener;
    // A show end must be missing from the first list and present in the second; the other events
    // look the same in both.
    struct Case {
        DISPID id;
        WORD flags;
        std::vector<std::string> immediately;
        std::vector<std::string> after10ms;
    };
    // The flags must be exactly DISPATCH_METHOD: a begin with DISPATCH_PROPERTYGET added is
    // ignored, though the answer is still S_OK.
    const Case cases[] = {
        {PowerPoint::kPresentationClose, DISPATCH_METHOD, {"close"}, {"close"}},
        {PowerPoint::kSlideShowBegin, DISPATCH_METHOD, {"begin"}, {"begin"}},
        {PowerPoint::kSlideShowEnd, DISPATCH_METHOD, {}, {"end"}},
        {PowerPoint::kSlideShowBegin, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, {}},
        {PowerPoint::kSlideShowEnd, DISPATCH_PROPERTYGET, {}, {}},
        {PowerPoint::kSlideShowNextSlide, DISPATCH_METHOD, {}, {}},
        {PowerPoint::kPresentationOpen, DISPATCH_METHOD, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " flags " << c.flags);
        listener.events.clear();
        EXPECT_EQ(Fire(handler, c.id, c.flags), S_OK);
        EXPECT_EQ(listener.events, c.immediately);
        // Nine milliseconds plus one put the second check exactly at the 10 ms deadline.
        Elapse(9);
        EXPECT_EQ(listener.events, c.immediately) << "not before 10 ms";
        Elapse(1);
        EXPECT_EQ(listener.events, c.after10ms);
    }
    handler->Release();
}

TEST_F(EventsTest, TwoEndsGiveTwoCallsAndAReleasedHandlerNone)
{
    RecordingListener listener;
    auto* handler = new CPowerPointEventsHandler();
    handler->listener = &listener;
    EXPECT_EQ(Fire(handler, PowerPoint::kSlideShowEnd), S_OK);
    Elapse(5);
    EXPECT_EQ(Fire(handler, PowerPoint::kSlideShowEnd), S_OK);
    // The ends were fired at 0 and 5 ms and fall due at 10 and 15; the clock now reaches 25, so
    // both must have arrived, and the second must not replace the first.
    Elapse(20);
    EXPECT_EQ(listener.events, (std::vector<std::string>{"end", "end"}));

    // Released to zero with an end pending: the timer finds nobody.
    listener.events.clear();
    EXPECT_EQ(Fire(handler, PowerPoint::kSlideShowEnd), S_OK);
    // The pending target holds no reference, as the next Release reaches zero, so that Release
    // must withdraw it before the timer looks.
    EXPECT_EQ(PendingSlideShowEndTarget(), handler);
    EXPECT_EQ(handler->Release(), 0u);
    EXPECT_EQ(PendingSlideShowEndTarget(), nullptr);
    Elapse(20);
    EXPECT_TRUE(listener.events.empty());
}

TEST_F(EventsTest, AnswersOnlyIUnknownAndIDispatch)
{
    auto* handler = new CPowerPointEventsHandler();
    IUnknown* unknown = nullptr;
    EXPECT_EQ(handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(handler));
    // Not null at first, to show that a refused QueryInterface clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    // The handler refuses even the event interface's own id and is reached through IDispatch.
    EXPECT_EQ(handler->QueryInterface(PowerPoint::DIID_EApplication, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    UINT count = 9;
    EXPECT_EQ(handler->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(handler->GetTypeInfo(0, 0, nullptr), E_NOTIMPL);
    EXPECT_EQ(handler->GetIDsOfNames(IID_NULL, nullptr, 0, 0, nullptr), E_NOTIMPL);
    // Without a listener the events do nothing.
    EXPECT_EQ(Fire(handler, PowerPoint::kSlideShowBegin), S_OK);
    // One reference came from new and one from QueryInterface, hence 1 and then 0.
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(handler->Release(), 0u);
}

class FocusListener : public IFocusListener {
public:
    void OnFocusChanged(bool inside) override { changes.push_back(inside); }
    std::vector<bool> changes;
};

HWND MakeWindow(HWND parent = nullptr)
{
    // A static initialiser registers the class once per process, since a second registration of
    // the same name would fail.
    static const bool registered = [] {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpszClassName = L"FocusProbe";
        type.lpfnWndProc = DefWindowProc;
        return RegisterClassEx(&type) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowEx(0, L"FocusProbe", L"", parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_VISIBLE, 0, 0, 50, 50,
                          parent, nullptr, nullptr, nullptr);
}

// A check reports when the focus crosses the border of the watched window, counted from an assumed
// inside. The sequence here is outside, child, no focus, which gives false, true, false.
TEST_F(EventsTest, FocusTimerReportsChangesOfTheFocus)
{
    HWND show = MakeWindow();
    HWND child = MakeWindow(show);
    HWND other = MakeWindow();
    ASSERT_TRUE(show && child && other);
    SetFocus(other);
    FocusListener listener;
    CEventsTimer timer;
    timer.SetListener(&listener);
    timer.Start(show);
    EXPECT_TRUE(timer.FocusInside()) << "assumed inside at the start";
    Elapse(50);
    EXPECT_EQ(listener.changes, std::vector<bool>{false}) << "outside, reported at the first check";
    SetFocus(child);
    Elapse(50);
    EXPECT_EQ(listener.changes, (std::vector<bool>{false, true})) << "a child of the watched window is inside";
    Elapse(100);
    EXPECT_EQ(listener.changes.size(), 2u) << "no change, no report";
    SetFocus(nullptr);
    Elapse(50);
    EXPECT_EQ(listener.changes, (std::vector<bool>{false, true, false})) << "no focus is outside";
    timer.Stop();
    // This would be a change to inside, so a list still at three proves that the timer has
    // stopped.
    SetFocus(show);
    Elapse(200);
    EXPECT_EQ(listener.changes.size(), 3u) << "stopped";
    DestroyWindow(other);
    // The child window goes with its parent.
    DestroyWindow(show);
}

// Stop forgets its id, so calling it twice must not kill a timer that has meanwhile been given the
// same number.
TEST_F(EventsTest, ASecondStopSparesATimerReusingTheId)
{
    HWND show = MakeWindow();
    HWND other = MakeWindow();
    SetFocus(other);
    CEventsTimer first;
    first.Start(show);
    const int id = first.TimerId();
    ASSERT_NE(id, -1);
    first.Stop();
    EXPECT_EQ(first.TimerId(), -1);

    FocusListener listener;
    CEventsTimer second;
    second.SetListener(&listener);
    second.Start(show);
    // The second timer may now own the first one's id; its report after 50 ms shows that this call
    // left it running.
    first.Stop();
    Elapse(50);
    EXPECT_EQ(listener.changes, std::vector<bool>{false}) << "the second timer still runs (first id " << id
                                                          << ", second " << second.TimerId() << ")";
    second.Stop();
    DestroyWindow(other);
    DestroyWindow(show);
}

} // namespace
