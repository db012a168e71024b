// The file writer manager against a recording double of a file writer: when
// files open and close, the times it writes, pauses, the elapsed time, the
// video track padded after a lost camera, and what it does when a writer or
// the sources fail it. The media clock stands still unless a test moves it,
// so that the instants of start, pause, resume and stop are the test's.

#include "media/writers/writers_test_support.h"

#include "platform/mmtypes/mf_guids.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

namespace {

using namespace WritersTest;
using Vorlane::Testing::CurrentRoot;
using Clock = std::chrono::steady_clock;


// Each test drives one manager whose writers record into a journal instead of a file. Samples come
// in two kinds: Stamped ones carry a capture instant and are placed by it, while those of Audio
// and Video carry none and are placed relative to the first such sample of the file, so Audio(5 s)
// sent first lands at 0.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock has to stand still before clock0 is read; otherwise Start would see a later
        // instant than clock0, and the exact file times the tests expect would be off.
        Win32::SetManualTicks(true);
        clock0 = Win32::MediaClockNow();
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        MakeManager();
    }
    // A manager with a fresh journal, 320 x 240 YUY2 video at 15 fps and 44.1 kHz stereo sound.
    void MakeManager()
    {
        // With a new journal the counts of files created, opened and closed begin at zero again,
        // which the tests that loop over cases rely on.
        journal = std::make_shared<WriterJournal>();
        manager = std::make_unique<DoubleManager>(&status, journal);
        // Video must be added before audio: kVideoOut and kAudioOut count on the double meeting
        // the streams in this order.
        video = manager->AddStream();
        audio = manager->AddStream();
        AddInfo(video, VideoType(MFVideoFormat_YUY2, 320, 240, 15));
        AddInfo(audio, PcmType(44100, 2));
    }
    void TearDown() override
    {
        // The manager goes first, since its destructor may still close a file and its media
        // objects need Media Foundation. The manual clock is switched off last, so that it stays
        // frozen for as long as the manager lives.
        manager.reset();
        MFShutdown();
        Win32::SetManualTicks(false);
    }
    // The media clock this far past the fixture's start.
    void ClockAt(LONGLONG since)
    {
        // The clock is moved by a difference, so the distance from now to the target is worked out
        // here. After ClockAt(kSecond), ClockAt(2 * kSecond) moves it by one second, not two.
        Win32::AdvanceMediaClock(clock0 + since - Win32::MediaClockNow());
    }
    // A sample captured at clock0 + captured (the group's time is
    // kGroupOffset later), as a source stamps it.
    void Stamped(bool isVideo, LONGLONG captured, LONGLONG duration)
    {
        const std::vector<BYTE> bytes(16);
        // The sample time and the capture stamp disagree on purpose of the check: something
        // captured at 1 s has the sample time 8 s but the stamp clock0 + 1 s, and in a file
        // started at clock0 it must land at 1 s.
        CComPtr<IMFSample> sample = MakeSample(bytes, captured + kGroupOffset, duration);
        sample->SetUINT64(MFSampleExtension_DeviceTimestamp, static_cast<UINT64>(clock0 + captured));
        manager->OnMediaSample(sample, isVideo ? videoType : audioType, 1, isVideo ? video : audio);
    }
    static constexpr LONGLONG kGroupOffset = 7 * kSecond;
    void AddInfo(int id, IMFMediaType* type)
    {
        CComPtr<IQvxMediaTypeInfo> info;
        // Attach takes the pointer over without adding a reference, so info releases the one the
        // new object came with.
        info.Attach(new CQvxMediaInfoMF(type));
        manager->SetStreamInfo(id, info);
    }
    // Sends raw bytes, a path that has no place for a capture instant. A negative key stands for
    // the fixture's own audio stream; another value is passed on as it is, which lets a test name
    // a stream that does not exist.
    void Audio(LONGLONG time, LONGLONG duration = kSecond / 10, INT_PTR key = -1)
    {
        const BYTE bytes[8] = {};
        manager->OnMediaSampleData(bytes, sizeof bytes, time, duration, audioType, 1, key < 0 ? audio : key);
    }
    void Video(LONGLONG time, LONGLONG duration = kSecond / 15, INT_PTR key = -1)
    {
        const std::vector<BYTE> bytes(16);
        // The temporary sample lives until the call returns, which is as long as this helper keeps
        // it; a receiver that wants it longer needs its own reference.
        manager->OnMediaSample(MakeSample(bytes, time, duration), videoType, 1, key < 0 ? video : key);
    }
    // Start times in the order they were written, not sorted, so an expected list checks the order
    // too. With blank it lists the padding frames instead of the real ones. Files that share a
    // journal share this list.
    std::vector<LONGLONG> Starts(int writerStream, bool blank = false)
    {
        std::vector<LONGLONG> starts;
        for (const WriterJournal::Write& w : journal->Writes(blank))
            if (w.stream == writerStream)
                starts.push_back(w.start);
        return starts;
    }
    // The double numbers its streams from 10 in the order they are added.
    static constexpr int kVideoOut = 10, kAudioOut = 11;

    // The manager holds a plain pointer to this, so it is declared before the manager and
    // destroyed after it. Tests change its fields while a file is open to act out lost sources.
    FakeStatus status;
    std::shared_ptr<WriterJournal> journal = std::make_shared<WriterJournal>();
    std::unique_ptr<DoubleManager> manager;
    int video = -1, audio = -1;
    // The instant that ClockAt and Stamped count from. A test that runs several cases has to read
    // it again for each, because the case before has moved the clock on.
    LONGLONG clock0 = 0;
    CComPtr<IMFMediaType> videoType = MajorOnly(MFMediaType_Video);
    CComPtr<IMFMediaType> audioType = MajorOnly(MFMediaType_Audio);
};

