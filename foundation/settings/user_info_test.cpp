/*
 * Checks how the recorder's per-user and machine-wide settings live in Config.xml: which elements
 * the accessors write, what they return when something is missing or odd, and what becomes of a
 * file that cannot be used. Most tests prepare a file, call accessors inside AsOwnStart and then
 * compare the file's text, so returned values and bytes on disk both count. The document stays in
 * memory between the calls of one start, so a prepared file must be in place before that start's
 * first accessor. Two tests at the end cover the escaped form of user names, which needs no file.
 */
#include "foundation/settings/user_info.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/settings_test_support.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/text.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

using namespace SettingsTest;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

// Has no line breaks or indentation, while a document saved by an accessor is indented. A byte
// comparison with this text therefore also tells an untouched default file from one that has been
// saved again.
const std::string kBuiltInDefault =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><vorlaneRecorder><users></users>"
    "<monitorLostAudio>true</monitorLostAudio></vorlaneRecorder>";

// Worked out at each call and not kept in a constant, because a test may put a new root in place
// halfway through.
std::filesystem::path ConfigFile()
{
    return RecorderFiles() / "Config.xml";
}

std::string Text(const CString& text)
{
    return ToUtf8String(text);
}

// Elements of that name anywhere in the file.
int CountElements(const std::string& xml, const char* name)
{
    TiXmlDocument document;
    document.Parse(xml.c_str());
    int count = 0;
    // The lambda calls itself by name, which a lambda held in an auto variable cannot do in its
    // own initialiser, hence std::function.
    std::function<void(const TiXmlNode*)> walk = [&](const TiXmlNode* node) {
        for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
            // The whole name is compared, with case, so counting "user" leaves out the enclosing
            // "users".
            if (e->ValueStr() == name)
                ++count;
            walk(e);
        }
    };
    walk(&document);
    return count;
}

// 2020-03-15 10:11:12 UTC.
constexpr std::time_t kFixedInstant = 1584267072;

// Backup names carry the local time, so the zone has to be fixed as well as the clock. Call it
// inside the start that makes the backup and before the first accessor, since loading a corrupt
// file is what creates the name.
void UseUtcAndFixedClock()
{
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    SetClockTo(kFixedInstant);
}

TEST(UserConfig, AMissingFileGetsTheDefaultDocument)
{
    AsOwnStart([] { InitUserConfig(); });
    EXPECT_EQ(ReadFile(ConfigFile()), kBuiltInDefault);

    // With a defaults file beside the program, its text as it is.
    const std::string defaults = "<?xml version=\"1.0\"?>\n<vorlaneRecorder>\n  <users/>\n"
                                 "  <sendUsageData>false</sendUsageData>\n</vorlaneRecorder>\n";
    // The first half has already left a Config.xml behind. The new root gives the second half a
    // start without one, which is the condition for a default to be written at all.
    Vorlane::Testing::TempRoot fresh;
    const std::filesystem::path program = CopyProbeTo(CurrentRoot() / "app" / "bin");
    WriteFile(program.parent_path() / "Config.xml", defaults);
    RunProgram(program, {"init-config"});
    EXPECT_EQ(ReadFile(ConfigFile()), defaults);
}

