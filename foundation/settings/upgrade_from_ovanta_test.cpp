/*
 * Exercises the migration from start to finish on a temporary root with seeded registry values and
 * files. Each AsOwnStart body is a separate start of the recorder, needed because the recorder
 * files folder is fixed once per process; files and registry values carry over from one start to
 * the next. The tests cover the three sources of old settings, a repeated migration, settings that
 * must survive, and the bare file conversion. Most results are checked twice: in the written files
 * and through the accessors of a running start.
 */
#include "foundation/settings/upgrade_from_ovanta.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/settings/settings_test_support.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace SettingsTest;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

const std::wstring kRecorderKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder";
const std::wstring kOldKey = L"SOFTWARE\\Vorlane\\Brisolt Ovanta";

// Holds one value per user and one global value, so that ExpectMigratedSettings can check both
// kinds. The CRLF line ends are those of a Windows file.
const std::string kOldUserConfig = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<brisoltOvanta>\r\n"
                                   "<users><user userName=\"anna\"><audioDevice title=\"Old Mic\" mixer=\"1\" "
                                   "subsource=\"2\" /></user></users>\r\n<cameraPath>old-cam</cameraPath>\r\n"
                                   "</brisoltOvanta>\r\n";
// The recognisable OLDHASH and OLDAUTH let a test search the migrated file for secrets left in
// plain text.
const std::string kOldProfileCache = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ovanta Version=\"0.9\">"
                                     "<presenter name=\"anna\" fullName=\"Anna\" email=\"a@example.org\" "
                                     "phash=\"OLDHASH\" authCode=\"OLDAUTH\" /><activeUser rememberMe=\"1\">anna"
                                     "</activeUser></ovanta>";

std::string Text(const CString& text)
{
    return ToUtf8String(text);
}

// The old key gets an identifier but no RecorderFilesDirectory, and no old machine file is
// written, so the migration has to fall through to the per-user branch.
void SeedOlderUserFiles()
{
    WriteFile(OldUserFolder() / "OvantaConfig.xml", kOldUserConfig);
    WriteFile(OldUserFolder() / "ProfileCache.xml", kOldProfileCache);
    WriteFile(OldUserFolder() / "Recovery.xml", "<recovery><recording>x</recording></recovery>");
    SetMachineString(kOldKey, L"OvantaClientId", L"{0F1E2D3C-0000-4000-8000-123456789ABC}");
}

// The checks of a start after the older settings arrived.
void ExpectMigratedSettings()
{
    // Reads through the accessors, not the file, so it also proves that the loaded document is the
    // migrated one.
    CString title;
    int mixer = 0;
    int subSource = 0;
    CUserInfo(L"anna").GetAudioDevice(title, mixer, subSource);
    EXPECT_EQ(Text(title), "Old Mic");
    EXPECT_EQ(mixer, 1);
    EXPECT_EQ(subSource, 2);
    EXPECT_EQ(Text(CUserInfo::GetCameraPath()), "old-cam");
}

