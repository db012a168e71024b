// States, clocks, events, seeking and reconnection of a filter graph.

#include "platform/dshow/graph/graph_test_fixture.h"
#include "platform/win32/sync.h"

#include <chrono>
#include <functional>
#include <future>
#include <thread>

using namespace GraphTest;

namespace {

// Gives null when the class cannot be created, as the result of the call is not checked here.
CComPtr<IBaseFilter> NullRenderer()
{
    CComPtr<IBaseFilter> renderer;
    CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                     reinterpret_cast<void**>(&renderer));
    return renderer;
}

// Two sources, each into a null renderer.
struct TwoChains {
    CComPtr<IGraphBuilder> graph = MakeGraph();
    // Plain pointers for looking inside the sources; the references in filters keep them alive.
    TestSource* sources[2] = {};
    // The sources are at 0 and 1 and their renderers at 2 and 3, so source i feeds filter 2 + i.
    CComPtr<IBaseFilter> filters[4];

    explicit TwoChains(const SourceOptions& options)
    {
        for (int i = 0; i < 2; ++i) {
            filters[i] = MakeSource(options, &sources[i]);
            filters[2 + i] = NullRenderer();
            graph->AddFilter(filters[i], i ? L"Source 2" : L"Source 1");
            graph->AddFilter(filters[2 + i], nullptr);
            // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
            // cannot be used in a constructor.
            EXPECT_EQ(graph->ConnectDirect(PinOf(filters[i], PINDIR_OUTPUT), PinOf(filters[2 + i], PINDIR_INPUT),
                                           nullptr),
                      S_OK);
        }
    }
};

// Moves the media clock in small steps, collecting events, until done says so.
template <class Done>
std::vector<LONG> RunClockUntil(IUnknown* graph, Done done, REFERENCE_TIME step = 100000)
{
    std::vector<LONG> codes;
    CComPtr<IMediaEvent> events = As<IMediaEvent>(graph);
    // The loop gives up after 3000 steps, which at the default step of 10 ms is 30 s of media
    // time, so a missing event cannot hang a test. The codes come back either way and the caller
    // has to check them. The predicate is called exactly once before each step, which lets a
    // caller count steps with it.
    for (int i = 0; i < 3000 && !done(codes); ++i) {
        Win32::AdvanceMediaClock(step);
        // Gives the filters' threads real time to react to the new media time before the events
        // are read.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LONG code;
        LONG_PTR param1, param2;
        // A timeout of 0 empties the queue without waiting for more.
        while (events->GetEvent(&code, &param1, &param2, 0) == S_OK)
            codes.push_back(code);
    }
    return codes;
}

int Count(const std::vector<LONG>& codes, LONG code) { return static_cast<int>(std::count(codes.begin(), codes.end(), code)); }

LONGLONG Position(IUnknown* graph)
{
    // Starts at a value that no valid position has, so a call that fails to write it also shows up
    // in the caller's comparison.
    LONGLONG current = -1;
    EXPECT_EQ(As<IMediaSeeking>(graph)->GetCurrentPosition(&current), S_OK);
    return current;
}

REFERENCE_TIME StartTime(IUnknown* graph)
{
    REFERENCE_TIME start = -1;
    EXPECT_EQ(As<IGraphConfig>(graph)->GetStartTime(&start), S_OK);
    return start;
}

// --- states ----------------------------------------------------------------------------

TEST_F(FilterGraphTest, LiveSourcesPauseWithoutCueAndKeepTimeAcrossPauses)
{
    // The last option makes the sources live: they have no data to give while paused and answer
    // VFW_S_CANT_CUE.
    TwoChains chains({kSubtypeA, 1000, true});
    CComPtr<IMediaControl> control = As<IMediaControl>(chains.graph);
    REFERENCE_TIME start = 0;
    EXPECT_EQ(As<IGraphConfig>(chains.graph)->GetStartTime(&start), VFW_E_WRONG_STATE);

    // The renderers get no sample to cue with, but WaitForState() excuses those downstream of a
    // live source. Without that the answer would be S_FALSE for a change still going on.
    EXPECT_EQ(control->Pause(), VFW_S_CANT_CUE);
    OAFilterState state = -1;
    EXPECT_EQ(control->GetState(0, &state), VFW_S_CANT_CUE);
    EXPECT_EQ(state, State_Paused);

    // This second passes before the first Run(), so it must not count: stream time starts at the
    // clock's value when running begins.
    Win32::AdvanceMediaClock(kSecond);
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(StartTime(chains.graph), Win32::MediaClockNow());
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Running);

    Win32::AdvanceMediaClock(kSecond / 2);
    EXPECT_EQ(Position(chains.graph), kSecond / 2);
    EXPECT_EQ(control->Pause(), VFW_S_CANT_CUE);
    // These two seconds fall into the pause. The position must stay at 0.5 s, and the next Run()
    // has to set the start to 0.5 s before the current time.
    Win32::AdvanceMediaClock(2 * kSecond);
    EXPECT_EQ(Position(chains.graph), kSecond / 2) << "frozen while paused";

    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(StartTime(chains.graph), Win32::MediaClockNow() - kSecond / 2) << "the pause leaves no gap";
    // 0.5 s before the pause and 0.25 s after it make the 0.75 s expected below.
    Win32::AdvanceMediaClock(kSecond / 4);
    EXPECT_EQ(Position(chains.graph), kSecond * 3 / 4);
    EXPECT_EQ(control->Stop(), S_OK);
}

