// The device enumerators of both kinds on simulated machines: their listings
// against reviewed golden files, the identities both kinds share, the
// filters of the video lists, the sound sources of the audio list, the
// devices of an interface and the factory's choice.

#include "media/devices/device_enumerator.h"
#include "media/devices/devices_test_fixture.h"
#include "media/devices/media_src_config.h"
#include "media/devices/media_switches.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace DevicesTest {
namespace {

using namespace DunveyDsUtils;

std::string Narrow(const CString& text) { return Win32::ToUtf8(text.GetString()); }

// The text form that the golden files hold. A change to the layout or the order of fields here
// makes the stored listings differ, even when the enumerators behave as before.
std::string Listing(const DeviceVector& devices)
{
    std::ostringstream out;
    for (const CSystemDevice& d : devices) {
        // The text needs 11 characters: "0x", eight digits and the closing zero.
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%08x", static_cast<unsigned>(d.m_nDeviceType));
        out << '"' << Narrow(d.m_strFriendlyName) << "\" display \"" << Narrow(d.m_strDisplayName)
            << "\" description \"" << Narrow(d.m_strDescription) << "\" flags " << flags << '\n';
        out << "  path " << Narrow(d.m_strDevicePath) << '\n';
        // Wave-in index and endpoint are printed for records with the sound flag alone, so a video
        // record without sound shows neither.
        if (d.m_nDeviceType & kDeviceAudio)
            out << "  wave-in " << d.m_nWaveInId << " endpoint " << Narrow(d.m_strEndpointId) << '\n';
        // A route may pass through several crossbars; one line is written for each, following the
        // upstream links until they end.
        for (const CCrossbar* bar = d.m_pCrossbar; bar; bar = bar->m_pUpstream)
            out << "  crossbar video " << bar->m_lXBarVidIn << '>' << bar->m_lXBarVidOut << " type "
                << bar->m_lXBarVidType << ", audio " << bar->m_lXBarAudIn << '>' << bar->m_lXBarAudOut << " type "
                << bar->m_lXBarAudType << '\n';
    }
    return out.str();
}

std::vector<std::wstring> Names(const DeviceVector& devices)
{
    std::vector<std::wstring> names;
    for (const CSystemDevice& d : devices)
        names.emplace_back(d.m_strFriendlyName.GetString());
    return names;
}

// Probed lists of both kinds as the media source manager asks for them.
struct BothKinds {
    DeviceVector dsVideo, dsAudio, mfVideo, mfAudio;
    bool ok = true;

    // The calls are chained with &&, so the DirectShow video list is complete before the audio
    // call reads it, and a failure leaves the later lists empty. Google Test's ASSERT macros
    // cannot be used in a constructor, so the outcome goes into ok and each test using this type
    // asserts it first.
    BothKinds()
    {
        CDeviceEnumeratorDirectShow ds;
        CDeviceEnumeratorMediaFoundation mf;
        // The second true keeps HDV records, and the three false values drop nothing and leave
        // probing on, so the golden files show the lists unfiltered.
        ok = ds.GetVideoDevices(dsVideo, true, true, false, false, false) && ds.GetAudioDevices(dsAudio, &dsVideo) &&
             mf.GetVideoDevices(mfVideo, true, true, false, false, false) && mf.GetAudioDevices(mfAudio, nullptr);
    }
    std::string Text() const
    {
        return "DirectShow video\n" + Listing(dsVideo) + "DirectShow audio\n" + Listing(dsAudio) +
               "Media Foundation video\n" + Listing(mfVideo) + "Media Foundation audio\n" + Listing(mfAudio);
    }
};

// The listing against its reviewed golden file (VORLANE_UPDATE_GOLDEN=1 rewrites it).
void ExpectGolden(const std::string& listing, const std::string& name)
{
    const std::string path = kGoldenDir + "/" + name;
    // A value has to begin with 1 to rewrite; an empty or other value compares as usual.
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        // Binary mode keeps the line ends as they are in the listing. Text mode on Windows would
        // write each as two characters.
        std::ofstream(path, std::ios::binary) << listing;
        // An update run compares nothing, so the rewritten file has to be read by a person before
        // it counts as reviewed.
        return;
    }
    EXPECT_EQ(listing, Devices::Test::ReadFileText(path)) << path;
}

