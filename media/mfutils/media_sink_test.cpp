// The callback media sink: clock transitions, samples and markers in order
// on each stream's work queue, the events they raise, and shutdown.

#include "media/mfutils/media_sink_with_callback.h"

#include "media/mfutils/mf_utils.h"
#include "platform/mf/work_queue_internal.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Vorlane::MFUtils;

namespace {

// An upper limit for waits that normally end at once; only a failing test takes this long.
constexpr auto kPatience = std::chrono::seconds(10);

// What the callback saw of one sample, kept by value so it can be checked after the sample is
// gone.
struct Delivery {
    DWORD streamId;
    LONGLONG time;
    bool hasType;
    int context;
    std::thread::id thread;
};

// Notes streams and samples as the sink reports them and lets a test wait for them. It is called
// on queue threads and read on the test's, so the lists are used under the lock while samples may
// still arrive.
class Recorder : public ISinkSampleCallback, public IMediaSinkCallback {
public:
    HRESULT OnSinkSample(DWORD streamId, IMFSample* sample, IMFMediaType* type, int context) override
    {
        LONGLONG time = -1;
        sample->GetSampleTime(&time);
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> guard(lock);
            deliveries.push_back({streamId, time, type != nullptr, context, std::this_thread::get_id()});
            // Taken out under the lock and replaced by null, so it runs for one sample only even
            // when more follow.
            hook = std::exchange(onNextSample, nullptr);
        }
        changed.notify_all();
        // Runs after the lock is released, since the mutex is not recursive and a hook may do
        // something that needs it. It still runs inside the delivery, so it holds up the stream's
        // queue.
        if (hook)
            hook();
        return S_OK;
    }
    HRESULT OnStreamSinkAdded(IMFStreamSink* streamSink) override
    {
        std::lock_guard<std::mutex> guard(lock);
        added.emplace_back(streamSink);
        return S_OK;
    }

    // Samples that came before the call count too, because the condition is checked before
    // waiting. False means that the patience ran out.
    bool WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kPatience, [&] { return deliveries.size() >= count; });
    }
    // Returns a copy, so the caller can go through it while further samples arrive.
    std::vector<Delivery> Deliveries()
    {
        std::lock_guard<std::mutex> guard(lock);
        return deliveries;
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
    // These references keep the stream sinks alive; clear the list before waiting for the queue
    // threads to end.
    std::vector<CComPtr<IMFStreamSink>> added;
    std::function<void()> onNextSample; // runs once, on the work queue
};

// The parts of an event the tests compare. The defaults describe a successful event without a
// value, so most expectations name only type and status.
struct Event {
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    VARTYPE vt = VT_EMPTY;
    ULONG value = 0;
};

bool operator==(const Event& a, const Event& b)
{
    return a.type == b.type && a.status == b.status && a.vt == b.vt && a.value == b.value;
}

// Lets GoogleTest print readable events when a comparison fails; the status is in hex, as HRESULTs
// are usually written.
std::ostream& operator<<(std::ostream& out, const Event& e)
{
    return out << "{" << e.type << ", 0x" << std::hex << e.status << std::dec << ", vt " << e.vt << ", " << e.value
               << "}";
}

// The stream's next event; none (and a failure) after the patience runs out.
std::optional<Event> NextEvent(IMFStreamSink* stream)
{
    // GetEvent without a flag blocks for as long as no event comes. It runs on another thread so
    // that the wait here can have a limit.
    auto waiting = std::async(std::launch::async, [stream]() -> std::optional<Event> {
        CComPtr<IMFMediaEvent> event;
        // Also the way out after the Flush below, which makes the blocked call fail.
        if (FAILED(stream->GetEvent(0, &event)))
            return std::nullopt;
        Event seen;
        event->GetType(&seen.type);
        event->GetStatus(&seen.status);
        PROPVARIANT value;
        PropVariantInit(&value);
        event->GetValue(&value);
        seen.vt = value.vt;
        // Only a VT_UI4 number is kept; for other values the type alone is compared.
        if (value.vt == VT_UI4)
            seen.value = value.ulVal;
        PropVariantClear(&value);
        return seen;
    });
    // Reporting the failure is not enough: get below would wait for the blocked thread forever.
    // Flushing the stream frees it, and the caller receives nullopt.
    if (waiting.wait_for(kPatience) != std::future_status::ready) {
        ADD_FAILURE() << "no event came";
        stream->Flush(); // ends the wait
    }
    return waiting.get();
}