TEST_F(ManagerTest, TheWriterGetsTheStreamsTheirSizesAndRatesAndTheManagerAsProvider)
{
    manager->SetStreamFrameSize(video, 320, 240);
    manager->SetStreamFrameRate(video, 15);
    ASSERT_TRUE(manager->Start(L"/rec/camera.wmv", kWmvWriterType, false));
    // The file is opened by the first sample, not by Start. The expected order matters: a provider
    // has to be there before streams are added, as the MP4 writer refuses them without one, and
    // sizes and rates need the ids that AddStream returned.
    Audio(0);
    const std::vector<std::string> expected = {"SetDeviceManagerProvider",  "AddStream video -> 10",
                                               "AddStream audio -> 11",     "SetStreamFrameSize 10 320x240",
                                               "SetStreamFrameRate 10 15", "Open /rec/camera.wmv"};
    // The list of calls is read directly here, so the test takes the journal's lock itself.
    std::lock_guard guard(journal->lock);
    EXPECT_EQ(journal->calls, expected);
}

TEST_F(ManagerTest, ASecondStartIsRefusedAndChangesNothing)
{
    ASSERT_TRUE(manager->Start(L"/rec/first.mp4", kMp4WriterType, false));
    EXPECT_FALSE(manager->Start(L"/rec/second.wmv", kWmvWriterType, true));
    // One sample tells the two starts apart: had the second one's waitForResume taken effect,
    // nothing would open. Being the first without a capture instant, the sample counts as captured
    // at the start, so its 5 s become 0.
    Audio(5 * kSecond);
    EXPECT_TRUE(journal->Has("Open /rec/first.mp4"));
    EXPECT_EQ(journal->opened, 1);
    EXPECT_EQ(Starts(kAudioOut), std::vector<LONGLONG>{0});
}

TEST_F(ManagerTest, AStartThatWaitsOpensTheFileAtTheFirstSampleAfterResume)
{
    ASSERT_TRUE(manager->Start(L"/rec/waiting.mp4", kMp4WriterType, true));
    // Ten blocks, at 0 to 0.9 s, arrive while the start is still waiting. They must neither open
    // the file nor fix its time zero.
    for (LONGLONG t = 0; t < 10; ++t)
        Audio(t * kSecond / 10);
    EXPECT_EQ(journal->opened, 0);
    EXPECT_TRUE(journal->Writes(false).empty());
    manager->Resume();
    // Video comes first after Resume and sets the origin for both streams: 3 s becomes 0, so the
    // sound at 3.1 s lands at 0.1 s.
    Video(3 * kSecond);
    Audio(3 * kSecond);
    Audio(3 * kSecond + kSecond / 10);
    EXPECT_EQ(journal->opened, 1);
    EXPECT_EQ(Starts(kVideoOut), std::vector<LONGLONG>{0}) << "the first sample after Resume is time zero";
    EXPECT_EQ(Starts(kAudioOut), (std::vector<LONGLONG>{0, kSecond / 10}));
}