// Pins the exact bytes of a saved document: element order, indentation, attribute order and
// escaping. Machine-wide elements follow the order in which they were first set, after the
// monitorLostAudio that the default document brings along. Any change to the calls below therefore
// changes the expected text too.
TEST(UserConfig, AccessorsWriteTheDocumentAsShown)
{
    AsOwnStart([] {
        CUserInfo anna(L"anna");
        anna.SetAudioDevice(L"Mikrofon (USB Audio) \u00e4\u00f6", 2, -1);
        anna.SetSystemAudioEnabled(true);
        // The constructor takes ctrl, shift, alt, key index and identifier. The identifier does
        // not reach the file; the element's name alone tells the two hotkeys apart.
        anna.SetHotkey(kHotkeyRecPause, HotkeySetting(true, true, false, 44, kHotkeyIdRecPause));
        anna.SetHotkey(kHotkeyStop, HotkeySetting(false, false, true, 9, kHotkeyIdStop));
        CUserInfo::SetCameraPath(L"\\\\?\\usb#vid_046d&pid_0825");
        CUserInfo::SetPreferredDesktop(1);
        CUserInfo::SetLastSkippedVersion(L"2.1.0.7");
        CUserInfo::SetDontShowReminderUpdate(true);
        CUserInfo::SetLastDownloadedUpdater(L"/tmp/Update <1>.exe");
        CUserInfo::SetSendUsageData(false);
        CUserInfo bert(L"bert");
        bert.SetSystemAudioEnabled(false);
    });
    // The raw string is interrupted for the two umlauts, because escapes such as \xC3 are not
    // interpreted inside it. Note the spelling of the flags: DontShowReminderUpdate is written as
    // upper-case TRUE, the others in lower case.
    const std::string golden = R"(<?xml version="1.0" encoding="UTF-8" ?>
<vorlaneRecorder>
    <users>
        <user userName="anna">
            <audioDevice title="Mikrofon (USB Audio) )" "\xC3\xA4\xC3\xB6" R"(" mixer="2" subsource="-1" />
            <systemAudio enabled="true" />
            <RecPauseHotkey ctrl="true" shift="true" alt="false" charIndex="44" />
            <StopHotkey ctrl="false" shift="false" alt="true" charIndex="9" />
        </user>
        <user userName="bert">
            <systemAudio enabled="false" />
        </user>
    </users>
    <monitorLostAudio>true</monitorLostAudio>
    <cameraPath>\\?\usb#vid_046d&amp;pid_0825</cameraPath>
    <preferredDesktop>1</preferredDesktop>
    <LastSkippedVersion>2.1.0.7</LastSkippedVersion>
    <DontShowReminderUpdate>TRUE</DontShowReminderUpdate>
    <LastDownloadedUpdater>/tmp/Update &lt;1&gt;.exe</LastDownloadedUpdater>
    <sendUsageData>false</sendUsageData>
</vorlaneRecorder>
)";
    EXPECT_EQ(ReadFile(ConfigFile()), golden);
}

// Setting a value twice must replace the user's element and not add a second one. The user name
// holds both kinds of quotes and brackets, so a lookup that pasted it into a query or an attribute
// without care would miss the user in the second round and create another.
TEST(UserConfig, EachPerUserValueIsOneElementOfThatUser)
{
    AsOwnStart([] {
        CUserInfo user(L"it's [a] \"name\"");
        for (int round = 0; round < 2; ++round) {
            user.SetAudioDevice(L"Mic", 3, 4);
            user.SetSystemAudioEnabled(true);
            user.SetHotkey(kHotkeyRecPause, HotkeySetting(true, false, false, 36, kHotkeyIdRecPause));
            user.SetHotkey(kHotkeyStop, HotkeySetting(false, true, false, 46, kHotkeyIdStop));
        }
        CString title;
        int mixer = 0;
        int subSource = 0;
        user.GetAudioDevice(title, mixer, subSource);
        EXPECT_EQ(Text(title), "Mic");
        EXPECT_EQ(mixer, 3);
        EXPECT_EQ(subSource, 4);
        bool enabled = false;
        user.GetSystemAudioEnabled(enabled);
        EXPECT_TRUE(enabled);
        HotkeySetting recPause;
        user.GetHotkey(kHotkeyRecPause, recPause);
        // The expected setting is built with identifier 0 and still compares equal, so equality
        // covers the flags and the key index only. The identifier is filled in from the hotkey's
        // name and is checked by itself.
        EXPECT_EQ(recPause, HotkeySetting(true, false, false, 36, 0));
        EXPECT_EQ(recPause.identifier, kHotkeyIdRecPause);
        HotkeySetting stop;
        user.GetHotkey(kHotkeyStop, stop);
        EXPECT_EQ(stop, HotkeySetting(false, true, false, 46, 0));
        EXPECT_EQ(stop.identifier, kHotkeyIdStop);
        std::vector<CString> users;
        ListConfigUsers(users);
        // ASSERT_EQ returns from the lambda only, which keeps users[0] from being read on an empty
        // list; the checks after AsOwnStart still run.
        ASSERT_EQ(users.size(), 1u);
        EXPECT_EQ(Text(users[0]), "it's [a] \"name\"");
    });
    const std::string xml = ReadFile(ConfigFile());
    for (const char* name : {"user", "audioDevice", "systemAudio", "RecPauseHotkey", "StopHotkey"})
        EXPECT_EQ(CountElements(xml, name), 1) << name;
}

