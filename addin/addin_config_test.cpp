/*
 * Runs the settings classes and the recorder lookup against seeded registry keys and compares what
 * they return, and what they leave in the registry, with expected lines. The tests share one
 * vendor tree, so each begins its run, or each of its cases, with Clean; a marker left by an
 * earlier Load would otherwise switch the migration off. Expected trees come from Listing, often
 * taken before Load because the migration deletes its source. The last keys stay behind, as
 * nothing is cleaned afterwards.
 */
#include "addin/addin_config.h"

#include "addin/registry_test_support.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace AddinTest;
using Lines = std::vector<std::string>;

const std::wstring kVendor = L"Software\\Vorlane";
const std::wstring kRecorder = L"Software\\Vorlane\\Vorlane Recorder\\1.0";
const std::wstring kAddin = L"Software\\Vorlane\\Vorlane Recorder\\1.0\\Addins\\PowerPoint";
const std::wstring kLegacyProduct = L"Software\\Vorlane\\Brisolt Ovanta";
const std::wstring kLegacy = L"Software\\Vorlane\\Brisolt Ovanta\\1.0";

void Clean()
{
    DeleteKey(HKEY_CURRENT_USER, kVendor);
    DeleteKey(HKEY_LOCAL_MACHINE, kVendor);
}

// Gives 0xDEADBEEF when the key or the value is missing, so absence cannot pass for an expected 1
// or 3.
DWORD Dword(const std::wstring& key, const wchar_t* name)
{
    DWORD value = 0xDEADBEEF;
    DWORD size = sizeof value;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) == ERROR_SUCCESS) {
        RegQueryValueExW(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
        RegCloseKey(handle);
    }
    return value;
}

TEST(CPowerPointConfig, AFirstLoadWithoutKeysKeepsTheDefaults)
{
    Clean();
    CPowerPointConfig config;
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(config.useDefaultPlacement, 1);
    EXPECT_EQ(config.cmdBarVisible, -1);
    EXPECT_EQ(config.cmdBarLeft, 1);
    EXPECT_EQ(config.stopRecordingAtEndOfShow, 1);
    EXPECT_EQ(config.startRecordingPaused, 0);
    EXPECT_EQ(config.autoRecordEachTimePptStarts, 1);
    EXPECT_EQ(config.autoRecordOnSlideShowStart, 1);
    EXPECT_EQ(Win32::ToUtf8(config.AddinKeyPath()), Win32::ToUtf8(kAddin));
    // The marker is the one value that Load writes; the defaults stay in memory.
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, kAddin), Lines{DwordLine(".", "LegacySettingsMigrated", 1)});

    // The key exists now: the next start reads the placement.
    CPowerPointConfig next;
    EXPECT_TRUE(next.Load());
    EXPECT_EQ(next.useDefaultPlacement, 0);
}

