// The preview's command queue and pump over a plain graph (a flat video
// source into the video renderer), the test stepping the pump in the
// worker's place: seek coalescing, pause before a seek, rewinding at the
// end, stop, commands waiting for a graph, the end of the stream, frame
// steps and rates, the refresh order, out of memory and the pump's end with
// the window.

#include "timeline/preview/preview_test_support.h"

#include "timeline/errors/timeline_error_list.h"

#include "platform/dshow/playback/playback.h"
#include "platform/com/apartment.h"
#include "platform/dshow/renderer.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace PreviewTesting {
namespace {

// Copies the queue into a vector, which gtest can compare and print, without taking commands out
// of it.
std::vector<DWORD> Queue(CMoviePreview& preview)
{
    const CArray<DWORD> queued = preview.QueuedCommands();
    std::vector<DWORD> commands;
    for (INT_PTR i = 0; i < queued.GetSize(); ++i)
        commands.push_back(queued[i]);
    return commands;
}

std::vector<int> ErrorCodes(CTimelineErrorList& errors)
{
    // The codes are copied while the reader is still alive, so the result doesn't depend on its
    // lifetime.
    CTimelineErrorList::Reader reader(errors);
    return std::vector<int>(reader.Codes(), reader.Codes() + reader.Count());
}

// Renders video and fails every start with E_OUTOFMEMORY.
class OutOfMemoryRenderer : public CBaseRenderer {
public:
    explicit OutOfMemoryRenderer(HRESULT* hr) : CBaseRenderer(GUID_NULL, L"out of memory", nullptr, hr) {}
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        return IsEqualGUID(*type->Type(), MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
    // Only Run is replaced. Pausing still works as in the base class, so the graph can be built
    // and cued and the failure appears when playback starts.
    STDMETHODIMP Run(REFERENCE_TIME) override { return E_OUTOFMEMORY; }
};

// No worker thread runs here unless a test starts one: commands stay queued until RunPumpStep is
// called, so a test can look at the queue and the reported state before anything reaches the
// graph.
class PreviewQueue : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        plain = MakePlainGraph(64, 48, 45, CLSID_VideoMixingRenderer9);
        ASSERT_EQ(plain.error, "");
        preview.SetDuration(plain.duration);
        preview.SetNotifyTarget(&target);
        host = std::make_unique<PreviewHost>(preview, 160, 120);
        preview.SetGraph(plain.graph);
        // Handing over the graph records steps of its own; they are dropped so that each test sees
        // only what it caused.
        preview.ClearSteps();
    }
    void TearDown() override
    {
        if (plain.graph)
            CComQIPtr<IMediaControl>(plain.graph.p)->Stop();
        host.reset();
    }

    // Pump steps until the queue is empty.
    void Drain()
    {
        // The limit keeps a command that queues itself again from looping for ever; the assertion
        // below then fails instead.
        for (int i = 0; i < 100 && !Queue(preview).empty(); ++i)
            preview.RunPumpStep();
        ASSERT_TRUE(Queue(preview).empty());
    }
    // Pump steps, waiting for the graph's events whenever the queue is empty.
    bool PumpUntil(const std::function<bool()>& done)
    {
        CComQIPtr<IMediaEventEx> events(plain.graph.p);
        // The handle belongs to the graph and must not be closed here. It is signalled while
        // events are waiting, so an empty queue is no reason to spin.
        OAEVENT handle = 0;
        events->GetEventHandle(&handle);
        while (!done()) {
            // Queued commands are run without waiting. Only an idle pump waits, and a wait that
            // times out ends the loop with false.
            if (Queue(preview).empty() &&
                WaitForSingleObject(reinterpret_cast<HANDLE>(handle), kWatchdogMs) != WAIT_OBJECT_0)
                return false;
            preview.RunPumpStep();
        }
        return true;
    }

    Vorlane::Testing::TempRoot root;
    CTimelineErrorList errors;
    // Declared after the error list it points to, so it is destroyed first.
    RecordingPreview preview{&errors};
    CountingTarget target;
    PlainGraph plain;
    std::unique_ptr<PreviewHost> host;
};

