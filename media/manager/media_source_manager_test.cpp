// The media source manager's group side: keys and source ids from one
// counter, the answers for unknown keys, the writer calls, rotate-flip
// types, groups stopped before they are given up, COM and the window, the
// group factory's choice, and recordings made through the manager alone,
// read back by ffprobe.

#include "media/manager/media_source_manager_test_support.h"

#include "media/manager/media_group_directshow.h"
#include "media/manager/media_group_mf.h"

#include "platform/com/apartment.h"
#include "platform/ui/window.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"

#include <chrono>
#include <thread>

namespace {

using namespace ManagerTest;
using DunveyDsUtils::DeviceArray;

// Most of these tests put LoggingGroup in place of real groups, so that the shared log shows which
// calls a manager passes on and in what order.
class ManagerApi : public ManagerFixture {
protected:
    // A manager whose groups log into log; with writer managers unless told.
    std::unique_ptr<TestManager> LoggingManager(bool withWriter = true)
    {
        // makeGroup stands in for the group factory and ignores its flag. The callback writes to
        // the fixture's members, which outlive the managers made in the test bodies.
        auto manager = std::make_unique<TestManager>();
        manager->makeGroup = [this, withWriter](bool) {
            // The manager takes this group over: the log shows it released and deleted when it is
            // destroyed. The pointer kept in groups is for setting answers while the group lives
            // and must not be used afterwards.
            auto* group = new LoggingGroup(log, withWriter);
            groups.push_back(group);
            return group;
        };
        return manager;
    }
    CString CameraPath(CMediaSourceManager& manager)
    {
        DeviceArray videos;
        manager.GetVideoDeviceLists(videos, kDeviceListUsable);
        return Listed(videos, L"Group Camera").m_strDevicePath;
    }
    CString MicrophoneEndpoint(CMediaSourceManager& manager)
    {
        DeviceArray audios;
        manager.GetAudioDeviceLists(audios, kDeviceListUsable);
        return Listed(audios, L"USB Microphone").m_strEndpointId;
    }