TEST_F(FilterGraphTest, StuckFilterKeepsEachGetStateWithinItsTime)
{
    // The sink never finishes its pause, so each wait must end by its own timeout.
    Build({}, SinkOptions{.stuck = true});
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    CComPtr<IMediaControl> control = As<IMediaControl>(graph);
    // S_FALSE is the immediate answer for an unfinished change; the graph already counts as
    // paused, which is why GetState() reports State_Paused below.
    EXPECT_EQ(control->Pause(), S_FALSE);
    const auto begin = std::chrono::steady_clock::now();
    // Eleven waits of 500 ms make 5.5 s. The lower bound allows for a little timer inaccuracy, and
    // the upper one leaves about 180 ms of extra time per call. WaitForState() measures real time,
    // so the media clock need not move.
    for (int i = 0; i < 11; ++i) {
        OAFilterState state = -1;
        EXPECT_EQ(control->GetState(500, &state), VFW_S_STATE_INTERMEDIATE);
        EXPECT_EQ(state, State_Paused);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_GE(seconds, 5.4);
    EXPECT_LT(seconds, 7.5);
    control->Stop();
}

TEST_F(FilterGraphTest, FailedStateChangeLeavesTheGraphStoppedWithTheError)
{
    // Two different codes show that the filter's own error reaches the caller and not a fixed one.
    for (const HRESULT failure : {E_FAIL, VFW_E_NO_AUDIO_HARDWARE}) {
        Build({}, SinkOptions{.failPause = failure});
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        CComPtr<IMediaControl> control = As<IMediaControl>(graph);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The first attempt pauses directly. The second fails in the pause that Run() goes
            // through on its way from stopped, and must give the same error.
            EXPECT_EQ(attempt ? control->Run() : control->Pause(), failure);
            OAFilterState state = -1;
            EXPECT_EQ(control->GetState(0, &state), S_OK);
            EXPECT_EQ(state, State_Stopped);
            // Starts as running, so the check below passes only if the source really reports that
            // it is stopped. The sink comes first in the downstream order and fails there, before
            // the source has been asked to pause.
            FILTER_STATE sourceState = State_Running;
            source->GetState(0, &sourceState);
            EXPECT_EQ(sourceState, State_Stopped) << "the source is put back";
        }
    }
}

// Runs its action when the scope ends.
class ScopeExit {
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    // A copy would run the action a second time.
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ~ScopeExit() { m_action(); }

private:
    std::function<void()> m_action;
};

// A clock that tells when it is gone: a system clock behind it keeps the time.
class WatchedClock : public Com::UnknownImpl, public IReferenceClock {
public:
    // The flag is not owned. It has to outlive the clock, whose destructor writes to it.
    WatchedClock(IUnknown* outer, std::atomic<bool>* gone) : UnknownImpl(outer), m_gone(gone)
    {
        CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                         reinterpret_cast<void**>(&m_inner));
    }
    ~WatchedClock() override { *m_gone = true; }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override { return m_inner->GetTime(time); }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream, HEVENT event,
                                         DWORD_PTR* cookie) override
    {
        return m_inner->AdviseTime(base, stream, event, cookie);
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                             DWORD_PTR* cookie) override
    {
        return m_inner->AdvisePeriodic(start, period, semaphore, cookie);
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override { return m_inner->Unadvise(cookie); }

    static CComPtr<IReferenceClock> Make(std::atomic<bool>* gone)
    {
        return CComPtr<IReferenceClock>(new Com::Object<WatchedClock>(nullptr, gone));
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // The cast selects the IReferenceClock part of the object; with two base classes, a bare
        // this turned into void* could point at the other one.
        return IsEqualIID(iid, IID_IReferenceClock) ? static_cast<IReferenceClock*>(this) : nullptr;
    }

private:
    std::atomic<bool>* m_gone;
    CComPtr<IReferenceClock> m_inner;
};

