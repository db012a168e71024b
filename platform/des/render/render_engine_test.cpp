/*
 * Builds small timelines of clips, runs the engine's graph into test sinks and checks which frames
 * come out and when. The coded sources mark their pictures with a clip number and a frame number,
 * which ReadCode gets back from the pixels, so a row of expectations can name the exact media
 * frame due at a grid time. A test adds groups, tracks and clips first, then builds, then runs,
 * and reads the sinks at the end. A journal of the seeks that reached each source shows how a seek
 * on the group pin is spread. The later tests seek, stop and scrap while frames are flowing, with
 * a watchdog against hangs.
 */
#include "platform/des/render/render_test_fixture.h"

#include "platform/dshow/graph/describe_graph.h"
#include "platform/des/frame_grid.h"
#include "platform/win32/time.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using namespace RenderTesting;

constexpr LONG kWidth = 320, kHeight = 240;

// Start of grid frame k at 15 frames a second; GridTime(15) is one second.
REFERENCE_TIME GridTime(std::int64_t k) { return Des::FrameGrid(15).Time(k); }

// Setup text of a coded source: Coded(1, 320, 240, 15, 30) gives "1 320 240 15 30", a clip of 30
// frames that lasts 2 s. A negative height asks for a top-down picture.
std::wstring Coded(int clip, LONG width, LONG height, int fps, int frames)
{
    return std::to_wstring(clip) + L" " + std::to_wstring(width) + L" " + std::to_wstring(height) + L" " +
           std::to_wstring(fps) + L" " + std::to_wstring(frames);
}

class RenderEngineTest : public RenderTest {};

