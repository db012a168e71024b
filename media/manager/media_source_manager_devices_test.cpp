// The media source manager's device lists: the initial placement, devices
// plugged in and removed while the manager's thread dispatches, a camera
// unplugged by another process while a group records from it, listeners and
// list queries, and device notices that are not what they should be.

#include "media/manager/media_source_manager_test_support.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/win32/time.h"
#include "testing/xvfb.h"

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <regex>

namespace {

using namespace ManagerTest;
using DunveyDsUtils::CSystemDevice;
using DunveyDsUtils::DeviceArray;

// A camera with its microphone, a second microphone, and two cameras that
// come later, one of them without a name of its own.
const std::string kManagerMachine = R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="cam" vid="f0c0" pid="0001" serial="01">
    <video mi="00" name="Group Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
    <audio mi="02" name="Microphone (Group Camera)" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
  <usb id="mic2" vid="f0c0" pid="0002" serial="02">
    <audio mi="00" name="USB Microphone" formats="44100/2/16" signal="tone 880 -12"/>
  </usb>
  <usb id="late" vid="f0c0" pid="0004" serial="04" present="0">
    <video mi="00" name="Late Camera" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
  </usb>
  <usb id="generic" vid="f0c0" pid="0003" serial="03" present="GENERIC">
    <video mi="00" name="USB Video Device" picture="grid">
      <format subtype="YUY2" size="320x240" fps="15"/>
    </video>
  </usb>
</devices>
)xml";

// Tests on the machine above. The listener belongs to the fixture and hears only of what changes
// after Manager() has built its manager, so the told lines never hold the devices present at the
// start.
class ManagerDevices : public ManagerFixture {
protected:
    // Only the upper-case GENERIC is replaced, since the pattern minds case: the usb element's id
    // "generic" stays as the tests plug and unplug it.
    std::string MachineText() const override
    {
        return std::regex_replace(kManagerMachine, std::regex("GENERIC"), genericPresent ? "1" : "0");
    }
    // The listener is added after the constructor has placed the devices, which is why the tests
    // can compare told with whole lists of lines. The manager is a local of the test and so is
    // gone before the fixture's listener.
    std::unique_ptr<TestManager> Manager()
    {
        auto manager = std::make_unique<TestManager>();
        manager->SetDeviceChangeDelay(50);
        manager->AddListener(&listener);
        return manager;
    }
    // The kinds are bits, one for each list: the told lines show 1 for usable, 2 for unusable, 4
    // for HDV and 8 for generic USB cameras. A mask of 15 therefore asks for all four and 6 for
    // the unusable and HDV lists together.
    static std::vector<std::string> VideoNames(CMediaSourceManager& manager, DWORD kinds)
    {
        DeviceArray list;
        manager.GetVideoDeviceLists(list, kinds);
        return Names(list);
    }
    static std::vector<std::string> AudioNames(CMediaSourceManager& manager, DWORD kinds)
    {
        DeviceArray list;
        manager.GetAudioDeviceLists(list, kinds);
        return Names(list);
    }

    // A failed ASSERT in here leaves only this helper; the loop that calls it goes on with the
    // next group kind.
    void RecordAndUnplugTheCamera(const std::filesystem::path& file);

    bool genericPresent = false;
    TellingListener listener;
};

using Lines = std::vector<std::string>;

