/*
 * Checks the event queue, the presentation clock and the simple media type handler through their
 * COM interfaces. The queue tests keep a request pending, on a second thread or through an async
 * callback, and then let an event or a shutdown finish it. The clock test switches to manual
 * ticks, moves time by hand and compares the calls that two registered sinks recorded.
 */
#include "platform/mf/test_callback.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

CComPtr<IMFMediaEventQueue> MakeQueue()
{
    CComPtr<IMFMediaEventQueue> queue;
    EXPECT_EQ(MFCreateEventQueue(&queue), S_OK);
    return queue;
}

MediaEventType TypeOf(IMFMediaEvent* event)
{
    // Starts as MEUnknown, so a GetType that writes nothing shows up as a mismatch in the caller's
    // comparison.
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    return type;
}

TEST(MediaEventQueue, GetEventWaitsUnlessToldNotTo)
{
    CComPtr<IMFMediaEventQueue> queue = MakeQueue();
    CComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE);
    PROPVARIANT value{};
    value.vt = VT_UI4;
    value.ulVal = 9;
    // Both events are queued before either is read, so the reads below also check the order: the
    // first out must carry the value 9, the second the status E_ABORT.
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkStarted, GUID_NULL, S_OK, &value), S_OK);
    ASSERT_EQ(queue->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, E_ABORT, nullptr), S_OK);
    ASSERT_EQ(queue->GetEvent(0, &event), S_OK);
    EXPECT_EQ(TypeOf(event), MEStreamSinkStarted);
    PROPVARIANT back;
    PropVariantInit(&back);
    event->GetValue(&back);
    EXPECT_EQ(back.ulVal, 9u);
    ASSERT_EQ(queue->GetEvent(0, &event), S_OK);
    HRESULT status = S_OK;
    event->GetStatus(&status);
    EXPECT_EQ(status, E_ABORT);

    // launch::async forces a real thread. A deferred task would not start until get(), and
    // wait_for would then report deferred instead of timeout.
    auto waiting = std::async(std::launch::async, [&] {
        CComPtr<IMFMediaEvent> later;
        const HRESULT hr = queue->GetEvent(0, &later);
        return SUCCEEDED(hr) ? TypeOf(later) : MEUnknown;
    });
    // The timeout shows that GetEvent without the no-wait flag blocks on an empty queue. A thread
    // that starts late gives the same result, so a slow machine does not break the check.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // Has to come before waiting.get(), which would otherwise wait for an event that nobody sends.
    queue->QueueEventParamVar(MEStreamSinkRequestSample, GUID_NULL, S_OK, nullptr);
    EXPECT_EQ(waiting.get(), MEStreamSinkRequestSample);
}

TEST(MediaEventQueue, OneBeginGetEventAtATime)
{
    CComPtr<IMFMediaEventQueue> queue = MakeQueue();
    std::promise<MediaEventType> got;
    CComPtr<IMFAsyncCallback> callback = MakeCallback([&](IMFAsyncResult* result) {
        CComPtr<IMFMediaEvent> event;
        EXPECT_EQ(queue->EndGetEvent(result, &event), S_OK);
        got.set_value(TypeOf(event));
    });
    ASSERT_EQ(queue->BeginGetEvent(callback, nullptr), S_OK);
    // While one request is pending, a second BeginGetEvent and a plain GetEvent are both refused,
    // each with its own error code.
    EXPECT_EQ(queue->BeginGetEvent(callback, nullptr), MF_E_MULTIPLE_BEGIN);
    CComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_MULTIPLE_SUBSCRIBERS);
    queue->QueueEventParamVar(MEStreamSinkPaused, GUID_NULL, S_OK, nullptr);
    auto future = got.get_future();
    // The bounded wait makes a lost callback fail the test here, where get() alone would hang.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), MEStreamSinkPaused);
}