TEST_F(RenderEngineTest, AnswersBeforeABuildAndRefusesASecondOne)
{
    CComPtr<IGraphBuilder> none;
    EXPECT_EQ(engine->GetFilterGraph(&none), S_OK);
    EXPECT_FALSE(none);
    CComPtr<IPin> pin;
    // Without a build there are no groups to count, so the answer is E_UNEXPECTED. After the build
    // a bad group number gives E_INVALIDARG. In both cases the pin is left null.
    EXPECT_EQ(engine->GetGroupOutputPin(0, &pin), E_UNEXPECTED);
    EXPECT_FALSE(pin);

    auto group = Group(VideoType(kWidth, kHeight));
    Clip(Track(group), 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    ASSERT_EQ(Build(), S_OK);
    EXPECT_EQ(engine->GetGroupOutputPin(1, &pin), E_INVALIDARG);
    EXPECT_FALSE(pin);
    EXPECT_EQ(engine->GetGroupOutputPin(-1, &pin), E_INVALIDARG);
    EXPECT_EQ(engine->ConnectFrontEnd(), E_UNEXPECTED);
    EXPECT_EQ(engine->SetRenderRange(0, kSecond), E_NOTIMPL);

    CComQIPtr<IRenderEngine2> second(engine.p);
    ASSERT_TRUE(second);
    ASSERT_EQ(engine->ScrapIt(), S_OK);
    CComPtr<IGraphBuilder> after;
    EXPECT_EQ(engine->GetFilterGraph(&after), S_OK);
    EXPECT_FALSE(after);
    // The graph the engine built is empty again.
    CComPtr<IEnumFilters> filters;
    // graph is the fixture's own reference, so the graph can still be examined after the engine
    // has let go of it.
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    CComPtr<IBaseFilter> left;
    ULONG fetched = 0;
    // S_FALSE means that fewer filters than the one asked for were left, so none.
    EXPECT_EQ(filters->Next(1, &left, &fetched), S_FALSE);
    // The sinks went with the graph's filters; the fixture's own reference to
    // each goes in TearDown.
}

// Each row: the grid frame, then what it shows (clip -1 for black).
struct PixelRow {
    // Frames are counted on the group's grid, mediaFrame in the source's own frames. For clip 4,
    // at 30 fps, the two advance at different speeds.
    std::int64_t frame;
    int clip;
    int mediaFrame;
};

TEST_F(RenderEngineTest, ShowsTheFrameEachClipHoldsAtTimelineTimes)
{
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    // The times are timeline start and stop, then media start and stop. With media from 1 s on,
    // grid frame 0 shows media frame 15.
    Clip(track, 0, 2 * kSecond, kSecond, 3 * kSecond, Coded(1, kWidth, kHeight, 15, 60)); // media offset
    // 2-3 s: a gap
    Clip(track, 3 * kSecond, 5 * kSecond, 0, kSecond, Coded(2, kWidth, kHeight, 15, 30));     // half speed
    // Media start and stop are equal, so the picture stands still for the whole clip: frame 15,
    // the last of the 16 the source has.
    Clip(track, 5 * kSecond, 6 * kSecond, kSecond, kSecond, Coded(3, kWidth, kHeight, 15, 16)); // still of the last frame
    Clip(track, 6 * kSecond, 7 * kSecond, 0, kSecond, Coded(4, kWidth, kHeight, 30, 60));     // 30 fps
    Clip(track, 7 * kSecond, 8 * kSecond, 0, kSecond, Coded(5, kWidth, -kHeight, 15, 30), &kCodedSource,
         1); // top-down
    Clip(track, 8 * kSecond, 9 * kSecond, 0, kSecond, Coded(6, 160, 120, 15, 30), &kCodedSource, 2); // smaller
    // Has to come before the build, which is when the resizer class is read.
    CComQIPtr<IRenderEngine2>(engine.p)->SetResizerGUID(kTestResizer);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());

    const std::vector<Frame> frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 135u); // 9 s at 15 fps
    // Frame 60 is 1 s into clip 2, which runs at half speed: 0.5 s of media at 15 fps is 7.5, so
    // frame 7 shows. Frame 96 is 0.4 s into clip 4, and at 30 fps that is frame 12.
    static const PixelRow kRows[] = {
        {0, 1, 15}, {7, 1, 22}, {29, 1, 44}, {30, -1, -1}, {35, -1, -1}, {45, 2, 0},
        {60, 2, 7}, {74, 2, 14}, {75, 3, 15}, {80, 3, 15}, {96, 4, 12}, {104, 4, 28},
        {108, 5, 3}, {125, 6, 5}, {134, 6, 14},
    };
    for (const PixelRow& row : kRows) {
        SCOPED_TRACE(row.frame);
        const Frame& frame = frames[static_cast<size_t>(row.frame)];
        EXPECT_EQ(frame.start, GridTime(row.frame));
        EXPECT_EQ(frame.stop, GridTime(row.frame + 1));
        ASSERT_EQ(frame.bytes.size(), static_cast<size_t>(kWidth * kHeight * 4));
        // The first, middle and last rows are read, so a picture that is flipped or only partly
        // filled is noticed.
        for (LONG y : {LONG{0}, LONG{kHeight / 2}, LONG{kHeight - 1}}) {
            const Code code = ReadCode(frame.bytes, kWidth, kHeight, kWidth / 2, y);
            EXPECT_EQ(code.clip, row.clip) << "row " << y;
            EXPECT_EQ(code.frame, row.mediaFrame) << "row " << y;
            if (row.clip > 0) {
                EXPECT_EQ(code.top, y < kHeight / 2) << "the picture is upside down at row " << y;
            }
        }
    }
    // The resizer was told the group's type and each clip's stretch mode.
    const auto calls = ResizerCalls();
    // Just two of the six clips differ from the group's type: clip 5 by its top-down height and
    // clip 6 by its size. The others connect without a resizer.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].mode, 1);
    EXPECT_EQ(calls[1].mode, 2);
    for (const ResizerCall& call : calls) {
        EXPECT_EQ(call.width, kWidth);
        EXPECT_EQ(call.height, kHeight);
        EXPECT_EQ(call.groupHeight, kHeight);
    }
}

TEST_F(RenderEngineTest, AnOlderTrackStaysOverANewerOneInsertedAtTheBottom)
{
    auto group = Group(VideoType(kWidth, kHeight));
    // Inserting the newer track at 0 puts it below the older one, so the order of the tracks
    // decides what shows and not the order in which they were made.
    auto older = Track(group, -1);
    auto newer = Track(group, 0);
    Clip(older, 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    Clip(newer, 0, 2 * kSecond, 0, 2 * kSecond, Coded(2, kWidth, kHeight, 15, 30));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 30u);
    EXPECT_EQ(ReadCode(frames[3].bytes, kWidth, kHeight, 0, 0).clip, 1);
    EXPECT_EQ(ReadCode(frames[14].bytes, kWidth, kHeight, 0, 0).clip, 1);
    // Where the top clip ends the one beneath shows through.
    const Code below = ReadCode(frames[15].bytes, kWidth, kHeight, 0, 0);
    // The covered clip has kept pace with the timeline: grid frame 15 shows its frame 15, not its
    // first one.
    EXPECT_EQ(below.clip, 2);
    EXPECT_EQ(below.frame, 15);
}