    // One log for all groups, so the order of calls across several groups can be checked as well.
    std::vector<std::string> log;
    // In order of creation: groups[0] is the first group made, whatever its key.
    std::vector<LoggingGroup*> groups;
};

// The numbers run on as 2 group, 3 camera, 4 group, 5 lost to an unknown key, 6 lost to a refusal,
// 7 camera, 8 microphone, 9 group. Callers may rely on ids being distinct but not on their being
// consecutive.
TEST_F(ManagerApi, KeysAndSourceIdsComeFromOneCounterAndFailuresConsumeThem)
{
    auto manager = LoggingManager();
    CaptureGraphTest::Keeper listener;
    EXPECT_EQ(manager->CreateMediaGroup(false), 2);
    EXPECT_EQ(manager->AddCameraByPath(2, &listener, CameraPath(*manager), 76800, 666667, false, nullptr, nullptr), 3);
    EXPECT_EQ(manager->CreateMediaGroup(false), 4);
    EXPECT_EQ(manager->AddAudioSource(99, nullptr, 1, 0, nullptr, nullptr), 0) << "unknown key: id 5 is used up";
    // The second group, whose key is 4, now refuses sources. It still logs the request, which is
    // how id 6 becomes visible.
    groups[1]->accept = false;
    EXPECT_EQ(manager->AddVideoSource(4, nullptr, true, 0x51, 0, &listener, nullptr, nullptr), 0) << "refused: 6";
    // The path is looked up before an id is drawn: the next successful call gets 7, so this one
    // used nothing up.
    EXPECT_EQ(manager->AddCameraByPath(2, &listener, L"\\\\?\\no#such#camera", 76800, 666667, true, nullptr, nullptr),
              0)
        << "no device: no id taken";
    // With true in place of false in the sixth argument the group sees mask 9 instead of 1, so the
    // flag adds 8.
    EXPECT_EQ(manager->AddCameraByPath(2, &listener, CameraPath(*manager), 76800, 666667, true, nullptr, nullptr), 7);
    EXPECT_EQ(manager->AddAudioSourceByEndpoint(2, &listener, MicrophoneEndpoint(*manager), 0, 0, 0, nullptr), 8);
    // As with the camera, an endpoint that is not found costs no id: the group made next gets 9,
    // straight after 8.
    EXPECT_EQ(manager->AddAudioSourceByEndpoint(2, &listener, L"{no endpoint}", 0, 0, 0, nullptr), 0);
    EXPECT_EQ(manager->CreateMediaGroup(true), 9);
    // Only requests that reached a group are here. Id 5 is missing because its key was unknown,
    // while 6 is present although it was refused. The masks are printed in decimal, so 0x51 reads
    // 81.
    const std::vector<std::string> calls{"video 3 mask 1", "video 6 mask 81", "video 7 mask 9", "audio 8 mask 1"};
    EXPECT_EQ(log, calls);
}

TEST_F(ManagerApi, UnknownKeysFailWithTheirOwnResults)
{
    auto manager = LoggingManager();
    const int key = manager->CreateMediaGroup(false);
    // The counter has not come near this value, so it cannot be the key of a group.
    const int unknown = key + 100;
    CMediaType type;
    IQvxMediaTypeInfo* info = nullptr;
    EXPECT_FALSE(manager->StartMediaGroup(unknown));
    EXPECT_FALSE(manager->PauseMediaGroup(unknown));
    EXPECT_FALSE(manager->ResumeMediaGroup(unknown));
    EXPECT_FALSE(manager->StopMediaGroup(unknown));
    EXPECT_FALSE(manager->IsMediaGroupStarted(unknown));
    EXPECT_FALSE(manager->StartGroupWriter(unknown, L"x.wmv", kWmvWriterType, false));
    EXPECT_FALSE(manager->PauseGroupWriter(unknown));
    EXPECT_FALSE(manager->ResumeGroupWriter(unknown));
    EXPECT_FALSE(manager->StopGroupWriter(unknown));
    EXPECT_FALSE(manager->SetGroupWriterProfile(unknown, L"profile"));
    EXPECT_FALSE(manager->IsGroupWriterStarted(unknown));
    EXPECT_FALSE(manager->IsGroupWriterPaused(unknown));
    // An unknown key gives 0, which differs from the answer for a group that has no writer
    // manager.
    EXPECT_EQ(manager->GetGroupWriterElapsedMs(unknown), 0u);
    EXPECT_FALSE(manager->SetSourceRotateFlip(unknown, 3, 1));
    EXPECT_FALSE(manager->GetSourceMediaInfo(unknown, 3, &info));
    EXPECT_FALSE(manager->GetSourceMediaType(unknown, 3, &type));
    EXPECT_FALSE(manager->GetOutputMediaInfo(unknown, 3, &info));
    EXPECT_FALSE(manager->GetOutputMediaType(unknown, 3, &type));
    EXPECT_FALSE(manager->DestroyMediaGroup(unknown));
    EXPECT_TRUE(log.empty()) << "the known group was never asked";
    // The same query with the real key does reach the group. Without it, an empty log could also
    // mean that logging does not work.
    EXPECT_TRUE(manager->GetSourceMediaType(key, 3, &type));
    EXPECT_EQ(log, std::vector<std::string>{"source type"});
}

TEST_F(ManagerApi, WriterCallsPassTheWriterManagersAnswerOn)
{
    auto manager = LoggingManager();
    const int key = manager->CreateMediaGroup(false);
    // The writer belongs to the group, so this reference is good only while the manager keeps the
    // group.
    LoggingWriter& writer = *groups[0]->writer;
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        // Running through both answers catches a manager that returns a fixed result instead of
        // the writer's own.
        writer.answer = answer;
        EXPECT_EQ(manager->SetGroupWriterProfile(key, L"profile"), answer);
        EXPECT_EQ(manager->StartGroupWriter(key, L"x.wmv", kWmvWriterType, false), answer);
        EXPECT_EQ(manager->IsGroupWriterStarted(key), answer);
        // True here means only that there was a writer to pause; it holds even in the round where
        // the writer answers false. The group without a writer manager below gets false.
        EXPECT_TRUE(manager->PauseGroupWriter(key)) << "the writer's pause has no answer";
        EXPECT_TRUE(manager->ResumeGroupWriter(key));
        EXPECT_EQ(manager->StopGroupWriter(key), answer);
    }
    // The writer counts in 64 bits and the manager returns 32: 0x100001234 loses its top bit and
    // comes out as 0x1234, or 4660 ms.
    writer.elapsed = 0x100001234LL;
    EXPECT_EQ(manager->GetGroupWriterElapsedMs(key), 0x1234u) << "the low 32 bits";

