// Device records: identity rules, the profile form in the registry hive, the
// XML form and the wave-in id's refresh.

#include "media/devices/system_device.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace DunveyDsUtils;

// Prefix for the golden files; the callers append a name that starts with a slash.
const std::string kTestData = VORLANE_DEVICES_TESTDATA;

// Builds one crossbar record whose output pin and type numbers are fixed. A negative audIn means
// no audio route and sets all three audio fields to -1: Bar(p, 1, -1) has video 1 to 0 and no
// audio, while Bar(p, 0, 2) also routes audio 2 to 1. The device flags aren't set here, so the
// record relies on the constructor to make it valid.
CCrossbar Bar(const wchar_t* path, long vidIn, long audIn)
{
    CCrossbar bar;
    bar.m_strFriendlyName = L"Crossbar";
    bar.m_strDevicePath = path;
    bar.m_lXBarVidIn = vidIn;
    bar.m_lXBarVidOut = 0;
    bar.m_lXBarVidType = 2;
    bar.m_lXBarAudIn = audIn;
    bar.m_lXBarAudOut = audIn < 0 ? -1 : 1;
    bar.m_lXBarAudType = audIn < 0 ? -1 : 0x1001;
    return bar;
}

// A video card with a two-level crossbar chain. Only the first level carries audio, so a change to
// the second level's video input affects the video comparison and leaves the audio one alone.
// SetCrossbar keeps a deep copy, so the local chain may go out of scope on return.
CSystemDevice Card()
{
    CSystemDevice card(L"Analog Capture", L"", L"\\\\?\\pci#ven_f0f2&dev_0001#7&867c2a32&0&0000#{x}\\global", nullptr,
                       kDeviceVideoPath);
    card.m_lAnalogVideoDecodeType = 0x10;
    CCrossbar chain = Bar(L"\\\\?\\pci#bar0", 0, 2);
    chain.m_pUpstream = new CCrossbar(Bar(L"\\\\?\\pci#bar1", 1, -1));
    EXPECT_TRUE(card.SetCrossbar(chain));
    return card;
}

