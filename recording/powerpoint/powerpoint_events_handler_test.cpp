// The events handler against the presentation host: every event of the
// application reaches its one operation with the host's objects, the end of
// a show comes from a timer after the event call, a refused connection
// leaves nothing advised, and the destruction takes the advice back.

#include "recording/powerpoint/powerpoint_events_handler.h"

#include "platform/mfc/afx_ole.h"
#include "platform/ui/timers.h"
#include "platform/win32/time.h"
#include "recording/powerpoint/powerpoint_host_test_support.h"

#include <memory>
#include <vector>

namespace PowerPointTesting {
namespace {

using namespace PowerPoint;

struct Heard {
    int operation = 0;
    CComPtr<IUnknown> first;
    CComPtr<IUnknown> second;
    BOOL cancel = -1;
    ULONGLONG tick = 0;
};

// Notes each operation by its number in the interface, 1 to 18.
class Listener : public IPowerPointEvent {
public:
    std::vector<Heard> heard;

    void OnWindowSelectionChange(IDispatch* a) override { Note(1, a); }
    void OnWindowBeforeRightClick(IDispatch* a, BOOL cancel) override { Note(2, a, nullptr, cancel); }
    void OnWindowBeforeDoubleClick(IDispatch* a, BOOL cancel) override { Note(3, a, nullptr, cancel); }
    void OnPresentationClose(IDispatch* a) override { Note(4, a); }
    void OnPresentationSave(IDispatch* a) override { Note(5, a); }
    void OnPresentationOpen(IDispatch* a) override { Note(6, a); }
    void OnNewPresentation(IDispatch* a) override { Note(7, a); }
    void OnPresentationNewSlide(IDispatch* a) override { Note(8, a); }
    void OnWindowActivate(IDispatch* a, IDispatch* b) override { Note(9, a, b); }
    void OnWindowDeactivate(IDispatch* a, IDispatch* b) override { Note(10, a, b); }
    void OnSlideShowBegin(IDispatch* a) override { Note(11, a); }
    void OnSlideShowNextSlide(IDispatch* a) override { Note(12, a); }
    void OnSlideShowEnd(IDispatch* a) override { Note(13, a); }
    void OnSlideSelectionChanged(IDispatch* a) override { Note(14, a); }
    void OnColorSchemeChanged(IDispatch* a) override { Note(15, a); }
    void OnPresentationBeforeSave(IDispatch* a, BOOL cancel) override { Note(16, a, nullptr, cancel); }
    void OnSlideShowNextClick(IDispatch* a, IDispatch* b) override { Note(17, a, b); }
    void OnPresentationPrint(IDispatch* a) override { Note(18, a); }

private:
    void Note(int operation, IDispatch* first, IDispatch* second = nullptr, BOOL cancel = -1)
    {
        heard.push_back({operation, Identity(first), Identity(second), cancel, GetTickCount64()});
    }
};

const char kDeck[] = "<presentation name=\"Events\"><slide><shape kind=\"title\" text=\"One\"/></slide></presentation>";

class PowerPointEventsHandler : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        if (HasFatalFailure())
            return;
        presentation = Open(kDeck);
    }
    void TearDown() override
    {
        handler.reset();
        presentation.Release();
        HostTest::TearDown();
    }
    // The handler connected to the running host.
    void Connect()
    {
        handler = std::make_unique<CPowerPointEventsHandler>();
        ASSERT_TRUE(handler->Connect(&listener));
    }
    // The end of a show as the host calls it, straight into the handler.
    HRESULT InvokeShowEnd()
    {
        CComVariant argument(static_cast<IDispatch*>(presentation.p));
        DISPPARAMS params{&argument, nullptr, 1, 0};
        return handler->GetIDispatch(FALSE)->Invoke(kSlideShowEnd, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr,
                                                    nullptr, nullptr);
    }

    CComPtr<_Presentation> presentation;
    Listener listener;
    std::unique_ptr<CPowerPointEventsHandler> handler;
};