TEST_F(FilterGraphTest, ChoosesSetsOrDropsTheClock)
{
    // Default leaves the choice to the graph, FilterClock gives the sink a clock of its own, None
    // sets null and Foreign sets a clock from outside.
    enum class Kind { Default, FilterClock, None, Foreign };
    for (const Kind kind : {Kind::Default, Kind::FilterClock, Kind::None, Kind::Foreign}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The graph and its filters hold the foreign clock: each pass lets go
        // of them before its flag ends, also after a failed assertion.
        std::atomic<bool> gone{false};
        // Declared before the local interface pointers, so it runs after they have let go. By then
        // only the graph and its filters can still hold the clock. In the passes that never set
        // the foreign clock, the local pointer was its last holder and the flag is set already.
        const ScopeExit releaseGraph([&] {
            out = in = nullptr;
            source = sink = nullptr;
            rawSource = nullptr;
            rawSink = nullptr;
            graph = nullptr;
            EXPECT_TRUE(gone) << "the clock goes with the graph";
        });
        Build({}, SinkOptions{.clock = kind == Kind::FilterClock});
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        CComPtr<IMediaFilter> filter = As<IMediaFilter>(graph);
        CComPtr<IReferenceClock> foreign = WatchedClock::Make(&gone);
        // Setting null is different from setting nothing: it counts as a decision, so Pause() must
        // not choose a clock afterwards.
        if (kind == Kind::None) {
            ASSERT_EQ(filter->SetSyncSource(nullptr), S_OK);
        }
        if (kind == Kind::Foreign) {
            ASSERT_EQ(filter->SetSyncSource(foreign), S_OK);
        }
        // Leaving the stopped state is what makes the graph choose its clock and hand it out, so
        // there is nothing to compare before this.
        ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Pause()));

        CComPtr<IReferenceClock> chosen, sourceClock;
        filter->GetSyncSource(&chosen);
        source->GetSyncSource(&sourceClock);
        // Compares the bare pointers for identity; in the None pass both are null.
        EXPECT_EQ(chosen.p, sourceClock.p) << "every filter runs on the graph's clock";
        switch (kind) {
        case Kind::Default: EXPECT_TRUE(chosen); break;
        // The sink is first in the downstream order, so its clock is found before the system clock
        // is considered.
        case Kind::FilterClock: EXPECT_EQ(chosen.p, As<IReferenceClock>(sink).p); break;
        case Kind::None: EXPECT_FALSE(chosen); break;
        case Kind::Foreign: EXPECT_EQ(chosen.p, foreign.p); break;
        }
        // The graph is still paused here, and the clock can only be changed while stopped.
        EXPECT_EQ(filter->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
        As<IMediaControl>(graph)->Stop();
    }
}