TEST_F(ManagerDevices, APluggedCameraIsToldOnceAndAMicrophonesRemovalIsFoundAfterTheDelay)
{
    auto manager = Manager();
    // With all four bits set, the single name also proves that the late and generic cameras, not
    // yet plugged, are in none of the lists.
    EXPECT_EQ(VideoNames(*manager, 15), Lines{"Group Camera"});
    EXPECT_EQ(AudioNames(*manager, 7), (Lines{"Microphone (Group Camera)", "USB Microphone"}));

    // Nothing pumps messages between Plug and the checks, so the notice has to be handled by the
    // time Plug returns.
    ASSERT_EQ(Devices::Test::Plug("late"), S_OK);
    EXPECT_EQ(listener.told, Lines{"arrived 1 Late Camera"});
    EXPECT_EQ(VideoNames(*manager, 15), (Lines{"Group Camera", "Late Camera"}));

    listener.told.clear();
    const DWORD before = GetTickCount();
    // The time is taken around Unplug alone: the 50 ms set in Manager() must pass inside this
    // call, and the removal must already be told when it returns.
    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    EXPECT_GE(GetTickCount() - before, 50u) << "the USB notice waits for the delay";
    EXPECT_EQ(listener.told, Lines{"removed 1 USB Microphone"});
    EXPECT_EQ(AudioNames(*manager, 7), Lines{"Microphone (Group Camera)"});
}

TEST_F(ManagerDevices, AGenericCameraPluggedAtRunTimeHasAListOfItsOwnAndOnePresentAtTheStartDoesNot)
{
    {
        // This manager has to be gone before the camera is plugged again below, so the block ends
        // its life first.
        auto manager = Manager();
        ASSERT_EQ(Devices::Test::Plug("generic"), S_OK);
        EXPECT_EQ(listener.told, Lines{"arrived 8 USB Video Device"});
        EXPECT_EQ(VideoNames(*manager, kDeviceListGenericUsb), Lines{"USB Video Device"});
        EXPECT_EQ(VideoNames(*manager, kDeviceListUsable), Lines{"Group Camera"});
        CSystemDevice found;
        DeviceArray generic;
        manager->GetVideoDeviceLists(generic, kDeviceListGenericUsb);
        // The camera is listed, yet the lookup by path fails, because that lookup sees the usable
        // list and not the generic one.
        EXPECT_FALSE(manager->FindVideoDeviceByPath(generic[0].m_strDevicePath, found)) << "usable list only";

        listener.told.clear();
        ASSERT_EQ(Devices::Test::Unplug("generic"), S_OK);
        EXPECT_EQ(listener.told, Lines{"removed 8 USB Video Device"});
        EXPECT_TRUE(VideoNames(*manager, kDeviceListGenericUsb).empty());
    }
    // Plugged while no manager lives, the same camera is found by the next constructor and goes to
    // the usable list. What decides its list is when it was found, not what it is.
    ASSERT_EQ(Devices::Test::Plug("generic"), S_OK);
    listener.told.clear();
    auto later = Manager();
    EXPECT_EQ(VideoNames(*later, kDeviceListUsable), (Lines{"Group Camera", "USB Video Device"}));
    EXPECT_TRUE(VideoNames(*later, kDeviceListGenericUsb).empty());
}