// Stops at the first missing event. The shorter list then fails the comparison and shows what did
// come, without waiting out the patience again for each further event.
std::vector<Event> NextEvents(IMFStreamSink* stream, size_t count)
{
    std::vector<Event> events;
    while (events.size() < count) {
        const std::optional<Event> event = NextEvent(stream);
        if (!event)
            break;
        events.push_back(*event);
    }
    return events;
}

// The four bytes have no meaning; tests tell samples apart by their time.
CComPtr<IMFSample> SampleAt(LONGLONG time)
{
    const BYTE data[4] = {1, 2, 3, 4};
    CComPtr<IMFSample> sample;
    EXPECT_EQ(CreateSampleFromRawData(data, 4, time, &sample, false), S_OK);
    return sample;
}

class MediaSinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One recorder serves as both callbacks. Attach takes over the reference the new sink
        // starts with.
        sink.Attach(new CMediaSinkWithCallback(&recorder, &recorder));
        ASSERT_EQ(CreateVideoMediaType(320, 240, 30, 1, MFVideoFormat_H264, &type), S_OK);
        // Each test starts with one H.264 stream, identifier 1 at index 0, already announced to
        // the recorder.
        ASSERT_EQ(sink->AddStreamSink(1, type, &stream), S_OK);
        ASSERT_EQ(sink->QueryInterface(IID_PPV_ARGS(&clockSink)), S_OK);
    }
    void TearDown() override
    {
        sink->Shutdown(); // the sink and its streams hold each other until then
        // Drops every reference the fixture and the recorder hold, so that the stream's queue can
        // go and the wait below can succeed.
        clockSink.Release();
        stream.Release();
        sink.Release();
        recorder.added.clear();
        // The queue threads end once their last items ran.
        EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(kPatience));
        // Puts the clock back for later tests, since one test sets the ticks by hand.
        Win32::ResetClock();
    }

    // Declared first and so destroyed last, after the sink that holds pointers to it.
    Recorder recorder;
    CComPtr<IMFMediaSink> sink;
    CComPtr<IMFMediaType> type;
    CComPtr<IMFStreamSink> stream;
    CComPtr<IMFClockStateSink> clockSink;
};

// The stream's way of asking for another sample. It comes after a start and after each delivered
// sample.
const Event kRequest{MEStreamSinkRequestSample, S_OK};
const Event kStarted{MEStreamSinkStarted, S_OK};