    auto bare = LoggingManager(false);
    const int other = bare->CreateMediaGroup(false);
    // A known group without a writer manager gives this value rather than 0, so a caller must not
    // take it for a length of time.
    EXPECT_EQ(bare->GetGroupWriterElapsedMs(other), 0x80000000u);
    EXPECT_FALSE(bare->StartGroupWriter(other, L"x.wmv", kWmvWriterType, false));
    EXPECT_FALSE(bare->StopGroupWriter(other));
    EXPECT_FALSE(bare->PauseGroupWriter(other));
    // The missing writer affects only the writer calls; the group itself starts as usual.
    EXPECT_TRUE(bare->StartMediaGroup(other));
    EXPECT_TRUE(bare->IsMediaGroupStarted(other));
}

// The types follow the GDI+ numbering, 0 to 7: the low two bits are quarter turns and 4 adds a
// horizontal flip. So 5 is 90 degrees with a flip and 3 is 270. Type 6, a half turn with a
// horizontal flip, is the same as a vertical flip alone and is passed on that way. Values outside
// the range, 9 and -1, reach the group as no turn and still succeed.
TEST_F(ManagerApi, RotateFlipTypesReachTheGroupAsAnAngleAndFlips)
{
    auto manager = LoggingManager();
    const int key = manager->CreateMediaGroup(false);
    for (int type : {5, 9, 3, 6, -1})
        EXPECT_TRUE(manager->SetSourceRotateFlip(key, 7, type));
    const std::vector<std::string> calls{"rotate 7 90 h", "rotate 7 0", "rotate 7 270", "rotate 7 0 v", "rotate 7 0"};
    EXPECT_EQ(log, calls);
}

TEST_F(ManagerApi, AStartedGroupIsStoppedBeforeItIsGivenUpAndIsThenForgotten)
{
    auto manager = LoggingManager();
    TellingListener listener;
    manager->AddListener(&listener);
    const int started = manager->CreateMediaGroup(false);
    const int idle = manager->CreateMediaGroup(false);
    ASSERT_TRUE(manager->StartMediaGroup(started));
    // Drops what creating and starting the groups logged, so that the next comparison holds the
    // destruction alone.
    log.clear();
    EXPECT_TRUE(manager->DestroyMediaGroup(started));
    // The stop has to come first, while the group is still whole. The idle group below goes
    // straight to its release.
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "release", "deleted"}));
    EXPECT_FALSE(manager->DestroyMediaGroup(started)) << "destroyed before";
    EXPECT_FALSE(manager->StartMediaGroup(started));
    log.clear();
    EXPECT_TRUE(manager->DestroyMediaGroup(idle));
    EXPECT_EQ(log, (std::vector<std::string>{"release", "deleted"}));
    log.clear();

    // A device notice reaches the listener but no destroyed group.
    manager->AddVideoDevice(
        DunveyDsUtils::CSystemDevice(L"Late Camera", L"", L"\\\\?\\late#1", L"Late Camera",
                                     DunveyDsUtils::kDeviceVideoPath));
    EXPECT_EQ(listener.told, std::vector<std::string>{"arrived 1 Late Camera"});
    EXPECT_EQ(log, std::vector<std::string>{});
}

