// The DirectShow group end to end on simulated devices: graphs shared by a
// camera and a microphone, the start alignment and the DV time offset from
// the registry, the masks it samples with, a recording read back by
// ffprobe, and devices unplugged while it records.

#include "media/manager/group_test_fixture.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "testing/temp_root.h"

#include <cmath>
#include <filesystem>

namespace {

using namespace GroupTest;

// One frame at the 15 frames a second that Play() steps by; the duration check uses it as its
// tolerance.
constexpr double kFrame15 = 1.0 / 15;

// The profile is looked up beside the test executable, so the working directory does not matter.
std::filesystem::path CameraProfile()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "Ovanta_Camera_Video_and_Audio_CBR.prx";
}

CString Wide(const std::filesystem::path& path) { return CString(Win32::WideFromUtf8(path.string()).c_str()); }

// Runs the group with a fixed reported Windows version and adds helpers for the media clock and
// for numbers in ffprobe's output.
class DirectShowGroupTest : public GroupFixture {
protected:
    void SetUp() override
    {
        GroupFixture::SetUp();
        Win32::SetReportedWindowsVersion(6, 1, 7601);
    }
    void TearDown() override
    {
        // Undone before the base teardown, in reverse order of SetUp(), so that later tests do not
        // inherit the version.
        Win32::ResetReportedWindowsVersion();
        GroupFixture::TearDown();
    }
    // Moves the media clock by seconds in frame steps.
    static void Play(double seconds)
    {
        // Rounded to whole frames: 2.0 s gives 30 steps and 3.0 s gives 45.
        const int steps = static_cast<int>(std::lround(seconds * 15));
        for (int k = 0; k < steps; ++k)
            Devices::Test::Advance(std::chrono::nanoseconds(666667 * 100));
    }
    // A missing or "N/A" value becomes -1, so the comparison fails with a readable message where
    // std::stod would throw.
    static double Number(const std::string& text) { return text.empty() || text == "N/A" ? -1.0 : std::stod(text); }
};

// A graph takes one sampler of each medium. The first microphone therefore joins the camera's
// graph, and the second finds the audio place taken and gets a new graph.
TEST_F(DirectShowGroupTest, ACameraAndAMicrophoneShareAGraphAndASecondMicrophoneGetsItsOwn)
{
    auto group = MakeGroup();
    auto camera = SmallCamera();
    auto microphone = Microphone(L"Microphone (Group Camera)");
    auto second = Microphone(L"USB Microphone");
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(2, microphone.get(), 0, 0, nullptr, nullptr));
    EXPECT_EQ(group->GraphCount(), 1u);
    ASSERT_TRUE(group->AddAudioSource(3, second.get(), 0, 0, nullptr, nullptr));
    EXPECT_EQ(group->GraphCount(), 2u);
    EXPECT_TRUE(group->Graph(0)->HasDevice(camera->GetDevice()));
    EXPECT_TRUE(group->Graph(0)->HasDevice(microphone->GetDevice()));
    EXPECT_TRUE(group->Graph(1)->HasDevice(second->GetDevice()));
    EXPECT_EQ(group->GetSourceCount(), 3);
    EXPECT_TRUE(group->HasAudioSource());

    CMediaType type;
    ASSERT_TRUE(group->GetSourceMediaType(3, &type));
    EXPECT_EQ(type.WaveFormat()->nSamplesPerSec, 44100u);
    // Id 9 was never added, so this and the last call check that an unknown id is refused.
    EXPECT_FALSE(group->GetSourceMediaType(9, &type));
    EXPECT_FALSE(group->SetSourceRotateFlip(3, 90, false, false)) << "not a camera";
    EXPECT_FALSE(group->SetSourceRotateFlip(9, 90, false, false));
}