TEST_F(MediaSinkTest, TimesCountFromTheClocksStart)
{
    // No clock has started yet, so the time goes through unchanged.
    ASSERT_EQ(stream->ProcessSample(SampleAt(1000)), S_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(NextEvents(stream, 1), std::vector<Event>{kRequest});

    ASSERT_EQ(clockSink->OnClockStart(400, 0), S_OK);
    // A start raises two events, started first and then a request for the first sample.
    EXPECT_EQ(NextEvents(stream, 2), (std::vector<Event>{kStarted, kRequest}));
    ASSERT_EQ(stream->ProcessSample(SampleAt(1000)), S_OK);
    ASSERT_EQ(stream->ProcessSample(SampleAt(1400)), S_OK);
    ASSERT_TRUE(recorder.WaitFor(3));
    EXPECT_EQ(NextEvents(stream, 2), (std::vector<Event>{kRequest, kRequest}));

    const std::vector<Delivery> got = recorder.Deliveries();
    ASSERT_EQ(got.size(), 3u);
    // The first sample keeps its 1000. After the start at 400 the others arrive as 1000 - 400 =
    // 600 and 1400 - 400 = 1000.
    const LONGLONG expected[] = {1000, 600, 1000};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].time, expected[i]);
        EXPECT_EQ(got[i].streamId, 1u);
        EXPECT_EQ(got[i].context, 0);
        EXPECT_TRUE(got[i].hasType);
        EXPECT_NE(got[i].thread, std::this_thread::get_id());
        EXPECT_EQ(got[i].thread, got[0].thread); // the stream's one queue thread
    }

    PROPVARIANT context{};
    // The context comes back as the marker event's value, which is how a caller knows which marker
    // was reached.
    context.vt = VT_UI4;
    context.ulVal = 42;
    ASSERT_EQ(stream->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, &context), S_OK);
    EXPECT_EQ(NextEvents(stream, 1), (std::vector<Event>{{MEStreamSinkMarker, S_OK, VT_UI4, 42}}));

    ASSERT_EQ(clockSink->OnClockPause(500), S_OK);
    ASSERT_EQ(clockSink->OnClockRestart(600), S_OK);
    ASSERT_EQ(clockSink->OnClockSetRate(600, 1.0f), S_OK);
    // One event for the pause and two for the restart, which answers like a start. Nothing is
    // expected for the change of rate.
    EXPECT_EQ(NextEvents(stream, 3),
              (std::vector<Event>{{MEStreamSinkPaused, S_OK}, kStarted, kRequest}));
}

TEST_F(MediaSinkTest, APresentationClockDrivesTheStreams)
{
    // System time now stands still unless a test moves it, so the time read below is exactly the
    // one the clock starts with.
    Win32::SetManualTicks(true);
    CComPtr<IMFPresentationClock> clock;
    CComPtr<IMFPresentationTimeSource> source;
    ASSERT_EQ(MFCreatePresentationClock(&clock), S_OK);
    ASSERT_EQ(MFCreateSystemTimeSource(&source), S_OK);
    ASSERT_EQ(clock->SetTimeSource(source), S_OK);
    CComPtr<IMFPresentationClock> held;
    // Without a clock the sink answers with an error, not with a null pointer and success.
    EXPECT_EQ(sink->GetPresentationClock(&held), MF_E_NO_CLOCK);
    ASSERT_EQ(sink->SetPresentationClock(clock), S_OK);
    ASSERT_EQ(sink->GetPresentationClock(&held), S_OK);
    EXPECT_EQ(held.p, clock.p);

    const MFTIME start = MFGetSystemTime();
    ASSERT_EQ(clock->Start(0), S_OK);
    EXPECT_EQ(NextEvents(stream, 2), (std::vector<Event>{kStarted, kRequest}));
    // Starting the clock reaches the stream through the sink, so the start time is taken off as
    // before: start + 5000 arrives as 5000.
    ASSERT_EQ(stream->ProcessSample(SampleAt(start + 5000)), S_OK);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Deliveries()[0].time, 5000);
    ASSERT_EQ(clock->Stop(), S_OK);
    // The request belongs to the sample, which was delivered before the clock stopped.
    EXPECT_EQ(NextEvents(stream, 2), (std::vector<Event>{kRequest, {MEStreamSinkStopped, S_OK}}));

    // Taken off the clock: its transitions reach the sink no more.
    ASSERT_EQ(sink->SetPresentationClock(nullptr), S_OK);
    EXPECT_EQ(sink->GetPresentationClock(&held), MF_E_NO_CLOCK);
    ASSERT_EQ(clock->Start(0), S_OK);
    // The marker serves as a probe. Had the start still reached the stream, its started event
    // would come out ahead of the marker.
    ASSERT_EQ(stream->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr), S_OK);
    EXPECT_EQ(NextEvents(stream, 1), (std::vector<Event>{{MEStreamSinkMarker, S_OK}}));
}