// User names are matched with case, and the list gives users in document order, which is the order
// in which they were first written.
TEST(UserConfig, NamesThatDifferInCaseAreTwoUsers)
{
    AsOwnStart([] {
        CUserInfo lower(L"eve");
        CUserInfo upper(L"EVE");
        lower.SetAudioDevice(L"lower", 1, 1);
        upper.SetAudioDevice(L"upper", 2, 2);
        CString title;
        int mixer = 0;
        int subSource = 0;
        lower.GetAudioDevice(title, mixer, subSource);
        EXPECT_EQ(Text(title), "lower");
        upper.GetAudioDevice(title, mixer, subSource);
        EXPECT_EQ(Text(title), "upper");
        std::vector<CString> users;
        ListConfigUsers(users);
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(Text(users[0]), "eve");
        EXPECT_EQ(Text(users[1]), "EVE");

        // A renamed user keeps its values under the new name.
        lower.SetUserName(L"eva");
        // The same object now looks under "eva" and still finds the device, and the list still has
        // two entries with the new name in the old place. The rename thus changes the existing
        // element and does not start a fresh one.
        lower.GetAudioDevice(title, mixer, subSource);
        EXPECT_EQ(Text(title), "lower");
        ListConfigUsers(users);
        ASSERT_EQ(users.size(), 2u);
        EXPECT_EQ(Text(users[0]), "eva");
    });
}

// Tells apart three kinds of gap: no such user, a user without the element, and an element with a
// missing or unreadable attribute. Each accessor treats them differently, so callers have to know
// which of their variables may be left as they were.
TEST(UserConfig, MissingValuesKeepTheCallersOrReadTheirDefaults)
{
    WriteFile(ConfigFile(), "<vorlaneRecorder><users><user userName=\"u\"><audioDevice title=\"t\" mixer=\"\" />"
                            "<RecPauseHotkey ctrl=\"TRUE\" shift=\"true\" charIndex=\"x\" /></user></users>"
                            "<DontShowReminderUpdate>true</DontShowReminderUpdate></vorlaneRecorder>");
    AsOwnStart([] {
        CString title = L"caller";
        int mixer = 7;
        int subSource = 8;
        CUserInfo(L"nobody").GetAudioDevice(title, mixer, subSource);
        // For an unknown user the title is cleared but both numbers keep the caller's 7 and 8.
        EXPECT_EQ(Text(title), "");
        EXPECT_EQ(mixer, 7);
        EXPECT_EQ(subSource, 8);
        CUserInfo(L"u").GetAudioDevice(title, mixer, subSource);
        EXPECT_EQ(Text(title), "t");
        // Here the element exists, so the numbers are overwritten: the empty mixer and the absent
        // subsource both read as -1, not as the 7 and 8 still held from the call before.
        EXPECT_EQ(mixer, -1);
        EXPECT_EQ(subSource, -1);
        bool enabled = true;
        CUserInfo(L"u").GetSystemAudioEnabled(enabled);
        // User "u" has no systemAudio element, so the caller's true stays.
        EXPECT_TRUE(enabled);

        HotkeySetting hotkey;
        CUserInfo(L"u").GetHotkey(kHotkeyRecPause, hotkey);
        // Hotkey flags are compared with case, so "TRUE" leaves ctrl off, unlike
        // DontShowReminderUpdate below, which accepts any case.
        EXPECT_EQ(hotkey.ctrl, 0) << "only \"true\" sets a flag";
        EXPECT_EQ(hotkey.shift, 1);
        EXPECT_EQ(hotkey.keyIndex, 0) << "a key index that is no number";
        // A missing hotkey resets the key index to kHotkeyNoKey and does not keep the 0 from the
        // previous call. The identifier depends on the requested name, even when the user does not
        // exist.
        CUserInfo(L"nobody").GetHotkey(kHotkeyStop, hotkey);
        EXPECT_EQ(hotkey.keyIndex, kHotkeyNoKey);
        EXPECT_EQ(hotkey.identifier, kHotkeyIdStop);
        CUserInfo(L"u").GetHotkey(L"Other", hotkey);
        EXPECT_EQ(hotkey.identifier, kHotkeyIdNone);

        EXPECT_EQ(Text(CUserInfo::GetCameraPath()), "");
        EXPECT_EQ(Text(CUserInfo::GetLastSkippedVersion()), "");
        CString updater = L"x";
        // Returns false and clears the caller's text when nothing is stored.
        EXPECT_FALSE(CUserInfo::GetLastDownloadedUpdater(updater));
        EXPECT_EQ(Text(updater), "");
        EXPECT_TRUE(CUserInfo::GetMonitorLostAudio());
        EXPECT_TRUE(CUserInfo::GetSendUsageData());
        EXPECT_TRUE(CUserInfo::GetDontShowReminderUpdate()) << "\"TRUE\" in any case";
    });
}