// The first group is stopped, released and deleted before the second is touched, and the second,
// never started, gets no stop. The order is that of creation.
TEST_F(ManagerApi, TheDestructorStopsStartedGroupsAndTellsNoListener)
{
    auto manager = LoggingManager();
    TellingListener listener;
    manager->AddListener(&listener);
    const int first = manager->CreateMediaGroup(false);
    manager->CreateMediaGroup(false);
    ASSERT_TRUE(manager->StartMediaGroup(first));
    log.clear();
    manager.reset();
    EXPECT_EQ(log, (std::vector<std::string>{"stop", "release", "deleted", "release", "deleted"}));
    EXPECT_TRUE(listener.told.empty());
}

TEST_F(ManagerApi, ComIsUndoneOnlyWhenTheManagerInitialisedIt)
{
    // Here the test thread is in the multithreaded apartment already: the
    // manager's apartment request fails and it must leave COM as it was.
    {
        CMediaSourceManager manager;
    }
    // S_FALSE means that this thread was initialised already. S_OK would mean that the manager had
    // undone an initialisation that was not its own. This call counts as one more, hence the
    // CoUninitialize after it.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE) << "still initialised by the fixture";
    CoUninitialize();

    // A thread without COM: the manager's own initialisation is undone.
    HRESULT after = E_FAIL;
    // A new thread has made no COM call of its own. The inner block ends the manager before the
    // probe, and the result is checked after the join, on the test's thread.
    std::thread([&] {
        {
            CMediaSourceManager manager;
        }
        // S_OK is the answer for a thread whose earlier initialisation has been balanced. Had the
        // manager's apartment remained, asking for the multithreaded one would fail.
        after = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(after))
            CoUninitialize();
    }).join();
    EXPECT_EQ(after, S_OK);
}

// The window class is registered once and shared, so a later manager has to cope with finding it
// there, and a manager that goes away must leave the windows of the others alone.
TEST_F(ManagerApi, EveryManagerHasAMessageOnlyWindowOfTheSharedClass)
{
    CMediaSourceManager first;
    CMediaSourceManager second;
    ASSERT_NE(first.GetNotificationWindow(), nullptr);
    ASSERT_NE(second.GetNotificationWindow(), nullptr) << "the registered class is reused";
    EXPECT_NE(first.GetNotificationWindow(), second.GetNotificationWindow());
    EXPECT_EQ(GetClassLong(second.GetNotificationWindow(), GCL_STYLE), 0x3240u);
    wchar_t name[64] = {};
    GetClassNameW(first.GetNotificationWindow(), name, 64);
    EXPECT_STREQ(name, kMediaSourceWindowClass);
    const HWND window = first.GetNotificationWindow();
    {
        // The third manager comes and goes while two others live. The first one's window must
        // still exist afterwards.
        CMediaSourceManager third;
        EXPECT_TRUE(IsWindow(third.GetNotificationWindow()));
    }
    EXPECT_TRUE(IsWindow(window));
}

// The group kind the factory makes, by Windows version and switch.
class FactoryChoice : public ManagerFixture {
protected:
    // Writes the switch for the running program only. The key ends in the executable's name
    // without its extension, so a program file named tests.exe would use the subkey tests.
    static void SetRecordingSwitch(DWORD value)
    {
        wchar_t program[4096] = {};
        GetModuleFileNameW(nullptr, program, 4096);
        const std::wstring key = L"Software\\Vorlane\\Features\\" + std::filesystem::path(program).stem().wstring();
        HKEY handle = nullptr;
        // Creates the key or opens the one already there, so later cases simply overwrite the
        // value.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, L"AllowMfDeviceRecording", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(handle);
    }
};