TEST_F(PowerPointEventsHandler, EachEventReachesItsOneOperationWithTheHostsObjects)
{
    Connect();
    ASSERT_EQ(AdvisedSinks(), 1);
    const CComPtr<IUnknown> p = Identity(presentation), a = Identity(application);
    const CComVariant pv(static_cast<IDispatch*>(presentation.p)), av(static_cast<IDispatch*>(application.p));
    // The arguments: p the presentation, a the application, t and f a cancel
    // flag, i a number where an object belongs.
    const struct {
        DISPID id;
        const char* arguments;
        int operation; // 0: refused or without an entry
    } cases[] = {
        {2001, "p", 1},  {2002, "pt", 2}, {2002, "af", 2}, {2003, "pt", 3}, {2004, "p", 4},  {2005, "p", 5},
        {2006, "p", 6},  {2007, "p", 7},  {2008, "p", 8},  {2009, "pa", 9}, {2010, "ap", 10}, {2011, "p", 11},
        {2012, "p", 0},  {2013, "p", 12}, {2014, "p", 13}, {2015, "p", 18}, {2016, "p", 14}, {2017, "a", 15},
        {2018, "pf", 16}, {2019, "pa", 17},
        // Shapes the dispatch map refuses, and identifiers it does not hold.
        {2001, "", 0},   {2001, "i", 0},  {2002, "p", 0},  {2011, "pa", 0}, {2009, "p", 0},  {2000, "p", 0},
        {2020, "p", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " " + c.arguments);
        listener.heard.clear();
        CComVariant arguments[2];
        for (int i = 0; c.arguments[i]; ++i) {
            switch (c.arguments[i]) {
            case 'p': arguments[i] = pv; break;
            case 'a': arguments[i] = av; break;
            case 't': arguments[i] = CComVariant(true); break;
            case 'f': arguments[i] = CComVariant(false); break;
            default: arguments[i] = CComVariant(7); break;
            }
        }
        ASSERT_EQ(Fire(c.id, arguments[0], arguments[1]), S_OK);
        if (c.operation == 13) {
            // From the timer, without the presentation.
            ASSERT_TRUE(PumpUntil([&] { return !listener.heard.empty(); }));
            EXPECT_EQ(listener.heard[0].first, nullptr);
        } else if (c.operation != 0) {
            ASSERT_EQ(listener.heard.size(), 1u) << "within the host's call";
            const std::string& shape = c.arguments;
            EXPECT_EQ(listener.heard[0].first, shape[0] == 'p' ? p : a);
            const bool second = shape.size() > 1 && (shape[1] == 'p' || shape[1] == 'a');
            EXPECT_EQ(listener.heard[0].second, !second ? nullptr : shape[1] == 'p' ? p : a);
            EXPECT_EQ(listener.heard[0].cancel, shape.size() > 1 && shape[1] == 't'   ? TRUE
                                                : shape.size() > 1 && shape[1] == 'f' ? FALSE
                                                                                      : -1);
        }
        ASSERT_EQ(listener.heard.size(), c.operation != 0 ? 1u : 0u);
        if (c.operation != 0) {
            EXPECT_EQ(listener.heard[0].operation, c.operation);
        }
    }
    // Only a method call is an event.
    DISPPARAMS one{const_cast<CComVariant*>(&pv), nullptr, 1, 0};
    listener.heard.clear();
    EXPECT_EQ(handler->GetIDispatch(FALSE)->Invoke(kSlideShowBegin, IID_NULL, 0, DISPATCH_PROPERTYGET, &one, nullptr,
                                                   nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_TRUE(listener.heard.empty());
}

// The event call returns first; every end starts a timer of its own, and
// each tells the listener at least 10 ms after the call.
TEST_F(PowerPointEventsHandler, TheEndOfAShowReachesTheListenerFromATimerAfterTheEventCall)
{
    Connect();
    const ULONGLONG before = GetTickCount64();
    ASSERT_EQ(InvokeShowEnd(), S_OK);
    ASSERT_EQ(InvokeShowEnd(), S_OK);
    EXPECT_TRUE(listener.heard.empty()) << "not during the event call";
    ASSERT_TRUE(PumpUntil([&] { return listener.heard.size() == 2; }));
    for (const Heard& heard : listener.heard) {
        EXPECT_EQ(heard.operation, 13);
        EXPECT_EQ(heard.first, nullptr);
        EXPECT_GE(heard.tick - before, 10u);
    }

    // From the host: the same, after its call.
    listener.heard.clear();
    const ULONGLONG fired = GetTickCount64();
    ASSERT_EQ(Fire(kSlideShowEnd, CComVariant(static_cast<IDispatch*>(presentation.p))), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return !listener.heard.empty(); }));
    EXPECT_EQ(listener.heard[0].operation, 13);
    EXPECT_GE(listener.heard[0].tick - fired, 10u);
}