TEST_F(PreviewQueue, TenSeeksInARowLeaveOneSeekAimedAtTheLastTime)
{
    for (int i = 1; i <= 10; ++i)
        preview.SetPosition(i * kSecond / 10);
    // Each new seek replaces the one still queued: ten targets from 0.1 s to 1 s leave a single
    // command, and the position reports the last target before the graph has moved.
    EXPECT_EQ(Queue(preview), (std::vector<DWORD>{PreviewCmdSeek}));
    EXPECT_EQ(preview.GetPosition(), kSecond);
    EXPECT_TRUE(preview.IsPaused());
    Drain();
    // One command and one actual seek, whatever the number of calls.
    EXPECT_EQ(preview.Steps(), (std::vector<std::string>{"command 1", "seek"}));
    EXPECT_EQ(GraphPosition(plain.graph), kSecond);
}

TEST_F(PreviewQueue, ASeekWhileRunningQueuesAPauseFirstAndReportsPausedAtOnce)
{
    preview.Play();
    preview.Pause();
    preview.Play();
    Drain();
    ASSERT_TRUE(preview.IsRunning());
    // Puts a play in the queue of a preview that already runs, for the seek to displace.
    preview.Play();
    preview.SetPosition(2 * kSecond);
    EXPECT_TRUE(preview.IsPaused());
    // The queued play went; the pause comes before the seek.
    EXPECT_EQ(Queue(preview), (std::vector<DWORD>{PreviewCmdPause, PreviewCmdSeek}));
    Drain();
    EXPECT_EQ(GraphState(plain.graph), State_Paused);
    EXPECT_EQ(GraphPosition(plain.graph), 2 * kSecond);
}

TEST_F(PreviewQueue, PlayNearTheEndStartsAgainFromZeroUnlessAutoRewindIsOff)
{
    // Without a frame rate the threshold is a fifteenth of a second, about 0.067 s: 0.05 s before
    // the end rewinds, 0.1 s does not.
    const struct {
        REFERENCE_TIME beforeEnd;
        bool autoRewind;
        bool rewinds;
    } cases[] = {
        {kSecond / 20, true, true},   // within 1/15 s (no frame rate known)
        {0, true, true},
        {kSecond / 10, true, false},  // farther than a frame
        {kSecond / 20, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beforeEnd << " before the end, auto-rewind " << c.autoRewind);
        // The row before left the graph running, so it is paused directly to start each row from
        // the same state.
        CComQIPtr<IMediaControl>(plain.graph.p)->Pause();
        preview.SetAutoRewind(c.autoRewind);
        preview.SetPosition(plain.duration - c.beforeEnd);
        Drain();
        preview.ClearSteps();
        preview.Play();
        // A single step has to do both the rewind and the start, so the seek is looked for behind
        // the play command and not as a command of its own.
        preview.RunPumpStep();
        const std::vector<std::string> steps = preview.Steps();
        EXPECT_EQ(steps.front(), "command 0");
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "seek"), c.rewinds ? 1 : 0);
        EXPECT_TRUE(preview.IsRunning());
        if (c.rewinds) {
            // The graph is already running, so the position may have moved on from zero; being in
            // the first half is enough to show the rewind.
            EXPECT_LT(preview.GetPosition(), plain.duration / 2);
        }
    }
}

TEST_F(PreviewQueue, StopLeavesTheGraphPausedAtZeroAndTheStateStopped)
{
    preview.SetPosition(kSecond);
    preview.Play();
    Drain();
    ASSERT_TRUE(preview.IsRunning());
    preview.Stop();
    // Stopped is the preview's own state, reported at once. It must outlast the queued work,
    // although the graph itself ends up paused and not stopped.
    EXPECT_TRUE(preview.IsStopped());
    Drain();
    EXPECT_TRUE(preview.IsStopped());
    EXPECT_EQ(GraphState(plain.graph), State_Paused);
    EXPECT_EQ(GraphPosition(plain.graph), 0);
}