TEST_F(MediaSinkTest, AStopDropsPendingSamplesAndAbortsMarkers)
{
    // While the first sample is delivered (on the stream's queue, which then
    // holds the stream), a stop is queued as the clock queues it and three
    // items arrive behind an untimed sample, whose failure ends that
    // delivery: the stop finds them.
    auto* concrete = static_cast<CStreamSinkWithCallback*>(stream.p);
    // Runs on the stream's queue thread in the middle of the first delivery. Nothing queued here
    // can be worked on until it returns, which fixes the order without any sleeping.
    recorder.onNextSample = [this, concrete] {
        // The stop is queued first, ahead of the work for the three items below, which
        // nevertheless are already waiting when it runs.
        concrete->QueueOperation(CAsyncQueueOperation::OpStop);
        CComPtr<IMFSample> untimed;
        // A new sample has no time, and asking for it gives MF_E_NO_SAMPLE_TIMESTAMP, the status
        // of the first event below.
        MFCreateSample(&untimed);
        stream->ProcessSample(untimed);
        stream->ProcessSample(SampleAt(2000));
        PROPVARIANT context{};
        context.vt = VT_UI4;
        context.ulVal = 7;
        stream->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, &context);
    };
    ASSERT_EQ(stream->ProcessSample(SampleAt(1000)), S_OK);
    // The error ends the running delivery. The stop then drops the sample at 2000 without an event
    // but answers the marker with E_ABORT and its context 7, so whoever placed it is not left
    // waiting. Only after that does the stream report itself stopped.
    EXPECT_EQ(NextEvents(stream, 5), (std::vector<Event>{{MEError, MF_E_NO_SAMPLE_TIMESTAMP},
                                                         {MEStreamSinkMarker, E_ABORT, VT_UI4, 7},
                                                         {MEStreamSinkStopped, S_OK},
                                                         kRequest,
                                                         kRequest}));
    const std::vector<Delivery> got = recorder.Deliveries();
    // Neither the untimed sample nor the one at 2000 reached the callback.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 1000);
}

