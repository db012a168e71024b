// The Media Foundation group on simulated devices and the manual clock: one
// time line for every stream across starts and pauses, read failures as
// error reports, devices unplugged while it runs, a stop racing the reader's
// callbacks, a release while started, and recordings read back by ffprobe.

#include "media/manager/group_test_fixture.h"
#include "media/manager/media_group_mf.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/system_info.h"
#include "testing/temp_root.h"

#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>

namespace {

using namespace GroupTest;
using MediaFoundation::CaptureTest::WaitNoLiveObjects;

// One frame at 15 frames a second in 100 ns units: 10,000,000 / 15 = 666,666.67, rounded up.
// Multiplied by 100 it gives the 66,666,700 ns that a clock step takes.
constexpr LONGLONG kFrame = 666667;

// Opens the group's inner state to the tests, and lets them make its device listing fail on
// demand.
class TestGroupMF : public CMediaGroupMF {
public:
    using CMediaGroupMF::CMediaGroupMF;

    size_t CaptureSourceCount() const { return m_captureSources.size(); }
    CMFCaptureSource* Source(int id) const { return FindCaptureSource(id); }
    IMFSourceReader* Reader() const { return m_pSourceReader; }

    // While failListing is set the group gets no enumerator at all, so a removal notice can be
    // tried first without a listing and then, with the flag cleared, against the real one.
    IDeviceEnumerator* CreateDeviceEnumerator(bool useOtherKind) override
    {
        return failListing ? nullptr : CMediaGroupMF::CreateDeviceEnumerator(useOtherKind);
    }
    bool failListing = false;
};

// A group is reference counted, so the smart pointer gives back its one reference instead of
// deleting the object. Whoever else still holds a reference keeps the group alive.
struct ReleaseGroup {
    void operator()(IMediaGroup* group) const { group->Release(); }
};
using GroupPtr = std::unique_ptr<TestGroupMF, ReleaseGroup>;

// Every delivery of every source, in the order they came.
class Stamps : public IMediaSampleListenerMF {
public:
    // Times are in 100 ns units, as Media Foundation gives them. The cookie is the number passed
    // when the source was added, and is how the tests tell the streams apart.
    struct Stamp {
        INT_PTR cookie;
        LONGLONG time, duration;
    };
    // Accepts raw bytes without recording them; the counts the tests wait for come from
    // OnMediaSample alone.
    HRESULT OnMediaSampleData(const BYTE*, DWORD, LONGLONG, LONGLONG, IMFMediaType*, DWORD, INT_PTR) override
    {
        return S_OK;
    }
    // Records the delivery and may then park the calling thread, which is how a test holds a
    // callback open at a known moment.
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType*, DWORD, INT_PTR cookie) override
    {
        Stamp stamp{cookie, 0, 0};
        sample->GetSampleTime(&stamp.time);
        sample->GetSampleDuration(&stamp.duration);
        // Checked before the lock is taken, from the callback's own thread, which is why gone and
        // late are atomics while the lists need m_lock.
        if (gone)
            ++late;
        std::unique_lock guard(m_lock);
        m_stamps.push_back(stamp);
        m_changed.notify_all();
        // The sizes must match exactly: with blockAt 3 the third delivery parks here, and 0 turns
        // the hold off because the list is never empty at this point. The wait gives up m_lock, so
        // Taken and Unblock still work meanwhile.
        if (blockAt && m_stamps.size() == blockAt) {
            blocked = true;
            m_changed.notify_all();
            m_changed.wait(guard, [&] { return !blocked; });
        }
        return S_OK;
    }
    // Notes the report before it holds the caller, so WaitErrors sees a report that is still under
    // way. Samples go on being recorded, since the wait releases m_lock.
    void ErrorNotification(HRESULT code, _ErrSeverityMF severity) override
    {
        std::unique_lock guard(m_lock);
        m_errors.emplace_back(code, severity);
        m_changed.notify_all();
        m_changed.wait(guard, [&] { return !holdReports; });
    }