TEST_F(PreviewQueue, CommandsQueuedWhileLoadingRunAfterTheGraphArrives)
{
    preview.SetLoading(TRUE);
    preview.SetPosition(kSecond);
    preview.Play();
    // While loading, pump steps neither run nor discard commands, even though SetUp's graph was
    // handed over before.
    for (int i = 0; i < 3; ++i)
        preview.RunPumpStep();
    EXPECT_EQ(Queue(preview), (std::vector<DWORD>{PreviewCmdSeek, PreviewCmdPlay}));
    EXPECT_TRUE(preview.Steps().empty());
    CComPtr<IGraphBuilder> withheld;
    // The graph is withheld from callers too, with E_FAIL, for as long as loading lasts.
    EXPECT_EQ(preview.GetGraph(&withheld), E_FAIL);

    preview.SetGraph(plain.graph);
    Drain();
    // The first seek has no command before it: it comes from the graph's arrival. The queued seek
    // and play follow in the order they were given.
    EXPECT_EQ(preview.Steps(), (std::vector<std::string>{"seek", "command 1", "seek", "command 0"}));
    EXPECT_TRUE(preview.IsRunning());
}

TEST_F(PreviewQueue, TheEndOfTheStreamLeavesThePositionAtTheStopTimePausedAndTellsTheTarget)
{
    // The classic renderer sends no render-device event, so no refresh
    // reseeks and replays this unclocked stream, which can reach its end
    // before the refresh runs and would then end a second time.
    CComQIPtr<IMediaControl>(plain.graph.p)->Stop();
    plain = MakePlainGraph(64, 48, 45, CLSID_VideoRenderer);
    ASSERT_EQ(plain.error, "");
    preview.SetGraph(plain.graph);
    preview.ClearSteps();

    preview.Play();
    ASSERT_TRUE(PumpUntil([&] { return target.calls > 0; }));
    // Exactly the duration, not merely close to it: the position is set to the stop time when the
    // stream completes.
    EXPECT_EQ(preview.GetPosition(), plain.duration);
    EXPECT_TRUE(preview.IsPaused());
    // The pause the completion queued ran in the pump step that handled it.
    EXPECT_EQ(preview.Steps(), (std::vector<std::string>{"command 0", "command 2"}));
    EXPECT_TRUE(Queue(preview).empty());
    EXPECT_EQ(GraphState(plain.graph), State_Paused);
    // One completion, told once.
    CComQIPtr<IMediaEventEx> events(plain.graph.p);
    LONG code = 0;
    LONG_PTR first = 0, second = 0;
    // A timeout of 0 empties what is left without waiting. A second completion among it would tell
    // the target again on a later pump step.
    while (events->GetEvent(&code, &first, &second, 0) == S_OK)
        EXPECT_NE(code, EC_COMPLETE);
    EXPECT_EQ(target.calls, 1);

    // PlayTo stops at its own time.
    target.calls = 0;
    preview.SetPosition(0);
    preview.PlayTo(kSecond);
    ASSERT_TRUE(PumpUntil([&] { return target.calls > 0; }));
    EXPECT_EQ(preview.GetPosition(), kSecond);
}