TEST_F(ManagerDevices, ListenersAreKeptOnceInOrderAndTheListQueriesFollowTheirKinds)
{
    auto manager = Manager();
    TellingListener second;
    manager->AddListener(&second);
    // Manager() has added this listener already. A second entry would show as a doubled line in
    // told.
    manager->AddListener(&listener);
    // Removing null, or a listener that was never added, must leave the two registered ones in
    // place; both are still told below.
    manager->RemoveListener(nullptr);
    TellingListener stranger;
    manager->RemoveListener(&stranger);
    const CSystemDevice camera(L"Desk Camera", L"", L"\\\\?\\desk#1", L"Desk Camera",
                               DunveyDsUtils::kDeviceVideoPath);
    // The answer does not say whether the camera was listed: it is false here although the arrival
    // is told. For a microphone the same kind of call answers true further down.
    EXPECT_FALSE(manager->AddVideoDevice(camera)) << "no sound of its own";
    EXPECT_FALSE(manager->AddVideoDevice(camera));
    EXPECT_EQ(listener.told, Lines{"arrived 1 Desk Camera"}) << "added twice, told once";
    EXPECT_EQ(second.told, Lines{"arrived 1 Desk Camera"});

    CSystemDevice broken = camera;
    broken.m_strFriendlyName = L"Broken Camera";
    broken.m_strDevicePath = L"\\\\?\\broken#1";
    // The type bits choose the list. This one sends the copy to the list told as 2, and the HDV
    // bit below sends its copy to the one told as 4.
    broken.m_nDeviceType |= DunveyDsUtils::kDeviceUnusable;
    manager->AddVideoDevice(broken);
    CSystemDevice hdv = camera;
    hdv.m_strFriendlyName = L"Tape Camera";
    hdv.m_strDevicePath = L"\\\\?\\tape#1";
    hdv.m_nDeviceType |= DunveyDsUtils::kDeviceHdv;
    manager->AddVideoDevice(hdv);
    EXPECT_EQ(listener.told, (Lines{"arrived 1 Desk Camera", "arrived 2 Broken Camera", "arrived 4 Tape Camera"}));
    // A mask of 0 means no list, not all of them.
    EXPECT_TRUE(VideoNames(*manager, 0).empty());
    EXPECT_EQ(VideoNames(*manager, 15), (Lines{"Group Camera", "Desk Camera", "Broken Camera", "Tape Camera"}));
    EXPECT_EQ(VideoNames(*manager, 6), (Lines{"Broken Camera", "Tape Camera"}));
    CSystemDevice found;
    EXPECT_TRUE(manager->FindVideoDeviceByPath(L"\\\\?\\DESK#1", found)) << "paths compare ignoring case";
    EXPECT_EQ(TellingListener::Name(found), "Desk Camera");
    // The tape and broken cameras are both listed at this point; they are not found because only
    // usable cameras can be looked up by path.
    EXPECT_FALSE(manager->FindVideoDeviceByPath(L"\\\\?\\tape#1", found));
    EXPECT_FALSE(manager->FindVideoDeviceByPath(L"\\\\?\\broken#1", found));

    // Removal walks every list by path; the audio list goes by endpoint id.
    listener.told.clear();
    EXPECT_TRUE(manager->RemoveDevice(L"\\\\?\\TAPE#1"));
    // The first call took the record out despite the upper-case path, so the second finds nothing,
    // answers false and tells no one.
    EXPECT_FALSE(manager->RemoveDevice(L"\\\\?\\tape#1"));
    EXPECT_EQ(listener.told, Lines{"removed 4 Tape Camera"});

    // The wave-in ids are those of now, whatever the stored record said.
    DeviceArray audios;
    manager->GetAudioDeviceLists(audios, kDeviceListUsable);
    CSystemDevice renamed = Listed(audios, L"USB Microphone");
    const int index = renamed.m_nWaveInId;
    renamed.m_strFriendlyName = L"USB Microphone (again)";
    // A stale id on purpose: the manager must replace 77 with the index that the device has now.
    renamed.m_nWaveInId = 77;
    listener.told.clear();
    // The endpoint id is the one already listed, but with a new friendly name the record is still
    // added and told as an arrival.
    EXPECT_TRUE(manager->AddAudioDevice(renamed));
    EXPECT_EQ(listener.told, Lines{"arrived 1 USB Microphone (again)"});
    manager->GetAudioDeviceLists(audios, kDeviceListUsable);
    EXPECT_EQ(Listed(audios, L"USB Microphone (again)").m_nWaveInId, index);
    // Two records now share this index, the original and the renamed one, and the lookup returns
    // the one that was there first.
    EXPECT_TRUE(manager->FindAudioDeviceByWaveInId(index, found));
    EXPECT_EQ(TellingListener::Name(found), "USB Microphone");
    CSystemDevice generic = renamed;
    // The display name marks a record as generic whatever its case. The audio side has no list for
    // that kind, so the record is refused.
    generic.m_strDisplayName = L"usb video device";
    EXPECT_FALSE(manager->AddAudioDevice(generic)) << "no list holds it";
}