// Only the word "false", in any case, turns these two settings off. Everything else reads as true,
// including "0" and an empty element.
TEST(UserConfig, FlagsAreTrueUnlessFalse)
{
    const std::pair<const char*, bool> cases[] = {{"false", false}, {"FALSE", false}, {"False", false},
                                                  {"true", true},   {"0", true},      {"", true}};
    for (const auto& [text, expected] : cases) {
        Vorlane::Testing::TempRoot fresh;
        WriteFile(ConfigFile(), std::string("<vorlaneRecorder><users/><monitorLostAudio>") + text +
                                    "</monitorLostAudio><sendUsageData>" + text + "</sendUsageData></vorlaneRecorder>");
        // Names from a structured binding cannot be captured directly under C++17, so they are
        // copied into captures of the same name.
        AsOwnStart([&, text = text, expected = expected] {
            EXPECT_EQ(CUserInfo::GetMonitorLostAudio(), expected) << text;
            EXPECT_EQ(CUserInfo::GetSendUsageData(), expected) << text;
        });
    }
}

// Valid key indexes run from 0 to 46. Anything outside, such as 60, -3 or 48, reads as 47, and so
// does 47 itself. An empty index counts as 0, a valid key, and not as a missing one. A bad index
// does not affect the flags, so ctrl is still read.
TEST(UserConfig, KeyIndexOutsideTheListIsNoKey)
{
    const std::pair<const char*, int> cases[] = {{"60", 47}, {"-3", 47}, {"48", 47}, {"47", 47},
                                                 {"46", 46}, {"0", 0},   {"", 0}};
    for (const auto& [index, expected] : cases) {
        Vorlane::Testing::TempRoot fresh;
        WriteFile(ConfigFile(), std::string("<vorlaneRecorder><users><user userName=\"u\"><StopHotkey ctrl=\"true\" "
                                            "shift=\"false\" alt=\"false\" charIndex=\"") +
                                    index + "\" /></user></users></vorlaneRecorder>");
        AsOwnStart([&, index = index, expected = expected] {
            HotkeySetting hotkey;
            CUserInfo(L"u").GetHotkey(kHotkeyStop, hotkey);
            EXPECT_EQ(hotkey.keyIndex, expected) << index;
            EXPECT_EQ(hotkey.ctrl, 1);
        });
    }
}