TEST_F(PreviewQueue, FrameStepsAndRatesFollowTheTimelinesGroups)
{
    // Without a timeline: 0.2 s steps within [0, duration].
    const struct {
        REFERENCE_TIME from;
        bool forward;
        REFERENCE_TIME to;
    } steps[] = {
        {kSecond, true, kSecond + kSecond / 5},
        {kSecond, false, kSecond - kSecond / 5},
        {kSecond / 10, false, 0},
        {plain.duration - kSecond / 10, true, plain.duration},
    };
    for (const auto& s : steps) {
        preview.SetPosition(s.from);
        s.forward ? preview.StepForward() : preview.StepBackward();
        EXPECT_EQ(preview.GetPosition(), s.to) << s.from << (s.forward ? " forward" : " backward");
    }
    // The odd starting value shows that a failing GetFrameRate still writes 0 to its argument.
    double rate = -1;
    EXPECT_FALSE(preview.GetFrameRate(rate));
    EXPECT_EQ(rate, 0.0);

    // Group rates: the largest video rate, else the audio one.
    CComPtr<IAMTimeline> timeline;
    ASSERT_EQ(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_ALL, IID_IAMTimeline,
                               reinterpret_cast<void**>(&timeline)),
              S_OK);
    // Adds a group with a complete media type. An ASSERT in here leaves only the lambda, which is
    // why it returns nothing.
    const auto addGroup = [&](const GUID& major, double fps) {
        CComPtr<IAMTimelineObj> node;
        ASSERT_EQ(timeline->CreateEmptyNode(&node, TIMELINE_MAJOR_TYPE_GROUP), S_OK);
        CComQIPtr<IAMTimelineGroup> group(node.p);
        CMediaType type(&major);
        if (IsEqualGUID(major, MEDIATYPE_Video)) {
            type.SetSubtype(&MEDIASUBTYPE_RGB32);
            type.SetFormatType(&FORMAT_VideoInfo);
            auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
            *info = {};
            // 32 bits a pixel make 4 bytes, so rows need no padding and the image takes 64 * 48 *
            // 4 = 12288 bytes.
            info->bmiHeader = {sizeof(BITMAPINFOHEADER), 64, 48, 1, 32, BI_RGB, 64 * 48 * 4, 0, 0, 0, 0};
            type.SetSampleSize(64 * 48 * 4);
        } else {
            type.SetSubtype(&MEDIASUBTYPE_PCM);
            type.SetFormatType(&FORMAT_WaveFormatEx);
            auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
            *wave = {WAVE_FORMAT_PCM, 2, 44100, 44100 * 4, 4, 16, 0};
        }
        ASSERT_EQ(group->SetMediaType(&type), S_OK);
        ASSERT_EQ(group->SetOutputFPS(fps), S_OK);
        ASSERT_EQ(timeline->AddGroup(node), S_OK);
    };
    addGroup(MEDIATYPE_Audio, 50.0);
    preview.SetTimeline(timeline);
    EXPECT_TRUE(preview.GetFrameRate(rate));
    EXPECT_EQ(rate, 50.0);
    // The audio rate of 50 is higher than both video rates, so 15 can only come from preferring
    // video; adding 10 first shows that the largest counts and not the first.
    addGroup(MEDIATYPE_Video, 10.0);
    addGroup(MEDIATYPE_Video, 15.0);
    EXPECT_TRUE(preview.GetFrameRate(rate));
    EXPECT_EQ(rate, 15.0);
    LONGLONG frame = 0;
    EXPECT_TRUE(preview.GetFrameDuration(frame));
    // 10000000 / 15 = 666666.67 units of 100 ns, cut to a whole number.
    EXPECT_EQ(frame, 666666);
    preview.SetPosition(kSecond);
    preview.StepForward();
    EXPECT_EQ(preview.GetPosition(), kSecond + 666666);
    // On the group's frame grid.
    EXPECT_NEAR(preview.GetNextFrameTime(0), 666666, 1);
    // 700000 lies in the second frame, so the next boundary is the third frame's start, near
    // 1333333. Twice the cut duration is 1333332, hence the tolerance of 1.
    EXPECT_NEAR(preview.GetNextFrameTime(700000), 2 * 666666, 1);
    // Just at the second frame's start, the previous frame is the first one, at 0, not the start
    // of the frame it is in.
    EXPECT_EQ(preview.GetPreviousFrameTime(666667), 0);
}