TEST_F(FilterGraphTest, StopsWhileRenderersNotifyFromTheirThreads)
{
    // ChangeState() holds the graph's lock while a filter stops. If a notification needed that
    // lock and the stopping filter waited for the notifying thread, both would hang. The long
    // stream keeps samples coming: ten cycles of 20 steps use a small part of it.
    Build({kSubtypeA, 100000, false}, SinkOptions{.notifyEachSample = true});
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    // Runs on another thread so that this one can put a time limit on it. The sleeps add up to at
    // least 200 ms, far below the 30 s allowed.
    auto cycles = std::async(std::launch::async, [&] {
        CComPtr<IMediaControl> control = As<IMediaControl>(graph);
        for (int cycle = 0; cycle < 10; ++cycle) {
            control->Run();
            for (int step = 0; step < 20; ++step) {
                Win32::AdvanceMediaClock(kFrame);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (FAILED(control->Stop()))
                return false;
        }
        return true;
    });
    ASSERT_EQ(cycles.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "Stop deadlocked";
    EXPECT_TRUE(cycles.get());
    EXPECT_GT(rawSink->rendered, 0);
    OAEVENT handle = 0;
    As<IMediaEvent>(graph)->GetEventHandle(&handle);
    // Nobody has read an event so far, so the notifications are still queued; a timeout of 0 only
    // looks at the handle.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0) << "set while events wait";
    LONG code;
    LONG_PTR param1, param2;
    EXPECT_EQ(As<IMediaEvent>(graph)->GetEvent(&code, &param1, &param2, 0), S_OK);
    EXPECT_EQ(code, EC_USER);
}

TEST(PluginControl, KeepsPreferencesForTheProcess)
{
    // This test does not use the graph fixture, so it starts COM and registers the classes itself.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    CComPtr<IAMPluginControl> plugins;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectShowPluginControl, nullptr, CLSCTX_ALL, IID_IAMPluginControl,
                               reinterpret_cast<void**>(&plugins)),
              S_OK);
    const CLSID decoder = ConverterClass(1);
    const GUID aac = Win32::MakeGuid("{000000FF-0000-0010-8000-00AA00389B71}");
    const GUID adts = Win32::MakeGuid("{00001600-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(plugins->SetPreferredClsid(aac, &decoder), S_OK);
    EXPECT_EQ(plugins->SetPreferredClsid(adts, &decoder), S_OK);

    CComPtr<IAMPluginControl> again; // another instance sees the same preferences
    CoCreateInstance(CLSID_DirectShowPluginControl, nullptr, CLSCTX_ALL, IID_IAMPluginControl,
                     reinterpret_cast<void**>(&again));
    CLSID found = CLSID_NULL;
    EXPECT_EQ(again->GetPreferredClsid(adts, &found), S_OK);
    EXPECT_EQ(found, decoder);
    GUID subtype = GUID_NULL;
    // Indexes follow the order in which the preferences were set: aac is 0, adts is 1, and 2 is
    // past the end. This needs a process without earlier preferences.
    EXPECT_EQ(again->GetPreferredClsidByIndex(1, &subtype, &found), S_OK);
    EXPECT_EQ(subtype, adts);
    EXPECT_EQ(again->GetPreferredClsidByIndex(2, &subtype, &found), HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS));

    // A null class removes a preference. Since they last as long as the process, anything left
    // here would influence the graphs of later tests.
    EXPECT_EQ(plugins->SetPreferredClsid(aac, nullptr), S_OK);
    EXPECT_EQ(plugins->SetPreferredClsid(adts, nullptr), S_OK);
    // S_FALSE is a success code, so the tests for a missing preference and a filter that is not
    // disabled must compare exact values.
    EXPECT_EQ(again->GetPreferredClsid(adts, &found), S_FALSE);
    EXPECT_EQ(plugins->SetDisabled(decoder, TRUE), S_OK);
    EXPECT_EQ(again->IsDisabled(decoder), S_OK);
    EXPECT_EQ(plugins->SetDisabled(decoder, FALSE), S_OK);
    EXPECT_EQ(again->IsDisabled(decoder), S_FALSE);
    // Both interfaces have to be released before COM is closed.
    plugins = nullptr;
    again = nullptr;
    CoUninitialize();
}

// --- events and seeking ------------------------------------------------------------------

TEST_F(FilterGraphTest, CompletesOnceEveryRendererHasAndAgainAfterASeek)
{
    // Three frames per source let both chains finish quickly; the graph must turn the two ends of
    // stream into one EC_COMPLETE.
    TwoChains chains({kSubtypeA, 3, false});
    CComPtr<IMediaControl> control = As<IMediaControl>(chains.graph);
    CComPtr<IMediaEventEx> events = As<IMediaEventEx>(chains.graph);
    LONG code;
    LONG_PTR param1, param2;
    // An empty queue gives E_ABORT when the timeout runs out.
    EXPECT_EQ(events->GetEvent(&code, &param1, &param2, 0), E_ABORT);
    OAEVENT handle = 0;
    ASSERT_EQ(events->GetEventHandle(&handle), S_OK);

    ASSERT_TRUE(SUCCEEDED(control->Run()));
    const auto complete = [](const std::vector<LONG>& codes) { return Count(codes, EC_COMPLETE) > 0; };
    std::vector<LONG> codes = RunClockUntil(chains.graph, complete);
    // Let any late second EC_COMPLETE arrive.
    std::vector<LONG> more = RunClockUntil(chains.graph, [n = 0](const std::vector<LONG>&) mutable { return ++n > 50; });
    codes.insert(codes.end(), more.begin(), more.end());
    EXPECT_EQ(Count(codes, EC_COMPLETE), 1);
    // All events have been read, so the handle must no longer be set.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // The clock has run on for at least half a second since the end, so stream time alone would
    // give a larger value.
    EXPECT_EQ(Position(chains.graph), 3 * kFrame) << "the stop position once complete";

    LONGLONG start = 0;
    ASSERT_EQ(As<IMediaSeeking>(chains.graph)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                                            AM_SEEKING_NoPositioning),
              S_OK);
    // Replaces the earlier codes, so the count below covers only events after the seek. The graph
    // was not stopped in between: the seek alone has to make it ready to complete again.
    codes = RunClockUntil(chains.graph, complete);
    EXPECT_EQ(Count(codes, EC_COMPLETE), 1);
    EXPECT_EQ(chains.sources[0]->Stream()->flushes, 1);
    control->Stop();
}