bool* g_timerFired = nullptr;

void NoteTimer(HWND, UINT, UINT_PTR id, DWORD)
{
    KillTimer(nullptr, id);
    *g_timerFired = true;
}

TEST_F(PowerPointEventsHandler, AHandlerDeletedBeforeItsShowEndTimerIsNeverCalled)
{
    Connect();
    ASSERT_EQ(InvokeShowEnd(), S_OK);
    handler.reset();
    // A later timer of this thread: the pending one has been handled before it.
    bool fired = false;
    g_timerFired = &fired;
    ASSERT_NE(SetTimer(nullptr, 0, 50, NoteTimer), 0u);
    ASSERT_TRUE(PumpUntil([&] { return fired; }));
    EXPECT_TRUE(listener.heard.empty());
    EXPECT_EQ(AdvisedSinks(), 0);
}

TEST_F(PowerPointEventsHandler, TheDestructionTakesTheAdviceBackAndLaterEventsReachNothing)
{
    Connect();
    ASSERT_EQ(AdvisedSinks(), 1);
    handler.reset();
    EXPECT_EQ(AdvisedSinks(), 0);
    ASSERT_EQ(Fire(kSlideShowBegin, CComVariant(static_cast<IDispatch*>(presentation.p))), S_OK);
    EXPECT_TRUE(listener.heard.empty());
}

// The host refusing the point or the advice: Connect is false, nothing
// stays advised, no event reaches the listener, the destruction is clean.
TEST_F(PowerPointEventsHandler, ARefusedPointOrAdviceLeavesNothingAdvised)
{
    const struct {
        const wchar_t* member;
        HRESULT hr;
        LONG noObject;
    } faults[] = {
        {L"EApplication.FindConnectionPoint", E_FAIL, 0},
        {L"EApplication.FindConnectionPoint", S_OK, 1},
        {L"EApplication.Advise", CONNECT_E_ADVISELIMIT, 0},
        {L"EApplication.Advise", S_OK, 1}, // S_FALSE
    };
    for (const auto& fault : faults) {
        SCOPED_TRACE(std::to_string(fault.noObject) + " " + std::to_string(fault.hr));
        ASSERT_EQ(control->InjectFault(CComBSTR(fault.member), fault.hr, fault.noObject), S_OK);
        auto refused = std::make_unique<CPowerPointEventsHandler>();
        EXPECT_FALSE(refused->Connect(&listener));
        ASSERT_EQ(control->ClearFaults(), S_OK);
        EXPECT_EQ(AdvisedSinks(), 0);
        ASSERT_EQ(Fire(kSlideShowBegin, CComVariant(static_cast<IDispatch*>(presentation.p))), S_OK);
        refused.reset();
        EXPECT_TRUE(listener.heard.empty());
    }
}

TEST(PowerPointEventsHandlerWithoutHost, ConnectIsFalseAndTheHandlerGoesCleanly)
{
    ASSERT_TRUE(AfxOleInit());
    Listener listener;
    {
        CPowerPointEventsHandler handler;
        EXPECT_FALSE(handler.Connect(&listener));
    }
    EXPECT_TRUE(listener.heard.empty());
    AfxOleTerm();
}

} // namespace
} // namespace PowerPointTesting