    // Returns a copy of everything recorded so far, which may be more than count. After ten
    // seconds it returns what there is, so a caller that needs count samples must check the size
    // itself.
    std::vector<Stamp> WaitFor(size_t count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_stamps.size() >= count; });
        return m_stamps;
    }
    std::vector<Stamp> Taken()
    {
        std::lock_guard guard(m_lock);
        return m_stamps;
    }
    bool WaitBlocked()
    {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return blocked; });
    }
    // Clears blockAt along with blocked, so the hold is off for good and later deliveries pass
    // straight through.
    void Unblock()
    {
        std::lock_guard guard(m_lock);
        blocked = false;
        blockAt = 0;
        m_changed.notify_all();
    }
    // Has the same time limit as WaitFor. A count already reached, 0 included, returns at once
    // with the present list.
    std::vector<std::pair<HRESULT, _ErrSeverityMF>> WaitErrors(size_t count)
    {
        std::unique_lock guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_errors.size() >= count; });
        return m_errors;
    }
    void HoldReports(bool hold)
    {
        std::lock_guard guard(m_lock);
        holdReports = hold;
        m_changed.notify_all();
    }

    // A plain field that the callbacks read under m_lock, so it is set before the group starts.
    size_t blockAt = 0;
    std::atomic<bool> gone{false};
    std::atomic<int> late{0};

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Stamp> m_stamps;
    std::vector<std::pair<HRESULT, _ErrSeverityMF>> m_errors;
    bool blocked = false;
    bool holdReports = false;
};

// The group machine with the camera at 15 frames a second only.
const char* kMachine = R"xml(<devices version="1">
  <usb id="cam" vid="f0c0" pid="0001" serial="01">
    <video mi="00" name="Group Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
      <format subtype="YUY2" size="640x480" fps="15"/>
    </video>
    <audio mi="02" name="Microphone (Group Camera)" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
  <usb id="mic2" vid="f0c0" pid="0002" serial="02">
    <audio mi="00" name="USB Microphone" formats="44100/2/16" signal="tone 880 -12"/>
  </usb>
</devices>)xml";

class MediaFoundationGroupTest : public GroupFixture {
protected:
    std::string MachineText() const override { return kMachine; }

    // From here on time moves when a test calls Advance, which makes sample times and counts
    // repeatable.
    void SetUp() override
    {
        GroupFixture::SetUp();
        Devices::Test::UseManualClock();
    }
    // The test body's groups are gone by now, as its locals die before TearDown runs. Anything of
    // the reader or the sources that is still alive after ten seconds is therefore a leaked
    // reference.
    void TearDown() override
    {
        EXPECT_TRUE(WaitNoLiveObjects(10000)) << "a reader or a source outlived its group";
        GroupFixture::TearDown();
    }