TEST_F(FilterGraphTest, SeekingWhileRunningRestartsStreamTime)
{
    Build({kSubtypeA, 100, false}, {});
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    CComPtr<IMediaSeeking> seeking = As<IMediaSeeking>(graph);
    ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
    Win32::AdvanceMediaClock(kSecond);
    EXPECT_EQ(Position(graph), kSecond);

    // Seeks from 1 s back to 0.2 s. AM_SEEKING_ReturnTime asks for the resulting position to be
    // written back into current.
    LONGLONG current = kSecond / 5, stop = 0;
    ASSERT_EQ(seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    EXPECT_EQ(current, kSecond / 5);
    TestStream* stream = rawSource->Stream();
    EXPECT_EQ(stream->flushes, 1);
    EXPECT_EQ(stream->lastSegmentStart, kSecond / 5);
    // The position is the seek start plus stream time, so stream time has to go back to 0 or the
    // second already played would be added to the new position.
    EXPECT_EQ(StartTime(graph), Win32::MediaClockNow()) << "stream time starts again at 0";
    EXPECT_EQ(Position(graph), kSecond / 5);

    // 0.2 s from the seek and 0.3 s of running give 0.5 s.
    Win32::AdvanceMediaClock(kSecond * 3 / 10);
    EXPECT_EQ(seeking->GetPositions(&current, &stop), S_OK);
    EXPECT_EQ(current, kSecond / 2);
    EXPECT_EQ(stop, 100 * kFrame);
    REFTIME seconds = 0;
    // IMediaPosition reports the same position in seconds as a floating-point number, not in units
    // of 100 ns.
    EXPECT_EQ(As<IMediaPosition>(graph)->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 0.5);
    DWORD caps = 0;
    EXPECT_EQ(seeking->GetCapabilities(&caps), S_OK);
    EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
    As<IMediaControl>(graph)->Stop();
}

// --- reconnection, the video window, lifetime ----------------------------------------------

TEST_F(FilterGraphTest, ReconnectAskedDuringAConnectionRunsBeforeItReturns)
{
    // The sink asks for a reconnection while its own connection is still being completed, so the
    // graph has to accept the request and carry it out later.
    Build({}, SinkOptions{.subtype = kSubtypeA, .reconnectOnConnect = true});
    EXPECT_EQ(graph->Reconnect(in), VFW_E_NOT_CONNECTED);
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    EXPECT_EQ(rawSink->reconnectAnswer, S_OK);
    EXPECT_EQ(rawSink->completeConnects, 2) << "reconnected once, before ConnectDirect returned";
    EXPECT_TRUE(IsConnected(in));

    EXPECT_EQ(graph->Reconnect(out), S_OK);
    EXPECT_EQ(rawSink->completeConnects, 3) << "at once outside a connection";
    ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Pause()));
    // A reconnection needs a stopped graph, so a paused one refuses.
    EXPECT_EQ(graph->Reconnect(out), VFW_E_NOT_STOPPED);
    As<IMediaControl>(graph)->Stop();

    // A reconnection that fails leaves both pins free.
    const CMediaType refused = VideoType(Subtype(kSubtypeC));
    EXPECT_TRUE(FAILED(As<IFilterGraph2>(graph)->ReconnectEx(out, &refused)));
    EXPECT_FALSE(IsConnected(out));
    EXPECT_FALSE(IsConnected(in));
}