// Uses scripted graphs to check the arithmetic of Start() without real timing.
TEST_F(DirectShowGroupTest, GraphsAreLinedUpOnTheEarliestStartAndDvGraphsShifted)
{
    auto group = MakeGroup(true);
    std::vector<FakeGraph*> graphs;
    // Start times in units of 100 ns. The third graph reports failure when asked for its time, so
    // its 0 must not be taken as the earliest start.
    const std::vector<FakeGraph> scripts{FakeGraph(1500000), FakeGraph(1000000), FakeGraph(0, false)};
    // Each new graph copies the script at the current count. The group owns the graphs, and the
    // plain pointers here serve for inspection while it lives.
    group->makeGraph = [&] {
        graphs.push_back(new FakeGraph(scripts[graphs.size()]));
        return graphs.back();
    };
    auto camera = SmallCamera();
    auto microphone = Microphone(L"Microphone (Group Camera)");
    auto second = Microphone(L"USB Microphone");
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(2, microphone.get(), 0, 0, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(3, second.get(), 0, 0, nullptr, nullptr));
    ASSERT_EQ(graphs.size(), 3u);
    ASSERT_TRUE(group->Start());
    EXPECT_TRUE(group->IsStarted());
    // The earliest known start is 1000000, so the first graph is shifted by 1500000 - 1000000 =
    // 500000 and the second by nothing.
    EXPECT_EQ(graphs[0]->offset, 500000);
    EXPECT_EQ(graphs[1]->offset, 0);
    EXPECT_EQ(graphs[2]->offset, 0) << "a graph that cannot tell counts as the earliest";
    // The group hands the DV offset to each graph alike, whatever its start time.
    for (FakeGraph* graph : graphs)
        EXPECT_EQ(graph->dvOffset, kDefaultDvTimeOffset);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL) << "the priority is restored";
    EXPECT_TRUE(group->Stop());
    EXPECT_FALSE(group->IsStarted());
}

// Each case writes one registry value and then builds a new group, because the offset is read in
// the constructor.
TEST_F(DirectShowGroupTest, TheDvTimeOffsetIsAnEightByteQwordOrTheDefault)
{
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
        LONGLONG expected;
    };
    // A negative number, so that the test also shows the sign surviving the trip through the
    // registry.
    const LONGLONG value = -1234567;
    std::vector<BYTE> qword(8);
    std::memcpy(qword.data(), &value, 8);
    // The last two cases separate the two checks: the short QWORD has the right type but the wrong
    // size, and the binary value has the right size but the wrong type.
    const Case cases[] = {
        {"absent", REG_NONE, {}, kDefaultDvTimeOffset},
        {"a QWORD", REG_QWORD, qword, value},
        {"a DWORD", REG_DWORD, {1, 2, 3, 4}, kDefaultDvTimeOffset},
        {"a QWORD of 4 bytes", REG_QWORD, {1, 2, 3, 4}, kDefaultDvTimeOffset},
        {"binary of 8 bytes", REG_BINARY, qword, kDefaultDvTimeOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, kMediaSourceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                 nullptr),
                  ERROR_SUCCESS);
        // Removes what the previous case left. Without this the order of the cases would matter,
        // and "absent" could find an old value.
        RegDeleteValue(key, kDvTimeOffsetValue);
        if (c.type != REG_NONE) {
            ASSERT_EQ(RegSetValueEx(key, kDvTimeOffsetValue, 0, c.type, c.bytes.data(),
                                    static_cast<DWORD>(c.bytes.size())),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
        EXPECT_EQ(MakeGroup()->DvTimeOffset(), c.expected);
    }
}

// Checks the mask that reaches the sampler. Fake graphs are enough here, because nothing is
// started.
TEST_F(DirectShowGroupTest, ACameraIsSampledInThirtyTwoBitColourWithTheSixthBitInverted)
{
    struct Case {
        DWORD mask, sampled;
    };
    // The group computes (mask | 0x10) ^ 0x40. 0x41 gives 0x11 and 0x01 gives 0x51; 0x00 gives
    // 0x50, which the added uncompressed bit 0x01 turns into 0x51.
    for (const Case& c : {Case{0x41, 0x11}, Case{0x01, 0x51}, Case{0x00, 0x51}}) {
        SCOPED_TRACE(c.mask);
        auto group = MakeGroup();
        group->makeGraph = [] { return new FakeGraph; };
        auto camera = SmallCamera();
        CaptureGraphTest::Keeper listener;
        ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, c.mask, 5, &listener, nullptr, nullptr));
        // The writer's hook-up adds the uncompressed bit in every case.
        EXPECT_EQ(group->Sampler(1)->m_dwMask, c.sampled);
    }
}