TEST(SystemDeviceRules, ConstructionEqualityValidityAndCopyFollowTheirRules)
{
    // Display names chosen by the constructor.
    EXPECT_EQ(CSystemDevice(L"Cam", L"Desc", L"p", nullptr, 1).m_strDisplayName, L"Desc");
    // An empty display name counts as not given, just like null. The description is the next
    // choice and the name the last, so an empty description here ends at "Cam".
    EXPECT_EQ(CSystemDevice(L"Cam", L"", L"p", L"", 1).m_strDisplayName, L"Cam");
    EXPECT_EQ(CSystemDevice(L"Cam", L"Desc", L"p", L"Shown", 1).m_strDisplayName, L"Shown");
    // The unset wave-in id is the lowest 32-bit value rather than zero, because zero is a real id:
    // it belongs to the first input in the numbering.
    EXPECT_EQ(CSystemDevice().m_nWaveInId, static_cast<std::int32_t>(0x80000000u));

    // Each row varies one field. Where the name or the description differs, a display name is
    // passed explicitly so that both sides show the same one; otherwise the fallback would change
    // the display name too and hide which field decided. The paths with a NUL are built with a
    // length of 3, so the character after the NUL is part of the string.
    struct Case {
        const char* what;
        CSystemDevice a, b;
        bool equal;
    } cases[] = {
        {"path case ignored", {L"Cam", L"", L"\\\\?\\USB#A", nullptr, 1}, {L"Cam", L"", L"\\\\?\\usb#a", nullptr, 1}, true},
        {"name case counts", {L"Cam", L"", L"p", nullptr, 1}, {L"CAM", L"", L"p", L"Cam", 1}, false},
        {"display name counts", {L"Cam", L"", L"p", L"One", 1}, {L"Cam", L"", L"p", L"Two", 1}, false},
        {"flags count", {L"Cam", L"", L"p", nullptr, 1}, {L"Cam", L"", L"p", nullptr, 3}, false},
        {"description counts", {L"Cam", L"x", L"p", L"D", 1}, {L"Cam", L"y", L"p", L"D", 1}, false},
        {"a NUL inside a path", {L"Cam", L"", CString(L"p\0A", 3), nullptr, 1},
         {L"Cam", L"", CString(L"p\0a", 3), nullptr, 1}, true},
        {"the path after a NUL counts", {L"Cam", L"", CString(L"p\0a", 3), nullptr, 1},
         {L"Cam", L"", CString(L"p\0b", 3), nullptr, 1}, false},
    };
    for (Case& c : cases) {
        // These two fields differ in all rows, including those expected to be equal, so equality
        // must ignore the wave-in id and the endpoint id.
        c.b.m_nWaveInId = 7;
        c.b.m_strEndpointId = L"other";
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
    }

    // Only the by-path video flag demands a path, which is why audio passes without one. The
    // unusable bit counts as a flag being set, so a named record with that bit alone is valid yet
    // not usable.
    struct Validity {
        const char* what;
        const wchar_t* name;
        const wchar_t* path;
        std::uint32_t flags;
        bool valid, usable;
    } validity[] = {
        {"video without path", L"Cam", L"", kDeviceVideoPath, false, false},
        {"video with path", L"Cam", L"p", kDeviceVideoPath, true, true},
        {"audio without path", L"Mic", L"", kDeviceAudio, true, true},
        {"no flags", L"Mic", L"p", 0, false, false},
        {"no name", L"", L"p", kDeviceVideoPath, false, false},
        {"only unusable", L"Cam", L"", kDeviceUnusable, true, false},
        {"crossbar needs no name", L"", L"", kDeviceCrossbar, true, true},
    };
    for (const Validity& v : validity) {
        const CSystemDevice d(v.name, L"", v.path, nullptr, v.flags);
        EXPECT_EQ(d.IsValid(), v.valid) << v.what;
        EXPECT_EQ(d.IsUsable(), v.usable) << v.what;
    }
    EXPECT_TRUE(CCrossbar().IsValid());

    // The analog standard is copied only from 1..0x100000.
    const struct {
        // A source value outside the range leaves the target's own value in place: 0 and 0x200000
        // both keep 0x10, while the upper bound 0x100000 is still copied over 1.
        std::int32_t from, to, result;
    } standards[] = {{0, 0x10, 0x10}, {0x10, 0, 0x10}, {0x200000, 0x10, 0x10}, {0x100000, 1, 0x100000}};
    for (const auto& s : standards) {
        CSystemDevice from(L"Cam", L"", L"p", nullptr, 1), to;
        from.m_lAnalogVideoDecodeType = s.from;
        to.m_lAnalogVideoDecodeType = s.to;
        to = from;
        EXPECT_EQ(to.m_lAnalogVideoDecodeType, s.result) << s.from << " over " << s.to;
    }

    // Copies are deep and compare equal down the chain.
    CSystemDevice card = Card();
    CSystemDevice copy = card;
    ASSERT_TRUE(copy.m_pCrossbar && copy.m_pCrossbar->m_pUpstream);
    EXPECT_NE(copy.m_pCrossbar, card.m_pCrossbar);
    EXPECT_NE(copy.m_pCrossbar->m_pUpstream, card.m_pCrossbar->m_pUpstream);
    EXPECT_TRUE(*copy.m_pCrossbar == *card.m_pCrossbar);
    // Writing two levels down in the copy must not reach the original. The next comparison then
    // fails on that one field, which shows that crossbar equality walks the whole chain.
    copy.m_pCrossbar->m_pUpstream->m_lXBarVidIn = 5;
    EXPECT_FALSE(*copy.m_pCrossbar == *card.m_pCrossbar);
    EXPECT_TRUE(copy == card) << "the crossbar takes no part";

    // Routes decide sameness only when asked for and both have crossbars.
    EXPECT_TRUE(copy.IsSameDevice(card, false, false));
    // The upstream video input is now 5 in one chain and 1 in the other, so asking for the video
    // route separates the devices. Their audio routes still agree.
    EXPECT_FALSE(copy.IsSameDevice(card, true, false));
    EXPECT_TRUE(copy.IsSameDevice(card, false, true));
    // This record has no crossbar, so there is nothing to compare routes with and the request for
    // both is passed over.
    CSystemDevice plain(card.m_strFriendlyName, L"", card.m_strDevicePath, nullptr, 1);
    EXPECT_TRUE(plain.IsSameDevice(card, true, true));
    CSystemDevice otherCase(card.m_strFriendlyName, L"", L"\\\\?\\PCI#X", nullptr, 1);
    EXPECT_FALSE(otherCase.IsSameDevice(plain, false, false)) << "paths compare exactly here";
    // The copy has its own upstream record, so deleting it leaves the card's chain whole. The
    // pointer must be cleared afterwards because the route comparison follows it.
    CCrossbar upstreamless = *card.m_pCrossbar;
    delete upstreamless.m_pUpstream;
    upstreamless.m_pUpstream = nullptr;
    // The comparison isn't symmetric. An upstream level on the left that the right lacks is a
    // mismatch, but extra levels on the right are accepted, so the shorter chain matches the
    // longer one and not the reverse.
    EXPECT_FALSE(card.m_pCrossbar->RoutesMatch(upstreamless, true, false));
    EXPECT_TRUE(upstreamless.RoutesMatch(*card.m_pCrossbar, true, true));

    CCrossbar invalid;
    invalid.m_nDeviceType = 0;
    EXPECT_FALSE(card.SetCrossbar(invalid));
    // A device's Reset drops its crossbar as well as the names and flags.
    card.Reset();
    EXPECT_EQ(card.m_pCrossbar, nullptr);
    EXPECT_EQ(card.m_nDeviceType, 0u);

    DeviceVector list{Card(), CSystemDevice(L"Mic", L"", L"", nullptr, kDeviceAudio)};
    DeviceArray array;
    // The old element shows that copying replaces the contents: the size must end at 2, not 3. The
    // same holds for the vector filled below.
    array.Add(CSystemDevice(L"Old", L"", L"", nullptr, kDeviceAudio));
    CopyDeviceList(list, array);
    ASSERT_EQ(array.GetSize(), 2);
    // Record equality leaves the crossbar out, so it has to be compared separately to show that
    // the chain was copied too.
    EXPECT_TRUE(array[0] == list[0] && *array[0].m_pCrossbar == *list[0].m_pCrossbar);
    DeviceVector back{CSystemDevice()};
    CopyDeviceList(array, back);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_TRUE(back[1] == list[1]);
}