TEST_F(ManagerTest, ElapsedTimeIsTheClockSpanInWholeMilliseconds)
{
    ASSERT_TRUE(manager->Start(L"/rec/a.mp4", kMp4WriterType, false));
    EXPECT_EQ(manager->GetElapsedMs(), 0);
    Audio(kSecond);
    EXPECT_EQ(manager->GetElapsedMs(), 0);
    // 12345678 units of 100 ns are 1234.5678 ms; the integer division cuts this to 1234.
    Audio(kSecond + 12345678);
    EXPECT_EQ(manager->GetElapsedMs(), 1234);
    Video(kSecond + 30000000);
    EXPECT_EQ(manager->GetElapsedMs(), 1234) << "with a microphone, video does not move the clock";

    // The manager asks the status about a microphone again as samples come, so the change works in
    // the middle of a file: the next video sample sets the elapsed time to 2 s.
    status.audio = false;
    Video(kSecond + 20000000);
    EXPECT_EQ(manager->GetElapsedMs(), 2000) << "without one it does";
}

TEST_F(ManagerTest, APauseLeavesOutWhatWasCapturedBetweenItsInstantsWhenEverItArrives)
{
    struct Case {
        const char* name;
        bool microphone;
        bool stamped; // else placed by the arrival of the file's first sample
    };
    const Case cases[] = {
        {"with a microphone", true, true},
        {"without one", false, true},
        {"samples without a capture time", true, false},
    };
    const LONGLONG half = kSecond / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeManager();
        status.audio = c.microphone;
        // The case before left the clock 2 s further on, so the origin is read again.
        clock0 = Win32::MediaClockNow();
        auto both = [&](LONGLONG captured) {
            if (c.stamped) {
                Stamped(true, captured, half);
                Stamped(false, captured, half);
            } else {
                // The first of these has the time 7 s and is taken as captured at the start. That
                // fixes an offset that puts the later ones where their stamped twins would go.
                Video(captured + kGroupOffset, half);
                Audio(captured + kGroupOffset, half);
            }
        };
        ASSERT_TRUE(manager->Start(L"/rec/p.mp4", kMp4WriterType, false));
        both(0);
        ClockAt(kSecond);
        manager->Pause();
        EXPECT_TRUE(manager->IsPaused());
        both(half);        // captured before the pause, arriving after it
        both(kSecond);     // captured as it paused
        ClockAt(2 * kSecond);
        both(3 * half);
        manager->Resume();
        EXPECT_FALSE(manager->IsPaused());
        both(2 * kSecond - kSecond / 10); // captured while paused, arriving after the resume
        both(2 * kSecond);
        both(5 * half);
        // The pause runs from 1 s to 2 s. Captures at 0 and 0.5 s keep their times; those at 1,
        // 1.5 and 1.9 s are left out; those at 2 and 2.5 s move back by the paused second to 1 and
        // 1.5 s. So the instant of the pause belongs to the pause, and the instant of the resume
        // to the file.
        const std::vector<LONGLONG> expected{0, half, kSecond, 3 * half};
        EXPECT_EQ(Starts(kVideoOut), expected);
        EXPECT_EQ(Starts(kAudioOut), expected);
        // Elapsed time goes by the start of the newest sample, 1.5 s; its half second of duration
        // is not counted.
        EXPECT_EQ(manager->GetElapsedMs(), 1500);
    }
}