TEST_F(FactoryChoice, WindowsSevenGetsDirectShowWhateverTheSwitchAndWindowsTenFollowsIt)
{
    struct Case {
        DWORD major, minor;
        DWORD switchOn;
        bool mediaFoundation;
    };
    // On 6.1 both switch values must give DirectShow. On 10.0 the switch decides, and only the
    // value 1 gives Media Foundation.
    for (const Case& c : {Case{6, 1, 1, false}, Case{6, 1, 0, false}, Case{10, 0, 0, false}, Case{10, 0, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " switch " + std::to_string(c.switchOn));
        // The version and the switch are both in place before the manager exists, so the choice
        // cannot be based on the previous case's values.
        Win32::SetReportedWindowsVersion(c.major, c.minor, c.major == 10 ? 19045 : 7601);
        SetRecordingSwitch(c.switchOn);
        // A new manager for each case, so made holds exactly the group of this case.
        TestManager manager;
        ASSERT_NE(manager.CreateMediaGroup(false), 0);
        ASSERT_EQ(manager.made.size(), 1u);
        if (c.mediaFoundation)
            EXPECT_NE(dynamic_cast<CMediaGroupMF*>(manager.made[0]), nullptr);
        else
            EXPECT_NE(dynamic_cast<CMediaGroupDirectShow*>(manager.made[0]), nullptr);
    }
}

// Recordings through the manager's operations alone, on the manual clock.
class ManagerEndToEnd : public ManagerFixture {
protected:
    // The base comes first, then the clock: from here on media time moves when a test calls Play.
    void SetUp() override
    {
        ManagerFixture::SetUp();
        Devices::Test::UseManualClock();
    }
    // The sound as it reaches the group: the microphone's thread may trail
    // the media clock.
    static void SoundUntil(CaptureGraphTest::Keeper& sound, double seconds)
    {
        sound.WaitUntil([&](const std::vector<CaptureGraphTest::Received>& r) {
            // Times are in units of 100 ns, and the last block has to end within 1 ms of the goal.
            // For 5 seconds that is 50,000,000 - 10,000 = 49,990,000.
            return !r.empty() && r.back().time + r.back().duration >= std::llround(seconds * 1e7) - 10000;
        });
    }
    // The writer's elapsed time once it reached at least ms (its writing
    // thread may trail the listener), or what it is after 10 s.
    static std::uint32_t ElapsedOnceWritten(CMediaSourceManager& manager, int key, std::uint32_t ms)
    {
        // The deadline uses the real steady clock, since the media clock stands still while this
        // loop waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::uint32_t elapsed = manager.GetGroupWriterElapsedMs(key);
        while (elapsed < ms && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            elapsed = manager.GetGroupWriterElapsedMs(key);
        }
        return elapsed;
    }
    // An id of 0 means that the source was not added, so callers check the ids before they start
    // the group.
    struct Sources {
        int camera = 0, microphone = 0;
    };
    void LeaveARecordingGroup(const std::filesystem::path& file);
    // The camera by path (or as a configuration through the general slot
    // with mask 0x51) and its microphone by endpoint (or wave-in id).
    static Sources AddSources(CMediaSourceManager& manager, int key, bool general, CaptureGraphTest::Keeper& frames,
                              CaptureGraphTest::Keeper& sound)
    {
        DeviceArray list;
        manager.GetVideoDeviceLists(list, kDeviceListUsable);
        const DunveyDsUtils::CSystemDevice camera = Listed(list, L"Group Camera");
        manager.GetAudioDeviceLists(list, kDeviceListUsable);
        const DunveyDsUtils::CSystemDevice microphone = Listed(list, L"Microphone (Group Camera)");
        Sources ids;
        if (general) {
            CCameraConfig config(&manager);
            // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. A
            // failure here shows up in the caller as an id of 0.
            EXPECT_TRUE(config.SetDevice(&camera));
            const REFERENCE_TIME frameTime = 666667;
            config.SetYuy2Format(320, 240, &frameTime);
            ids.camera = manager.AddVideoSource(key, &config, true, 0x51, 0, &frames, nullptr, nullptr);
            // The wave-in route names the sound format outright, and it matches what the machine's
            // microphone offers: 44100 Hz, two channels, 16 bits. The endpoint route passes zeros
            // instead.
            ids.microphone =
                manager.AddAudioSourceByWaveInId(key, &sound, microphone.m_nWaveInId, 44100, 2, 16, nullptr);
        } else {
            ids.camera = manager.AddCameraByPath(key, &frames, camera.m_strDevicePath, 320 * 240, 666667, false,
                                                 nullptr, nullptr);
            ids.microphone = manager.AddAudioSourceByEndpoint(key, &sound, microphone.m_strEndpointId, 0, 0, 0, nullptr);
        }
        return ids;
    }
};

// One frame at 15 frames a second, about 0.067 s. The tolerances for the recorded lengths are
// built from it.
constexpr double kFrame15 = 1.0 / 15;

TEST_F(ManagerEndToEnd, ACameraAndItsMicrophoneRecordFiveSecondsThatFfprobeReads)
{
    struct Case {
        const char* what;
        bool general;
        int writerType;
        const char* format;
        const char* video;
        const char* audio;
    };
    const Case cases[] = {
        {"by path and endpoint into the camera profile", false, kWmvWriterType, "asf", "wmv2", "wmav2"},
        {"the general slot and a wave-in id into the camera profile", true, kWmvWriterType, "asf", "wmv2", "wmav2"},
    };
    for (const GroupKind& kind : kGroupKinds)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(kind.name) + " group, " + c.what);
        UseGroupKind(kind);
        // Each kind and case gets a file of its own. The .rec ending names no container, so the
        // format that ffprobe reports comes from the writer type.
        const std::filesystem::path file = Vorlane::Testing::CurrentRoot() /
                                           (std::string(kind.name) + (c.general ? " general" : " path") + ".rec");
        TestManager manager;
        CaptureGraphTest::Keeper frames, sound;
        const int key = manager.CreateMediaGroup(false);
        ASSERT_NE(key, 0);
        const Sources ids = AddSources(manager, key, c.general, frames, sound);
        ASSERT_NE(ids.camera, 0);
        ASSERT_NE(ids.microphone, 0);
        // The profile belongs to the WMV writer; the MP4 test below records without one.
        if (c.writerType == kWmvWriterType) {
            ASSERT_TRUE(manager.SetGroupWriterProfile(key, Wide(CameraProfile())));
        }
        ASSERT_TRUE(manager.StartMediaGroup(key));
        ReaderGroupMF::SettleAll();
        EXPECT_TRUE(manager.IsMediaGroupStarted(key));
        ASSERT_TRUE(manager.StartGroupWriter(key, Wide(file), c.writerType, false));
        Play(5.0);
        // Play has moved the clock, but the sound arrives on another thread. Stopping the writer
        // before it has caught up would cut the sound short.
        SoundUntil(sound, 5.0);
        EXPECT_TRUE(manager.IsGroupWriterStarted(key));
        // The writer's clock runs from its first sample (up to a frame after
        // the start) to the start of the last sound block it wrote; the
        // blocks grow on a busy machine.
        const std::vector<CaptureGraphTest::Received> heard = sound.Taken();
        // From 100 ns units to milliseconds: a last block that starts at 49,500,000 gives 4950.
        const auto lastBlock = static_cast<std::uint32_t>(heard.back().time / 10000);
        const double frameMs = 1000 * kFrame15 + 1;
        // Waits for the lowest value that the checks below accept. The frame allowance is 1000 /
        // 15 + 1, cut to 67 ms, so for a last block at 4950 ms the wait ends at 4883.
        const std::uint32_t elapsed = ElapsedOnceWritten(manager, key, lastBlock - static_cast<std::uint32_t>(frameMs));
        EXPECT_LE(elapsed, lastBlock);
        EXPECT_GE(elapsed + frameMs, lastBlock);
        // Keeps the two comparisons above from passing on a recording that hardly began. The last
        // block may start up to a second before the end.
        EXPECT_GT(lastBlock, 4000u);
        // The writer is stopped first, then the group, then the group is destroyed, and only then
        // is the file read.
        ASSERT_TRUE(manager.StopGroupWriter(key));
        EXPECT_FALSE(manager.IsGroupWriterStarted(key));
        ASSERT_TRUE(manager.StopMediaGroup(key));
        EXPECT_TRUE(manager.DestroyMediaGroup(key));

        const Probed probed = ProbeRecording(file);
        EXPECT_EQ(probed.format, c.format);
        EXPECT_EQ(probed.video, c.video);
        EXPECT_EQ(probed.width, 320);
        EXPECT_EQ(probed.height, 240);
        EXPECT_EQ(probed.audio, c.audio);
        // One frame and 10 ms either way, about 77 ms, because the recording can begin or end up
        // to a frame away from the clock.
        EXPECT_NEAR(probed.videoDuration, 5.0, kFrame15 + 0.01);
        EXPECT_NEAR(probed.audioDuration, 5.0, kFrame15 + 0.01);
        // Five seconds at 15 frames a second make 75 frames; the check leaves room for five
        // missing ones.
        EXPECT_GE(frames.Taken().size(), 70u) << "the listener got the frames too";
    }
}