TEST(UpgradeFromOvanta, MovesTheOlderPerUserFiles)
{
    SeedOlderUserFiles();
    AsOwnStart([] {
        // Writes the default Config.xml first; the migration must recognise it as new and replace
        // it.
        InitUserConfig();
        CheckForUpgradeFromOvanta();
        // The next accessor saves the migrated document, not the one of the start.
        CUserInfo::SetPreferredDesktop(0);
        ExpectMigratedSettings();
    });
    const std::string config = ReadFile(RecorderFiles() / "Config.xml");
    EXPECT_NE(config.find("<vorlaneRecorder>"), std::string::npos) << config;
    EXPECT_NE(config.find("Old Mic"), std::string::npos) << config;
    // Neither the opening nor the closing tag of the old root may remain.
    EXPECT_EQ(config.find("brisoltOvanta"), std::string::npos) << config;

    const std::string cache = ReadFile(RecorderFiles() / "ProfileCache.xml");
    // The seeded 0.9 must have been replaced by the version of the running program.
    EXPECT_NE(cache.find("Version=\"1.2.3.45\""), std::string::npos) << cache;
    EXPECT_EQ(cache.find("OLDAUTH"), std::string::npos) << cache;
    EXPECT_EQ(cache.find("OLDHASH"), std::string::npos) << cache;
    // Readable and writable by the owner alone, since the file holds sealed secrets.
    EXPECT_EQ(ModeOf(RecorderFiles() / "ProfileCache.xml"), 0600u);
    EXPECT_EQ(ReadFile(RecorderFiles() / "Recovery.xml"), ReadFile(OldUserFolder() / "Recovery.xml"));
    EXPECT_EQ(MachineString(kRecorderKey, L"OvantaClientId"), L"{0F1E2D3C-0000-4000-8000-123456789ABC}");
    unsigned checked = 0;
    EXPECT_TRUE(MachineDword(kRecorderKey, L"HasCheckedForUpgradeFromOvanta", checked));
    EXPECT_EQ(checked, 1u);

    AsOwnStart([] {
        CString fullName, email, hash, authCode;
        // The stored name is "anna"; asking for "Anna" shows that the lookup ignores case. The
        // hash and code come back in plain form, so sealing them lost nothing.
        ASSERT_TRUE(CProfileCache().GetPresenter(L"Anna", fullName, email, hash, authCode));
        EXPECT_EQ(Text(hash), "OLDHASH");
        EXPECT_EQ(Text(authCode), "OLDAUTH");
        EXPECT_EQ(Text(fullName), "Anna");
    });

    // A second start changes nothing, even with the older files still there.
    WriteFile(OldUserFolder() / "OvantaConfig.xml", "<brisoltOvanta><cameraPath>newer</cameraPath></brisoltOvanta>");
    // Both old files now differ from what was migrated, so a second migration would show in the
    // comparisons below.
    WriteFile(OldUserFolder() / "Recovery.xml", "<recovery />");
    const std::string configBefore = ReadFile(RecorderFiles() / "Config.xml");
    const std::string cacheBefore = ReadFile(RecorderFiles() / "ProfileCache.xml");
    AsOwnStart([] {
        InitUserConfig();
        CheckForUpgradeFromOvanta();
        ExpectMigratedSettings();
    });
    EXPECT_EQ(ReadFile(RecorderFiles() / "Config.xml"), configBefore);
    EXPECT_EQ(ReadFile(RecorderFiles() / "ProfileCache.xml"), cacheBefore);
    EXPECT_EQ(ReadFile(RecorderFiles() / "Recovery.xml"), "<recovery><recording>x</recording></recovery>");
}

// The old registry value names a folder through a variable. The start that migrates keeps its own
// folder, and the next one uses the old folder with the converted settings.
TEST(UpgradeFromOvanta, TakesTheFolderOfTheOlderRegistryKey)
{
    const std::filesystem::path folder = CurrentRoot() / "users" / Win32::UserName() / "OldRecordings";
    WriteFile(folder / "OvantaConfig.xml", kOldUserConfig);
    // Must expand to the folder built above, under "users" and the current user name. The variable
    // is removed from the environment in each start, so the expansion cannot rest on it.
    SetMachineString(kOldKey, L"RecorderFilesDirectory", L"%USERPROFILE%\\OldRecordings");
    AsOwnStart([] {
        ::unsetenv("USERPROFILE");
        CheckForUpgradeFromOvanta();
        // This start keeps the folder it began with.
        EXPECT_EQ(Text(GetRecorderFilesDirectory()), RecorderFiles().string() + "/");
    });
    // Copied with its variable unexpanded.
    EXPECT_EQ(MachineString(kRecorderKey, L"RecorderFilesDirectory"), L"%USERPROFILE%\\OldRecordings");
    EXPECT_NE(ReadFile(folder / "Config.xml").find("<vorlaneRecorder>"), std::string::npos);
    AsOwnStart([&] {
        ::unsetenv("USERPROFILE");
        EXPECT_EQ(Text(GetRecorderFilesDirectory()), folder.string());
        ExpectMigratedSettings();
    });
}