TEST_F(ManagerTest, EveryStreamCountsFromTheStartWhicheverArrivesFirst)
{
    const LONGLONG frame = kSecond / 15, block = kSecond / 100;
    ASSERT_TRUE(manager->Start(L"/rec/a.mp4", kMp4WriterType, false));
    Stamped(true, frame, frame);     // the first frame after the start comes first,
    Stamped(false, 0, block);        // the sound heard before it after it
    Stamped(false, block, block);
    Stamped(false, -block, block);   // heard before the start
    // The frame arrives first yet keeps its 666666 units from the start instead of becoming time
    // zero, which leaves room for the sound at 0 that arrives after it. The block captured before
    // the start is dropped.
    EXPECT_EQ(Starts(kVideoOut), std::vector<LONGLONG>{frame});
    EXPECT_EQ(Starts(kAudioOut), (std::vector<LONGLONG>{0, block}));
    Stamped(false, kSecond, block);
    // The elapsed time starts at the first sample placed, the frame at 666666, so sound at 1 s
    // gives 9333334 units, or 933 ms.
    EXPECT_EQ(manager->GetElapsedMs(), (kSecond - frame) / 10000) << "the clock runs from the first sample";
}

TEST_F(ManagerTest, AnUnknownStreamKeyIsDroppedAndDoesNotMoveTheClock)
{
    ASSERT_TRUE(manager->Start(L"/rec/a.mp4", kMp4WriterType, false));
    Audio(0);
    Audio(kSecond);
    Audio(5 * kSecond, kSecond / 10, 77);
    // Stream ids are ints, and this key does not fit into one. It has to be dropped like 77, and
    // neither may move the elapsed time beyond the 1 s of the last known sample.
    Audio(9 * kSecond, kSecond / 10, std::numeric_limits<INT_PTR>::max());
    EXPECT_EQ(manager->GetElapsedMs(), 1000);
    EXPECT_EQ(Starts(kAudioOut), (std::vector<LONGLONG>{0, kSecond}));
    EXPECT_EQ(journal->Writes(false).size(), 2u);
}

TEST_F(ManagerTest, TheProfileAndDeviceManagerAreKeptWhileAFileIsStarted)
{
    ASSERT_TRUE(manager->SetProfile(L"old.prx"));
    ASSERT_TRUE(manager->Start(L"/rec/a.wmv", kWmvWriterType, false));
    EXPECT_FALSE(manager->SetProfile(L"new.prx"));
    EXPECT_FALSE(manager->SetDeviceManager(nullptr));
    // The file opens at this sample, after both refused calls, so a profile that had slipped
    // through would show in the journal.
    Audio(0);
    std::lock_guard guard(journal->lock);
    ASSERT_EQ(journal->profiles.size(), 1u);
    EXPECT_EQ(journal->profiles[0], CString(L"old.prx"));
}

TEST_F(ManagerTest, AStopKeepsWhatWasCapturedBeforeItAndClosesOnceEveryStreamGotThere)
{
    struct Case {
        const char* name;
        bool pausedFirst; // the file ends where the pause began
    };
    for (const Case c : {Case{"a stop", false}, Case{"a stop while paused", true}}) {
        SCOPED_TRACE(c.name);
        MakeManager();
        clock0 = Win32::MediaClockNow();
        const LONGLONG frame = kSecond / 15, block = kSecond / 10;
        ASSERT_TRUE(manager->Start(L"/rec/a.mp4", kMp4WriterType, false));
        Stamped(true, 0, frame);
        Stamped(false, 0, block);
        // Both cases end the file at 1 s: one is stopped there, the other is paused there and
        // stopped at 2 s. That is why the same counts are expected of both.
        ClockAt(kSecond);
        if (c.pausedFirst) {
            manager->Pause();
            ClockAt(2 * kSecond);
        }
        // What the sources captured up to the stop is still on its way.
        bool delivered = false;
        const auto start = Clock::now();
        EXPECT_TRUE(StopWithOneMoreSample(*manager, [&] {
            delivered = true;
            // With the frame already delivered this makes fifteen. They end at 15 * 666666 =
            // 9999990, ten units short of the file's end at 1 s, while the sound ends exactly
            // there; a prompt close is expected all the same.
            for (int k = 1; k < 15; ++k)
                Stamped(true, k * frame, frame);
            for (int k = 1; k < 10; ++k)
                Stamped(false, k * block, block);
        }));
        // Measured in real time, as the media clock is frozen. The limit lies below the 2 s after
        // which a stop gives up waiting, so a close by timeout would fail here.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << "closed once the streams got there";
        EXPECT_TRUE(delivered);
        EXPECT_FALSE(manager->IsStarted());
        EXPECT_EQ(journal->closed, 1);
        EXPECT_EQ(journal->deleted, 1);
        EXPECT_EQ(Starts(kVideoOut).size(), 15u);
        EXPECT_EQ(Starts(kAudioOut).size(), 10u);
        EXPECT_EQ(Starts(kAudioOut).back(), 9 * block);
        // The last block of sound starts at 0.9 s.
        EXPECT_EQ(manager->GetElapsedMs(), 900);
        EXPECT_FALSE(manager->StopAndWait()) << "nothing left to stop";
    }

    // The next file is a new writer whose time starts again at zero.
    const std::size_t before = Starts(kAudioOut).size();
    ClockAt(5 * kSecond);
    ASSERT_TRUE(manager->Start(L"/rec/b.mp4", kMp4WriterType, false));
    // Captured at the very instant of the second start, so it lands at 0. The journal is still
    // that of the last case, hence two writers created and one more write than before.
    Stamped(false, 5 * kSecond, kSecond / 10);
    EXPECT_EQ(journal->created, 2);
    EXPECT_TRUE(journal->Has("Open /rec/b.mp4"));
    ASSERT_EQ(Starts(kAudioOut).size(), before + 1);
    EXPECT_EQ(Starts(kAudioOut).back(), 0);
}