TEST(CPowerPointConfig, SaveWritesTenValuesThatTheNextLoadReads)
{
    Clean();
    CPowerPointConfig config;
    config.cmdBarInputCombo = 2;
    config.cmdBarLeft = 300;
    // A negative position checks the sign: it is stored as 0xFFFFFFEC and must come back as -20.
    config.cmdBarTop = -20;
    config.cmdBarPosition = 4;
    config.cmdBarRowIndex = 3;
    config.cmdBarVisible = 0;
    config.stopRecordingAtEndOfShow = 2;
    config.startRecordingPaused = 1;
    config.autoRecordEachTimePptStarts = 0;
    config.autoRecordOnSlideShowStart = 0;
    EXPECT_TRUE(config.Save());
    // The expected lines stand in the order of the writes, base values first. The marker is
    // missing, as Save does not set it.
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, kAddin, false),
              (Lines{DwordLine(".", "CmdBarInputCombo", 2), DwordLine(".", "CmdBarLeft", 300),
                     DwordLine(".", "CmdBarTop", static_cast<DWORD>(-20)), DwordLine(".", "CmdBarPosition", 4),
                     DwordLine(".", "CmdBarRowIndex", 3), DwordLine(".", "CmdBarVisible", 0),
                     DwordLine(".", "StopRecordingAtEndOfShow", 2), DwordLine(".", "StartRecordingPaused", 1),
                     DwordLine(".", "AutoRecordEachTimePptStarts", 0),
                     DwordLine(".", "AutoRecordOnSlideShowStart", 0)}));

    // This Load still runs the migration, which finds no older key and so leaves the saved options
    // alone.
    CPowerPointConfig loaded;
    EXPECT_TRUE(loaded.Load());
    EXPECT_EQ(loaded.useDefaultPlacement, 0);
    EXPECT_EQ(loaded.cmdBarInputCombo, 2);
    EXPECT_EQ(loaded.cmdBarLeft, 300);
    EXPECT_EQ(loaded.cmdBarTop, -20);
    EXPECT_EQ(loaded.cmdBarPosition, 4);
    EXPECT_EQ(loaded.cmdBarRowIndex, 3);
    EXPECT_EQ(loaded.cmdBarVisible, 0);
    EXPECT_EQ(loaded.stopRecordingAtEndOfShow, 2);
    EXPECT_EQ(loaded.startRecordingPaused, 1);
    EXPECT_EQ(loaded.autoRecordEachTimePptStarts, 0);
    EXPECT_EQ(loaded.autoRecordOnSlideShowStart, 0);

    // A plain base object starts with an empty hostName, so the copied pointer is what leads its
    // path to the PowerPoint key.
    COfficeAddinConfig copy;
    copy.CopyFrom(loaded);
    EXPECT_EQ(copy.cmdBarLeft, 300);
    EXPECT_EQ(copy.useDefaultPlacement, 0);
    EXPECT_EQ(Win32::ToUtf8(copy.AddinKeyPath()), Win32::ToUtf8(kAddin));
}

TEST(CPowerPointConfig, OnlyFourByteDwordsCount)
{
    // A refused value leaves the fallback 1 for both StopRecordingAtEndOfShow and CmdBarLeft, so
    // one column serves both. For CmdBarVisible the low 16 bits decide: 0xFFFF0000 and 0x00010000
    // give 0, 0x0000FFFF gives -1.
    const struct Case {
        const char* name;
        DWORD type;
        std::string bytes;
        int stop;    // StopRecordingAtEndOfShow after Load
        int visible; // CmdBarVisible stored alongside, as a DWORD
        DWORD visibleValue;
    } cases[] = {
        {"text", REG_SZ, StringBytes(L"2"), 1, -1, 0xFFFFFFFF},
        {"three bytes", REG_DWORD, std::string("\x02\x00\x00", 3), 1, 0, 0xFFFF0000},
        {"eight bytes", REG_DWORD, std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8), 1, -1, 0x0000FFFF},
        {"a qword", REG_QWORD, std::string("\x02\x00\x00\x00\x00\x00\x00\x00", 8), 1, -1, 0xFFFFFFFF},
        {"a dword", REG_DWORD, DwordBytes(2), 2, 0, 0},
        {"a dword as binary", REG_BINARY, DwordBytes(2), 1, 0, 0x00010000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        SetDword(HKEY_CURRENT_USER, kAddin, L"LegacySettingsMigrated", 1);
        SetBytes(HKEY_CURRENT_USER, kAddin, L"StopRecordingAtEndOfShow", c.type, c.bytes);
        SetBytes(HKEY_CURRENT_USER, kAddin, L"CmdBarLeft", c.type, c.bytes);
        SetDword(HKEY_CURRENT_USER, kAddin, L"CmdBarVisible", c.visibleValue);
        CPowerPointConfig config;
        config.Load();
        EXPECT_EQ(config.stopRecordingAtEndOfShow, c.stop);
        EXPECT_EQ(config.cmdBarLeft, c.stop);
        EXPECT_EQ(config.cmdBarVisible, c.visible);
    }
}