TEST_F(MediaSinkTest, StreamSinksByIdentifierAndIndex)
{
    CComPtr<IMFStreamSink> duplicate;
    // Identifier 1 is taken by the fixture's stream. The refused call hands out nothing and leaves
    // that stream in place.
    EXPECT_EQ(sink->AddStreamSink(1, type, &duplicate), MF_E_STREAMSINK_EXISTS);
    EXPECT_FALSE(duplicate);
    CComPtr<IMFMediaType> audio;
    ASSERT_EQ(CreateAudioMediaType(4, 2, 44100, MFAudioFormat_AAC, &audio), S_OK);
    CComPtr<IMFStreamSink> second;
    // Identifier 7 sits at index 1, so a mix-up of identifiers and indexes shows in the lookups
    // below.
    ASSERT_EQ(sink->AddStreamSink(7, audio, &second), S_OK);

    DWORD count = 0;
    ASSERT_EQ(sink->GetStreamSinkCount(&count), S_OK);
    EXPECT_EQ(count, 2u);
    CComPtr<IMFStreamSink> found;
    // With two streams the valid indexes are 0 and 1.
    EXPECT_EQ(sink->GetStreamSinkByIndex(2, &found), MF_E_INVALIDINDEX);
    ASSERT_EQ(sink->GetStreamSinkByIndex(1, &found), S_OK);
    EXPECT_EQ(found.p, second.p);
    // The same number 1 means the second stream as an index and the first as an identifier.
    ASSERT_EQ(sink->GetStreamSinkById(1, &found), S_OK);
    EXPECT_EQ(found.p, stream.p); // the first is untouched
    EXPECT_EQ(sink->GetStreamSinkById(9, &found), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(sink->RemoveStreamSink(9), MF_E_INVALIDSTREAMNUMBER);

    // Both were announced, each with the type it was added with.
    ASSERT_EQ(recorder.added.size(), 2u);
    EXPECT_EQ(recorder.added[0].p, stream.p);
    EXPECT_EQ(recorder.added[1].p, second.p);
    for (size_t i = 0; i < 2; ++i) {
        CComPtr<IMFMediaTypeHandler> handler;
        CComPtr<IMFMediaType> current;
        ASSERT_EQ(recorder.added[i]->GetMediaTypeHandler(&handler), S_OK);
        ASSERT_EQ(handler->GetCurrentMediaType(&current), S_OK);
        DWORD flags = 0;
        // S_OK from IsEqual means equal in every respect; S_FALSE would stand for a partial match.
        EXPECT_EQ(current->IsEqual(i == 0 ? type : audio, &flags), S_OK);
    }
    DWORD id = 0;
    ASSERT_EQ(second->GetIdentifier(&id), S_OK);
    EXPECT_EQ(id, 7u);
    CComPtr<IMFMediaSink> owner;
    ASSERT_EQ(second->GetMediaSink(&owner), S_OK);
    EXPECT_EQ(owner.p, sink.p);

    // Removal takes the stream out of the sink's count and lookups. The object itself stays valid
    // through the references held here.
    ASSERT_EQ(sink->RemoveStreamSink(1), S_OK);
    ASSERT_EQ(sink->GetStreamSinkCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(sink->GetStreamSinkById(1, &found), MF_E_INVALIDSTREAMNUMBER);

    DWORD characteristics = 0;
    ASSERT_EQ(sink->GetCharacteristics(&characteristics), S_OK);
    // Rateless is the only flag: the sink takes samples as fast as they come and does not hold
    // them back for a clock.
    EXPECT_EQ(characteristics, static_cast<DWORD>(MEDIASINK_RATELESS));
}

TEST_F(MediaSinkTest, InterfacesAndNullPointers)
{
    // Each row asks one object for one interface. The E_NOINTERFACE rows show that sink and stream
    // don't pass for each other.
    struct Case {
        const char* what;
        IUnknown* object;
        IID iid;
        HRESULT result;
    };
    const Case cases[] = {
        {"sink as media sink", sink, Com::IidOf<IMFMediaSink>(), S_OK},
        {"sink as clock sink", sink, Com::IidOf<IMFClockStateSink>(), S_OK},
        {"sink as stream sink", sink, Com::IidOf<IMFStreamSink>(), E_NOINTERFACE},
        {"stream as generator", stream, Com::IidOf<IMFMediaEventGenerator>(), S_OK},
        {"stream as callback", stream, Com::IidOf<IMFAsyncCallback>(), S_OK},
        {"stream as media sink", stream, Com::IidOf<IMFMediaSink>(), E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IUnknown* got = nullptr;
        EXPECT_EQ(c.object->QueryInterface(c.iid, reinterpret_cast<void**>(&got)), c.result);
        // The out pointer must agree with the result: set on success, null on refusal.
        EXPECT_EQ(got != nullptr, c.result == S_OK);
        if (got)
            got->Release();
        // A null out pointer is reported as such even where the interface itself would be refused.
        EXPECT_EQ(c.object->QueryInterface(c.iid, nullptr), E_POINTER);
    }
    // COM tells objects apart by their IUnknown pointer, so asking through either interface has to
    // give the same address.
    CComPtr<IUnknown> a, b;
    sink->QueryInterface(IID_PPV_ARGS(&a));
    clockSink->QueryInterface(IID_PPV_ARGS(&b));
    EXPECT_EQ(a.p, b.p); // one identity

    EXPECT_EQ(sink->GetCharacteristics(nullptr), E_POINTER);
    // Identifier 3 is free and the type valid, so only the null out pointer can cause the refusal.
    EXPECT_EQ(sink->AddStreamSink(3, type, nullptr), E_POINTER);
    EXPECT_EQ(sink->GetStreamSinkCount(nullptr), E_POINTER);
    EXPECT_EQ(sink->GetStreamSinkByIndex(0, nullptr), E_POINTER);
    EXPECT_EQ(sink->GetStreamSinkById(1, nullptr), E_POINTER);
    EXPECT_EQ(sink->GetPresentationClock(nullptr), E_POINTER);
    EXPECT_EQ(stream->GetIdentifier(nullptr), E_POINTER);
    EXPECT_EQ(stream->GetMediaSink(nullptr), E_POINTER);
    EXPECT_EQ(stream->GetMediaTypeHandler(nullptr), E_POINTER);
    EXPECT_EQ(stream->ProcessSample(nullptr), E_POINTER);
    CComPtr<IMFAsyncCallback> callback;
    ASSERT_EQ(stream->QueryInterface(IID_PPV_ARGS(&callback)), S_OK);
    DWORD flags = 0, queue = 0;
    // Media Foundation lets a callback answer E_NOTIMPL here and then uses its default parameters.
    EXPECT_EQ(callback->GetParameters(&flags, &queue), E_NOTIMPL);
}

TEST_F(MediaSinkTest, AFlushedStreamMakesANewEventQueue)
{
    // Left unread on purpose: the flush has to discard it.
    ASSERT_EQ(stream->QueueEvent(MEStreamSinkMarker, GUID_NULL, S_OK, nullptr), S_OK);
    ASSERT_EQ(stream->Flush(), S_OK);
    CComPtr<IMFMediaEvent> event;
    // The no-wait flag makes an empty queue answer at once; a plain GetEvent would block here.
    EXPECT_EQ(stream->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event), MF_E_NO_EVENTS_AVAILABLE); // new and empty
    ASSERT_EQ(stream->QueueEvent(MEStreamSinkPaused, GUID_NULL, S_OK, nullptr), S_OK);
    EXPECT_EQ(NextEvents(stream, 1), (std::vector<Event>{{MEStreamSinkPaused, S_OK}}));
    // The work queue raises its events there too.
    ASSERT_EQ(stream->ProcessSample(SampleAt(10)), S_OK);
    EXPECT_EQ(NextEvents(stream, 1), std::vector<Event>{kRequest});
}

TEST(MediaSinkWithoutCallback, TakesSamplesAndDropsThem)
{
    CComPtr<IMFMediaSink> sink;
    // With null for both callbacks, neither adding a stream nor handling a sample has anyone to
    // report to.
    sink.Attach(new CMediaSinkWithCallback(nullptr, nullptr));
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(CreateAudioMediaType(4, 2, 48000, MFAudioFormat_PCM, &type), S_OK);
    CComPtr<IMFStreamSink> stream;
    ASSERT_EQ(sink->AddStreamSink(0, type, &stream), S_OK);
    EXPECT_EQ(stream->ProcessSample(SampleAt(5)), S_OK);
    EXPECT_EQ(stream->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr), S_OK);
    // The marker is the first event: no sample went through.
    EXPECT_EQ(NextEvents(stream, 1), (std::vector<Event>{{MEStreamSinkMarker, S_OK}}));
    // There is no fixture here, so the test itself shuts the sink down, which makes sink and
    // stream let go of each other, and then drops its references.
    EXPECT_EQ(sink->Shutdown(), S_OK);
    stream.Release();
    sink.Release();
    EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(kPatience));
}