TEST_F(ManagerEndToEnd, DestroyingTheManagerWithARecordingGroupStopsItAndTheFileIsWhole)
{
    for (const GroupKind& kind : kGroupKinds) {
        SCOPED_TRACE(kind.name);
        UseGroupKind(kind);
        LeaveARecordingGroup(Vorlane::Testing::CurrentRoot() / (std::string(kind.name) + " left.wmv"));
    }
}

// Neither the writer nor the group is stopped here: resetting the manager is what has to end both
// and finish the file. The keepers outlive the manager, so they can show whether anything still
// arrives.
void ManagerEndToEnd::LeaveARecordingGroup(const std::filesystem::path& file)
{
    auto manager = std::make_unique<TestManager>();
    CaptureGraphTest::Keeper frames, sound;
    const int key = manager->CreateMediaGroup(false);
    const Sources ids = AddSources(*manager, key, false, frames, sound);
    ASSERT_NE(ids.microphone, 0);
    ASSERT_TRUE(manager->SetGroupWriterProfile(key, Wide(CameraProfile())));
    ASSERT_TRUE(manager->StartMediaGroup(key));
    ReaderGroupMF::SettleAll();
    ASSERT_TRUE(manager->StartGroupWriter(key, Wide(file), kWmvWriterType, false));
    Play(2.0);
    SoundUntil(sound, 2.0);
    manager.reset();
    // Waited for before the frames are counted, so that a reader still winding down cannot add one
    // between the two counts.
    EXPECT_TRUE(MediaFoundation::CaptureTest::WaitNoLiveObjects(5000)) << "no reader outlives the manager";
    const size_t after = frames.Taken().size();
    // Another second on the clock would bring about 15 more frames if the capture were still
    // running.
    Play(1.0);
    EXPECT_EQ(frames.Taken().size(), after) << "nothing is captured once the manager is gone";
    const Probed probed = ProbeRecording(file);
    EXPECT_EQ(probed.format, "asf");
    EXPECT_EQ(probed.video, "wmv2");
    EXPECT_NEAR(probed.videoDuration, 2.0, kFrame15 + 0.01);
    EXPECT_NEAR(probed.audioDuration, 2.0, kFrame15 + 0.01);
}