TEST_F(PreviewQueue, ARefreshRunsRefreshLayoutReseekThenHidesAndShowsTheVideo)
{
    // Handing over a graph isn't enough to be ready; that takes a completed refresh.
    EXPECT_FALSE(preview.IsReady());
    EXPECT_EQ(preview.Refresh(), 0);
    Drain();
    EXPECT_EQ(preview.Steps(),
              (std::vector<std::string>{"refresh", "layout", "reseek", "seek", "command 5", "command 4", "seek"}));
    EXPECT_TRUE(preview.IsReady());
    EXPECT_EQ(GraphState(plain.graph), State_Paused);
    LONG visible = OAFALSE;
    CComQIPtr<IVideoWindow>(plain.graph.p)->get_Visible(&visible);
    EXPECT_EQ(visible, OATRUE);
}

TEST(PreviewFailures, OutOfMemoryFromRunIsErrorZeroAndTheStateStays)
{
    Vorlane::Testing::TempRoot root;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HRESULT hr = S_OK;
    auto* renderer = new OutOfMemoryRenderer(&hr);
    // The renderer starts with no references; this one keeps it alive through the test and deletes
    // it when released. Declared before the graph, it is also let go after it.
    CComPtr<IBaseFilter> held(static_cast<IBaseFilter*>(renderer));
    PlainGraph plain = MakePlainGraph(64, 48, 15, GUID_NULL, held);
    ASSERT_EQ(plain.error, "");
    CTimelineErrorList errors;
    RecordingPreview preview(&errors);
    preview.SetDuration(plain.duration);
    PreviewHost host(preview, 80, 60);
    preview.SetGraph(plain.graph);
    preview.Play();
    preview.RunPumpStep();
    // Exactly one error is listed, so the failure is neither lost nor reported twice.
    EXPECT_EQ(ErrorCodes(errors), (std::vector<int>{0}));
    EXPECT_FALSE(preview.IsRunning());
    CComQIPtr<IMediaControl>(plain.graph.p)->Stop();
}

TEST_F(PreviewQueue, NoPumpStepRunsOnceTheWindowIsDestroyed)
{
    preview.Play();
    ::DestroyWindow(host->Window());
    EXPECT_FALSE(::IsWindow(host->Window()));
    EXPECT_TRUE(preview.IsStopped());
    preview.RunPumpStep();
    preview.RunPumpStep();
    EXPECT_TRUE(preview.Steps().empty());
    // The play is still queued: steps without a window return before taking anything from the
    // queue.
    EXPECT_EQ(Queue(preview), (std::vector<DWORD>{PreviewCmdPlay}));
}

TEST_F(PreviewQueue, GraphsHandedOverWhileTheWindowGoesNeitherHangNorOutliveIt)
{
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::atomic<int> rounds{0};
    // Stands in for the loading and pump threads at once, handing over the same graph again and
    // again while the test's thread owns and destroys the window.
    std::thread worker([&] {
        while (!stop) {
            preview.SetGraph(plain.graph);
            preview.RunPumpStep();
            ++rounds;
        }
        finished = true;
    });
    // The worker's calls reach this thread's windows by send: dispatch them.
    const auto pumpUntil = [](const std::function<bool()>& done) {
        // With a deadline a deadlock shows up as a failed expectation.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchdogMs);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            // Wakes for messages or after 5 ms, so the condition is checked regularly even when
            // none arrive. PeekMessage also delivers calls sent from the worker, which would
            // otherwise block.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
                DispatchMessage(&msg);
        }
        return done();
    };
    EXPECT_TRUE(pumpUntil([&] { return rounds >= 3; }));
    ::DestroyWindow(host->Window());
    const int atDestruction = rounds;
    // One round may have begun before the window went, so three more prove that whole rounds
    // complete without it.
    EXPECT_TRUE(pumpUntil([&] { return rounds >= atDestruction + 3; })) << "the worker goes on without the window";
    stop = true;
    // Dispatching goes on until the worker has left its loop; joining at once could block both
    // threads if the worker were still waiting for a sent message.
    EXPECT_TRUE(pumpUntil([&] { return finished.load(); }));
    worker.join();
    EXPECT_FALSE(::IsWindow(host->Window()));
    // The graphs handed over afterwards must not have given the preview a window again.
    EXPECT_EQ(preview.GetSafeHwnd(), nullptr);
}

} // namespace
} // namespace PreviewTesting