// Old and new folder are the same here, so the registry branch meets the file in use and must go
// by the new-default check, not by existence.
TEST(UpgradeFromOvanta, ReadsTheSettingsAgainWhenItWroteTheFileInUse)
{
    // Both recorders were installed into the same folder.
    const std::filesystem::path folder = CurrentRoot() / "Shared";
    WriteFile(folder / "OvantaConfig.xml", kOldUserConfig);
    SetMachineString(kOldKey, L"RecorderFilesDirectory", folder.wstring());
    SetMachineString(kRecorderKey, L"RecorderFilesDirectory", folder.wstring());
    AsOwnStart([&] {
        InitUserConfig();
        // Guards the premise of the test: if another file were in use, the reload would not be
        // exercised.
        EXPECT_EQ(Text(GetUserConfigPath()), (folder / "Config.xml").string());
        CheckForUpgradeFromOvanta();
        // Saves the document. Had the start's default stayed loaded, this would write it over the
        // converted file, and "Old Mic" would be missing below.
        CUserInfo::SetPreferredDesktop(0);
        ExpectMigratedSettings();
    });
    EXPECT_NE(ReadFile(folder / "Config.xml").find("Old Mic"), std::string::npos);
}

// No old registry folder is seeded, so the machine file decides. It is accepted with the old root
// element and with one already renamed.
TEST(UpgradeFromOvanta, TakesTheFolderOfTheOlderMachineFile)
{
    for (const char* root : {"brisoltOvanta", "vorlaneRecorder"}) {
        SCOPED_TRACE(root);
        // Each round gets its own root; otherwise the files and the stored flag of the first would
        // keep the second from migrating.
        Vorlane::Testing::TempRoot fresh;
        const std::filesystem::path folder = CommonAppData() / "OldFiles";
        WriteFile(folder / "OvantaConfig.xml", kOldUserConfig);
        WriteFile(CommonAppData() / "Vorlane" / "Brisolt Ovanta" / "OvantaRecorder.xml",
                  std::string("<") + root + "><recorderFilesDirectory>%PROGRAMDATA%/OldFiles</recorderFilesDirectory></" +
                      root + ">");
        // The installation made the recorder's machine folder.
        WriteFile(CommonAppData() / "Vorlane" / "Vorlane Recorder" / "log4cxx.xml", "<configuration />");
        AsOwnStart([] {
            ::unsetenv("PROGRAMDATA");
            CheckForUpgradeFromOvanta();
        });
        // The same result for both roots: the old one is renamed, the new one passes unchanged,
        // and the variable stays unexpanded.
        EXPECT_EQ(ReadFile(CommonAppData() / "Vorlane" / "Vorlane Recorder" / "VorlaneRecorder.xml"),
                  "<vorlaneRecorder><recorderFilesDirectory>%PROGRAMDATA%/OldFiles</recorderFilesDirectory>"
                  "</vorlaneRecorder>");
        AsOwnStart([&] {
            ::unsetenv("PROGRAMDATA");
            EXPECT_EQ(Text(GetRecorderFilesDirectory()), folder.string());
            ExpectMigratedSettings();
        });
    }
}