TEST(MediaSinkShutdown, AnswersShutdownAndLeavesNothing)
{
    // Makes sure that earlier tests left no threads, since the count of 2 below would otherwise
    // prove nothing.
    ASSERT_EQ(MediaFoundation::RunningPrivateQueueThreads(), 0);
    Recorder recorder;
    CComPtr<IMFMediaSink> sink;
    sink.Attach(new CMediaSinkWithCallback(&recorder, &recorder));
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(CreateVideoMediaType(64, 48, 30, 1, MFVideoFormat_H264, &type), S_OK);
    CComPtr<IMFStreamSink> first, second;
    ASSERT_EQ(sink->AddStreamSink(0, type, &first), S_OK);
    ASSERT_EQ(sink->AddStreamSink(1, type, &second), S_OK);
    CComPtr<IMFPresentationClock> clock;
    ASSERT_EQ(MFCreatePresentationClock(&clock), S_OK);
    ASSERT_EQ(sink->SetPresentationClock(clock), S_OK);
    // Each stream sink has its own queue with one thread; setting a clock adds none.
    EXPECT_EQ(MediaFoundation::RunningPrivateQueueThreads(), 2);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(first->ProcessSample(SampleAt(i)), S_OK);
        ASSERT_EQ(second->ProcessSample(SampleAt(i)), S_OK);
    }
    // Five samples on each of two streams make ten, all delivered before the shutdown.
    ASSERT_TRUE(recorder.WaitFor(10));
    first->ProcessSample(SampleAt(99)); // may still be pending at the shutdown
    // Whether this marker is still pending when the shutdown comes is left open as well; the test
    // must pass both ways.
    second->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr);

    ASSERT_EQ(sink->Shutdown(), S_OK);
    CComPtr<IMFClockStateSink> clockSink;
    // Asking for an interface still works after the shutdown; it is the calls in the table that
    // are refused.
    ASSERT_EQ(sink->QueryInterface(IID_PPV_ARGS(&clockSink)), S_OK);
    CComPtr<IMFStreamSink> out;
    CComPtr<IMFPresentationClock> outClock;
    DWORD value = 0;
    // Every call gets arguments that are valid in themselves, so MF_E_SHUTDOWN can come only from
    // the sink's state. A second Shutdown is refused like the rest.
    const std::pair<const char*, std::function<HRESULT()>> calls[] = {
        {"GetCharacteristics", [&] { return sink->GetCharacteristics(&value); }},
        {"AddStreamSink", [&] { return sink->AddStreamSink(5, type, &out); }},
        {"RemoveStreamSink", [&] { return sink->RemoveStreamSink(0); }},
        {"GetStreamSinkCount", [&] { return sink->GetStreamSinkCount(&value); }},
        {"GetStreamSinkByIndex", [&] { return sink->GetStreamSinkByIndex(0, &out); }},
        {"GetStreamSinkById", [&] { return sink->GetStreamSinkById(0, &out); }},
        {"SetPresentationClock", [&] { return sink->SetPresentationClock(clock); }},
        {"GetPresentationClock", [&] { return sink->GetPresentationClock(&outClock); }},
        {"Shutdown", [&] { return sink->Shutdown(); }},
        {"OnClockStart", [&] { return clockSink->OnClockStart(0, 0); }},
        {"OnClockStop", [&] { return clockSink->OnClockStop(0); }},
        {"OnClockPause", [&] { return clockSink->OnClockPause(0); }},
        {"OnClockRestart", [&] { return clockSink->OnClockRestart(0); }},
        {"OnClockSetRate", [&] { return clockSink->OnClockSetRate(0, 2.0f); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), MF_E_SHUTDOWN);
    }
    // The refused calls wrote nothing into their out pointers.
    EXPECT_FALSE(out);
    EXPECT_FALSE(outClock);

    // Once its last work item has run, each stream sink goes with its work
    // queue; then only our reference holds the sink.
    clockSink.Release();
    first.Release();
    second.Release();
    // The recorder's references count too: with them the stream sinks and their threads would
    // stay.
    recorder.added.clear();
    EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(kPatience));
    // COM has no way to ask for a count, so one is added and taken off again, and the Release
    // tells what is left. 1 means that only this test holds the sink; the clock, still alive here,
    // has let go of it.
    sink.p->AddRef();
    EXPECT_EQ(sink.p->Release(), 1u);
    EXPECT_EQ(sink.p->Release(), 0u);
    // The last reference was released by hand, so the smart pointer must forget the address or it
    // would release a deleted object.
    sink.p = nullptr;
}

} // namespace