    GroupPtr MakeMfGroup(bool allowSeveralVideoSources = false)
    {
        return GroupPtr(new TestGroupMF(&restrictions, allowSeveralVideoSources));
    }
    // The records the group's own device listing gives.
    static DunveyDsUtils::CSystemDevice MfDevice(const wchar_t* name, bool audio)
    {
        std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(false));
        DunveyDsUtils::DeviceVector videos, audios;
        enumerator->GetVideoDevices(videos, true, false, false, false, false);
        // The audio listing is handed the cameras found just before, so the video call has to come
        // first.
        enumerator->GetAudioDevices(audios, &videos);
        for (const DunveyDsUtils::CSystemDevice& device : audio ? audios : videos)
            if (device.m_strFriendlyName == name)
                return device;
        // A missing name marks the test as failed but does not end it; the caller goes on with an
        // empty record.
        ADD_FAILURE() << "no device " << Win32::ToUtf8(name);
        return {};
    }
    std::unique_ptr<CCameraConfig> MfCamera()
    {
        auto config = std::make_unique<CCameraConfig>(&restrictions);
        const DunveyDsUtils::CSystemDevice device = MfDevice(L"Group Camera", false);
        EXPECT_TRUE(config->SetDevice(&device));
        const REFERENCE_TIME frameTime = kFrame;
        // Picks the smaller of the two formats the simulated camera offers, at its 15 frames a
        // second.
        config->SetYuy2Format(320, 240, &frameTime);
        return config;
    }
    std::unique_ptr<CAudioConfig> MfMicrophone(const wchar_t* name)
    {
        auto config = std::make_unique<CAudioConfig>();
        const DunveyDsUtils::CSystemDevice device = MfDevice(name, true);
        EXPECT_TRUE(config->SetDevice(&device));
        // The fields must agree with each other: 2 channels of 16 bits make a block of 4 bytes,
        // and 44100 blocks a second make 176400 bytes.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        EXPECT_TRUE(config->SetWaveFormat(&format));
        return config;
    }
    // Moves the media clock by seconds in frame steps, each read by the group's reader.
    // The camera (cookie 1) and a microphone (cookie 2) in one group, both to listener.
    struct Rig {
        std::unique_ptr<CCameraConfig> camera;
        std::unique_ptr<CAudioConfig> microphone;
        // Declared last and so destroyed first: the group is released while the configurations it
        // was given still exist.
        GroupPtr group;
    };
    Rig CameraAndMicrophone(IMediaSampleListenerMF* listener, const wchar_t* microphone = L"Microphone (Group Camera)")
    {
        Rig rig{MfCamera(), MfMicrophone(microphone), MakeMfGroup()};
        // The first 1 is the source's id within the group, the last 1 the cookie that comes back
        // with its samples. The microphone likewise has 2 for both, so id and cookie can be read
        // as one number in these tests.
        EXPECT_TRUE(rig.group->AddVideoSource(1, rig.camera.get(), true, 1, 1, listener, nullptr, nullptr));
        EXPECT_TRUE(rig.group->AddAudioSource(2, rig.microphone.get(), 1, 2, listener, nullptr));
        return rig;
    }
    static void Play(double seconds, TestGroupMF* group)
    {
        // Rounds to whole frames, halves upwards: 1.0 s is 15 steps, and 0.5 s is 7.5 and so
        // becomes 8.
        const int steps = static_cast<int>(std::lround(seconds * 15));
        for (int k = 0; k < steps; ++k) {
            Devices::Test::Advance(std::chrono::nanoseconds(kFrame * 100));
            // Each step waits for the reader to go idle, so frames are taken one by one and do not
            // pile up while the clock runs ahead.
            Settle(group);
        }
    }
    static void Settle(TestGroupMF* group)
    {
        // A group without a reader has nothing to wait for, so the call does nothing then.
        if (IMFSourceReader* reader = group->Reader()) {
            EXPECT_TRUE(MediaFoundation::CaptureTest::WaitReaderIdle(reader, 5000));
        }
    }
    // Started, with the reader's streams running.
    static bool Start(TestGroupMF* group)
    {
        if (!group->Start())
            return false;
        Settle(group);
        return true;
    }
    // What came after the first count deliveries, once the newest reaches seconds.
    static std::vector<Stamps::Stamp> Until(Stamps& stamps, double seconds)
    {
        // Two frames of slack, because the last samples may not be complete when the clock stops.
        // For 1.0 s the end is 10,000,000 - 1,333,334 = 8,666,666.
        const LONGLONG end = std::llround(seconds * 1e7) - 2 * kFrame;
        for (size_t count = 1;; ++count) {
            std::vector<Stamps::Stamp> seen = stamps.WaitFor(count);
            // Fewer samples than asked for means that WaitFor ran out of time, which ends the loop
            // instead of letting it spin for ever. The list returned holds every delivery since
            // the listener was made, so a caller skips its own earlier ones.
            if (seen.size() < count || (seen.back().time + seen.back().duration >= end))
                return seen;
        }
    }

    Stamps stamps;
};