// The older product's settings as a user left them.
void SeedLegacy()
{
    SetString(HKEY_CURRENT_USER, kLegacy, L"RecordingsFolder", L"/home/u/Recordings");
    SetDword(HKEY_CURRENT_USER, kLegacy, L"Quality", 3);
    // These two sit where the copy will land on the add-in key; one is an option, the other a
    // placement value, and Load picks them up at different times.
    SetDword(HKEY_CURRENT_USER, kLegacy + L"\\Addins\\PowerPoint", L"StopRecordingAtEndOfShow", 2);
    SetDword(HKEY_CURRENT_USER, kLegacy + L"\\Addins\\PowerPoint", L"CmdBarLeft", 7);
    // The key e is five levels below the version key, the deepest the migration copies.
    SetString(HKEY_CURRENT_USER, kLegacy + L"\\a\\b\\c\\d\\e", L"fifth", L"level five");
}

TEST(CPowerPointConfig, TheFirstLoadMovesTheOlderSettings)
{
    Clean();
    SeedLegacy();
    // A differing value already in the recorder's key must give way to the older 3.
    SetDword(HKEY_CURRENT_USER, kRecorder, L"Quality", 1);
    const Lines legacy = Listing(HKEY_CURRENT_USER, kLegacy);

    CPowerPointConfig config;
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(config.stopRecordingAtEndOfShow, 2);
    // The placement was read before the copy.
    EXPECT_EQ(config.useDefaultPlacement, 1);
    // The copied 7 is already in the registry, but this object still holds the constructor's 1.
    EXPECT_EQ(config.cmdBarLeft, 1);
    // Nothing else was in the product key, so it went along with its version key; the vendor key
    // still holds the recorder.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kLegacyProduct));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kVendor));
    Lines arrived = Listing(HKEY_CURRENT_USER, kRecorder);
    // The marker has no counterpart in the old tree; without it the two listings must match line
    // for line.
    arrived.erase(std::remove(arrived.begin(), arrived.end(),
                              DwordLine("Addins\\PowerPoint", "LegacySettingsMigrated", 1)),
                  arrived.end());
    EXPECT_EQ(arrived, legacy);
    EXPECT_EQ(Dword(kAddin, L"LegacySettingsMigrated"), 1u);

    // A second start migrates nothing, even when the old key is back.
    SetDword(HKEY_CURRENT_USER, kLegacy, L"Quality", 9);
    // The marker stops the copy, so Quality stays 3 instead of 9, and the placement copied earlier
    // is read now.
    CPowerPointConfig second;
    EXPECT_TRUE(second.Load());
    EXPECT_EQ(second.cmdBarLeft, 7);
    EXPECT_EQ(Dword(kRecorder, L"Quality"), 3u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kLegacy));
}

TEST(CPowerPointConfig, NothingOfTheOlderSettingsIsLost)
{
    // The first two additions cannot be copied in full, so the whole old tree must stay. The other
    // two lie outside the version key: it goes, and the product key stays because it is not empty.
    const struct Case {
        const char* name;
        std::function<void()> add;
        bool versionKeyStays;
    } cases[] = {
        {"a sixth-level key",
         [] { SetDword(HKEY_CURRENT_USER, kLegacy + L"\\a\\b\\c\\d\\e\\f", L"sixth", 6); },
         true},
        {"a value without data", [] { SetBytes(HKEY_CURRENT_USER, kLegacy + L"\\a", L"empty", REG_BINARY, ""); }, true},
        {"a sibling version", [] { SetDword(HKEY_CURRENT_USER, kLegacyProduct + L"\\2.0", L"Other", 1); }, false},
        {"a value of the product key", [] { SetDword(HKEY_CURRENT_USER, kLegacyProduct, L"Installed", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        SeedLegacy();
        c.add();
        const Lines product = Listing(HKEY_CURRENT_USER, kLegacyProduct);
        const Lines version = Listing(HKEY_CURRENT_USER, kLegacy);
        CPowerPointConfig config;
        EXPECT_TRUE(config.Load());
        EXPECT_EQ(Dword(kAddin, L"LegacySettingsMigrated"), 1u);
        // The part that was copied counts even when the old key is kept.
        EXPECT_EQ(config.stopRecordingAtEndOfShow, 2);
        EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kLegacyProduct));
        if (c.versionKeyStays) {
            EXPECT_EQ(Listing(HKEY_CURRENT_USER, kLegacyProduct), product);
        } else {
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kLegacy));
            Lines rest;
            // rfind with position 0 tests for a prefix, so this drops the lines of the version key
            // and keeps those of the product key and its other versions.
            for (const std::string& line : product)
                if (line.rfind("1.0", 0) != 0)
                    rest.push_back(line);
            EXPECT_EQ(Listing(HKEY_CURRENT_USER, kLegacyProduct), rest);
        }
    }
}