// Records 2 s, pauses for 2 s and records 3 s more. The file must last 5 s and not 7, which shows
// that the paused stretch left no gap.
TEST_F(DirectShowGroupTest, TheCameraProfileRecordingIsReadByFfprobeWithoutThePause)
{
    Devices::Test::UseManualClock();
    const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / "camera.wmv";
    auto group = MakeGroup();
    auto camera = SmallCamera();
    auto microphone = Microphone(L"Microphone (Group Camera)");
    // The sound as it reaches the group: the microphone's thread may trail
    // the media clock.
    CaptureGraphTest::Keeper sound;
    // Waits until the last sound sample ends at the given time, less 10000 units of 100 ns, or 1
    // ms, to allow for rounding. For 2.0 s the limit is 19990000.
    auto soundUntil = [&](double seconds) {
        sound.WaitUntil([&](const std::vector<CaptureGraphTest::Received>& r) {
            return !r.empty() && r.back().time + r.back().duration >= std::llround(seconds * 1e7) - 10000;
        });
    };
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    // Mask 1 and the listener are there for soundUntil(); the writer gets its sound whatever the
    // caller asks for.
    ASSERT_TRUE(group->AddAudioSource(2, microphone.get(), 1, 8, &sound, nullptr));
    ASSERT_TRUE(group->SetWriterProfile(Wide(CameraProfile())));
    EXPECT_FALSE(group->StartWriter(Wide(file), kWmvWriterType, false)) << "the group is not started";
    ASSERT_TRUE(group->Start());
    ASSERT_TRUE(group->StartWriter(Wide(file), kWmvWriterType, false));
    Play(2.0);
    // Sound still on its way when the writer pauses would be missing from the file, so the first 2
    // s must have arrived before.
    soundUntil(2.0);
    // The writer pauses before the graphs and resumes after them, so it takes no samples while
    // they change state.
    ASSERT_TRUE(group->PauseWriter());
    ASSERT_TRUE(group->Pause());
    // The clock runs on while the graphs are paused. This is the stretch that must not appear in
    // the recording.
    Play(2.0);
    ASSERT_TRUE(group->Resume());
    ASSERT_TRUE(group->ResumeWriter());
    Play(3.0);
    // Sample times leave out the pause, so the end is awaited at 2 + 3 = 5 s although the clock
    // has moved by 7 s.
    soundUntil(5.0);
    EXPECT_TRUE(group->IsWriterStarted());
    // The writer's file is finished before the graphs stop.
    ASSERT_TRUE(group->Stop());
    EXPECT_FALSE(group->IsWriterStarted());

    const auto probe = MediaTesting::Probe(file);
    // A missing key gives an empty string, so the comparison fails and names the expected value.
    auto get = [&](const std::string& key) {
        const auto found = probe.find(key);
        return found == probe.end() ? std::string() : found->second;
    };
    EXPECT_EQ(get("format.format_name"), "asf");
    // The streams are found by kind, so the test does not depend on their order in the file.
    const int video = MediaTesting::ProbedStream(probe, "video");
    const int audio = MediaTesting::ProbedStream(probe, "audio");
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    const std::string v = "streams.stream." + std::to_string(video) + ".";
    const std::string a = "streams.stream." + std::to_string(audio) + ".";
    EXPECT_EQ(get(v + "codec_name"), "wmv2");
    EXPECT_EQ(get(v + "width"), "320");
    EXPECT_EQ(get(v + "height"), "240");
    EXPECT_EQ(get(a + "codec_name"), "wmav2");
    // Two frames of tolerance are about 0.13 s, far less than the 2 s a recorded pause would add.
    EXPECT_NEAR(Number(get("format.duration")), 5.0, 2 * kFrame15)
        << "video " << get(v + "duration") << " s, sound " << get(a + "duration") << " s";
}