TEST_F(RenderEngineTest, EndsAtTheTimelineEndAndAtAnEarlierStop)
{
    auto video = Group(VideoType(kWidth, kHeight));
    auto other = Group(VideoType(kWidth, 180));
    // The second group's content is shorter, and its source ends early.
    Clip(Track(video), 0, 2 * kSecond, 0, 2 * kSecond, Coded(1, kWidth, kHeight, 15, 30));
    // The source has five frames for a clip of 15 grid intervals. Frame 4 therefore stands from
    // grid frame 4 to 14, and frames 15 to 29 are black.
    Clip(Track(other), 0, kSecond, 0, kSecond, Coded(2, kWidth, 180, 15, 5));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sinks[0]->Frames().size(), 30u);
    const auto frames = sinks[1]->Frames();
    // Both groups last as long as the whole timeline, so the shorter one is filled up with black
    // to 30 frames.
    ASSERT_EQ(frames.size(), 30u);
    // The source's last frame holds to its clip's stop; then black.
    EXPECT_EQ(ReadCode(frames[4].bytes, kWidth, 180, 0, 0).frame, 4);
    EXPECT_EQ(ReadCode(frames[14].bytes, kWidth, 180, 0, 0).frame, 4);
    EXPECT_EQ(ReadCode(frames[15].bytes, kWidth, 180, 0, 0).clip, -1);
    EXPECT_EQ(frames.back().stop, 2 * kSecond);

    LONGLONG duration = 0, stop = 0;
    CComQIPtr<IMediaSeeking> seeking(pins[0].p);
    ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 2 * kSecond);
    // The first run's frames are cleared once the graph has stopped, so the counts below belong to
    // the second run alone.
    ASSERT_EQ(Stop(), S_OK);
    for (auto* sink : sinks)
        sink->Clear();
    LONGLONG start = 0;
    stop = kSecond;
    ASSERT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
              S_OK);
    // A group pin's positions apply to its own group, so the second pin needs the same call for
    // both streams to stop at 1 s.
    ASSERT_EQ(CComQIPtr<IMediaSeeking>(pins[1].p)->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                                                AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
    EXPECT_EQ(stop, kSecond);
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(sinks[0]->Frames().size(), 15u);
    EXPECT_EQ(sinks[1]->Frames().size(), 15u);
}

TEST_F(RenderEngineTest, TheGroupPinSeeksInMediaTimeAtRateOne)
{
    auto group = Group(VideoType(kWidth, kHeight));
    Clip(Track(group), 0, 3 * kSecond, 0, 3 * kSecond, Coded(1, kWidth, kHeight, 15, 45));
    ASSERT_EQ(Build(), S_OK);
    CComQIPtr<IMediaSeeking> seeking(pins[0].p);
    CComQIPtr<IMediaPosition> position(pins[0].p);
    ASSERT_TRUE(seeking);
    ASSERT_TRUE(position);
    DWORD capabilities = 0;
    ASSERT_EQ(seeking->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 0x3Fu);
    EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME), S_OK);
    // Rates other than 1 are refused; setting 1 is accepted and changes nothing.
    EXPECT_EQ(seeking->SetRate(2.0), E_INVALIDARG);
    EXPECT_EQ(seeking->SetRate(1.0), S_OK);

    // A step starts from the positions the one before it left, so the rows cannot be reordered.
    struct Step {
        LONGLONG current;
        DWORD currentFlags;
        LONGLONG stop;
        DWORD stopFlags;
        LONGLONG wantCurrent, wantStop;
    };
    // AM_SEEKING_ReturnTime has SetPositions write the resulting positions back into its
    // arguments, which is how current and stop can be checked after the call.
    constexpr DWORD kAbsolute = AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime;
    constexpr DWORD kRelative = AM_SEEKING_RelativePositioning | AM_SEEKING_ReturnTime;
    constexpr DWORD kNone = AM_SEEKING_NoPositioning | AM_SEEKING_ReturnTime;
    // In seconds, the current position goes 1, then 1 + 0.5 = 1.5, stays there, and ends at 0
    // because -1 is below the range. The stop goes 2, 2, then 2 - 0.5 = 1.5, and ends at 3 because
    // 10 is past the end.
    const Step steps[] = {
        {kSecond, kAbsolute, 2 * kSecond, kAbsolute, kSecond, 2 * kSecond},
        {kSecond / 2, kRelative, 0, kNone, 3 * kSecond / 2, 2 * kSecond},
        {0, kNone, -kSecond / 2, kRelative, 3 * kSecond / 2, 3 * kSecond / 2},
        {-kSecond, kAbsolute, 10 * kSecond, kAbsolute, 0, 3 * kSecond}, // held to the timeline
    };
    for (const Step& step : steps) {
        LONGLONG current = step.current, stop = step.stop;
        ASSERT_EQ(seeking->SetPositions(&current, step.currentFlags, &stop, step.stopFlags), S_OK);
        EXPECT_EQ(current, step.wantCurrent);
        EXPECT_EQ(stop, step.wantStop);
        LONGLONG now = 0, end = 0;
        // Asking again shows that the values written back are also the ones the pin stored.
        ASSERT_EQ(seeking->GetPositions(&now, &end), S_OK);
        EXPECT_EQ(now, step.wantCurrent);
        EXPECT_EQ(end, step.wantStop);
    }
    REFTIME seconds = 0;
    ASSERT_EQ(position->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 3.0);
    // IMediaPosition counts in seconds and not in 100 ns units, on the same pin and position.
    ASSERT_EQ(position->put_CurrentPosition(2.0), S_OK);
    ASSERT_EQ(position->get_CurrentPosition(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, 2.0);
}