// Every Media Foundation camera has the DirectShow path, every microphone the endpoint.
void ExpectSameIdentities(const BothKinds& lists)
{
    for (const CSystemDevice& camera : lists.mfVideo) {
        const auto same = std::count_if(lists.dsVideo.begin(), lists.dsVideo.end(), [&](const CSystemDevice& d) {
            return d.m_strDevicePath == camera.m_strDevicePath && d.m_strFriendlyName == camera.m_strFriendlyName;
        });
        // At least one, not exactly one: a capture card has a DirectShow record for each of its
        // inputs, all with the same path and name.
        EXPECT_GE(same, 1) << Narrow(camera.m_strFriendlyName);
    }
    for (const CSystemDevice& microphone : lists.mfAudio) {
        const auto same = std::count_if(lists.dsAudio.begin(), lists.dsAudio.end(), [&](const CSystemDevice& d) {
            return d.m_strEndpointId == microphone.m_strEndpointId && d.m_nWaveInId == microphone.m_nWaveInId;
        });
        // Exactly one here, as the pair of endpoint and wave-in index has to single out one
        // microphone in the DirectShow audio list.
        EXPECT_EQ(same, 1) << Narrow(microphone.m_strFriendlyName);
    }
}

class EnumeratorTest : public DevicesFixture {};

// Checks two things at once: the full listing against the golden file, and the identities between
// both kinds, which would still be tested if someone rewrote the golden file with wrong paths.
TEST_F(EnumeratorTest, EveryKindOfDeviceListsAsReviewedWithOneIdentityInBothKinds)
{
    const BothKinds lists;
    ASSERT_TRUE(lists.ok);
    ExpectGolden(lists.Text(), "enumerators_every_kind.golden");
    ExpectSameIdentities(lists);
    EXPECT_EQ(lists.mfVideo.size(), 4u) << "cameras, the DV camcorder and the card, not the filter";
}

// Runs the same checks on the machine description that DefaultMachineXml supplies instead of the
// fixture's usual one.
class BuiltInMachineTest : public DevicesFixture {
protected:
    std::string MachineText() const override { return Devices::DefaultMachineXml(); }
};

TEST_F(BuiltInMachineTest, TheBuiltInMachineListsAsReviewedWithOneIdentityInBothKinds)
{
    const BothKinds lists;
    ASSERT_TRUE(lists.ok);
    ExpectGolden(lists.Text(), "enumerators_built_in.golden");
    ExpectSameIdentities(lists);
    // Asserted before the index below, which would read past the end of an empty list.
    ASSERT_EQ(lists.mfAudio.size(), 1u);
    EXPECT_EQ(lists.mfAudio[0].m_nWaveInId, 0);
}