// The flag cannot be stored, so every start migrates again. The second run must keep what the user
// changed after the first and may just fill in what is missing.
TEST(UpgradeFromOvanta, RunsAgainWithAReadOnlyMachineHiveAndLosesNothing)
{
    SeedOlderUserFiles();
    // Makes the recorder's key exist before the hive turns read-only. Without the key,
    // HasCheckedForUpgrade could neither open nor create it and would skip the migration.
    SetMachineString(kRecorderKey, L"InstallFolder", L"/opt/vorlane");
    AsOwnStart([] {
        Win32::SetMachineHiveReadOnly(true);
        CheckForUpgradeFromOvanta();
        ExpectMigratedSettings();
        // Changes made after the migration.
        CUserInfo(L"anna").SetAudioDevice(L"New Mic", 5, 6);
        CProfileCache().SavePresenter(L"bert", L"Bert", L"b@example.org", L"pw", L"BERTAUTH");
    });
    unsigned checked = 0;
    EXPECT_FALSE(MachineDword(kRecorderKey, L"HasCheckedForUpgradeFromOvanta", checked));
    // The helper's answer for a missing value: the identifier could not be written either.
    EXPECT_EQ(MachineString(kRecorderKey, L"OvantaClientId"), L"<no value>");

    // The next start runs the migration again: the missing recovery list comes back.
    std::filesystem::remove(RecorderFiles() / "Recovery.xml");
    AsOwnStart([] {
        Win32::SetMachineHiveReadOnly(true);
        CheckForUpgradeFromOvanta();
        CString title;
        int mixer = 0;
        // One variable takes both numbers, as just the title matters here.
        CUserInfo(L"anna").GetAudioDevice(title, mixer, mixer);
        // Config.xml is no longer a new default, so the old "Old Mic" is not converted over it.
        EXPECT_EQ(Text(title), "New Mic");
        EXPECT_EQ(Text(CUserInfo::GetCameraPath()), "old-cam");
        CProfileCache cache;
        EXPECT_NE(cache.FindPresenter(L"bert"), nullptr);
        EXPECT_NE(cache.FindPresenter(L"anna"), nullptr);
    });
    EXPECT_TRUE(std::filesystem::exists(RecorderFiles() / "Recovery.xml"));
}

// The files exist before the first start, so InitUserConfig has no default to write and the
// conversion must leave Config.xml alone. The contents are compared whole, and the flag is stored
// although nothing was moved.
TEST(UpgradeFromOvanta, NeverReplacesTheSettingsOfThisRecorder)
{
    SeedOlderUserFiles();
    const std::string config = "<vorlaneRecorder><users><user userName=\"zoe\" /></users></vorlaneRecorder>";
    const std::string cache = "<ovanta Version=\"1\"><activeUser /><presenter name=\"zoe\" /></ovanta>";
    WriteFile(RecorderFiles() / "Config.xml", config);
    WriteFile(RecorderFiles() / "ProfileCache.xml", cache);
    WriteFile(RecorderFiles() / "Recovery.xml", "<recovery />");
    AsOwnStart([] { CheckForUpgradeFromOvanta(); });
    EXPECT_EQ(ReadFile(RecorderFiles() / "Config.xml"), config);
    EXPECT_EQ(ReadFile(RecorderFiles() / "ProfileCache.xml"), cache);
    EXPECT_EQ(ReadFile(RecorderFiles() / "Recovery.xml"), "<recovery />");
    unsigned checked = 0;
    EXPECT_TRUE(MachineDword(kRecorderKey, L"HasCheckedForUpgradeFromOvanta", checked));
}

TEST(UpgradeFromOvanta, ConvertsTheRootOfAnOlderFile)
{
    const std::filesystem::path source = CurrentRoot() / "old.xml";
    const std::filesystem::path target = CurrentRoot() / "new.xml";
    // The byte order mark and CRLF line ends go in; the result has neither. The second element
    // shows that the opening tag is matched by its beginning.
    WriteFile(source, "\xEF\xBB\xBF<brisoltOvanta a=\"1\">\r\n<brisoltOvantaX />\r\n</brisoltOvanta>\r\n");
    ASSERT_TRUE(ConvertOldXmlFile(Win32::FromUtf8(source.string()), Win32::FromUtf8(target.string())));
    EXPECT_EQ(ReadFile(target), "<vorlaneRecorder a=\"1\">\n<vorlaneRecorderX />\n</vorlaneRecorder>\n");
    EXPECT_FALSE(ConvertOldXmlFile(Win32::FromUtf8((CurrentRoot() / "missing.xml").string()),
                                   Win32::FromUtf8((CurrentRoot() / "none.xml").string())));
    // An unreadable source must not leave an empty target behind.
    EXPECT_FALSE(std::filesystem::exists(CurrentRoot() / "none.xml"));
}

} // namespace