TEST_F(RenderEngineTest, AnEmptyGroupIsBlackAndATimelineOfNothingEndsAtOnce)
{
    // With no clip in it the timeline has length 0, so there is no frame to show. The sink must
    // still be told that the stream has ended, or a player would wait for ever.
    Group(VideoType(kWidth, kHeight));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    EXPECT_TRUE(sinks[0]->Frames().empty());
    EXPECT_TRUE(sinks[0]->Ended());
}

TEST_F(RenderEngineTest, FramesArriveWhenDueOnTheGraphClock)
{
    // The clock now moves only through AdvanceMediaClock. The setting outlives the graph, so it is
    // switched back at the end.
    Win32::SetManualTicks(true);
    auto group = Group(VideoType(kWidth, kHeight));
    Clip(Track(group), 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    ASSERT_EQ(Build(), S_OK);
    // Gives the graph a clock to pace the frames by.
    ASSERT_EQ(graph->SetDefaultSyncSource(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // The frame at time 0 is due at once, before the clock has moved.
    ASSERT_TRUE(sinks[0]->WaitFrames(1));
    for (std::int64_t due = 1; due <= 4; ++due) {
        // Real time passes here while the graph's clock stands still, which gives a frame sent too
        // early the chance to turn up.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_EQ(sinks[0]->Frames().size(), static_cast<size_t>(due)) << "a frame came before its time";
        // The step is the difference of two grid times, so rounding does not add up over the
        // frames and the clock lands exactly on the next start.
        Win32::AdvanceMediaClock(GridTime(due) - GridTime(due - 1));
        EXPECT_TRUE(sinks[0]->WaitFrames(static_cast<size_t>(due + 1)));
    }
    EXPECT_EQ(Stop(), S_OK);
    Win32::SetManualTicks(false);
}

enum class SeekState { Running, Paused, Stopped };

class SeekFanOutTest : public RenderEngineTest, public ::testing::WithParamInterface<SeekState> {};

// Runs once for each state the graph can be in when the seek arrives; the sources' seeks and the
// frames after it must be the same in all three.
TEST_P(SeekFanOutTest, EachSourceSeeksOnceAndTheFirstFrameIsTheOneAtTheSeekTime)
{
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    // Clip 1 fills the first second, clip 2 the next one with media from 2 s on, and clip 3, on
    // the second track, the third.
    Clip(track, 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    Clip(track, kSecond, 2 * kSecond, 2 * kSecond, 3 * kSecond, Coded(2, kWidth, kHeight, 15, 60));
    Clip(Track(group), 2 * kSecond, 3 * kSecond, 0, kSecond, Coded(3, kWidth, kHeight, 15, 15));
    ASSERT_EQ(Build(), S_OK);
    // The build positions every source at its start.
    for (int clip : {1, 2, 3}) {
        // One entry each comes from the build itself, which ends by seeking the sources to
        // timeline time 0.
        ASSERT_EQ(SeekJournal(clip).size(), 1u) << clip;
    }
    EXPECT_EQ(SeekJournal(2)[0].current, 2 * kSecond);
    EXPECT_EQ(SeekJournal(2)[0].stop, 3 * kSecond);

    const SeekState state = GetParam();
    if (state == SeekState::Running) {
        ASSERT_EQ(Run(), S_OK);
        ASSERT_TRUE(sinks[0]->WaitFrames(3));
    } else if (state == SeekState::Paused) {
        ASSERT_TRUE(SUCCEEDED(Pause()));
        OAFilterState paused = 0;
        // A pause may still be under way when the call returns. GetState waits up to 5 s for it to
        // finish, so the seek really meets a paused graph.
        ASSERT_EQ(CComQIPtr<IMediaControl>(graph.p)->GetState(5000, &paused), S_OK);
        EXPECT_EQ(paused, State_Paused);
    }
    ClearSeekJournal();
    const REFERENCE_TIME t = 3 * kSecond / 2;
    ASSERT_EQ(SeekGroup(0, t), S_OK);
    EXPECT_TRUE(SeekJournal(1).empty()); // its clip is over
    ASSERT_EQ(SeekJournal(2).size(), 1u);
    // The seek time is half a second into clip 2, whose media starts at 2 s, so its source goes to
    // 2.5 s.
    EXPECT_EQ(SeekJournal(2)[0].current, 2 * kSecond + kSecond / 2);
    ASSERT_EQ(SeekJournal(3).size(), 1u);
    // Clip 3 has not begun at 1.5 s, so its source waits at the start of its media.
    EXPECT_EQ(SeekJournal(3)[0].current, 0);

    if (state != SeekState::Running) {
        ASSERT_EQ(Run(), S_OK);
    }
    ASSERT_TRUE(sinks[0]->WaitFrames(2));
    const auto frames = sinks[0]->Frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0].start, 0);
    // 1.5 s is 22.5 grid intervals, so the seek lands in the middle of frame 22. The first frame
    // lasts just from there to GridTime(23), about half an interval, and its times count from the
    // seek.
    EXPECT_EQ(frames[0].stop, GridTime(23) - t);
    const Code code = ReadCode(frames[0].bytes, kWidth, kHeight, 0, 0);
    EXPECT_EQ(code.clip, 2);
    EXPECT_EQ(code.frame, 37); // 2.5 s at 15 fps
    // Frame times are relative, so the segment start is what tells the sink where on the timeline
    // they belong.
    EXPECT_EQ(sinks[0]->Segments().front(), t);
    ASSERT_TRUE(sinks[0]->WaitFrames(SIZE_MAX)); // to the end of the stream
    // Of the 45 grid frames 0 to 44, those before 22 are skipped and the cut one counts as a
    // whole, which leaves 23.
    EXPECT_EQ(sinks[0]->Frames().size(), 45u - 22u);
}

INSTANTIATE_TEST_SUITE_P(States, SeekFanOutTest,
                         ::testing::Values(SeekState::Running, SeekState::Paused, SeekState::Stopped));

// Fails the test process when a body runs longer than the time.
class Watchdog {
public:
    explicit Watchdog(int seconds) : m_thread([this, seconds] {
        std::unique_lock lock(m_mutex);
        // The condition is checked under the lock, so a stray wake-up does not end the wait and a
        // test that is already over ends it at once. When the time runs out the whole process is
        // aborted, because a hung thread cannot be made to return.
        if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_finished; })) {
            std::fprintf(stderr, "watchdog: the test hung\n");
            std::abort();
        }
    })
    {
    }
    ~Watchdog()
    {
        {
            // Setting the flag under the mutex keeps the notification from falling between the
            // thread's check and its wait.
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        // The thread uses the members above, so it has to be finished before they are destroyed.
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    // Has to stay the last member: members are initialised in the order of declaration, and the
    // thread uses the other three as soon as it starts.
    std::thread m_thread;
};

TEST_F(RenderEngineTest, RandomSeeksWhileRunningShowTheFrameAtEachSeekTime)
{
    Watchdog watchdog(120);
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    Clip(track, 0, 2 * kSecond, 0, 2 * kSecond, Coded(1, kWidth, kHeight, 15, 30));
    Clip(track, 2 * kSecond, 4 * kSecond, kSecond, 3 * kSecond, Coded(2, kWidth, kHeight, 15, 45));
    Clip(Track(group), kSecond, 3 * kSecond, 0, 2 * kSecond, Coded(3, kWidth, kHeight, 15, 30));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // A fixed seed makes every run seek to the same places in the same order.
    std::mt19937 random(7);
    // Frames 0 to 59 are the whole of the 4 s timeline.
    std::uniform_int_distribution<std::int64_t> frameOf(0, 59);
    for (int i = 0; i < 200; ++i) {
        const std::int64_t k = frameOf(random);
        ASSERT_EQ(SeekGroup(0, GridTime(k)), S_OK); // the sink keeps what came after its flush
        if (i % 20 != 0)
            continue; // most seeks land on top of the previous one's delivery
        ASSERT_TRUE(sinks[0]->WaitFrames(1));
        const auto frames = sinks[0]->Frames();
        ASSERT_FALSE(frames.empty());
        const Code code = ReadCode(frames[0].bytes, kWidth, kHeight, 0, 0);
        // Clip 3 lies on the upper track from 1 s to 3 s, grid frames 15 to 44, and hides the end
        // of clip 1 and the start of clip 2.
        const int clip = k < 15 ? 1 : (k < 45 ? 3 : 2);
        // Clip 2 starts at grid frame 30 with media frame 15, so frame k shows 15 + (k - 30) = k -
        // 15. Clip 3 starts at grid frame 15 with media frame 0, which comes to the same.
        const int media = clip == 1 ? static_cast<int>(k) : (clip == 3 ? static_cast<int>(k - 15) : static_cast<int>(k - 15));
        SCOPED_TRACE(k);
        EXPECT_EQ(frames[0].start, 0);
        EXPECT_EQ(code.clip, clip);
        EXPECT_EQ(code.frame, media);
    }
    EXPECT_EQ(Stop(), S_OK);
}

// The restarted source's first frame arrives before the seek has returned.
TEST_F(RenderEngineTest, ASeekBackIntoAClipThatWasOverKeepsTheFirstFrameItsSourceSends)
{
    Watchdog watchdog(120);
    auto track = Track(Group(VideoType(kWidth, kHeight)));
    Clip(track, 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    Clip(track, kSecond, 2 * kSecond, 0, kSecond, Coded(2, kWidth, kHeight, 15, 15));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sinks[0]->WaitFrames(SIZE_MAX)); // the stream went past clip 1
    ASSERT_TRUE(sinks[0]->Ended());
    // Switched on after the build and the first run, so of this test's seeks just the one below is
    // affected.
    SeeksAwaitFirstDelivery(true);
    ASSERT_EQ(SeekGroup(0, GridTime(7)), S_OK);
    ASSERT_TRUE(sinks[0]->WaitFrames(1));
    const auto frames = sinks[0]->Frames();
    ASSERT_FALSE(frames.empty());
    const Code code = ReadCode(frames[0].bytes, kWidth, kHeight, 0, 0);
    EXPECT_EQ(code.clip, 1);
    EXPECT_EQ(code.frame, 7);
    EXPECT_EQ(Stop(), S_OK);
}

// A finished clip's chain stops (its decoder and buffers go); a seek back
// into the clip starts it again.
TEST_F(RenderEngineTest, AChainStopsOnceItsClipIsOverAndASeekBackStartsItAgain)
{
    Watchdog watchdog(120);
    auto track = Track(Group(VideoType(kWidth, kHeight)));
    for (int clip = 0; clip < 3; ++clip)
        Clip(track, clip * kSecond, (clip + 1) * kSecond, 0, kSecond, Coded(clip + 1, kWidth, kHeight, 15, 15));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sinks[0]->WaitFrames(SIZE_MAX));
    ASSERT_TRUE(sinks[0]->Ended());
    // Finds a source by the name the build gave it and asks for its state without waiting. The
    // starting value, paused, is none of the states expected below, so a failed lookup cannot pass
    // for a right answer.
    const auto state = [&](int source) {
        CComPtr<IBaseFilter> filter;
        const std::wstring name = L"Group 0 Source " + std::to_wstring(source);
        FILTER_STATE value = State_Paused;
        if (graph->FindFilterByName(name.c_str(), &filter) != S_OK || !filter || filter->GetState(0, &value) != S_OK)
            ADD_FAILURE() << "no state for source " << source;
        return value;
    };
    EXPECT_EQ(state(0), State_Stopped);
    EXPECT_EQ(state(1), State_Stopped);
    EXPECT_EQ(state(2), State_Running); // the timeline ends inside its clip

    // Grid frame 22 is 7 frames into clip 2, whose chain has just been seen stopped.
    ASSERT_EQ(SeekGroup(0, GridTime(22)), S_OK);
    ASSERT_TRUE(sinks[0]->WaitFrames(1)); // a chain left stopped would send nothing
    const auto frames = sinks[0]->Frames();
    ASSERT_FALSE(frames.empty());
    const Code code = ReadCode(frames[0].bytes, kWidth, kHeight, 0, 0);
    EXPECT_EQ(code.clip, 2);
    EXPECT_EQ(code.frame, 7);
    EXPECT_EQ(Stop(), S_OK);
}