// MP4 in real time: the encoder-writer refuses frames while it is behind (8
// queued), which a clock moved faster than real time makes it on a busy
// machine; a camera's own pace is what it is built for.
class ManagerRealTime : public ManagerEndToEnd {
protected:
    // Calls the outermost fixture directly and so passes over ManagerEndToEnd's SetUp. That leaves
    // the manual clock off and keeps the helpers.
    void SetUp() override { ManagerFixture::SetUp(); }
};

TEST_F(ManagerRealTime, AnMp4HoldsTheTimeTheWriterCounted)
{
    for (const GroupKind& kind : kGroupKinds) {
        SCOPED_TRACE(kind.name);
        UseGroupKind(kind);
        const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / (std::string(kind.name) + ".mp4");
        TestManager manager;
        CaptureGraphTest::Keeper frames, sound;
        const int key = manager.CreateMediaGroup(false);
        const Sources ids = AddSources(manager, key, true, frames, sound);
        ASSERT_NE(ids.camera, 0);
        ASSERT_NE(ids.microphone, 0);
        ASSERT_TRUE(manager.StartMediaGroup(key));
        ASSERT_TRUE(manager.StartGroupWriter(key, Wide(file), kMp4WriterType, false));
        // Blocks heard before the writer started do not count. The block at index before is the
        // first one after that, and the wait lasts until a block starts 50,000,000 units, or 5
        // seconds, later. The size check keeps the index within the vector.
        const size_t before = sound.Taken().size();
        sound.WaitUntil([&](const std::vector<CaptureGraphTest::Received>& r) {
            return r.size() > before && r.back().time - r[before].time >= 50000000;
        });
        ASSERT_TRUE(manager.StopGroupWriter(key));
        // Read after the writer has stopped, so the count no longer moves, but before the group is
        // destroyed, after which the key would be unknown and the answer 0.
        const double elapsed = manager.GetGroupWriterElapsedMs(key) / 1000.0;
        ASSERT_TRUE(manager.StopMediaGroup(key));
        EXPECT_TRUE(manager.DestroyMediaGroup(key));

        const Probed probed = ProbeRecording(file);
        // This is ffprobe's single name for the whole MOV and MP4 family, not a list of findings.
        EXPECT_EQ(probed.format, "mov,mp4,m4a,3gp,3g2,mj2");
        EXPECT_EQ(probed.video, "h264");
        EXPECT_EQ(probed.width, 320);
        EXPECT_EQ(probed.height, 240);
        EXPECT_EQ(probed.audio, "aac");
        // Only a lower bound, 5.0 - 0.133 = 4.867 s: in real time the recording may run on a
        // little before the stop takes effect. Its true length is checked against the writer's
        // count instead.
        EXPECT_GE(probed.videoDuration, 5.0 - 2 * kFrame15);
        EXPECT_NEAR(probed.videoDuration, probed.audioDuration, 0.2);
        EXPECT_NEAR(probed.audioDuration, elapsed, 0.2) << "the writer's count of the time";
    }
}

} // namespace