TEST(MediaEventQueue, ShutdownCompletesAPendingRequestAndRefusesEverything)
{
    CComPtr<IMFMediaEventQueue> queue = MakeQueue();
    std::promise<HRESULT> ended;
    // The queue is empty, so nothing but the Shutdown below can complete this request. The promise
    // carries out what EndGetEvent then returned.
    ASSERT_EQ(queue->BeginGetEvent(MakeCallback([&](IMFAsyncResult* result) {
                  CComPtr<IMFMediaEvent> event;
                  ended.set_value(queue->EndGetEvent(result, &event));
              }),
                                   nullptr),
              S_OK);
    // A GetEvent caller waiting on another queue is woken by its shutdown.
    CComPtr<IMFMediaEventQueue> other = MakeQueue();
    auto waiting = std::async(std::launch::async, [&] {
        CComPtr<IMFMediaEvent> event;
        return other->GetEvent(0, &event);
    });
    // Gives the thread time to block inside GetEvent. If it comes late, it meets a queue already
    // shut down and the expected result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(queue->Shutdown(), S_OK);
    ASSERT_EQ(other->Shutdown(), S_OK);
    auto future = ended.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), MF_E_SHUTDOWN);
    EXPECT_EQ(waiting.get(), MF_E_SHUTDOWN);
    CComPtr<IMFMediaEvent> event;
    EXPECT_EQ(queue->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->QueueEventParamVar(MEError, GUID_NULL, E_FAIL, nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->BeginGetEvent(MakeCallback([](IMFAsyncResult*) {}), nullptr), MF_E_SHUTDOWN);
    EXPECT_EQ(queue->Shutdown(), MF_E_SHUTDOWN);
}

// Records every clock transition with the system time and the clock's time.
class RecordingSink : public Com::UnknownImpl, public IMFClockStateSink {
public:
    RecordingSink(IUnknown* outer, IMFPresentationClock* clock, bool removeOnStart)
        : UnknownImpl(outer), m_clock(clock), m_removeOnStart(removeOnStart)
    {
    }
    HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME system, LONGLONG offset) override
    {
        // Noted before the removal, so a sink that leaves still has its start on record.
        Note("start", system, offset);
        // Removes the sink from inside its own notification, so the clock's list of sinks changes
        // while the clock is walking through it.
        if (m_removeOnStart)
            m_clock->RemoveClockStateSink(this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME system) override { return Note("stop", system, 0); }
    HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME system) override { return Note("pause", system, 0); }
    HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME system) override { return Note("restart", system, 0); }
    HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME system, float) override { return Note("rate", system, 0); }

    struct Call {
        std::string what;
        MFTIME system;
        LONGLONG offset;
        MFTIME clockTime;
    };
    std::vector<Call> calls;

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(RecordingSink, IMFClockStateSink), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    HRESULT Note(const char* what, MFTIME system, LONGLONG offset)
    {
        // Stays 0 in the record if GetTime fails.
        MFTIME now = 0;
        m_clock->GetTime(&now); // calling back into the clock must not deadlock
        calls.push_back({what, system, offset, now});
        return S_OK;
    }
    // Not a counted reference. The test declares its clock before the sinks, so its own hold on
    // the clock is released after them.
    IMFPresentationClock* m_clock;
    bool m_removeOnStart;
};