TEST_F(RenderEngineTest, StopAndScrapItDuringSeeksNeitherHangNorCrash)
{
    Watchdog watchdog(120);
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    Clip(track, 0, 2 * kSecond, 0, 2 * kSecond, Coded(1, kWidth, kHeight, 15, 30));
    Clip(Track(group), kSecond, 3 * kSecond, 0, 2 * kSecond, Coded(2, kWidth, kHeight, 15, 30));
    ASSERT_EQ(Build(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    // Holds the pin by a reference of its own, so the seeking thread can go on calling it after
    // ScrapIt has removed the filters.
    CComQIPtr<IMediaSeeking> seeking(pins[0].p);
    std::atomic<bool> done{false};
    std::thread seeker([&] {
        std::mt19937 random(11);
        std::uniform_int_distribution<LONGLONG> at(0, 3 * kSecond - 1);
        while (!done) {
            LONGLONG t = at(random);
            // The result is ignored: a seek may well fail while the graph stops or after it is
            // scrapped. What counts is that the call returns.
            seeking->SetPositions(&t, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
        }
    });
    for (int round = 0; round < 5; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The checks are EXPECT while the thread runs. An ASSERT would leave the function with the
        // thread still joinable, and its destructor would end the process.
        EXPECT_EQ(Stop(), S_OK);
        EXPECT_EQ(Run(), S_OK);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine->ScrapIt(), S_OK);
    // The thread goes on seeking for a while on a pin whose graph has been taken apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The thread's loop ends on this flag, so it has to be set before the join.
    done = true;
    seeker.join();
}

TEST_F(RenderEngineTest, AFailedChainFailsTheBuildAndLeavesNothingBehind)
{
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    // The good clip comes first, so there is a finished chain to take down when the second one
    // fails on its missing file.
    Clip(track, 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    Clip(track, kSecond, 2 * kSecond, 0, kSecond, L"/nowhere/missing.avi", nullptr);
    DShow::Testing::StartJournal();
    EXPECT_TRUE(FAILED(engine->ConnectFrontEnd()));
    const auto journal = DShow::Testing::TakeJournal();
    DShow::Testing::StopJournal();
    CComPtr<IGraphBuilder> none;
    EXPECT_EQ(engine->GetFilterGraph(&none), S_OK);
    EXPECT_FALSE(none);
    // Every filter added was removed again.
    size_t added = 0, removed = 0;
    for (const std::string& line : journal) {
        // rfind with position 0 looks at the start of the line and nowhere else, so it works as a
        // "starts with" test.
        added += line.rfind("AddFilter", 0) == 0;
        removed += line.rfind("RemoveFilter", 0) == 0;
    }
    // Without this check a build that failed before adding anything would pass with 0 equal to 0.
    EXPECT_GT(added, 0u);
    EXPECT_EQ(added, removed);
}

TEST_F(RenderEngineTest, DescribesItsGraph)
{
    auto group = Group(VideoType(kWidth, kHeight));
    auto track = Track(group);
    Clip(track, 0, kSecond, 0, kSecond, Coded(1, kWidth, kHeight, 15, 15));
    // A quarter of the group's picture area, so this source needs a resizer between it and the
    // switch, while the first one connects directly.
    Clip(track, kSecond, 2 * kSecond, 0, kSecond, Coded(2, 160, 120, 15, 15));
    CComQIPtr<IRenderEngine2>(engine.p)->SetResizerGUID(kTestResizer);
    ASSERT_EQ(Build(), S_OK);
    // The switch, a direct source, and a smaller source behind the resizer named.
    EXPECT_EQ(DShow::Testing::DescribeGraph(graph),
              "filter Group 0 {3C1A7E52-9B04-4D6F-8E21-5A0B7C3D9F64}\n"
              "filter Group 0 Source 0 {7A31C0D2-5E84-4B19-A6F3-2D90E1B7C455}\n"
              "filter Group 0 Source 1 {7A31C0D2-5E84-4B19-A6F3-2D90E1B7C455}\n"
              "filter Group 0 Source 1 Resizer {7A31C0D3-5E84-4B19-A6F3-2D90E1B7C455}\n"
              "filter Sink 0 {1B0E3C52-7A1F-4D0B-9E55-3C2D1A0B9F01}\n"
              "Group 0.Output -> Sink 0.In: MEDIATYPE_Video MEDIASUBTYPE_RGB32 FORMAT_VideoInfo 320x240 32 0\n"
              "Group 0 Source 0.Output -> Group 0.Input 0: MEDIATYPE_Video MEDIASUBTYPE_RGB32 FORMAT_VideoInfo "
              "320x240 32 0\n"
              "Group 0 Source 1.Output -> Group 0 Source 1 Resizer.XForm In: MEDIATYPE_Video MEDIASUBTYPE_RGB32 "
              "FORMAT_VideoInfo 160x120 32 0\n"
              "Group 0 Source 1 Resizer.XForm Out -> Group 0.Input 1: MEDIATYPE_Video MEDIASUBTYPE_RGB32 "
              "FORMAT_VideoInfo 320x240 32 0\n");
}

} // namespace

namespace {

using namespace RenderTesting;

// Each row: the stretch mode, a pixel of the 320x180 group picture and what it shows.
struct StretchRow {
    // Doubles as the index of the clip's second on the timeline, since mode 0 plays first, then 1,
    // then 2.
    int mode;
    LONG x, row;
    int clip; // -1: black bar
    // Whether the pixel comes from the upper half of the clip's picture. It is not looked at for a
    // black bar.
    bool top;
};

TEST_F(RenderEngineTest, TheBuiltInResizerPutsA4By3ClipIntoA16By9GroupByItsStretchMode)
{
    constexpr LONG kWide = 320, kShort = 180;
    auto group = Group(VideoType(kWide, kShort));
    auto track = Track(group);
    // Mode m plays as clip m + 1 in second m, so a frame's position tells which mode made it.
    for (int mode = 0; mode <= 2; ++mode)
        Clip(track, mode * kSecond, (mode + 1) * kSecond, 0, kSecond, Coded(mode + 1, 320, 240, 15, 15),
             &kCodedSource, mode);
    ASSERT_EQ(Build(), S_OK);
    ASSERT_TRUE(RunToEnd());
    const auto frames = sinks[0]->Frames();
    ASSERT_EQ(frames.size(), 45u);
    // In mode 2 the picture keeps its shape: at a height of 180 it is 240 wide, which leaves a
    // black bar of 40 on either side, and x = 20 and x = 300 lie in them. In modes 0 and 1 the
    // clip reaches out to x = 5. Rows 80 and 100 lie just above and below the middle.
    static const StretchRow kRows[] = {
        {0, 160, 5, 1, true},     {0, 160, 175, 1, false}, {0, 5, 90 - 10, 1, true},
        {1, 160, 5, 2, true},     {1, 160, 175, 2, false}, {1, 5, 100, 2, false},
        {2, 20, 90, -1, false},   {2, 300, 90, -1, false}, {2, 160, 5, 3, true}, {2, 160, 175, 3, false},
    };
    for (const StretchRow& row : kRows) {
        SCOPED_TRACE(testing::Message() << "mode " << row.mode << " at " << row.x << "," << row.row);
        // Frames 7, 22 and 37 are in the middle of their clips, well away from the changes, and
        // all show media frame 7.
        const Code code = ReadCode(frames[static_cast<size_t>(row.mode * 15 + 7)].bytes, kWide, kShort, row.x, row.row);
        EXPECT_EQ(code.clip, row.clip);
        if (row.clip > 0) {
            EXPECT_EQ(code.frame, 7);
            EXPECT_EQ(code.top, row.top);
        }
    }
}

} // namespace