TEST_F(ManagerTest, AStopTheSamplesNeverReachClosesTheFileItselfWithinTwoSeconds)
{
    ASSERT_TRUE(manager->Start(L"/rec/a.mp4", kMp4WriterType, false));
    Audio(0);
    // The sound has come only as far as 0.1 s, and nothing more arrives to bring it to the stop at
    // 1 s, so only the time limit can end the wait.
    ClockAt(kSecond);
    const auto start = Clock::now();
    EXPECT_TRUE(manager->StopAndWait());
    const auto took = Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_GE(took, std::chrono::milliseconds(1900)) << "the sample path had its chance";
    EXPECT_EQ(journal->closed, 1);
    EXPECT_EQ(journal->deleted, 1);

    // Nothing of the stop is left for the next file.
    ClockAt(2 * kSecond);
    ASSERT_TRUE(manager->Start(L"/rec/b.mp4", kMp4WriterType, false));
    Audio(kSecond);
    Audio(2 * kSecond);
    EXPECT_EQ(journal->opened, 2);
    EXPECT_EQ(journal->closed, 1);
    // The journal covers both files: the first 0 belongs to a.mp4, the other two times to b.mp4.
    // There the sample at 1 s sets a new origin, so the one at 2 s lands at 1 s. A stop left
    // pending would also have closed b.mp4.
    EXPECT_EQ(Starts(kAudioOut), (std::vector<LONGLONG>{0, 0, kSecond}));
}

TEST_F(ManagerTest, AFileStoppedBeforeItOpenedLeavesNoStartBehind)
{
    ASSERT_TRUE(manager->Start(L"/rec/never.mp4", kMp4WriterType, false));
    // The stop is asked for before a sample has opened the file, so the sample that comes during
    // it must not open the file either.
    EXPECT_TRUE(StopWithOneMoreSample(*manager, [&] { Audio(0); }));
    EXPECT_EQ(journal->opened, 0);
    ASSERT_TRUE(manager->Start(L"/rec/later.mp4", kMp4WriterType, true));
    // If the first start were still signalled, these samples would open a file without waiting for
    // Resume.
    Audio(kSecond);
    Audio(2 * kSecond);
    EXPECT_EQ(journal->opened, 0) << "the new file waits for Resume";
    manager->Resume();
    Audio(3 * kSecond);
    EXPECT_TRUE(journal->Has("Open /rec/later.mp4"));
    EXPECT_FALSE(journal->Has("Open /rec/never.mp4"));
}