// A notice's bytes as WM_DEVICECHANGE would carry them.
std::vector<std::uint64_t> Notice(const GUID& cls, const std::wstring& name, DWORD devicetype, int sizeChange = 0)
{
    // The size counts the terminator: a name of four characters takes the 28 bytes before
    // dbcc_name plus five wchar_t.
    const std::size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (name.size() + 1) * sizeof(wchar_t);
    // Blocks of 64-bit words give the structure its alignment, and the two extra words cover the
    // division's remainder. A notice of 38 bytes gets 38 / 8 + 2 = 6 words, which is 48 bytes.
    std::vector<std::uint64_t> block(size / sizeof(std::uint64_t) + 2, 0);
    auto* notice = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(block.data());
    // Only the declared size changes; the name is still copied whole. A reader that went past the
    // declared end would find a good path and add the camera, which the test would notice. The sum
    // is done in int because sizeChange can be negative.
    notice->dbcc_size = static_cast<DWORD>(static_cast<int>(size) + sizeChange);
    notice->dbcc_devicetype = devicetype;
    notice->dbcc_classguid = cls;
    std::memcpy(notice->dbcc_name, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    return block;
}

TEST_F(ManagerDevices, NoticesThatAreNotWhatTheyShouldBeChangeNothing)
{
    auto manager = Manager();
    // The camera stays plugged in while its record is taken out of the manager. A good notice
    // would therefore add it again, so a list that stays unchanged says something about each bad
    // one.
    ASSERT_EQ(Devices::Test::Plug("late"), S_OK);
    DeviceArray videos;
    manager->GetVideoDeviceLists(videos, kDeviceListUsable);
    const std::wstring late = Listed(videos, L"Late Camera").m_strDevicePath.GetString();
    ASSERT_TRUE(manager->RemoveDevice(late.c_str()));
    listener.told.clear();

    struct Case {
        const char* what;
        std::vector<std::uint64_t> block;
    };
    // Each block spoils one thing. The first two carry the good path with a wrong type or class.
    // The next two shorten the declared size: by the name and its terminator, which leaves the
    // bare 28-byte header, or by one wchar_t, which leaves the terminator outside. The remaining
    // ones have a correct size and a name that cannot be turned into a device.
    const Case cases[] = {
        {"another device type", Notice(KSCATEGORY_CAPTURE, late, 3)},
        {"another class", Notice(KSCATEGORY_VIDEO, late, DBT_DEVTYP_DEVICEINTERFACE)},
        {"a header too short for a name",
         Notice(KSCATEGORY_CAPTURE, late, DBT_DEVTYP_DEVICEINTERFACE,
                -static_cast<int>((late.size() + 1) * sizeof(wchar_t)))},
        {"a name without its end", Notice(KSCATEGORY_CAPTURE, late, DBT_DEVTYP_DEVICEINTERFACE,
                                          -static_cast<int>(sizeof(wchar_t)))},
        {"a name of four characters", Notice(KSCATEGORY_CAPTURE, L"\\\\?\\", DBT_DEVTYP_DEVICEINTERFACE)},
        {"a name without a mark", Notice(KSCATEGORY_CAPTURE, L"\\\\?\\usb", DBT_DEVTYP_DEVICEINTERFACE)},
        {"an instance id of 300 characters",
         Notice(KSCATEGORY_CAPTURE, L"\\\\?\\" + std::wstring(300, L'a') + L"#{x}", DBT_DEVTYP_DEVICEINTERFACE)},
        {"a name of no device", Notice(KSCATEGORY_CAPTURE, L"\\\\?\\usb#vid_0&pid_0#1#{x}", DBT_DEVTYP_DEVICEINTERFACE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SendMessageW returns after the window procedure has run, so told can be checked at once
        // and the block need only live for the call.
        const LRESULT answer = SendMessageW(manager->GetNotificationWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                                            reinterpret_cast<LPARAM>(c.block.data()));
        // A notice that is ignored is still answered with TRUE.
        EXPECT_EQ(answer, TRUE);
        EXPECT_TRUE(listener.told.empty());
    }
    // This event carries no block, so the handler must not read through its lParam, which is 0
    // here.
    EXPECT_EQ(SendMessageW(manager->GetNotificationWindow(), WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0), TRUE);
    EXPECT_EQ(VideoNames(*manager, 15), Lines{"Group Camera"});

    // The same notice whole puts the camera back.
    const auto whole = Notice(KSCATEGORY_CAPTURE, late, DBT_DEVTYP_DEVICEINTERFACE);
    // The control for the cases above: same builder, same path, no size change. It shows that they
    // failed for their flaws and not because the camera could not be added.
    SendMessageW(manager->GetNotificationWindow(), WM_DEVICECHANGE, DBT_DEVICEARRIVAL,
                 reinterpret_cast<LPARAM>(whole.data()));
    EXPECT_EQ(listener.told, Lines{"arrived 1 Late Camera"});
}

// every_kind with its HDV camera present and two cameras failing to open.
class EveryKindPlacement : public ManagerFixture {
protected:
    // Dropping the present attribute makes the HDV camera present from the start. Should the
    // pattern no longer match the file, the text stays as it is and the HDV list below comes out
    // empty.
    std::string MachineText() const override
    {
        const std::string text = Devices::Test::ReadFileText(CaptureGraphTest::kEveryKind);
        return std::regex_replace(text, std::regex(R"(name="HDV Camera" present="0")"), R"(name="HDV Camera")");
    }
};

TEST_F(EveryKindPlacement, RecordsGoToTheirListsInTheOrderOfTheBackwardWalk)
{
    // Placement happens in the manager's constructor, so the failures have to be set up before it.
    // Cameras that do not open end up in the unusable list.
    ASSERT_EQ(Devices::Test::FailOpen("cam", E_FAIL), S_OK);
    ASSERT_EQ(Devices::Test::FailOpen("web2", E_FAIL), S_OK);
    CMediaSourceManager manager;
    DeviceArray list;
    // Each query replaces what the array held before, so one array serves for all four and the
    // names are copied out in between.
    manager.GetVideoDeviceLists(list, kDeviceListUsable);
    const Lines usable = Names(list);
    manager.GetVideoDeviceLists(list, kDeviceListUnusable);
    const Lines unusable = Names(list);
    manager.GetVideoDeviceLists(list, kDeviceListHdv);
    const Lines hdv = Names(list);
    manager.GetAudioDeviceLists(list, 7);
    const Lines audio = Names(list);
    // The analog card once per crossbar route.
    EXPECT_EQ(usable, (Lines{"DV Camera", "Analog Capture", "Analog Capture", "Capture Filter"}));
    EXPECT_EQ(unusable, (Lines{"Second Camera", "Test Camera"})) << "appended as the walk found them";
    EXPECT_EQ(hdv, Lines{"HDV Camera"});
    // The DV camera and the analog card are listed under both video and audio. The card has one
    // audio record although its routes give it two video records.
    EXPECT_EQ(audio, (Lines{"Microphone (Test Camera)", "DV Camera", "Analog Capture"}));
}

TEST_F(ManagerDevices, ACameraUnpluggedByAnotherProcessWhileItRecordsIsToldAsLost)
{
    Devices::Test::UseManualClock();
    for (const GroupKind& kind : {kGroupKinds[1], kGroupKinds[0]}) {
        SCOPED_TRACE(kind.name);
        UseGroupKind(kind);
        // A fresh listener drops the old lines and also the onRemoved callback, which refers to
        // locals of the helper's previous run.
        listener = TellingListener();
        RecordAndUnplugTheCamera(Vorlane::Testing::CurrentRoot() / (std::string(kind.name) + " unplugged.wmv"));
        // The camera returns after the helper's manager is gone, so the next manager finds it
        // present from the start.
        ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    }
}

// Records from the camera and its microphone for two seconds, has another process unplug both, and
// checks the order of events: listeners first, then the group's own reaction, then a file that can
// still be read.
void ManagerDevices::RecordAndUnplugTheCamera(const std::filesystem::path& file)
{
    auto manager = Manager();
    TellingListener second;
    manager->AddListener(&second);
    const int key = manager->CreateMediaGroup(false);
    DeviceArray list;
    manager->GetVideoDeviceLists(list, kDeviceListUsable);
    const CSystemDevice camera = Listed(list, L"Group Camera");
    manager->GetAudioDeviceLists(list, kDeviceListUsable);
    const CSystemDevice microphone = Listed(list, L"Microphone (Group Camera)");
    CaptureGraphTest::Keeper frames, sound;
    // Zero is the failure answer. The size is given as a pixel count, 76800, and the frame time in
    // units of 100 ns: 10,000,000 / 15 rounds to 666667.
    ASSERT_NE(manager->AddCameraByPath(key, &frames, camera.m_strDevicePath, 320 * 240, 666667, false, nullptr, nullptr),
              0);
    ASSERT_NE(manager->AddAudioSourceByEndpoint(key, &sound, microphone.m_strEndpointId, 0, 0, 0, nullptr), 0);
    ASSERT_TRUE(manager->SetGroupWriterProfile(key, Wide(CameraProfile())));
    ASSERT_TRUE(manager->StartMediaGroup(key));
    ReaderGroupMF::SettleAll();
    ASSERT_TRUE(manager->StartGroupWriter(key, Wide(file), kWmvWriterType, false));
    Play(2.0);
    // What the writer knew when the first listener heard of the removal.
    bool writerStartedWhenTold = false;
    // The line is already in told when onRemoved runs, so a size of 1 picks out the camera's
    // removal. Without that test the microphone's later removal would overwrite the flag after the
    // writer had stopped.
    listener.onRemoved = [&] {
        if (listener.told.size() == 1)
            writerStartedWhenTold = manager->IsGroupWriterStarted(key);
    };

    // The notice has to come from outside this process, so a separate tool does the unplugging. It
    // is handled only once this thread pumps messages.
    ASSERT_EQ(std::system((std::string(VORLANE_DEVCTL) + " unplug cam >/dev/null 2>&1").c_str()), 0);
    // The microphone's removal is the last of the three lines, and second was added after
    // listener. Once it is here, both lists are complete.
    ASSERT_TRUE(Vorlane::Testing::PumpUntil(
        [&] {
            return std::count(second.told.begin(), second.told.end(), "removed 1 Microphone (Group Camera)") == 1;
        },
        20000))
        << ::testing::PrintToString(second.told);
    const Lines expected{"removed 1 Group Camera", "changed lost Group Camera", "removed 1 Microphone (Group Camera)"};
    EXPECT_EQ(listener.told, expected);
    EXPECT_EQ(second.told, expected);
    EXPECT_TRUE(writerStartedWhenTold) << "told before the group reacted";
    EXPECT_FALSE(manager->IsGroupWriterStarted(key)) << "the group stopped its writer";
    EXPECT_FALSE(manager->IsMediaGroupStarted(key));
    EXPECT_TRUE(VideoNames(*manager, 15).empty());
    EXPECT_EQ(AudioNames(*manager, 7), Lines{"USB Microphone"});
    // The manager goes before ffprobe reads the file, so neither its group nor its writer is still
    // around at that point.
    manager.reset();

    const Probed probed = ProbeRecording(file);
    EXPECT_EQ(probed.format, "asf");
    EXPECT_EQ(probed.video, "wmv2");
    // The video is padded to the sound's end, which may pass the clock by its last block.
    EXPECT_NEAR(probed.videoDuration, 2.0, 0.25);
    EXPECT_NEAR(probed.audioDuration, 2.0, 0.25);
}

} // namespace