// Runs the same group twice, since a restart must begin a new time line at zero and not carry on
// from the first run.
TEST_F(MediaFoundationGroupTest, EveryStartBeginsAtZeroAndTheStreamsKeepTheirDistance)
{
    Rig rig = CameraAndMicrophone(&stamps);
    TestGroupMF* group = rig.group.get();
    EXPECT_EQ(group->CaptureSourceCount(), 2u);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first start" : "restart");
        // The listener keeps the first run's samples, so this count marks where the present run
        // begins and the erase below cuts there.
        const size_t before = stamps.Taken().size();
        ASSERT_TRUE(Start(group));
        Play(1.0, group);
        std::vector<Stamps::Stamp> seen = Until(stamps, 1.0);
        ASSERT_TRUE(group->Stop());
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front().time, 0) << "the first sample of either stream";
        // Indexed by cookie, 1 for the camera and 2 for the microphone; slot 0 is unused. -1 means
        // that nothing has come yet, as 0 is a valid first time.
        LONGLONG firstOf[3] = {-1, -1, -1};
        LONGLONG lastVideo = -1;
        for (const Stamps::Stamp& s : seen) {
            if (firstOf[s.cookie] < 0)
                firstOf[s.cookie] = s.time;
            if (s.cookie == 1) {
                if (lastVideo >= 0) {
                    // One unit of tolerance, because a frame is really 666,666.67 units long and
                    // rounded times can lie 666,666 or 666,667 apart.
                    EXPECT_NEAR(s.time - lastVideo, kFrame, 1);
                }
                lastVideo = s.time;
            }
        }
        ASSERT_GE(firstOf[1], 0);
        ASSERT_GE(firstOf[2], 0);
        EXPECT_LT(std::max(firstOf[1], firstOf[2]), 2 * kFrame) << "the other stream at its distance";
    }
}

TEST_F(MediaFoundationGroupTest, AfterAPauseTheFirstSampleCarriesTheLastEnd)
{
    Rig rig = CameraAndMicrophone(&stamps);
    TestGroupMF* group = rig.group.get();
    ASSERT_TRUE(Start(group));
    EXPECT_FALSE(group->Resume()) << "not paused";
    Play(1.0, group);
    Until(stamps, 1.0);
    ASSERT_TRUE(group->Pause());
    EXPECT_FALSE(group->Pause()) << "paused already";
    const std::vector<Stamps::Stamp> before = stamps.Taken();
    // The clock moves on by 75 frames while the devices keep producing, so an unchanged count
    // shows that the samples were discarded and not merely late.
    Play(5.0, group);
    EXPECT_EQ(stamps.Taken().size(), before.size()) << "samples are dropped while paused";
    ASSERT_TRUE(group->Resume());
    Play(1.0, group);
    const std::vector<Stamps::Stamp> after = stamps.WaitFor(before.size() + 10);
    ASSERT_TRUE(group->Stop());
    ASSERT_GT(after.size(), before.size());
    const Stamps::Stamp first = after[before.size()];
    // Looks for the end of the stream that delivered first after the pause. The other stream may
    // have ended at a slightly different time, so comparing with the newest sample overall could
    // fail.
    LONGLONG lastEnd = -1;
    for (const Stamps::Stamp& s : before)
        if (s.cookie == first.cookie)
            lastEnd = s.time + s.duration;
    EXPECT_EQ(first.time, lastEnd);
}

// Covers two rules at once: a source with a report still running does not start a second one, and
// each source has its own such limit.
TEST_F(MediaFoundationGroupTest, ReadFailuresReportTheirSeverityOneAtATime)
{
    Rig rig = CameraAndMicrophone(&stamps);
    TestGroupMF* group = rig.group.get();
    ASSERT_TRUE(Start(group));
    Play(0.2, group);
    // Reports stay under way until released.
    stamps.HoldReports(true);
    // The last argument shows up in the severity below: false is reported as a warning, true as an
    // error.
    Devices::Test::FailNextRead("cam:00", E_FAIL, false);
    Play(0.2, group);
    ASSERT_EQ(stamps.WaitErrors(1).size(), 1u);
    // This failure falls while the E_FAIL report is held, so it must go unreported. The three
    // further samples waited for below show that reading went on past it.
    Devices::Test::FailNextRead("cam:00", E_ABORT, false);
    const size_t count = stamps.Taken().size();
    Play(0.4, group);
    stamps.WaitFor(count + 3);
    // Another sampler's report runs beside it.
    Devices::Test::FailNextRead("cam:02", E_UNEXPECTED, true);
    Play(0.2, group);
    const auto errors = stamps.WaitErrors(2);
    // The held callbacks are let go before Stop, so none is parked in the listener while the group
    // shuts down.
    stamps.HoldReports(false);
    ASSERT_TRUE(group->Stop());
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], std::make_pair(E_FAIL, ErrSeverityWarningMF));
    EXPECT_EQ(errors[1], std::make_pair(E_UNEXPECTED, ErrSeverityErrorMF))
        << "the camera's second failure came while its first report ran";
}