TEST_F(ManagerTest, AFailedOpenRecordsNothingSaysSoAndDoesNotHoldTheStop)
{
    const std::filesystem::path log = CurrentRoot() / "manager.log";
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p %m%n"));
    // The last argument turns appending off, so the log holds this test's lines only. The pattern
    // writes the level and then the message, which is the form searched for below.
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, log.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    journal->openResult = false;
    ASSERT_TRUE(manager->Start(L"/rec/refused.wmv", kWmvWriterType, false));
    // Twenty samples follow the refusal; a manager that tried again with each would be seen in the
    // opened count.
    for (LONGLONG t = 0; t < 20; ++t)
        Audio(t * kSecond / 10);
    // Taken off the root logger before the file is read, so that later tests do not write to it.
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    EXPECT_TRUE(journal->Writes(false).empty());
    EXPECT_EQ(manager->GetElapsedMs(), 0);
    EXPECT_EQ(journal->opened, 1) << "one attempt per start";
    EXPECT_EQ(journal->deleted, 1);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ERROR CheckEvents(): cannot open /rec/refused.wmv with the Windows Media writer (type 1)"),
              std::string::npos)
        << text;

    const auto start = Clock::now();
    // The file still counts as started after the failed open, so the stop succeeds. With no open
    // file there is nothing to wait for, and it returns well before the 2 s limit.
    EXPECT_TRUE(manager->StopAndWait());
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));

    journal->openResult = true;
    ASSERT_TRUE(manager->Start(L"/rec/next.wmv", kWmvWriterType, false));
    // The failed file leaves no origin behind: 3 s becomes 0 in the next one.
    Audio(3 * kSecond);
    EXPECT_EQ(Starts(kAudioOut), std::vector<LONGLONG>{0});
}

TEST_F(ManagerTest, AnUnknownWriterTypeRecordsNothing)
{
    // Start accepts the type without checking it. That there is no writer for it shows only when
    // samples arrive, and they are then dropped.
    ASSERT_TRUE(manager->Start(L"/rec/a.avi", 3, false));
    Audio(0);
    Audio(kSecond);
    EXPECT_EQ(journal->created, 0);
    EXPECT_TRUE(manager->StopAndWait());
}

TEST_F(ManagerTest, ALostCameraPadsTheVideoTrackToTheSoundsEndAtTheFrameRate)
{
    // One chunk is shorter than a frame of 66.7 ms and the other is longer, so a chunk may call
    // for no blank frame, for one or for two.
    for (const LONGLONG chunk : {kSecond / 100, kSecond / 10}) {
        SCOPED_TRACE("audio chunks of " + std::to_string(chunk / 10000) + " ms");
        journal = std::make_shared<WriterJournal>();
        manager = std::make_unique<DoubleManager>(&status, journal);
        status = FakeStatus{};
        Sources::Options options;
        options.audioChunk = chunk;
        Sources sources(*manager, options);
        ASSERT_TRUE(manager->Start(L"/rec/lost.wmv", kWmvWriterType, false));
        sources.DeliverUntil(3 * kSecond);
        EXPECT_FALSE(manager->OnSourceRemoved()) << "the camera is still there";
        sources.StopVideo();
        // The status has to show the loss before OnSourceRemoved is called, since the manager
        // learns from it which sources are left.
        status.video = false;
        status.sources = 1;
        EXPECT_TRUE(manager->OnSourceRemoved());
        sources.DeliverUntil(5 * kSecond);

        const std::vector<LONGLONG> real = Starts(kVideoOut);
        const std::vector<LONGLONG> blank = Starts(kVideoOut, true);
        // 3 s at 15 frames a second.
        ASSERT_EQ(real.size(), 45u);
        ASSERT_FALSE(blank.empty());
        EXPECT_EQ(blank.front(), real.back() + 666666) << "the padding goes on from the last frame";
        for (std::size_t i = 1; i < blank.size(); ++i)
            EXPECT_EQ(blank[i] - blank[i - 1], 666666) << i;
        const LONGLONG videoEnd = blank.back() + 666666;
        // Padding is made of whole frames of 666666 units (a second divided by 15, rounded down),
        // so the track can miss the end of the sound by up to one frame.
        EXPECT_LE(std::llabs(videoEnd - 5 * kSecond), 666666) << "the video track reaches the sound's end";
        for (const WriterJournal::Write& w : journal->Writes(true))
            EXPECT_EQ(w.end - w.start, 666666);
    }
}