TEST(CPowerPointConfig, WithoutOlderSettingsTheMigrationIsStillDone)
{
    Clean();
    // Opening the version key fails, so the migration returns before any deletion and even an
    // empty product key remains.
    MakeKey(HKEY_CURRENT_USER, kLegacyProduct); // an empty product key, no version key
    CPowerPointConfig config;
    EXPECT_TRUE(config.Load());
    EXPECT_EQ(Dword(kAddin, L"LegacySettingsMigrated"), 1u);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kLegacyProduct));
}

TEST(RecorderLocation, InstallExeAndItsFolder)
{
    const std::wstring key = L"Software\\Vorlane\\Vorlane Recorder\\1.0";
    // With its NUL, 259 characters fill the 260-character buffer exactly; one more leaves no room
    // for the NUL.
    const std::wstring longest(259, L'p');
    // Both lookups succeed or fail together, so one flag covers them. A DWORD 0x41 reads as "A"
    // because the type is not checked, and a path under HKEY_CURRENT_USER does not count.
    const struct Case {
        const char* name;
        std::function<void()> seed;
        bool found;
        std::wstring exe;
        std::wstring folder;
    } cases[] = {
        {"no key", [] {}, false, L"", L""},
        {"no value", [&] { MakeKey(HKEY_LOCAL_MACHINE, key); }, false, L"", L""},
        {"a POSIX path", [&] { SetString(HKEY_LOCAL_MACHINE, key, L"InstallExe", L"/opt/vorlane/bin/recorder"); },
         true, L"/opt/vorlane/bin/recorder", L"/opt/vorlane/bin/"},
        {"a Windows path",
         [&] { SetString(HKEY_LOCAL_MACHINE, key, L"InstallExe", L"C:\\Program Files\\Vorlane\\Recorder.exe"); },
         true, L"C:\\Program Files\\Vorlane\\Recorder.exe", L"C:\\Program Files\\Vorlane\\"},
        {"no separator", [&] { SetString(HKEY_LOCAL_MACHINE, key, L"InstallExe", L"Recorder.exe"); }, true,
         L"Recorder.exe", L""},
        {"259 characters", [&] { SetString(HKEY_LOCAL_MACHINE, key, L"InstallExe", L"/" + longest.substr(1)); },
         true, L"/" + longest.substr(1), L"/"},
        {"260 characters", [&] { SetString(HKEY_LOCAL_MACHINE, key, L"InstallExe", longest + L"q"); }, false, L"",
         L""},
        {"far more", [&] { SetString(HKEY_LOCAL_MACHINE, key, L"InstallExe", std::wstring(5000, L'x')); }, false,
         L"", L""},
        {"a number", [&] { SetBytes(HKEY_LOCAL_MACHINE, key, L"InstallExe", REG_DWORD, DwordBytes(0x41)); }, true,
         L"A", L""},
        {"text up to its first NUL",
         [&] { SetBytes(HKEY_LOCAL_MACHINE, key, L"InstallExe", REG_BINARY, StringBytes(L"/a/b") + StringBytes(L"c")); },
         true, L"/a/b", L"/a/"},
        {"only under the user's key", [&] { SetString(HKEY_CURRENT_USER, key, L"InstallExe", L"/opt/x"); }, false,
         L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clean();
        c.seed();
        // The start text shows that a found path without a separator empties the folder instead of
        // leaving it as it was.
        CString exe = L"unchanged";
        CString folder = L"unchanged";
        EXPECT_EQ(GetRecorderInstallExe(exe), c.found);
        EXPECT_EQ(GetRecorderInstallFolder(folder), c.found);
        if (c.found) {
            EXPECT_EQ(std::wstring(exe.GetString()), c.exe);
            EXPECT_EQ(std::wstring(folder.GetString()), c.folder);
        }
    }
}

} // namespace