// Calls the removal notice by hand, as no manager is there to pass it on. The last argument is 1
// for the microphone and 0 for the camera.
TEST_F(MediaFoundationGroupTest, UnpluggedDevicesTakeTheirCaptureSourcesAndTheLastStopsTheGroup)
{
    Rig rig = CameraAndMicrophone(&stamps, L"USB Microphone");
    TestGroupMF* group = rig.group.get();
    CAudioConfig* second = rig.microphone.get();
    CCameraConfig* camera = rig.camera.get();
    EXPECT_FALSE(group->SetSourceRotateFlip(2, 90, false, false)) << "not a camera";
    ASSERT_TRUE(Start(group));
    Play(0.5, group);

    // Without a listing the group cannot tell what is still plugged in, so it must keep all its
    // sources, even the one that has really gone.
    group->failListing = true;
    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    group->OnMediaSourceRemoved(*second->GetDevice(), 1);
    EXPECT_EQ(group->GetSourceCount(), 2) << "without a listing nothing goes";
    EXPECT_EQ(group->CaptureSourceCount(), 2u);
    group->failListing = false;
    // The same notice again, now with a working listing: the microphone's sampler and its capture
    // source both go, and the camera keeps the group started.
    group->OnMediaSourceRemoved(*second->GetDevice(), 1);
    EXPECT_EQ(group->GetSourceCount(), 1);
    EXPECT_EQ(group->CaptureSourceCount(), 1u) << "the capture source goes with its sampler";
    EXPECT_FALSE(group->HasAudioSource());
    EXPECT_TRUE(group->IsStarted());
    const size_t count = stamps.Taken().size();
    Play(1.0, group);
    const std::vector<Stamps::Stamp> later = stamps.WaitFor(count + 10);
    for (size_t i = count; i < later.size(); ++i)
        EXPECT_EQ(later[i].cookie, 1) << "the camera records on alone";

    // Nobody calls Stop here; losing its last source is what ends the group's started state.
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    group->OnMediaSourceRemoved(*camera->GetDevice(), 0);
    EXPECT_EQ(group->GetSourceCount(), 0);
    EXPECT_EQ(group->CaptureSourceCount(), 0u);
    EXPECT_FALSE(group->IsStarted()) << "nothing left to record";
}

// No removal notice is sent this time, so the group learns of the loss only through the failed
// read.
TEST_F(MediaFoundationGroupTest, AMicrophoneUnpluggedMidReadErrsOnceAndTheCameraReadsOn)
{
    Rig rig = CameraAndMicrophone(&stamps, L"USB Microphone");
    TestGroupMF* group = rig.group.get();
    ASSERT_TRUE(Start(group));
    Play(0.5, group);
    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    Play(0.2, group);
    const auto errors = stamps.WaitErrors(1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].second, ErrSeverityErrorMF);
    // The microphone's stream has ended; the camera's goes on.
    const size_t count = stamps.Taken().size();
    Play(1.0, group);
    const std::vector<Stamps::Stamp> later = stamps.WaitFor(count + 10);
    // Makes sure the loop below has samples to look at; with an empty range it would pass without
    // checking anything.
    ASSERT_GE(later.size(), count + 10);
    for (size_t i = count; i < later.size(); ++i)
        EXPECT_EQ(later[i].cookie, 1);
    // One report is already in the list, so this returns at once. A second report made during the
    // last second of play would show up in the size.
    EXPECT_EQ(stamps.WaitErrors(1).size(), 1u) << "one report";
    EXPECT_TRUE(group->Stop());
}

