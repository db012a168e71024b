/*
 * Checks the settings code at two levels. One test works in process on a CUsbConfig that is handed
 * its document as text, so no file takes part. The others copy a probe program into a scratch
 * folder, run it with a command and compare the map of names and values that comes back. What one
 * run stores and a later run reports has to pass through the files on disk, which some tests also
 * read directly to pin down element names and spelling.
 */
#include "foundation/settings/usb_config.h"

#include "foundation/settings/settings_test_support.h"
#include "foundation/util/text_utils.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

using namespace SettingsTest;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;
using Values = std::map<std::string, std::string>;

// Records the order in which the owned objects go.
std::vector<std::string>* g_destroyed = nullptr;

class RecordingParser : public XmlParsing::CXmlParser {
public:
    using XmlParsing::CXmlParser::CXmlParser;
    ~RecordingParser() override
    {
        // The pointer is set only while the ownership test runs its inner block; at other times
        // destruction leaves no record.
        if (g_destroyed)
            g_destroyed->push_back("parser");
    }
};

class NoFiles : public COvantaFileUtl {
public:
    ~NoFiles() override
    {
        if (g_destroyed)
            g_destroyed->push_back("file utility");
    }
    // Every path counts as missing, so loading leaves the document that came with the parser as it
    // is.
    bool FileExists(LPCWSTR) override { return false; }
};

TEST(UsbConfig, ReadsTeamAndFlagsOfItsDocument)
{
    std::vector<std::string> destroyed;
    // Points at a local vector, so it has to be null again before the test returns. The inner
    // block ends the life of config while the vector can still take the entries.
    g_destroyed = &destroyed;
    {
        // Both raw pointers pass to config, which deletes them; the test must not.
        CUsbConfig config(new RecordingParser(L"<usbconfig><teamid>0A1B2C3D</teamid>"
                                              L"<monitorLostAudio>FALSE</monitorLostAudio>"
                                              L"<sendUsageData>no</sendUsageData></usbconfig>"),
                          new NoFiles);
        EXPECT_EQ(ToUtf8String(config.GetTeamId()), "0A1B2C3D");
        EXPECT_TRUE(config.IsTeamId(L"0a1b2c3d"));
        EXPECT_FALSE(config.IsTeamId(L"0a1b2c3e"));
        EXPECT_FALSE(config.GetFlag(L"/usbconfig/monitorLostAudio/text()"));
        // Only "false" switches a flag off, so "no" still reads as true.
        EXPECT_TRUE(config.GetFlag(L"/usbconfig/sendUsageData/text()"));
        EXPECT_TRUE(config.GetFlag(L"/usbconfig/dontShowReminderUpdate")) << "a missing element reads as true";
        // Starts non-empty to show that a failed read clears the caller's string.
        CString updater = L"x";
        EXPECT_FALSE(config.GetLastDownloadedUpdater(updater));
        EXPECT_EQ(ToUtf8String(updater), "");
    }
    g_destroyed = nullptr;
    EXPECT_EQ(destroyed, (std::vector<std::string>{"file utility", "parser"}));
}

class ReminderSettings : public ::testing::Test {
protected:
    // Has to stand before m_program, whose initializer uses it. The program goes one folder below
    // the place where USBConfig.xml is written.
    std::filesystem::path m_drive = CurrentRoot() / "stick" / "app";
    std::filesystem::path m_program = CopyProbeTo(m_drive / "bin");

    Values Get() { return RunProgram(m_program, {"reminder-get"}); }
};