// Most accessors save the document even when they only read, as shown by a file whose text is
// replaced behind their back. The computer id accessors are not in this table; a test further down
// shows that they do not save.
TEST(UserConfig, EveryAccessorButGetHotkeyWritesTheFile)
{
    struct Case {
        const char* what;
        std::function<void()> call;
        bool writes;
    };
    // Shared output variables for the table's calls. Their values do not matter, only whether a
    // call writes, so number can stand for both the mixer and the subsource.
    CString text;
    int number = 0;
    bool flag = false;
    HotkeySetting hotkey;
    const Case cases[] = {
        {"GetHotkey", [&] { CUserInfo(L"u").GetHotkey(kHotkeyStop, hotkey); }, false},
        {"GetAudioDevice", [&] { CUserInfo(L"u").GetAudioDevice(text, number, number); }, true},
        {"GetSystemAudioEnabled", [&] { CUserInfo(L"u").GetSystemAudioEnabled(flag); }, true},
        {"SetHotkey", [&] { CUserInfo(L"u").SetHotkey(kHotkeyStop, hotkey); }, true},
        {"SetUserName", [&] { CUserInfo(L"u").SetUserName(L"u"); }, true},
        {"GetCameraPath", [] { CUserInfo::GetCameraPath(); }, true},
        {"GetPreferredDesktop", [] { CUserInfo::GetPreferredDesktop(); }, true},
        {"GetLastSkippedVersion", [] { CUserInfo::GetLastSkippedVersion(); }, true},
        {"GetDontShowReminderUpdate", [] { CUserInfo::GetDontShowReminderUpdate(); }, true},
        {"GetLastDownloadedUpdater", [&] { CUserInfo::GetLastDownloadedUpdater(text); }, true},
        {"GetMonitorLostAudio", [] { CUserInfo::GetMonitorLostAudio(); }, true},
        {"GetSendUsageData", [] { CUserInfo::GetSendUsageData(); }, true},
    };
    WriteFile(ConfigFile(), "<vorlaneRecorder><users><user userName=\"u\" /></users></vorlaneRecorder>");
    AsOwnStart([&] {
        // Loads the document while the file is still well-formed. The markers written afterwards
        // are not XML, and this test is about saving, not about how a corrupt file is handled.
        InitUserConfig();
        for (const Case& c : cases) {
            // Written again before each call, so that a save by one accessor cannot hide that the
            // next one does not save.
            WriteFile(ConfigFile(), "marker");
            c.call();
            EXPECT_EQ(ReadFile(ConfigFile()) != "marker", c.writes) << c.what;
        }
    });
}

// A file that does not parse is renamed with a time stamp and replaced by the default document, so
// its content is never lost. Both texts break off with open elements, which makes them corrupt.
TEST(UserConfig, ACorruptFileIsKeptUnderItsBackupName)
{
    const std::string first = "<vorlaneRecorder><users>first";
    const std::string second = "<vorlaneRecorder>second";
    WriteFile(ConfigFile(), first);
    AsOwnStart([] {
        UseUtcAndFixedClock();
        InitUserConfig();
    });
    EXPECT_EQ(ReadFile(ConfigFile()), kBuiltInDefault);
    EXPECT_EQ(ReadFile(RecorderFiles() / "Config.backup20200315-101112.xml"), first);

    // Another corruption in the same second keeps both backups.
    WriteFile(ConfigFile(), second);
    // This start does not call InitUserConfig: the first accessor does the same loading and backup
    // by itself. The clock stands at the same second, so the plain backup name is taken and the
    // new one gets "-1" before the extension.
    AsOwnStart([] {
        UseUtcAndFixedClock();
        CUserInfo::SetCameraPath(L"cam");
    });
    EXPECT_EQ(ReadFile(RecorderFiles() / "Config.backup20200315-101112.xml"), first);
    EXPECT_EQ(ReadFile(RecorderFiles() / "Config.backup20200315-101112-1.xml"), second);
    // The value goes into the default document that replaced the corrupt one.
    EXPECT_NE(ReadFile(ConfigFile()).find("<cameraPath>cam</cameraPath>"), std::string::npos);
}