TEST(PresentationClock, TwoSinksSeeEveryTransitionOnTheManualClock)
{
    // With manual ticks, time moves by AdvanceMediaClock alone, which is why the test can compare
    // exact times.
    Win32::SetManualTicks(true);
    CComPtr<IMFPresentationClock> clock;
    ASSERT_EQ(MFCreatePresentationClock(&clock), S_OK);
    MFTIME time = 0;
    EXPECT_EQ(clock->GetTime(&time), MF_E_CLOCK_NO_TIME_SOURCE);
    EXPECT_EQ(clock->Start(0), MF_E_CLOCK_NO_TIME_SOURCE);
    CComPtr<IMFPresentationTimeSource> source;
    ASSERT_EQ(MFCreateSystemTimeSource(&source), S_OK);
    clock->SetTimeSource(source);

    RecordingSink* first = nullptr;
    RecordingSink* leaving = nullptr;
    CComPtr<IMFClockStateSink> a;
    CComPtr<IMFClockStateSink> b;
    Com::CreateInstance<RecordingSink>(&a, clock.p, false);
    Com::CreateInstance<RecordingSink>(&b, clock.p, true);
    // The casts are valid because CreateInstance has just made these very classes. The raw
    // pointers borrow the references held by a and b.
    first = static_cast<RecordingSink*>(a.p);
    leaving = static_cast<RecordingSink*>(b.p);
    clock->AddClockStateSink(a);
    clock->AddClockStateSink(b);

    // Pausing a clock that was never started is an invalid request, unlike a second Pause, which
    // reports that the state is already set.
    EXPECT_EQ(clock->Pause(), MF_E_INVALIDREQUEST);
    const MFTIME t0 = MFGetSystemTime();
    ASSERT_EQ(clock->Start(5000), S_OK);
    Win32::AdvanceMediaClock(1000);
    clock->GetTime(&time);
    // The start offset 5000 plus 1000 elapsed.
    EXPECT_EQ(time, 6000);
    ASSERT_EQ(clock->Pause(), S_OK);
    EXPECT_EQ(clock->Pause(), MF_E_CLOCK_STATE_ALREADY_SET);
    Win32::AdvanceMediaClock(7000);
    clock->GetTime(&time);
    EXPECT_EQ(time, 6000); // frozen
    // Resumes from the frozen 6000, so 500 more gives 6500. The sinks hear this as a restart, not
    // as a start.
    ASSERT_EQ(clock->Start(PRESENTATION_CURRENT_POSITION), S_OK);
    Win32::AdvanceMediaClock(500);
    clock->GetTime(&time);
    EXPECT_EQ(time, 6500);
    ASSERT_EQ(clock->Stop(), S_OK);
    EXPECT_EQ(clock->Stop(), MF_E_CLOCK_STATE_ALREADY_SET);
    clock->GetTime(&time);
    EXPECT_EQ(time, 0);

    // Start, pause, restart and stop. The refused second Pause and second Stop must not reach the
    // sinks.
    ASSERT_EQ(first->calls.size(), 4u);
    EXPECT_EQ(first->calls[0].what, "start");
    EXPECT_EQ(first->calls[0].system, t0);
    EXPECT_EQ(first->calls[0].offset, 5000);
    // The clock already reads 5000 inside OnClockStart, so its new state has to be in place before
    // the sinks are told.
    EXPECT_EQ(first->calls[0].clockTime, 5000);
    EXPECT_EQ(first->calls[1].what, "pause");
    EXPECT_EQ(first->calls[1].system, t0 + 1000);
    EXPECT_EQ(first->calls[2].what, "restart");
    // System time runs on during the pause: 1000 before it and 7000 within it.
    EXPECT_EQ(first->calls[2].system, t0 + 8000);
    EXPECT_EQ(first->calls[2].clockTime, 6000);
    EXPECT_EQ(first->calls[3].what, "stop");
    // The sink that removed itself in OnClockStart heard the start only.
    ASSERT_EQ(leaving->calls.size(), 1u);
    EXPECT_EQ(leaving->calls[0].what, "start");
    Win32::SetManualTicks(false);
}

TEST(SimpleTypeHandler, HoldsOnlyTheCurrentType)
{
    CComPtr<IMFMediaTypeHandler> handler;
    ASSERT_EQ(MFCreateSimpleTypeHandler(&handler), S_OK);
    // A nonzero start value, so a handler that leaves the count untouched fails the check.
    DWORD count = 5;
    handler->GetMediaTypeCount(&count);
    EXPECT_EQ(count, 0u);
    GUID major{};
    EXPECT_EQ(handler->GetMajorType(&major), MF_E_NOT_INITIALIZED);
    CComPtr<IMFMediaType> current;
    EXPECT_EQ(handler->GetCurrentMediaType(&current), MF_E_NOT_INITIALIZED);
    CComPtr<IMFMediaType> type;
    MFCreateMediaType(&type);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    ASSERT_EQ(handler->SetCurrentMediaType(type), S_OK);
    handler->GetMediaTypeCount(&count);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(handler->GetMajorType(&major), S_OK);
    EXPECT_TRUE(IsEqualGUID(major, MFMediaType_Audio));
    CComPtr<IMFMediaType> same;
    MFCreateMediaType(&same);
    // A separate object with equal attributes, so the handler has to compare contents and not
    // pointers.
    type->CopyAllItems(same);
    EXPECT_EQ(handler->IsMediaTypeSupported(same, nullptr), S_OK);
    same->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
    EXPECT_EQ(handler->IsMediaTypeSupported(same, nullptr), MF_E_INVALIDMEDIATYPE);
    CComPtr<IMFMediaType> byIndex;
    EXPECT_EQ(handler->GetMediaTypeByIndex(1, &byIndex), MF_E_NO_MORE_TYPES);
}

} // namespace