TEST_F(ReminderSettings, LiveInUsbConfigOnThePortableDrive)
{
    // This file is the only difference in setup from the installed case below.
    WriteFile(m_drive / "USBConfig.xml", "<usbconfig><teamid>t</teamid></usbconfig>");
    EXPECT_EQ(Get(), (Values{{"skipped", ""}, {"dontshow", "1"}, {"updater", ""}, {"hasupdater", "0"}}));

    RunProgram(m_program, {"reminder-set", "2.0.1.3", "0", "/media/stick/Update.exe"});
    EXPECT_EQ(Get(), (Values{{"skipped", "2.0.1.3"}, {"dontshow", "0"}, {"updater", "/media/stick/Update.exe"},
                             {"hasupdater", "1"}}));
    const std::string usb = ReadFile(m_drive / "USBConfig.xml");
    EXPECT_NE(usb.find("<dontShowReminderUpdate>FALSE</dontShowReminderUpdate>"), std::string::npos) << usb;
    EXPECT_NE(usb.find("<lastSkippedVersionUpdate>2.0.1.3</lastSkippedVersionUpdate>"), std::string::npos) << usb;
    // The portable run must not leave its values in Config.xml as well.
    EXPECT_FALSE(std::filesystem::exists(RecorderFiles() / "Config.xml"));

    // Stores the flag as true after false, so that "1" here comes from a written value and not
    // from the missing element.
    RunProgram(m_program, {"reminder-set", "2.0.1.3", "1", "/media/stick/Update.exe"});
    EXPECT_EQ(Get().at("dontshow"), "1");
}

TEST_F(ReminderSettings, LiveInConfigXmlWhenInstalled)
{
    EXPECT_EQ(Get(), (Values{{"skipped", ""}, {"dontshow", "0"}, {"updater", ""}, {"hasupdater", "0"}}));
    RunProgram(m_program, {"reminder-set", "3.1", "1", "C:/Updates/x.exe"});
    EXPECT_EQ(Get(), (Values{{"skipped", "3.1"}, {"dontshow", "1"}, {"updater", "C:/Updates/x.exe"},
                             {"hasupdater", "1"}}));
    const std::string config = ReadFile(RecorderFiles() / "Config.xml");
    EXPECT_NE(config.find("<DontShowReminderUpdate>TRUE</DontShowReminderUpdate>"), std::string::npos) << config;
    EXPECT_FALSE(std::filesystem::exists(m_drive / "USBConfig.xml"));
}

TEST(AppSettings, SwitchTwoFeaturesOfTheUserInterface)
{
    const std::filesystem::path program = CopyProbeTo(CurrentRoot() / "app");
    const std::filesystem::path file = program.parent_path() / "Vorlane Recorder.config";
    // The first entry has another key and the value "true", so a lookup that ignored the key would
    // fail the cases that expect "0".
    auto entries = [](const char* basic, const char* gain) {
        return std::string("<?xml version=\"1.0\"?><configuration><appSettings>") +
               "<add key=\"other\" value=\"true\" />" + "<add key=\"useBasicAudioSelection\" value=\"" + basic +
               "\" />" + "<add key=\"showAutomaticGainControl\" value=\"" + gain + "\" /></appSettings></configuration>";
    };
    // An unreadable file counts like no file and leaves gain at "1", while a readable one without
    // the key gives "0".
    struct Case {
        const char* what;
        std::string content; // empty: no file
        Values expected;
    } cases[] = {
        {"no file", "", {{"basic", "0"}, {"gain", "1"}}},
        {"not xml", "<configuration>", {{"basic", "0"}, {"gain", "1"}}},
        {"no keys", "<configuration><appSettings /></configuration>", {{"basic", "0"}, {"gain", "0"}}},
        {"True and TRUE", entries("True", "TRUE"), {{"basic", "1"}, {"gain", "1"}}},
        {"true and false", entries("true", "false"), {{"basic", "1"}, {"gain", "0"}}},
        {"1 and yes", entries("1", "yes"), {{"basic", "0"}, {"gain", "0"}}},
    };
    for (const Case& c : cases) {
        // Clears what the previous case wrote.
        std::filesystem::remove(file);
        if (!c.content.empty())
            WriteFile(file, c.content);
        EXPECT_EQ(RunProgram(program, {"app-settings"}), c.expected) << c.what;
    }
}

} // namespace