// A camera that offers 30 and 15 frames a second, asked for 15: the Media
// Foundation group keeps the 30 fps type, and the file must still hold the
// time recorded, not the frame count at the profile's rate.
class ManagerFasterCamera : public ManagerEndToEnd {
protected:
    // Takes the group tests' machine in place of the manager's. AddSources looks devices up by
    // name, so that machine too must have the Group Camera and its microphone.
    std::string MachineText() const override { return GroupTest::GroupFixture::MachineText(); }
};

// Five seconds at 30 frames a second are 150 frames. Timed by their count at 15 a second they
// would fill 10 seconds, so a length near 5 shows that the frames' own times were used.
TEST_F(ManagerFasterCamera, FiveSecondsFromA30FpsCameraAskedFor15RecordFiveSeconds)
{
    for (const GroupKind& kind : kGroupKinds) {
        SCOPED_TRACE(kind.name);
        UseGroupKind(kind);
        const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / (std::string(kind.name) + " 30.wmv");
        TestManager manager;
        CaptureGraphTest::Keeper frames, sound;
        const int key = manager.CreateMediaGroup(false);
        ASSERT_NE(key, 0);
        const Sources ids = AddSources(manager, key, false, frames, sound);
        ASSERT_NE(ids.camera, 0);
        ASSERT_TRUE(manager.SetGroupWriterProfile(key, Wide(CameraProfile())));
        ASSERT_TRUE(manager.StartMediaGroup(key));
        ReaderGroupMF::SettleAll();
        ASSERT_TRUE(manager.StartGroupWriter(key, Wide(file), kWmvWriterType, false));
        Play(5.0);
        SoundUntil(sound, 5.0);
        ASSERT_TRUE(manager.StopGroupWriter(key));
        ASSERT_TRUE(manager.StopMediaGroup(key));
        EXPECT_TRUE(manager.DestroyMediaGroup(key));

        const Probed probed = ProbeRecording(file);
        EXPECT_EQ(probed.video, "wmv2");
        // Two frames and 10 ms, about 143 ms, which is still far from the 10 seconds that a
        // mistaken rate would give.
        EXPECT_NEAR(probed.videoDuration, 5.0, 2 * kFrame15 + 0.01);
        EXPECT_NEAR(probed.audioDuration, 5.0, 2 * kFrame15 + 0.01);
    }
}