TEST_F(EnumeratorTest, TheAudioListHasEachSoundSourceOnceAndKindOneOnlyMicrophones)
{
    CDeviceEnumeratorDirectShow ds;
    DeviceVector audio;
    // Without a video list the enumerator gathers one itself, so the expected names are the
    // microphone first and then the video records with sound.
    ASSERT_TRUE(ds.GetAudioDevices(audio, nullptr));
    // The analog card's two inputs share their line sound: one entry.
    EXPECT_EQ(Names(audio), (std::vector<std::wstring>{L"Microphone (Test Camera)", L"DV Camera", L"Analog Capture"}));

    DeviceVector videos;
    ASSERT_TRUE(ds.GetVideoDevices(videos, false, false, false, false, false));
    // Both input records are present in the video list, which shows that the single audio entry
    // above comes from merging and not from a missing record.
    EXPECT_EQ(std::count_if(videos.begin(), videos.end(),
                            [](const CSystemDevice& d) { return d.m_strFriendlyName == L"Analog Capture"; }),
              2);
    // A route of its own makes a second sound entry of the same card.
    const auto card = std::find_if(videos.begin(), videos.end(),
                                   [](const CSystemDevice& d) { return d.m_strFriendlyName == L"Analog Capture"; });
    // Stops the test before the copy and the change of its crossbar if the card was not found or
    // has no route.
    ASSERT_TRUE(card != videos.end() && card->m_pCrossbar);
    CSystemDevice otherRoute = *card;
    otherRoute.m_pCrossbar->m_lXBarAudIn = 7;
    videos.push_back(otherRoute);
    // GetAudioDevices appends, so the names of the first call would otherwise be counted too.
    audio.clear();
    ASSERT_TRUE(ds.GetAudioDevices(audio, &videos));
    const std::vector<std::wstring> names = Names(audio);
    // Three card records go in: two share a sound input and merge, and the one with audio input 7
    // stays apart, which leaves two.
    EXPECT_EQ(std::count(names.begin(), names.end(), L"Analog Capture"), 2);

    // The stale entry proves that GetDevicesOfKind empties its output. The lists it gives for kind
    // 1 are the audio category alone, without the DV camera and the card.
    DeviceVector microphones{CSystemDevice(L"stale", L"", L"", nullptr, kDeviceAudio)};
    ASSERT_TRUE(ds.GetDevicesOfKind(microphones, 1, false, false));
    EXPECT_EQ(Names(microphones), std::vector<std::wstring>{L"Microphone (Test Camera)"});
    EXPECT_EQ(microphones[0].m_nWaveInId, 0);
    DeviceVector none{CSystemDevice(L"stale", L"", L"", nullptr, kDeviceAudio)};
    // Kind 7 selects the null category. It counts as success, yet the stale entry must be gone.
    EXPECT_TRUE(ds.GetDevicesOfKind(none, 7, false, false)) << "an empty category";
    EXPECT_TRUE(none.empty());
}

TEST_F(EnumeratorTest, ACameraThatFailsToOpenIsMarkedAndOnlyDroppedWhenAsked)
{
    // From here on, opening this camera fails with access denied, while the machine still lists
    // it.
    ASSERT_EQ(Devices::Test::FailOpen("cam", E_ACCESSDENIED), S_OK);
    CDeviceEnumeratorDirectShow ds;
    DeviceVector all, usable, unprobed;
    ASSERT_TRUE(ds.GetVideoDevices(all, false, false, false, false, false));
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0].m_strFriendlyName, L"Test Camera");
    // Compared as a whole value: the failed probe may add the unusable mark and nothing else, so a
    // stray sound or DV flag fails the test too.
    EXPECT_EQ(all[0].m_nDeviceType, kDeviceVideoPath | kDeviceUnusable);
    // The third flag is dropUnusable. The next two lines check that one record fewer comes back
    // and that the second camera has moved up to the front.
    ASSERT_TRUE(ds.GetVideoDevices(usable, false, false, true, false, false));
    EXPECT_EQ(usable.size(), all.size() - 1);
    EXPECT_EQ(Names(usable)[0], L"Second Camera");
    // The same filter is on, but the last argument skips probing. Without a probe no mark is set,
    // so the filter finds nothing to remove.
    ASSERT_TRUE(ds.GetVideoDevices(unprobed, false, false, true, false, true));
    EXPECT_EQ(Names(unprobed)[0], L"Test Camera") << "not probed, not marked";

    // Media Foundation opens nothing while listing.
    CDeviceEnumeratorMediaFoundation mf;
    DeviceVector cameras;
    // Dropping unusable records is asked for here as well, and the camera that cannot be opened
    // still stays.
    ASSERT_TRUE(mf.GetVideoDevices(cameras, true, false, true, false, false));
    EXPECT_EQ(Names(cameras)[0], L"Test Camera");
}