TEST_F(FilterGraphTest, ReachesTheRenderersVideoWindowDuringAStateChange)
{
    // A manual-reset event that starts unset: the sink's Pause() blocks on it until SetEvent().
    HANDLE gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    Build({}, SinkOptions{.videoWindow = true, .pauseGate = gate});
    ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
    auto pausing = std::async(std::launch::async, [&] { return As<IMediaControl>(graph)->Pause(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the pause now waits at the gate
    // The pausing thread holds the graph's lock inside ChangeState(), so this call can finish only
    // if reaching the video window does not need that lock.
    auto visible = std::async(std::launch::async, [&] { return As<IVideoWindow>(graph)->put_Visible(OATRUE); });
    // Must not be a fatal assertion: leaving before SetEvent() would keep both threads blocked,
    // and the destructors of their futures wait for them.
    EXPECT_EQ(visible.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    SetEvent(gate);
    EXPECT_EQ(visible.get(), S_OK);
    EXPECT_TRUE(SUCCEEDED(pausing.get()));
    EXPECT_EQ(rawSink->windowCalls, std::vector<std::string>{"put_Visible"});
    As<IMediaControl>(graph)->Stop();
    // Closed only after pausing.get() has returned, when no thread waits on it any more.
    CloseHandle(gate);

    // A graph without a renderer that has a window cannot forward the call and says so.
    CComPtr<IGraphBuilder> plain = MakeGraph();
    LONG left = 0;
    EXPECT_EQ(As<IVideoWindow>(plain)->get_Left(&left), E_NOINTERFACE);
}

// A site that counts its references and tells when it is gone.
class WatchedSite : public Com::UnknownImpl, public IAMGraphBuilderCallback {
public:
    // As with WatchedClock, the flag belongs to the test and must live longer than the object.
    WatchedSite(IUnknown* outer, std::atomic<bool>* gone) : UnknownImpl(outer), m_gone(gone) {}
    ~WatchedSite() override { *m_gone = true; }
    HRESULT STDMETHODCALLTYPE SelectedFilter(IMoniker*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CreatedFilter(IBaseFilter*) override { return S_OK; }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IAMGraphBuilderCallback) ? static_cast<IAMGraphBuilderCallback*>(this) : nullptr;
    }

private:
    std::atomic<bool>* m_gone;
};

TEST_F(FilterGraphTest, ReleasesFiltersCacheSiteAndClockWithTheGraph)
{
    // Declared outside the block, because the objects write to these flags when they are destroyed
    // inside it.
    std::atomic<bool> sinkGone{false}, cachedGone{false}, siteGone{false}, clockGone{false};
    {
        Build({}, SinkOptions{.destroyed = &sinkGone});
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        // This sink is never added to the graph, so the cache is its only holder.
        As<IGraphConfig>(graph)->AddFilterToCache(MakeSink(SinkOptions{.destroyed = &cachedGone}));
        {
            // The inner scope drops the test's own reference, leaving the site to the graph.
            CComPtr<IUnknown> site(static_cast<IAMGraphBuilderCallback*>(new Com::Object<WatchedSite>(nullptr, &siteGone)));
            As<IObjectWithSite>(graph)->SetSite(site);
        }
        // Passed as a temporary, so that only the graph and its filters keep the clock.
        As<IMediaFilter>(graph)->SetSyncSource(WatchedClock::Make(&clockGone));
        // The graph is released while running, without a Stop() from the caller.
        ASSERT_TRUE(SUCCEEDED(As<IMediaControl>(graph)->Run()));
        sink = nullptr;
        rawSink = nullptr;
        in = nullptr;
        // The fixture still holds the source and its output pin. The sink and the clock can only
        // go if the graph's end also breaks the connection and takes the clock away from the
        // source.
        graph = nullptr;
    }
    EXPECT_TRUE(sinkGone);
    EXPECT_TRUE(cachedGone);
    EXPECT_TRUE(siteGone);
    EXPECT_TRUE(clockGone);
}

TEST_F(FilterGraphTest, AnswersUnsupportedCallsWithNotImplemented)
{
    Build({}, {});
    EXPECT_EQ(graph->RenderFile(L"clip.avi", nullptr), E_NOTIMPL);
    EXPECT_EQ(As<IMediaSeeking>(graph)->SetTimeFormat(&TIME_FORMAT_FRAME), E_NOTIMPL);
    EXPECT_EQ(As<IMediaSeeking>(graph)->SetRate(2.0), E_NOTIMPL);
    LONG code = 0;
    // This call is supported, but the graph has never been started, so there is no completion to
    // wait for.
    EXPECT_EQ(As<IMediaEvent>(graph)->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
}

} // namespace