// An ended stream is not a failure: the group stays started, even with nothing left to read, until
// Stop is called.
TEST_F(MediaFoundationGroupTest, OneStreamsEndLeavesTheOthersReadingAndTheLastEndsItWithoutAnError)
{
    Rig rig = CameraAndMicrophone(&stamps, L"USB Microphone");
    TestGroupMF* group = rig.group.get();
    ASSERT_TRUE(Start(group));
    Play(0.3, group);
    Devices::Test::EndStream("mic2:00");
    Play(0.3, group);
    size_t count = stamps.Taken().size();
    Play(1.0, group);
    const std::vector<Stamps::Stamp> later = stamps.WaitFor(count + 10);
    ASSERT_GE(later.size(), count + 10) << "the camera reads on";
    for (size_t i = count; i < later.size(); ++i)
        EXPECT_EQ(later[i].cookie, 1);

    Devices::Test::EndStream("cam:00");
    Play(0.3, group);
    // Counted after 0.3 s of further play, so samples already on their way when the stream ended
    // are not mistaken for new reads.
    count = stamps.Taken().size();
    Play(0.5, group);
    EXPECT_EQ(stamps.Taken().size(), count) << "nothing is read after the last end";
    EXPECT_TRUE(group->IsStarted());
    EXPECT_TRUE(group->Stop());
    // Asks for 0 reports and so does not wait; it looks at what came during the whole run.
    EXPECT_TRUE(stamps.WaitErrors(0).empty());
}

// Adding succeeds at once, but the running reader is left as it is; the new source is read after
// the next Start.
TEST_F(MediaFoundationGroupTest, ASourceAddedWhileStartedJoinsAtTheNextStart)
{
    auto group = MakeMfGroup();
    auto camera = MfCamera();
    auto second = MfMicrophone(L"USB Microphone");
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 1, 1, &stamps, nullptr, nullptr));
    ASSERT_TRUE(Start(group.get()));
    Play(0.3, group.get());
    ASSERT_TRUE(group->AddAudioSource(2, second.get(), 1, 2, &stamps, nullptr));
    size_t count = stamps.Taken().size();
    Play(0.5, group.get());
    std::vector<Stamps::Stamp> seen = stamps.WaitFor(count + 5);
    for (size_t i = count; i < seen.size(); ++i)
        EXPECT_EQ(seen[i].cookie, 1) << "the microphone is not read yet, nor fed the camera's frames";
    ASSERT_TRUE(group->Stop());
    count = stamps.Taken().size();
    ASSERT_TRUE(Start(group.get()));
    Play(0.5, group.get());
    seen = Until(stamps, 0.5);
    ASSERT_TRUE(group->Stop());
    // The search begins at count, taken between the two runs, so the microphone's sample has to
    // come from the second one.
    EXPECT_TRUE(std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(count), seen.end(),
                            [](const Stamps::Stamp& s) { return s.cookie == 2; }));
}

// Needs no Start: the processor and the rotation are set up on the capture source when it is added
// and changed. Id 7 was never added, so both calls with it must fail.
TEST_F(MediaFoundationGroupTest, ARotatedCameraGetsAProcessorAndItsTypeTurns)
{
    auto group = MakeMfGroup();
    auto camera = MfCamera();
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0x11, 1, &stamps, nullptr, nullptr));
    ASSERT_NE(group->Source(1), nullptr);
    EXPECT_NE(group->Source(1)->processor, nullptr) << "YUY2 asked as RGB32";
    ASSERT_TRUE(group->SetSourceRotateFlip(1, 90, false, false));
    // The default of 0 stands in for a missing attribute, so reading 90 proves that the rotation
    // was written to the capture type.
    EXPECT_EQ(MFGetAttributeUINT32(group->Source(1)->captureType, MF_MT_VIDEO_ROTATION, 0), 90u);
    EXPECT_FALSE(group->SetSourceRotateFlip(7, 90, false, false));
    CMediaType type;
    ASSERT_TRUE(group->GetSourceMediaType(1, &type));
    EXPECT_TRUE(IsEqualGUID(*type.Subtype(), MEDIASUBTYPE_RGB32));
    EXPECT_FALSE(group->GetSourceMediaType(7, &type));
}