TEST_F(ManagerTest, WithoutAPositiveFrameRateNoBlankFrameIsWritten)
{
    // NaN fails an ordered comparison either way, so a plain test for zero or less lets it
    // through. Infinity and 1e30 are positive, but a second divided by them is less than one unit
    // of 100 ns: a frame of length zero, with which padding would never move on.
    for (const float rate : {0.0f, -15.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), 1e30f}) {
        SCOPED_TRACE(rate);
        journal = std::make_shared<WriterJournal>();
        manager = std::make_unique<DoubleManager>(&status, journal);
        status = FakeStatus{};
        Sources sources(*manager, {});
        manager->SetFrameRate(rate);
        ASSERT_TRUE(manager->Start(L"/rec/lost.wmv", kWmvWriterType, false));
        sources.DeliverUntil(kSecond);
        sources.StopVideo();
        status.video = false;
        status.sources = 1;
        ASSERT_TRUE(manager->OnSourceRemoved());
        sources.DeliverUntil(3 * kSecond);
        EXPECT_TRUE(journal->Writes(true).empty());
        // 3 s in chunks of 100 ms.
        EXPECT_EQ(Starts(kAudioOut).size(), 30u) << "the sound goes on";
    }
}

TEST_F(ManagerTest, TheLastSourceLostClosesTheFileAtOnce)
{
    ASSERT_TRUE(manager->Start(L"/rec/gone.wmv", kWmvWriterType, false));
    Audio(0);
    status.sources = 0;
    status.video = status.audio = false;
    // Closes within the call: with no sources left, no sample will come to finish a stop.
    EXPECT_TRUE(manager->OnSourceRemoved());
    EXPECT_EQ(journal->closed, 1);
    EXPECT_FALSE(manager->IsStarted());
    Audio(kSecond);
    EXPECT_EQ(journal->Writes(false).size(), 1u);
    EXPECT_FALSE(manager->StopAndWait());
    EXPECT_TRUE(manager->OnSourceRemoved()) << "nothing started";
    DoubleManager alone(nullptr, journal);
    EXPECT_FALSE(alone.OnSourceRemoved()) << "no group to ask";
}

TEST_F(ManagerTest, TheDestructorClosesAnOpenFile)
{
    ASSERT_TRUE(manager->Start(L"/rec/a.mp4", kMp4WriterType, false));
    Audio(0);
    // The test holds its own share of the journal, so it can still be read once the manager is
    // gone.
    manager.reset();
    EXPECT_EQ(journal->closed, 1);
    EXPECT_EQ(journal->deleted, 1);
}

TEST_F(ManagerTest, SourcePausesReachTheWriterWhenThereIsOne)
{
    // With no file there is no writer to tell, and both calls still report success.
    EXPECT_TRUE(manager->OnSourcesPaused());
    EXPECT_TRUE(manager->OnSourcesResumed());
    ASSERT_TRUE(manager->Start(L"/rec/a.wmv", kWmvWriterType, false));
    Audio(0);
    EXPECT_TRUE(manager->OnSourcesPaused());
    EXPECT_TRUE(manager->OnSourcesResumed());
    EXPECT_TRUE(journal->Has("OnSourcesPaused"));
    EXPECT_TRUE(journal->Has("OnSourcesResumed"));
}

TEST_F(ManagerTest, TheDeviceManagerIsHandedOutWithAReference)
{
    // Must start as null: the method releases whatever the out value holds, so an unset pointer
    // would be released as if it were an object.
    IMFDXGIDeviceManager* out = nullptr;
    EXPECT_EQ(manager->GetDXGIDeviceManager(nullptr), E_INVALIDARG);
    // Having no device manager is not an error; the caller gets S_OK and null.
    EXPECT_EQ(manager->GetDXGIDeviceManager(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    UINT token = 0;
    CComPtr<IMFDXGIDeviceManager> device;
    ASSERT_EQ(MFCreateDXGIDeviceManager(&token, &device), S_OK);
    ASSERT_TRUE(manager->SetDeviceManager(device));
    ASSERT_EQ(manager->GetDXGIDeviceManager(&out), S_OK);
    EXPECT_EQ(out, device.p);
    // The out value's old reference is given back.
    ASSERT_EQ(manager->GetDXGIDeviceManager(&out), S_OK);
    // The second call drops the reference in out and adds a new one, so three are held: by the
    // test, the manager and out. This Release leaves two; a reference not given back would make it
    // three.
    EXPECT_EQ(out->Release(), 2u) << "one for the test, one for the manager";
}

} // namespace