// --- profile form ----------------------------------------------------------------

class ProfileTest : public ::testing::Test {
protected:
    // This must run before any profile call, since it selects the registry as the place where
    // profile sections are stored.
    void SetUp() override { app.SetRegistryKey(L"Vorlane"); }

    // Every key below the application's profile key, one indented line each.
    static std::string KeyListing(HKEY key, int depth = 0)
    {
        std::string out;
        // The loop has no bound of its own; the first index that can't be enumerated ends this
        // level and returns the text gathered so far.
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // RegEnumKeyEx overwrites the length with that of the name it returned, so the full
            // buffer size has to be set again on each pass.
            DWORD length = 256;
            if (RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                return out;
            out += std::string(static_cast<size_t>(depth) * 2, ' ') + Win32::ToUtf8(name) + "\n";
            HKEY sub = nullptr;
            // A key that can't be opened still has its own line in the listing, just without
            // children.
            if (RegOpenKeyEx(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
                out += KeyListing(sub, depth + 1);
                RegCloseKey(sub);
            }
        }
    }

    CWinApp app{L"DevicesTest"};
};

TEST_F(ProfileTest, CrossbarChainRoundTripsAndARewriteWithoutItLeavesNoCrossbarKey)
{
    CSystemDevice card = Card();
    ASSERT_TRUE(card.SaveToProfile(L"Devices\\Camera 1"));
    CSystemDevice loaded;
    ASSERT_TRUE(loaded.LoadFromProfile(L"Devices\\Camera 1"));
    EXPECT_TRUE(loaded == card);
    ASSERT_TRUE(loaded.m_pCrossbar && card.m_pCrossbar);
    EXPECT_TRUE(*loaded.m_pCrossbar == *card.m_pCrossbar);
    EXPECT_EQ(loaded.m_lAnalogVideoDecodeType, 0x10);

    CSystemDevice plain(L"Test Camera", L"", L"\\\\?\\usb#vid_f0f0&pid_0001&mi_00#7#{x}\\global", nullptr,
                        kDeviceVideoPath);
    // The trailing backslash names the same section as before, so this save overwrites the card,
    // and the load below finds it without the backslash.
    ASSERT_TRUE(plain.SaveToProfile(L"Devices\\Camera 1\\"));
    // The target still holds the chain from the first load, so this load has to remove it as well
    // as find none stored.
    ASSERT_TRUE(loaded.LoadFromProfile(L"Devices\\Camera 1"));
    EXPECT_TRUE(loaded == plain);
    EXPECT_EQ(loaded.m_pCrossbar, nullptr);

    HKEY key = app.GetAppRegistryKey();
    ASSERT_NE(key, nullptr);
    // The listing covers the keys themselves, so it would show a CrossBar key left behind by the
    // first save even if loading ignored it.
    const std::string listing = KeyListing(key);
    RegCloseKey(key);
    EXPECT_EQ(listing, Devices::Test::ReadFileText(kTestData + "/profile_keys.golden"));
}

TEST_F(ProfileTest, AChainOfSixteenStoredCrossbarsLoadsAndADeeperOneFails)
{
    // The count includes the device's own crossbar: 16 levels are that one plus fifteen upstream.
    const struct {
        int levels;
        bool loads;
    } cases[] = {{16, true}, {17, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        CSystemDevice card(L"Card", L"", L"\\\\?\\pci#card", nullptr, kDeviceVideoPath);
        CCrossbar chain = Bar(L"\\\\?\\pci#bar0", 0, 2);
        // Points at the tail. Each pass links a new record below it and then moves down to that
        // record, so the first record ends up holding the whole chain.
        CCrossbar* last = &chain;
        for (int i = 1; i < c.levels; ++i)
            last = last->m_pUpstream = new CCrossbar(Bar(L"\\\\?\\pci#bar", i, -1));
        ASSERT_TRUE(card.SetCrossbar(chain));
        // Saving has no depth limit: the chain of 17 is stored successfully, and it is the load
        // that refuses it.
        ASSERT_TRUE(card.SaveToProfile(L"Devices\\Card"));
        CSystemDevice loaded;
        EXPECT_EQ(loaded.LoadFromProfile(L"Devices\\Card"), c.loads);
        if (c.loads) {
            ASSERT_NE(loaded.m_pCrossbar, nullptr);
            EXPECT_TRUE(*loaded.m_pCrossbar == chain);
        }
        // Loading from the first crossbar's own key meets the same 16 or 17 levels, so the limit
        // applies to the crossbars in the chain and not to the device above them.
        CCrossbar bar;
        EXPECT_EQ(bar.LoadFromProfile(L"Devices\\Card\\CrossBar"), c.loads);
    }
}

TEST_F(ProfileTest, InvalidOrMistypedStoredRecordsGiveTheDefaults)
{
    // Starts filled, crossbar included, so that the checks after the failed load show the old
    // contents being cleared.
    CSystemDevice card = Card();
    // A video record whose path is gone is invalid: reset, no crossbar.
    ASSERT_TRUE(app.WriteProfileString(L"Devices\\Camera 2", L"FriendlyName", L"Cam"));
    ASSERT_TRUE(app.WriteProfileInt(L"Devices\\Camera 2", L"DeviceType", kDeviceVideoPath));
    EXPECT_FALSE(card.LoadFromProfile(L"Devices\\Camera 2"));
    EXPECT_EQ(card.m_nDeviceType, 0u);
    EXPECT_EQ(card.m_strFriendlyName, L"");
    EXPECT_EQ(card.m_pCrossbar, nullptr);

    // A string where a number belongs reads as the default.
    ASSERT_TRUE(app.WriteProfileString(L"Devices\\Mic", L"FriendlyName", L"Mic"));
    // As a number, 2 would be the audio flag and the record would be valid. Stored as a string it
    // reads as 0, no flag is set, and the load fails.
    ASSERT_TRUE(app.WriteProfileString(L"Devices\\Mic", L"DeviceType", L"2"));
    CSystemDevice mic;
    EXPECT_FALSE(mic.LoadFromProfile(L"Devices\\Mic"));

    // A device path as the section names no key: defaults, and saving says false.
    const CString path = L"\\\\?\\usb#vid_f0f0&pid_0001&mi_02#7&bfeee094&0&0002#{x}\\global";
    CSystemDevice audio(L"Mic", L"", path, nullptr, kDeviceAudio);
    EXPECT_FALSE(audio.SaveToProfile(path));
    EXPECT_FALSE(mic.LoadFromProfile(path));

    // Names from devices are only key text.
    CSystemDevice odd(L"../../x", L"", L"a/b", nullptr, kDeviceAudio);
    // Only the backslash separates keys. The two dots form an ordinary key name and the slash is
    // an ordinary character, so nothing climbs to a parent key.
    ASSERT_TRUE(odd.SaveToProfile(L"Devices\\..\\a/b"));
    CSystemDevice back;
    ASSERT_TRUE(back.LoadFromProfile(L"Devices\\..\\a/b"));
    EXPECT_TRUE(back == odd);
}

// --- XML form ----------------------------------------------------------------------

TEST(SystemDeviceXml, WritesTheGoldenTextAndReadsItBackEqual)
{
    // The name and the path contain characters that XML reserves, so they must come back unchanged
    // from the text form.
    CSystemDevice card(L"R&D <cam>", L"", L"\\\\?\\pci#ven_f0f2&dev_0001#7&867c2a32&0&0000#{x}\\global", nullptr,
                       kDeviceVideoPath);
    card.m_lAnalogVideoDecodeType = 0x10;
    CCrossbar chain = Bar(L"\\\\?\\pci#bar0", 0, 2);
    chain.m_pUpstream = new CCrossbar(Bar(L"\\\\?\\pci#bar1", 1, -1));
    ASSERT_TRUE(card.SetCrossbar(chain));

    CString body;
    ASSERT_TRUE(card.WriteXml(body));
    EXPECT_EQ(Win32::ToUtf8(body.GetString()), Devices::Test::ReadFileText(kTestData + "/device_record.golden"));

    // A device writes its fields without an enclosing element, so the caller supplies one and
    // passes its tag to ReadXml. A crossbar writes its own CrossBar element, which is why its text
    // is read below without wrapping.
    const CString text = CString(L"<Device>\n") + body + L"</Device>\n";
    CSystemDevice read;
    ASSERT_TRUE(read.ReadXml(text, L"Device"));
    EXPECT_TRUE(read == card);
    ASSERT_NE(read.m_pCrossbar, nullptr);
    EXPECT_TRUE(*read.m_pCrossbar == *card.m_pCrossbar);
    EXPECT_EQ(read.m_pCrossbar->m_pUpstream->m_lXBarAudIn, -1);
    EXPECT_EQ(read.m_lAnalogVideoDecodeType, 0x10);

    CCrossbar bar;
    CString barText;
    ASSERT_TRUE(chain.WriteXml(barText));
    ASSERT_TRUE(bar.ReadXml(barText, L"CrossBar"));
    EXPECT_TRUE(bar == chain);
}

TEST(SystemDeviceXml, ABadOrMissingPartFailsTheReadAndLeavesNothingHalfFilled)
{
    // These two flags combine to 0x80000001, the very text that is replaced further down to make
    // the bad number.
    CSystemDevice card(L"Cam", L"", L"p", nullptr, kDeviceVideoPath | kDeviceUnusable);
    CString body;
    ASSERT_TRUE(card.WriteXml(body));
    const CString good = CString(L"<D>") + body + L"</D>";

    // The second row's text is a placeholder until the damaged copy replaces it. The third has all
    // the names and the path and lacks just the type, so the missing type is what fails the read.
    struct Case {
        const char* what;
        CString text;
    } cases[] = {
        {"no such element", L"<Other></Other>"},
        {"bad number", good},
        {"no type", L"<D><Name><Name>x</Name></Name><FriendlyName><Name>x</Name></FriendlyName>"
                    L"<Description><Name></Name></Description><Path><Name>p</Name></Path></D>"},
    };
    CString bad = good;
    bad.Replace(L"0x80000001", L"zz");
    cases[1].text = bad;
    for (const Case& c : cases) {
        // Filled with a name, a path, flags and a crossbar, so that anything surviving the failed
        // read would show.
        CSystemDevice target(L"Before", L"", L"q", nullptr, kDeviceAudio | kDeviceUnusable);
        target.SetCrossbar(CCrossbar());
        EXPECT_FALSE(target.ReadXml(c.text, L"D")) << c.what;
        EXPECT_EQ(target.m_strFriendlyName, L"") << c.what;
        EXPECT_EQ(target.m_pCrossbar, nullptr) << c.what;
        // The audio bit is gone and the unusable bit remains. With the name empty as well, the
        // record is neither valid nor usable.
        EXPECT_EQ(target.m_nDeviceType, kDeviceUnusable) << c.what;
    }
    CSystemDevice target;
    // The undamaged text reads back, so the failures above come from the changes made to it. The
    // unusable flag survives the round trip too.
    ASSERT_TRUE(target.ReadXml(good, L"D"));
    EXPECT_TRUE(target == card);
}

// Each level of a chain reads the text below it, so a nesting deeper than
// any card's is refused rather than read in time growing with its square.
TEST(SystemDeviceXml, AChainOfSixteenCrossbarsReadsBackAndADeeperOneFails)
{
    const struct {
        int levels;
        bool reads;
    } cases[] = {{16, true}, {17, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        CCrossbar chain = Bar(L"\\\\?\\pci#bar0", 0, 2);
        CCrossbar* last = &chain;
        for (int i = 1; i < c.levels; ++i)
            last = last->m_pUpstream = new CCrossbar(Bar(L"\\\\?\\pci#bar", i, -1));
        CSystemDevice card(L"Card", L"", L"\\\\?\\pci#card", nullptr, kDeviceVideoPath);
        ASSERT_TRUE(card.SetCrossbar(chain));
        CString body;
        // Writing accepts 17 levels, as saving to the profile does; the limit belongs to reading.
        ASSERT_TRUE(card.WriteXml(body));

        CSystemDevice read;
        EXPECT_EQ(read.ReadXml(CString(L"<Device>") + body + L"</Device>", L"Device"), c.reads);
        // A chain that is too deep isn't cut to sixteen levels: the read fails and the device has
        // no crossbar at all.
        ASSERT_EQ(read.m_pCrossbar != nullptr, c.reads);
        if (c.reads) {
            EXPECT_TRUE(*read.m_pCrossbar == chain);
        }
        CString barText;
        ASSERT_TRUE(chain.WriteXml(barText));
        CCrossbar bar;
        // Read on its own, the chain meets the same limit as inside a device, and after a refusal
        // no upstream part is left attached.
        EXPECT_EQ(bar.ReadXml(barText, L"CrossBar"), c.reads);
        EXPECT_EQ(bar.m_pUpstream != nullptr, c.reads);
    }
}

// --- wave-in id -----------------------------------------------------------------------

TEST(SystemDeviceWaveIn, RefreshFollowsTheNumberingAfterAMicrophoneIsUnplugged)
{
    // Sets up two microphones, which take wave-in ids 0 and 1 in this order. An empty result means
    // the description was accepted.
    ASSERT_EQ(Devices::Test::UseMachine(R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
  <usb id="mic1" vid="f0f0" pid="0003"><audio mi="00" name="First Microphone" formats="22050/1/16"/></usb>
  <usb id="mic2" vid="f0f0" pid="0004"><audio mi="00" name="Second Microphone" formats="22050/1/16"/></usb>
</devices>
)xml"),
              "");
    const std::string listing = Devices::Test::IdentityListing();
    const size_t second = listing.find("Second Microphone");
    ASSERT_NE(second, std::string::npos);
    // Searching onward from the second microphone's name skips the first one's endpoint. The 10 is
    // the length of the "endpoint: " label, so the id runs from there to the end of the line.
    const size_t at = listing.find("endpoint: ", second) + 10;
    const std::string endpoint = listing.substr(at, listing.find('\n', at) - at);

    CSystemDevice mic(L"Second Microphone", L"", L"", nullptr, kDeviceAudio);
    mic.m_strEndpointId = Win32::FromUtf8(endpoint);
    mic.RefreshWaveInId();
    // The id starts at the unset value, so 1 can only come from looking up the endpoint.
    EXPECT_EQ(mic.m_nWaveInId, 1);
    ASSERT_EQ(Devices::Test::Unplug("mic1"), S_OK);
    // With the first microphone gone the second moves down from 1 to 0. Its endpoint id is
    // unchanged, and that is what lets the refresh find it again.
    mic.RefreshWaveInId();
    EXPECT_EQ(mic.m_nWaveInId, 0);
    ASSERT_EQ(Devices::Test::Unplug("mic2"), S_OK);
    mic.RefreshWaveInId();
    EXPECT_EQ(mic.m_nWaveInId, 0) << "no match leaves it";

    // Without the audio flag the refresh does nothing, so the 5 set by hand stays.
    CSystemDevice camera(L"Cam", L"", L"p", nullptr, kDeviceVideoPath);
    camera.m_nWaveInId = 5;
    camera.RefreshWaveInId();
    EXPECT_EQ(camera.m_nWaveInId, 5);
}

} // namespace