// Parks a callback inside the listener, then lets it go just as Stop begins. The race can fall out
// differently each time, so it is run five times.
TEST_F(MediaFoundationGroupTest, NoSampleComesAfterAStopThatRacedTheReader)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // New for each round, as gone and late carry over. It is declared before the rig, so it
        // outlives the group that calls it.
        auto listener = std::make_unique<Stamps>();
        Rig rig = CameraAndMicrophone(listener.get());
        GroupPtr& group = rig.group;
        listener->blockAt = 3;
        ASSERT_TRUE(Start(group.get()));
        // More frames are due than the blocked listener has taken.
        Devices::Test::Advance(std::chrono::milliseconds(500));
        // The clock was moved without waiting for the reader to go idle, which it cannot do while
        // its callback is parked here.
        ASSERT_TRUE(listener->WaitBlocked());
        auto stopped = std::async(std::launch::async, [&] {
            listener->Unblock();
            const bool ok = group->Stop();
            // Set once Stop has returned, so a delivery that starts after this is counted as late,
            // while one that overlaps Stop is not.
            listener->gone = true;
            return ok;
        });
        ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "Stop hung";
        EXPECT_TRUE(stopped.get());
        // Gives the devices new frames, which a reader that was still running would deliver,
        // before the group is released and the late count is read.
        Devices::Test::Advance(std::chrono::milliseconds(200));
        group.reset();
        EXPECT_TRUE(WaitNoLiveObjects(10000));
        EXPECT_EQ(listener->late.load(), 0) << "a sample came after Stop returned";
    }
}

// Skips Stop on purpose: the release alone has to end the reading.
TEST_F(MediaFoundationGroupTest, ReleasingAStartedGroupStopsItsReader)
{
    Rig rig = CameraAndMicrophone(&stamps);
    // Released as the manager does, below.
    TestGroupMF* group = rig.group.release();
    ASSERT_TRUE(Start(group));
    {
        // The test's own reference keeps the reader usable after the group may be gone, which is
        // why the steps below wait on it and not through Settle.
        CComPtr<IMFSourceReader> reader = group->Reader();
        Play(0.5, group);
        stamps.WaitFor(3);
        // Callbacks under way may still hold the group, so the count left is not fixed; it must
        // just not go below zero.
        EXPECT_GE(group->Release(), 0);
        EXPECT_TRUE(MediaFoundation::CaptureTest::WaitReaderIdle(reader, 5000));
        const size_t count = stamps.Taken().size();
        // Eight frames, about 0.53 s, in which a live reader would have delivered something.
        for (int k = 0; k < 8; ++k) {
            Devices::Test::Advance(std::chrono::nanoseconds(kFrame * 100));
            EXPECT_TRUE(MediaFoundation::CaptureTest::WaitReaderIdle(reader, 5000));
        }
        EXPECT_EQ(stamps.Taken().size(), count) << "the reader reads no more";
    }
    // The block above has closed and dropped the test's reader reference, so whatever is still
    // alive now was kept by the group.
    EXPECT_TRUE(WaitNoLiveObjects(10000)) << "the group let go of its reader and sources";
}

TEST_F(MediaFoundationGroupTest, AGroupThatNeverStartedIsGoneAtItsRelease)
{
    auto camera = MfCamera();
    // Held as a bare pointer, because the test checks the count that Release returns: 0 means that
    // nothing else held a reference.
    auto* group = new TestGroupMF(&restrictions, false);
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_FALSE(group->AddVideoSource(2, camera.get(), true, 0, 0, nullptr, nullptr, nullptr)) << "one camera";
    EXPECT_EQ(group->Release(), 0);
    EXPECT_TRUE(WaitNoLiveObjects(5000));
}

// ---- recordings ----

std::filesystem::path CameraProfile()
{
    // The profile lies beside the test program, whose path comes from the /proc link, so the
    // working directory does not matter.
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
}