// Removes devices in two steps while a file is being written: first a microphone with a graph of
// its own, then the camera. The test never calls Stop(), so the file must be closed by the group
// itself.
TEST_F(DirectShowGroupTest, UnpluggedDevicesTakeTheirGraphsAndTheWriterStillClosesTheFile)
{
    Devices::Test::UseManualClock();
    const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / "unplugged.wmv";
    auto group = MakeGroup();
    auto camera = SmallCamera();
    auto microphone = Microphone(L"Microphone (Group Camera)");
    auto second = Microphone(L"USB Microphone");
    CaptureGraphTest::Keeper frames;
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 1, 3, &frames, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(2, microphone.get(), 0, 0, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(3, second.get(), 0, 0, nullptr, nullptr));
    ASSERT_TRUE(group->SetWriterProfile(Wide(CameraProfile())));
    ASSERT_TRUE(group->Start());
    ASSERT_TRUE(group->StartWriter(Wide(file), kWmvWriterType, false));
    Play(3.0);

    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    group->OnMediaSourceRemoved(*second->GetDevice(), 1);
    EXPECT_EQ(group->GraphCount(), 1u);
    EXPECT_EQ(group->GetSourceCount(), 2);
    EXPECT_EQ(group->Sampler(3), nullptr);
    EXPECT_TRUE(group->IsStarted());
    // Counted after the removal, so the frames awaited next prove that the camera's graph survived
    // it.
    const size_t before = frames.Taken().size();
    Play(1.0);
    // One second brings about 15 frames. Asking for 10 leaves room for a few still on their way.
    EXPECT_GE(frames.WaitFor(before + 10).size(), before + 10) << "the camera records on";

    // The camera goes with its microphone: the graph they share is dropped.
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    group->OnMediaSourceRemoved(*camera->GetDevice(), 0);
    EXPECT_EQ(group->GraphCount(), 0u);
    EXPECT_EQ(group->GetSourceCount(), 0);
    EXPECT_FALSE(group->IsStarted()) << "nothing left to record";
    EXPECT_FALSE(group->IsWriterStarted());

    // ffprobe can name the format and duration only if the file was finished properly when the
    // last source went.
    const auto probe = MediaTesting::Probe(file);
    const auto format = probe.find("format.format_name");
    ASSERT_NE(format, probe.end());
    EXPECT_EQ(format->second, "asf");
    const auto duration = probe.find("format.duration");
    ASSERT_NE(duration, probe.end());
    // The camera ran for 3 s before the first removal and 1 s after it. The wide tolerance allows
    // for samples in transit when the devices were unplugged.
    EXPECT_NEAR(Number(duration->second), 4.0, 0.5);
}

// Nothing is unplugged here. The first call has no device listing to go by and the second has a
// complete one, and neither may remove a source.
TEST_F(DirectShowGroupTest, AFailedListingRemovesNothing)
{
    auto group = MakeGroup();
    auto camera = SmallCamera();
    auto second = Microphone(L"USB Microphone");
    ASSERT_TRUE(group->AddVideoSource(1, camera.get(), true, 0, 0, nullptr, nullptr, nullptr));
    ASSERT_TRUE(group->AddAudioSource(2, second.get(), 0, 0, nullptr, nullptr));
    ASSERT_TRUE(group->Start());
    group->failListing = true;
    group->OnMediaSourceRemoved(*second->GetDevice(), 1);
    // The USB microphone is the first audio source, so it finds the audio place in the camera's
    // graph free and needs no second graph.
    EXPECT_EQ(group->GraphCount(), 1u) << "the camera and the microphone share it";
    EXPECT_EQ(group->GetSourceCount(), 2);
    EXPECT_TRUE(group->IsStarted());
    group->failListing = false;
    group->OnMediaSourceRemoved(*second->GetDevice(), 1);
    EXPECT_EQ(group->GetSourceCount(), 2) << "every device is still there";
    EXPECT_TRUE(group->Stop());
}

} // namespace