TEST_F(EnumeratorTest, MediaFoundationKindsListVideoAudioBothOrNothing)
{
    CDeviceEnumeratorMediaFoundation mf;
    struct Case {
        int kind;
        bool result;
        size_t videos, audios;
    } cases[] = {{0, true, 4, 0}, {1, true, 0, 1}, {2, true, 4, 1}, {-1, false, 0, 0}, {5, true, 0, 0}};
    for (const Case& c : cases) {
        // The stale record carries the sound flag, so if it survived it would be counted among the
        // audio devices below.
        DeviceVector out{CSystemDevice(L"stale", L"", L"", nullptr, kDeviceAudio)};
        EXPECT_EQ(mf.GetDevicesOfKind(out, c.kind, true, false), c.result) << c.kind;
        // Equality, not a bit test: these video records carry the path flag and nothing more.
        // Whatever is left over is counted as audio.
        const auto videos = std::count_if(out.begin(), out.end(), [](const CSystemDevice& d) {
            return d.m_nDeviceType == kDeviceVideoPath;
        });
        EXPECT_EQ(static_cast<size_t>(videos), c.videos) << c.kind;
        EXPECT_EQ(out.size() - videos, c.audios) << c.kind;
    }
}

TEST_F(EnumeratorTest, TheDevicesOfAnInterfaceAreFoundByPathIgnoringCase)
{
    // The path is read from the machine's own listing, so the test does not depend on a path
    // written out here.
    const CString cameraPath = ListingValue("\"Test Camera\"", "device path").c_str();
    CString shouted = cameraPath;
    shouted.MakeUpper();
    DeviceArray found;
    ASSERT_TRUE(GetDevicesForInterface(found, cameraPath, false));
    // This second call appends to the same array, which is why two records are expected: index 0
    // from the exact path, index 1 from the upper-case one.
    ASSERT_TRUE(GetDevicesForInterface(found, shouted, false));
    ASSERT_EQ(found.GetSize(), 2);
    for (INT_PTR i = 0; i < 2; ++i) {
        EXPECT_EQ(found[i].m_strFriendlyName, L"Test Camera");
        EXPECT_EQ(found[i].m_nDeviceType, kDeviceVideoPath);
    }
    // The interface name is the path, and the class registry matches paths exactly.
    EXPECT_EQ(found[1].m_strDevicePath, shouted);
    EXPECT_EQ(found[0].m_strDisplayName, L"Test Camera (class)");
    EXPECT_EQ(found[1].m_strDisplayName, L"Test Camera");
    found.RemoveAll();

    const CString microphonePath = ListingValue("\"Microphone (Test Camera)\"", "device path").c_str();
    ASSERT_TRUE(GetDevicesForInterface(found, microphonePath, true));
    ASSERT_EQ(found.GetSize(), 1);
    EXPECT_EQ(found[0].m_strFriendlyName, L"Microphone (Test Camera)");
    EXPECT_EQ(found[0].m_nDeviceType, kDeviceAudio);
    EXPECT_EQ(found[0].m_nWaveInId, 0);
    EXPECT_EQ(std::wstring(found[0].m_strEndpointId.GetString()),
              ListingValue("\"Microphone (Test Camera)\"", "endpoint"));

    // The path exists, but the lookup walks the video category this time.
    EXPECT_FALSE(GetDevicesForInterface(found, microphonePath, false)) << "a microphone is no camera";
    EXPECT_FALSE(GetDevicesForInterface(found, L"\\\\?\\usb#nothing", true));
    // Neither miss may append anything or empty the array, so the microphone found before is still
    // the only entry.
    EXPECT_EQ(found.GetSize(), 1);
}