CString Wide(const std::filesystem::path& path) { return CString(Win32::WideFromUtf8(path.string()).c_str()); }

// A value that is missing or "N/A" becomes -1, far enough from the expected 5 s to fail the
// comparison; std::stod would throw on it.
double Number(const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : std::stod(text); }

// The parameter is the writer type, so the same recording is made once as WMV with a profile and
// once as MP4 without.
class Recording : public MediaFoundationGroupTest, public ::testing::WithParamInterface<int> {};

TEST_P(Recording, TheCameraProfileOrAnMp4IsReadByFfprobe)
{
    const int writerType = GetParam();
    const std::filesystem::path file =
        Vorlane::Testing::CurrentRoot() / (writerType == kWmvWriterType ? "camera.wmv" : "camera.mp4");
    auto group = MakeMfGroup();
    auto camera = MfCamera();
    auto microphone = MfMicrophone(L"Microphone (Group Camera)");
    // The camera has no listener here, so its frames matter only to the writer. The microphone's
    // samples go to stamps, which Until needs to follow the time line.
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 1, nullptr, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(2, microphone.get(), 1, 2, &stamps, nullptr));
    if (writerType == kWmvWriterType) {
        ASSERT_TRUE(group->SetWriterProfile(Wide(CameraProfile())));
    }
    ASSERT_TRUE(Start(group.get()));
    ASSERT_TRUE(group->StartWriter(Wide(file), writerType, false));
    Play(5.0, group.get());
    Until(stamps, 5.0);
    EXPECT_NEAR(static_cast<double>(group->GetWriterElapsedMs()), 5000.0, 150.0);
    // The writer is stopped before the group and before the probe, so ffprobe reads a finished
    // file.
    ASSERT_TRUE(group->StopWriter());
    ASSERT_TRUE(group->Stop());

    const auto probe = MediaTesting::Probe(file);
    // A missing key gives an empty string, which fails a text comparison and becomes -1 in Number,
    // so the test reports a failure without ending early.
    auto get = [&](const std::string& key) {
        const auto found = probe.find(key);
        return found == probe.end() ? std::string() : found->second;
    };
    const int video = MediaTesting::ProbedStream(probe, "video");
    const int audio = MediaTesting::ProbedStream(probe, "audio");
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    // Builds the prefix of the probe's keys: with the video at index 0 the codec is under
    // "streams.stream.0.codec_name".
    const std::string v = "streams.stream." + std::to_string(video) + ".";
    const std::string a = "streams.stream." + std::to_string(audio) + ".";
    EXPECT_EQ(get(v + "codec_name"), writerType == kWmvWriterType ? "wmv2" : "h264");
    EXPECT_EQ(get(a + "codec_name"), writerType == kWmvWriterType ? "wmav2" : "aac");
    EXPECT_EQ(get(v + "width"), "320");
    EXPECT_EQ(get(v + "height"), "240");
    // Two frames of tolerance, 2 / 15 = 0.133 s.
    EXPECT_NEAR(Number(get(a + "duration")), 5.0, 2.0 / 15);
    if (writerType == kWmvWriterType) {
        EXPECT_NEAR(Number(get(v + "duration")), 5.0, 2.0 / 15);
        // The header's play duration adds the median packet step to the last
        // payload time, which busy machines make a little longer.
        EXPECT_NEAR(Number(get("format.duration")), 5.0, 0.25);
    } else {
        // The encoder refuses frames while it is behind, as it is when the
        // manual clock runs faster than real time: the sound spans the file.
        EXPECT_NEAR(Number(get("format.duration")), 5.0, 2.0 / 15)
            << "video " << get(v + "duration") << " s, sound " << get(a + "duration") << " s";
    }
}

// The lambda gives the two runs readable names in place of the index gtest would use.
INSTANTIATE_TEST_SUITE_P(MediaFoundationGroupTest, Recording, ::testing::Values(kWmvWriterType, kMp4WriterType),
                         [](const auto& info) { return info.param == kWmvWriterType ? "CameraProfile" : "Mp4"; });

} // namespace