// When the backup cannot be made, the corrupt file must not be overwritten, since that would
// destroy the only copy. Setters then have no lasting effect and getters return their defaults.
TEST(UserConfig, AFileThatCannotBeMovedAsideIsLeftAlone)
{
    // A folder of 236 characters: the backup name no longer fits in MAX_PATH,
    // while a probe file with an eight-digit tick count still does.
    std::filesystem::path folder = CurrentRoot();
    // Each step adds 17 characters, a separator and 16 letters, so the loop stops at a length
    // between 200 and 216. The last folder fills up the rest; the 1 taken off is its separator.
    // From 200 that makes 35 letters.
    while (folder.string().size() < 200)
        folder /= "long-folder-name";
    folder /= std::string(236 - folder.string().size() - 1, 'x');
    ASSERT_EQ(folder.string().size(), 236u);
    SetMachineString(L"SOFTWARE\\Vorlane\\Vorlane Recorder", L"RecorderFilesDirectory", folder.wstring());
    // The file itself fits: 236 + 11 for "/Config.xml" is 247. Its backup name takes 33 characters
    // with the separator, which gives 269 and exceeds the 260 of MAX_PATH.
    WriteFile(folder / "Config.xml", "not xml");
    AsOwnStart([&] {
        EXPECT_EQ(Text(GetUserConfigPath()), (folder / "Config.xml").string());
        CUserInfo::SetCameraPath(L"cam");
        CUserInfo(L"u").SetSystemAudioEnabled(true);
        // The value set two lines above is not even kept in memory.
        EXPECT_EQ(Text(CUserInfo::GetCameraPath()), "");
    });
    EXPECT_EQ(ReadFile(folder / "Config.xml"), "not xml");
    // One entry means that neither a backup nor a probe file has been left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

// The file is well-formed XML but belongs to something else. Its user "u" and its monitorLostAudio
// of false would both be picked up if the root's name were not checked.
TEST(UserConfig, AFileWithAnotherRootIsNeitherUsedNorOverwritten)
{
    const std::string foreign = "<otherProgram><users><user userName=\"u\" /></users>"
                                "<monitorLostAudio>false</monitorLostAudio></otherProgram>";
    WriteFile(ConfigFile(), foreign);
    const std::filesystem::path log = CurrentRoot() / "log.txt";
    AsOwnStart([&] {
        LogTo(log);
        CUserInfo::SetCameraPath(L"cam");
        CUserInfo::SetMonitorLostAudio(L"false");
        CUserInfo(L"u").SetAudioDevice(L"Mic", 1, 1);
        EXPECT_EQ(Text(CUserInfo::GetCameraPath()), "");
        // The foreign file says false, so true can only be the default.
        EXPECT_TRUE(CUserInfo::GetMonitorLostAudio());
        CString title = L"kept";
        int mixer = 5;
        CUserInfo(L"u").GetAudioDevice(title, mixer, mixer);
        EXPECT_EQ(Text(title), "");
        EXPECT_EQ(mixer, 5);
    });
    EXPECT_EQ(ReadFile(ConfigFile()), foreign);
    // Several accessors run against the unusable file, yet the warning appears once per start and
    // not once per call.
    EXPECT_EQ(CountOf(ReadFile(log), "WARN|CUserInfo|"), 1u) << ReadFile(log);
}

// With one monitor or none the answer is 0, whatever is stored. With more, a stored index has to
// be below the number of monitors: of two, 0 and 1 are accepted, while 2, -1 and a missing element
// give -1.
TEST(UserConfig, PreferredDisplayDependsOnTheMonitors)
{
    const RECT one{0, 0, 1920, 1080};
    const RECT two{1920, 0, 3840, 1080};
    struct Case {
        const char* stored; // null: no element
        std::vector<RECT> monitors;
        int expected;
    } cases[] = {
        {"1", {one}, 0}, {nullptr, {one}, 0}, {"1", {one, two}, 1},   {"0", {one, two}, 0},
        {"2", {one, two}, -1}, {"-1", {one, two}, -1}, {nullptr, {one, two}, -1}, {"5", {}, 0},
    };
    for (const Case& c : cases) {
        Vorlane::Testing::TempRoot fresh;
        std::string xml = "<vorlaneRecorder><users/>";
        if (c.stored)
            xml += std::string("<preferredDesktop>") + c.stored + "</preferredDesktop>";
        WriteFile(ConfigFile(), xml + "</vorlaneRecorder>");
        AsOwnStart([&] {
            // The factory has to be in place before the call that asks for the monitors. It refers
            // to c, which outlives the start.
            SetDisplayInformationFactory([&] { return std::make_unique<CFixedDisplayInformation>(c.monitors); });
            EXPECT_EQ(CUserInfo::GetPreferredDesktop(), c.expected)
                << (c.stored ? c.stored : "none") << " with " << c.monitors.size() << " monitors";
        });
    }
    // The stand-in display information until the monitor list exists: one monitor.
    WriteFile(ConfigFile(), "<vorlaneRecorder><users/><preferredDesktop>1</preferredDesktop></vorlaneRecorder>");
    AsOwnStart([] { EXPECT_EQ(CUserInfo::GetPreferredDesktop(), 0); });
}

// The runs share one root on purpose: each finds the Config.xml of the run before, and values from
// the defaults file beside the program still win over it.
TEST(UserConfig, TheDefaultsFileSuppliesTwoMachineWideValues)
{
    const std::filesystem::path program = CopyProbeTo(CurrentRoot() / "app" / "bin");
    EXPECT_EQ(RunProgram(program, {"defaults"}),
              (std::map<std::string, std::string>{{"monitorlostaudio", "1"}, {"sendusagedata", "1"}}));
    WriteFile(program.parent_path() / "Config.xml", "<vorlaneRecorder><monitorLostAudio>FALSE</monitorLostAudio>"
                                                    "<sendUsageData>false</sendUsageData></vorlaneRecorder>");
    EXPECT_EQ(RunProgram(program, {"defaults"}),
              (std::map<std::string, std::string>{{"monitorlostaudio", "0"}, {"sendusagedata", "0"}}));
    // The text is taken over as it is, in upper case, and not rewritten as a normalised flag.
    EXPECT_NE(ReadFile(ConfigFile()).find("<monitorLostAudio>FALSE</monitorLostAudio>"), std::string::npos);
    // A defaults file without them: the monitor setting's text is empty, which reads as true.
    WriteFile(program.parent_path() / "Config.xml", "<vorlaneRecorder/>");
    // The previous run had stored false for both, so these results show that the old values do not
    // survive a defaults file that lacks them.
    EXPECT_EQ(RunProgram(program, {"defaults"}),
              (std::map<std::string, std::string>{{"monitorlostaudio", "1"}, {"sendusagedata", "1"}}));
    // Nothing is copied in the portable edition.
    WriteFile(program.parent_path().parent_path() / "USBConfig.xml", "<usbconfig/>");
    WriteFile(program.parent_path() / "Config.xml", "<vorlaneRecorder><monitorLostAudio>false</monitorLostAudio>"
                                                    "<sendUsageData>false</sendUsageData></vorlaneRecorder>");
    // The defaults file says false twice, but both settings still read true.
    EXPECT_EQ(RunProgram(program, {"defaults"}),
              (std::map<std::string, std::string>{{"monitorlostaudio", "1"}, {"sendusagedata", "1"}}));
}

// Four threads, each with its own CUserInfo, change one shared document and its file at the same
// time. A lost update or a doubled element would show in the counts at the end.
TEST(UserConfig, ThreadsTakeTurns)
{
    AsOwnStart([] {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                CUserInfo user(Win32::FromUtf8("user" + std::to_string(t)));
                for (int i = 0; i < 10; ++i) {
                    user.SetAudioDevice(L"Mic", t, i);
                    CUserInfo::SetPreferredDesktop(i);
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        for (int t = 0; t < 4; ++t) {
            CString title;
            // Neither a value the threads write nor the -1 of an unreadable attribute, so a user
            // who got lost is recognised. The last round has i = 9, hence the expected subsource.
            int mixer = -5;
            int subSource = -5;
            CUserInfo(Win32::FromUtf8("user" + std::to_string(t))).GetAudioDevice(title, mixer, subSource);
            EXPECT_EQ(mixer, t);
            EXPECT_EQ(subSource, 9);
        }
    });
    const std::string xml = ReadFile(ConfigFile());
    EXPECT_EQ(CountElements(xml, "user"), 4);
    EXPECT_EQ(CountElements(xml, "audioDevice"), 4);
}

// The stamp goes before the extension. In the second path the dot belongs to the folder, not to
// the file name, so the stamp is simply appended.
TEST(UserConfig, BackupNamesCarryTheLocalTime)
{
    AsOwnStart([] {
        UseUtcAndFixedClock();
        EXPECT_EQ(Text(SettingsDetail::MakeBackupName(L"/a/b/Config.xml")), "/a/b/Config.backup20200315-101112.xml");
        EXPECT_EQ(Text(SettingsDetail::MakeBackupName(L"/a.b/Config")), "/a.b/Config.backup20200315-101112");
    });
}

// The computer id lives in the shared document but is not saved by its own setter. It reaches the
// disk with the next accessor that saves, here SetCameraPath.
TEST(UserConfig, ComputerIdIsKeptInTheDocumentUntilSomethingSaves)
{
    AsOwnStart([] {
        InitUserConfig();
        const std::string before = ReadFile(ConfigFile());
        EXPECT_EQ(Text(CUserInfo::GetComputerId()), "");
        CUserInfo::SetComputerId(L"PC-0042");
        EXPECT_EQ(Text(CUserInfo::GetComputerId()), "PC-0042");
        EXPECT_EQ(ReadFile(ConfigFile()), before);
        CUserInfo::SetComputerId(L"PC-0043");
        EXPECT_EQ(Text(CUserInfo::GetComputerId()), "PC-0043");
        CUserInfo::SetCameraPath(L"cam");
    });
    const std::string xml = ReadFile(ConfigFile());
    // Setting the id a second time replaced the element.
    EXPECT_EQ(CountElements(xml, "computerID"), 1);
    EXPECT_NE(xml.find("<computerID>PC-0043</computerID>"), std::string::npos);
}

// The cases sit on the borders between group lengths: U+07FF is the last unit with two bytes,
// U+0800 the first with three. "=" is escaped too, as 3D, since it would otherwise read as the
// start of a group.
TEST(UserNameEscape, EncodesUtf16UnitsAsUtf8Groups)
{
    const struct {
        const wchar_t* name;
        const char* escaped;
    } cases[] = {
        {L"", ""},
        {L"a=\u00e9", "a=3D=C3=A9"},
        {L"plain user.1", "plain user.1"},
        {L"\u07ff\u0800", "=DF=BF=E0=A0=80"},
        {L"\uffff", "=EF=BF=BF"},
        {L"\U0001F600", "=ED=A0=BD=ED=B8=80"}, // each surrogate by itself
    };
    for (const auto& c : cases) {
        const CString escaped = CUserInfo::EncodeUserName(c.name);
        EXPECT_EQ(Text(escaped), c.escaped) << Text(c.name);
        // Decoding has to give back the name exactly, including the pair of surrogates that were
        // escaped one by one.
        EXPECT_EQ(std::wstring(CUserInfo::DecodeUserName(escaped).GetString()), c.name) << c.escaped;
    }
}

// Feeds the decoder text that EncodeUserName would not produce, to pin its results for malformed
// input. For "=C3+A9" it computes (0xC3 << 6) + 0xA9 - 0x3080 = 0xE9. For the four-byte group the
// sum is 0x9F600, of which 0xF600 remains.
TEST(UserNameEscape, DecodesWithTheDecodersOwnRules)
{
    const struct {
        const char* escaped;
        const wchar_t* name;
    } cases[] = {
        {"a=3D=C3=A9", L"a=\u00e9"},
        {"ab=4", L"ab"},          // a byte cut short drops the rest
        {"ab=", L"ab"},
        {"x=C3=A", L"x"},         // a group cut short too
        {"x=E2=82", L"x"},
        {"=41=42c", L"ABc"},
        {"=3d", L"]"},            // lower-case "d" is no hex digit: 3 * 16 + ('d' - 55)
        {"=80z", L"80z"},         // a continuation byte leads no group: its digits stay text
        {"=BF", L"BF"},
        {"=FF=41", L"FFA"},
        {"=C3+A9", L"\u00e9"},    // the "=" of a later byte is not looked at
        {"=F0=9F=98=80", L"\uf600"}, // low 16 bits of the code point from the last three bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::wstring(CUserInfo::DecodeUserName(Win32::FromUtf8(c.escaped)).GetString()), c.name)
            << c.escaped;
}

} // namespace