TEST(CameraLink, OnlyTheFirstCameraClassBecomesTheCaptureClass)
{
    // The cases cover one class in the link, two classes with the second left alone, an upper-case
    // class that stays unchanged because the search minds case, and an empty link.
    const std::wstring camera = L"e5323777-f976-4f5b-9b55-b94699c46e44";
    const std::wstring capture = L"65e8773d-8f56-11d0-a3b9-00a0c9223196";
    struct Case {
        std::wstring link, path;
    } cases[] = {
        {L"\\\\?\\usb#a#{" + camera + L"}\\global", L"\\\\?\\usb#a#{" + capture + L"}\\global"},
        {L"\\\\?\\usb#" + camera + L"#{" + camera + L"}", L"\\\\?\\usb#" + capture + L"#{" + camera + L"}"},
        {L"\\\\?\\usb#a#{E5323777-F976-4F5B-9B55-B94699C46E44}", L"\\\\?\\usb#a#{E5323777-F976-4F5B-9B55-B94699C46E44}"},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(DevicePathFromCameraLink(c.link.c_str()).GetString()), c.path);
}

// --- filters of the video lists ---------------------------------------------------------

class GenericCamerasTest : public DevicesFixture {
protected:
    std::string MachineText() const override
    {
        return Devices::Test::ReadFileText(kGoldenDir + "/generic_cameras.xml");
    }
};

// Shows how the two flags work together: dropGeneric has an effect only while keepHdv is false.
// With both true, all five DirectShow names stay. With keepHdv false and dropGeneric true,
// DirectShow loses the HDV record and two of the three generic ones, and keeps the DV camcorder
// despite its generic name.
TEST_F(GenericCamerasTest, GenericAndHdvRecordsAreDroppedOnlyAsTheFlagsSay)
{
    const std::wstring generic = L"USB Video Device";
    struct Case {
        bool keepHdv, dropGeneric;
        std::vector<std::wstring> directShow, mediaFoundation;
    } cases[] = {
        // Media Foundation knows neither DV nor HDV: it keeps the HDV camcorder
        // and drops the DV one by its generic name.
        {false, false, {generic, generic, L"Test Camera", generic},
         {generic, generic, L"Test Camera", generic, L"HDV Camera"}},
        {false, true, {L"Test Camera", generic}, {L"Test Camera", L"HDV Camera"}},
        {true, true, {generic, generic, L"Test Camera", generic, L"HDV Camera"},
         {generic, generic, L"Test Camera", generic, L"HDV Camera"}},
        {true, false, {generic, generic, L"Test Camera", generic, L"HDV Camera"},
         {generic, generic, L"Test Camera", generic, L"HDV Camera"}},
    };
    for (const Case& c : cases) {
        CDeviceEnumeratorDirectShow ds;
        CDeviceEnumeratorMediaFoundation mf;
        DeviceVector fromDs, fromMf;
        ASSERT_TRUE(ds.GetVideoDevices(fromDs, true, c.keepHdv, true, c.dropGeneric, false));
        ASSERT_TRUE(mf.GetVideoDevices(fromMf, true, c.keepHdv, true, c.dropGeneric, false));
        // Whole name lists are compared, so the order and the number of equal generic names count
        // as well.
        EXPECT_EQ(Names(fromDs), c.directShow) << c.keepHdv << c.dropGeneric;
        EXPECT_EQ(Names(fromMf), c.mediaFoundation) << c.keepHdv << c.dropGeneric;
    }
}

// --- the factory and the list functions ----------------------------------------------------

class FactoryTest : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        RegisterMediaSwitches();
    }
    // The reported version is process-wide, so it is put back before the base class cleans up;
    // later tests would otherwise run on the last version set here.
    void TearDown() override
    {
        Win32::ResetReportedWindowsVersion();
        DevicesFixture::TearDown();
    }
    static void SetDiscoverySwitch(DWORD value)
    {
        wchar_t program[4096] = {};
        GetModuleFileNameW(nullptr, program, 4096);
        // The key ends in the program's file name without its extension: a test built as
        // devices.exe would write under a key named devices. Renaming the program therefore needs
        // no change here.
        const std::wstring key =
            L"Software\\Vorlane\\Features\\" + std::filesystem::path(program).stem().wstring();
        HKEY handle = nullptr;
        // An ASSERT leaves this function alone, not the test that called it, and needs a function
        // returning void.
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle,
                                  nullptr),
                  ERROR_SUCCESS);
        RegSetValueExW(handle, L"AllowMfDeviceDiscovery", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(handle);
    }
    static std::string KindOf(bool otherKind)
    {
        // The caller owns what the factory makes, so the pointer goes straight into a unique_ptr.
        // A null result fails both casts and reads as "none".
        std::unique_ptr<IDeviceEnumerator> made(CreateDeviceEnumerator(otherKind));
        if (dynamic_cast<CDeviceEnumeratorMediaFoundation*>(made.get()))
            return "MF";
        return dynamic_cast<CDeviceEnumeratorDirectShow*>(made.get()) ? "DS" : "none";
    }
};

TEST_F(FactoryTest, TheKindFollowsTheWindowsVersionAndTheSwitch)
{
    // Windows 7 reports 6.1 and Windows 8 reports 6.2, so these two rows sit on either side of the
    // limit. For 6.1 with the other kind asked, "newer than 7" is false and the request is true;
    // they differ, which gives Media Foundation. With the switch off, both columns are DirectShow
    // whatever the version.
    struct Case {
        DWORD major, minor;
        bool switchOn;
        const char* defaultKind;
        const char* otherKind;
    } cases[] = {
        {10, 0, true, "MF", "DS"},
        {6, 1, true, "DS", "MF"},
        {6, 2, true, "MF", "DS"},
        {10, 0, false, "DS", "DS"},
        {6, 1, false, "DS", "DS"},
    };
    for (const Case& c : cases) {
        Win32::SetReportedWindowsVersion(c.major, c.minor, 7601);
        // The value changes between cases within one process, so the factory has to follow the
        // current setting each time it is called.
        SetDiscoverySwitch(c.switchOn ? 1 : 0);
        EXPECT_EQ(KindOf(false), c.defaultKind) << c.major << "." << c.minor << " " << c.switchOn;
        EXPECT_EQ(KindOf(true), c.otherKind) << c.major << "." << c.minor << " " << c.switchOn;
    }
}

TEST_F(FactoryTest, TheListFunctionsReplaceTheirOutputOnlyOnSuccess)
{
    DeviceArray videos;
    videos.Add(CSystemDevice(L"stale", L"", L"x", nullptr, kDeviceVideoPath));
    ASSERT_TRUE(GetVideoCaptureDevices(videos, true, false, true, false));
    CDeviceEnumeratorMediaFoundation mf;
    DeviceVector expected;
    ASSERT_TRUE(mf.GetVideoDevices(expected, true, false, true, false, false));
    DeviceVector got;
    CopyDeviceList(videos, got);
    // Comparing full listings checks that the stale entry is gone and that paths, flags and names
    // match, not just the number of devices.
    EXPECT_EQ(Listing(got), Listing(expected)) << "the default kind on Windows 10";

    DeviceArray audio;
    audio.Add(CSystemDevice(L"stale", L"", L"", nullptr, kDeviceAudio));
    // The failed call has to leave the array alone, which the stale entry shows.
    EXPECT_FALSE(GetAudioCaptureDevices(audio, nullptr));
    ASSERT_EQ(audio.GetSize(), 1);
    EXPECT_EQ(audio[0].m_strFriendlyName, L"stale");

    // DirectShow both ways: the video records with sound come along.
    SetDiscoverySwitch(0);
    // Filled again because the list from before came from the other kind; the audio call below
    // takes its records with sound from this one.
    ASSERT_TRUE(GetVideoCaptureDevices(videos, true, false, true, false));
    ASSERT_TRUE(GetAudioCaptureDevices(audio, &videos));
    CopyDeviceList(audio, got);
    // An exact list of three also shows that the copy replaced what got held before and that the
    // stale audio entry went on success.
    EXPECT_EQ(Names(got), (std::vector<std::wstring>{L"Microphone (Test Camera)", L"DV Camera", L"Analog Capture"}));
}

} // namespace
} // namespace DevicesTest
