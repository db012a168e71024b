/*
 * Checks which folders and files the recorder settles on and which version it reports, all below a
 * test root instead of the real user and machine folders. A test seeds its sources first, through
 * SetMachineString for the registry and WriteMachineFile for the machine file, and then asks
 * inside AsOwnStart or through a probe program started by RunProgram. That order matters because
 * the recorder files folder is computed once per start: a value seeded after the first question
 * shows only in the next start. The probe's answers come back as a map from names to texts.
 */
#include "foundation/settings/app_locations.h"

#include "foundation/settings/settings_test_support.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/errors.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

namespace {

using namespace SettingsTest;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

const std::wstring kRecorderKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder";

std::string Text(const CString& text)
{
    return ToUtf8String(text);
}

// Adds the closing slash that folder answers carry and path.string() lacks, so "/r/Recordings"
// becomes "/r/Recordings/". The path passed in must not end in a slash already, or the result has
// two.
std::string Folder(const std::filesystem::path& path)
{
    return path.string() + "/";
}

// The process's own value wins over the known folder, so a test that left these set would depend
// on the machine it runs on.
void UnsetFolderVariables()
{
    for (const char* name :
         {"ALLUSERSPROFILE", "PROGRAMDATA", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "HOMEPATH", "USERNAME"})
        ::unsetenv(name);
}

// The folder text goes into the XML unescaped, so it must not hold characters such as "<" or "&".
void WriteMachineFile(const std::string& folderText)
{
    WriteFile(CommonAppData() / "Vorlane" / "Vorlane Recorder" / "VorlaneRecorder.xml",
              "<vorlaneRecorder><recorderFilesDirectory>" + folderText + "</recorderFilesDirectory></vorlaneRecorder>");
}

// "<root>" and "<user>" in a text, for the test's current root.
std::string Placed(std::string text)
{
    // Each search starts again at the front of the text, so the loop ends only because a value
    // does not contain its own mark. With root /r and user anna, "<root>/users/<user>/x" becomes
    // "/r/users/anna/x".
    for (const auto& [mark, value] : {std::pair<std::string, std::string>{"<root>", CurrentRoot().string()},
                                      std::pair<std::string, std::string>{"<user>", Win32::UserName()}})
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), value);
    return text;
}

// The sources are asked in the order registry, machine file, default folder below the local
// application data. One is passed over when its expanded text is not an absolute path or its
// folder cannot be made. "%NO_SUCH_VARIABLE%/x", for example, stays unexpanded, counts as relative
// and leaves the choice to the machine file. Only the default ends in a slash; configured folders
// come back without one.
TEST(RecorderFilesFolder, ComesFromTheFirstUsableSource)
{
    // "-" stands for no value; "<root>/plain-file" is a regular file.
    struct Case {
        const char* what;
        const char* registry;
        const char* machineFile;
        const char* expected;
    } cases[] = {
        {"registry value with a variable", "%LOCALAPPDATA%/x", "-", "<root>/users/<user>/AppData/Local/x"},
        {"registry value built the Windows way", "%APPDATA%\\sub\\dir", "-",
         "<root>/users/<user>/AppData/Roaming/sub/dir"},
        {"uncreatable registry value", "<root>/plain-file/below", "%PROGRAMDATA%/machine", "<root>/ProgramData/machine"},
        {"relative registry value", "%NO_SUCH_VARIABLE%/x", "%USERPROFILE%/m", "<root>/users/<user>/m"},
        {"relative results everywhere", "relative/x", "%NO_SUCH_VARIABLE%",
         "<root>/users/<user>/AppData/Local/Vorlane/Vorlane Recorder/"},
        {"uncreatable everywhere", "<root>/plain-file/below", "<root>/plain-file/below",
         "<root>/users/<user>/AppData/Local/Vorlane/Vorlane Recorder/"},
        {"no sources", "-", "-", "<root>/users/<user>/AppData/Local/Vorlane/Vorlane Recorder/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own root, made before Placed is called, because Placed fills in the
        // current root. Otherwise folders and registry values of an earlier row would still be
        // there.
        Vorlane::Testing::TempRoot fresh;
        // No folder can be made below a regular file, whatever the rights of the user running the
        // test, which makes "<root>/plain-file/below" a dependable failure.
        WriteFile(CurrentRoot() / "plain-file", "a file, not a folder");
        const std::filesystem::path work = CurrentRoot() / "work";
        std::filesystem::create_directories(work);
        if (std::string(c.registry) != "-")
            SetMachineString(kRecorderKey, L"RecorderFilesDirectory", Win32::WideFromUtf8(Placed(c.registry)));
        if (std::string(c.machineFile) != "-")
            WriteMachineFile(Placed(c.machineFile));
        const std::string expected = Placed(c.expected);
        AsOwnStart([&] {
            UnsetFolderVariables();
            // A relative folder created by mistake would land in the working folder, so the start
            // moves to an empty one that can be checked afterwards.
            ASSERT_EQ(::chdir(work.c_str()), 0);
            EXPECT_EQ(Text(GetRecorderFilesDirectory()), expected);
            // The answer must also exist: asking for the folder creates it.
            EXPECT_TRUE(std::filesystem::is_directory(expected));
        });
        // Nothing was made below the working folder.
        EXPECT_TRUE(std::filesystem::is_empty(work));
    }
}

// Two starts are needed to see both halves: within one, the first answer stays although the
// registry changes; the next start reads the changed value.
TEST(RecorderFilesFolder, IsComputedOncePerStart)
{
    const std::filesystem::path first = CurrentRoot() / "first";
    SetMachineString(kRecorderKey, L"RecorderFilesDirectory", first.wstring());
    AsOwnStart([&] {
        EXPECT_EQ(Text(GetRecorderFilesDirectory()), first.string());
        SetMachineString(kRecorderKey, L"RecorderFilesDirectory", (CurrentRoot() / "second").wstring());
        EXPECT_EQ(Text(GetRecorderFilesDirectory()), first.string());
    });
    // The value "second" was written inside the previous start and is still stored, so only the
    // computed answer belongs to a single start.
    AsOwnStart([&] { EXPECT_EQ(Text(GetRecorderFilesDirectory()), (CurrentRoot() / "second").string()); });
}

TEST(KnownVariables, ExpandFromTheEnvironmentOrTheKnownFolders)
{
    AsOwnStart([] {
        // After this, only the two variables set below answer from the environment; the other
        // names fall back to folders below the test root or to the user's name.
        UnsetFolderVariables();
        ::setenv("LOCALAPPDATA", "/local", 1);
        ::setenv("APPDATA", "/roaming", 1);
        const std::string user = Win32::UserName();
        const std::string profile = (CurrentRoot() / "users" / user).string();
        struct Case {
            const wchar_t* text;
            std::string expected;
        } cases[] = {
            // The local variant goes first, so APPDATA inside it is not touched.
            {L"%LOCALAPPDATA%|%APPDATA%|%LOCALAPPDATA%", "/local|/roaming|/local"},
            {L"%USERNAME%-%HOMEPATH%", user + "-" + profile},
            {L"%USERPROFILE%/%ALLUSERSPROFILE%", profile + "/" + CommonAppData().string()},
            {L"%PROGRAMDATA%", CommonAppData().string()},
            {L"%NO_SUCH_VARIABLE%/%localappdata%", "%NO_SUCH_VARIABLE%/%localappdata%"},
            {L"LOCALAPPDATA without percent signs", "LOCALAPPDATA without percent signs"},
        };
        // Names match by exact case and only between percent signs, so %localappdata% and a bare
        // LOCALAPPDATA come back unchanged, as does an unknown name.
        for (const Case& c : cases) {
            // The expansion changes the text in place, so each row works on a copy and keeps its
            // original for the failure message.
            CString text = c.text;
            ExpandKnownVariables(text);
            EXPECT_EQ(Text(text), c.expected) << Text(c.text);
        }
        // A value too long for the buffer leaves the text as it is.
        ::setenv("APPDATA", std::string(300, 'a').c_str(), 1);
        // The variable is set, yet the reference stays whole: an overlong value is neither cut off
        // nor replaced by nothing.
        CString text = L"%APPDATA%/x";
        ExpandKnownVariables(text);
        EXPECT_EQ(Text(text), "%APPDATA%/x");
    });
}

TEST(KnownVariables, LackingVariablesAreAnsweredFromTheKnownFolders)
{
    AsOwnStart([] {
        UnsetFolderVariables();
        const std::filesystem::path profile = CurrentRoot() / "users" / Win32::UserName();
        // Two pairs share a folder: ALLUSERSPROFILE with PROGRAMDATA, and USERPROFILE with
        // HOMEPATH, which gives the full profile path here.
        const std::pair<const wchar_t*, std::string> cases[] = {
            {L"ALLUSERSPROFILE", CommonAppData().string()},
            {L"PROGRAMDATA", CommonAppData().string()},
            {L"APPDATA", (profile / "AppData" / "Roaming").string()},
            {L"LOCALAPPDATA", LocalAppData().string()},
            {L"USERPROFILE", profile.string()},
            {L"HOMEPATH", profile.string()},
            {L"USERNAME", Win32::UserName()},
        };
        for (const auto& [name, expected] : cases) {
            // A new zeroed buffer for each name keeps the previous answer from passing for this
            // one.
            wchar_t buffer[MAX_PATH] = {};
            const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
            EXPECT_EQ(Text(buffer), expected) << Text(name);
            // The length counts wide characters without the closing null, while the expected text
            // is UTF-8. It is converted before counting, because a user name with "ä" has two
            // bytes there but one wide character.
            EXPECT_EQ(length, Win32::FromUtf8(expected).GetLength());
        }
        // The process's own value wins; other names stay missing.
        ::setenv("APPDATA", "/mine", 1);
        wchar_t buffer[MAX_PATH] = {};
        GetEnvironmentVariableW(L"APPDATA", buffer, MAX_PATH);
        EXPECT_EQ(Text(buffer), "/mine");
        // A lower-case name is not a known one, so the call returns 0. The error code is read
        // right after it, before another call can replace it.
        EXPECT_EQ(GetEnvironmentVariableW(L"appdata", buffer, MAX_PATH), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    });
}

TEST(AppVersion, ComesFromTheProgramsVersionResource)
{
    EXPECT_EQ(Text(GetAppVersion()), "1.2.3.45");
    EXPECT_EQ(Text(GetAppShortVersion()), "1.2.3");
    EXPECT_EQ(Text(GetAppBuildNumber()), "45");
    // The entry already in the vector must be gone afterwards: four parts, not five, show that
    // SplitVersion replaces the contents instead of appending.
    std::vector<CString> parts{L"left over"};
    SplitVersion(parts);
    // An ASSERT, since parts[3] below would read past the end of a shorter vector.
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(Text(parts[3]), "45");

    // A program without a version resource.
    const auto probe = RunProgram(CopyProbeTo(CurrentRoot() / "app" / "bin"), {"locations"});
    EXPECT_EQ(probe.at("version"), "0.0.0.0");
    EXPECT_EQ(probe.at("short"), "0.0.0");
    EXPECT_EQ(probe.at("build"), "0");

    // Empty parts are skipped, the short version needs three parts and the build number is the
    // fourth. So "1..2.3" splits into 1, 2, 3 and gives "1.2.3" with build "0", "1.2" falls back
    // to "0.0.0", and a fifth part is ignored.
    const std::tuple<const wchar_t*, const char*, const char*> texts[] = {
        {L"1.2", "0.0.0", "0"},
        {L"1..2.3", "1.2.3", "0"},
        {L"10.20.30.40.50", "10.20.30", "40"},
        {L"", "0.0.0", "0"},
    };
    for (const auto& [version, shortVersion, build] : texts) {
        EXPECT_EQ(Text(SettingsDetail::ShortVersionOf(version)), shortVersion) << Text(version);
        EXPECT_EQ(Text(SettingsDetail::BuildNumberOf(version)), build) << Text(version);
    }
}

TEST(DataFolders, LieBelowTheRecorderFilesFolderWhenInstalled)
{
    // With no USBConfig.xml beside the bin folder the program counts as installed, and everything
    // it reports lies below the recorder files folder.
    const auto probe = RunProgram(CopyProbeTo(CurrentRoot() / "install" / "app" / "bin"), {"locations"});
    const std::filesystem::path recorder = RecorderFiles();
    EXPECT_EQ(probe.at("portable"), "0");
    EXPECT_EQ(probe.at("recorder"), Folder(recorder));
    EXPECT_EQ(probe.at("data0"), Folder(recorder / "CachedRequests"));
    EXPECT_EQ(probe.at("data1"), Folder(recorder / "Recordings"));
    EXPECT_EQ(probe.at("data3"), Folder(recorder / "BatchUploads"));
    // A type without a folder answers with empty text, and so does the portable base folder in an
    // installed program. Callers must check for that before adding a file name.
    EXPECT_EQ(probe.at("data7"), "");
    EXPECT_EQ(probe.at("base"), "");
    EXPECT_EQ(probe.at("profilecache"), (recorder / "ProfileCache.xml").string());
    // These three are among the four entries counted below, so a folder made for any further type
    // would raise the count and fail the test.
    for (const char* name : {"CachedRequests", "Recordings", "BatchUploads"})
        EXPECT_TRUE(std::filesystem::is_directory(recorder / name)) << name;
    // Only the owner may read, write or enter these folders.
    EXPECT_EQ(ModeOf(recorder / "CachedRequests"), 0700u);
    EXPECT_EQ(ModeOf(recorder / "Recordings"), 0700u);
    // Type 7 made nothing; the drive's folders were not touched.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recorder), std::filesystem::directory_iterator()), 4);
    EXPECT_FALSE(std::filesystem::exists(CurrentRoot() / "install" / "app" / "CachedRequests"));
}

TEST(DataFolders, MoveToTheDriveInThePortableEdition)
{
    const std::filesystem::path stick = CurrentRoot() / "stick" / "app";
    const std::filesystem::path program = CopyProbeTo(stick / "bin");
    // The file sits next to the bin folder, not inside it; this is where the program looks to
    // learn that it runs from a drive.
    WriteFile(stick / "USBConfig.xml", "<usbconfig><teamid>ABC</teamid></usbconfig>");
    const auto probe = RunProgram(program, {"locations"});
    EXPECT_EQ(probe.at("portable"), "1");
    EXPECT_EQ(probe.at("usbconfig"), (stick / "USBConfig.xml").string());
    EXPECT_EQ(probe.at("data0"), Folder(stick / "CachedRequests"));
    EXPECT_EQ(probe.at("data3"), Folder(stick / "BatchUploads"));
    // Type 1 does not move with the others: it stays below the recorder files folder, and the
    // drive's own Recordings folder is reported as the base instead.
    EXPECT_EQ(probe.at("data1"), Folder(RecorderFiles() / "Recordings"));
    EXPECT_EQ(probe.at("base"), Folder(stick / "Recordings"));
    EXPECT_EQ(probe.at("profilecache"), (stick / "ProfileCache.xml").string());

    // The same program without the file is an installed one again, so the edition is settled at
    // each start and not remembered from the last.
    std::filesystem::remove(stick / "USBConfig.xml");
    const auto installed = RunProgram(program, {"locations"});
    EXPECT_EQ(installed.at("portable"), "0");
    EXPECT_EQ(installed.at("data0"), Folder(RecorderFiles() / "CachedRequests"));
    EXPECT_EQ(installed.at("base"), "");
}

TEST(FilePaths, AreComposedWithoutTouchingTheDisk)
{
    AsOwnStart([] {
        const std::filesystem::path recorder = RecorderFiles();
        const std::filesystem::path machine = CommonAppData() / "Vorlane" / "Vorlane Recorder";
        EXPECT_EQ(Text(GetUserConfigPath()), (recorder / "Config.xml").string());
        EXPECT_EQ(GetCurrentRecordingFile(), (recorder / "CurrentRecording.xml").string());
        EXPECT_EQ(Text(GetBatchUploadListFile()), (recorder / "BatchUploadList.xml").string());
        EXPECT_EQ(Text(GetLog4cxxConfigPath()), (machine / "log4cxx.xml").string());
        EXPECT_EQ(Text(GetQueuedPresentationsFolder()), (machine / "QueuedPresentations").string());
        EXPECT_EQ(Text(GetThumbnailFile()), (LocalAppData() / "Temp" / "ovantaThumbnail.png").string());
        // The USB paths are built from the running program, which here is the test itself. Two
        // steps up from /a/bin/prog is /a, the folder that holds bin.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
        const std::filesystem::path parent = program.parent_path().parent_path();
        EXPECT_EQ(Text(GetUsbConfigPath()), (parent / "USBConfig.xml").string());
        EXPECT_EQ(Text(GetPortableRecordingsListFile()), (parent / "Recordings" / "recordings.xml").string());
        // The last path lies near the test program and not below the test root, so a Recordings
        // folder left there by something else would fail this check.
        for (const auto& path : {recorder / "Config.xml", recorder / "CurrentRecording.xml",
                                 machine / "QueuedPresentations", parent / "Recordings"})
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
    });
}

// A closing slash on the folder is not doubled, and backslashes in the name become slashes. ".."
// steps are resolved from the whole first argument: from /a/bin/prog the first one drops prog and
// the second drops bin, leaving /a/USBConfig.xml.
TEST(FilePaths, CombineWithOneSeparator)
{
    const std::tuple<const wchar_t*, const wchar_t*, const char*> cases[] = {
        {L"/a/b/", L"c.xml", "/a/b/c.xml"},
        {L"/a/b", L"Vorlane\\Vorlane Recorder\\", "/a/b/Vorlane/Vorlane Recorder/"},
        {L"/a/bin/prog", L"..\\..\\USBConfig.xml", "/a/USBConfig.xml"},
    };
    for (const auto& [folder, name, expected] : cases)
        EXPECT_EQ(Text(CombineFolderAndName(folder, name)), expected);
    // A folder too long to combine gives empty text instead of a shortened path that would point
    // elsewhere.
    EXPECT_EQ(Text(CombineFolderAndName(CString(L'x', 300), L"y")), "");
}

TEST(Diagnostics, ListTheFoldersAndEveryUsersSettings)
{
    // Anna has a device and one hotkey while bo has nothing, so the report shows stored values
    // next to defaults.
    Vorlane::Testing::WriteFile(
        RecorderFiles() / "Config.xml",
        "<vorlaneRecorder><users><user userName=\"anna\"><audioDevice title=\"Mic\" mixer=\"2\" subsource=\"3\" />"
        "<RecPauseHotkey ctrl=\"true\" shift=\"false\" alt=\"false\" charIndex=\"44\" /></user><user userName=\"bo\" />"
        "</users><preferredDesktop>1</preferredDesktop></vorlaneRecorder>");
    const std::filesystem::path program = CopyProbeTo(CurrentRoot() / "inst" / "bin");
    std::string text;
    // The last argument receives the program's output as plain text, since this report is not a
    // list of names and values.
    RunProgram(program, {"diagnostics"}, nullptr, &text);
    const std::string folder = RecorderFiles().string();
    // The comparison is exact, line ends and blank lines included. Anna's pause hotkey appears as
    // ID 1 with index 44; each hotkey that is not stored shows index 47, and a missing device
    // shows -1 twice. The preferredDesktop of 1 stands outside the users and does not reach them:
    // both print Desktop:0.
    EXPECT_EQ(text, "Config File: " + folder + "/Config.xml\r\n\r\n"
                    "RecorderCacheDirectory: " + folder + "/CachedRequests/\r\n\r\n"
                    "RecorderRecordingsDirectory: " + folder + "/Recordings/\r\n\r\n"
                    "PortableRecordingsFolder: " + (CurrentRoot() / "inst" / "Recordings").string() + "/\r\n\r\n"
                    "\r\n  User:0 - anna\r\n"
                    "  Audio Device:Mic-Mixer:2-SubSource:3\r\n  Desktop:0\r\n"
                    "  HotKey Char index:44 - HotKey ID:1 - Ctrl:1 Shift:0 Alt:0\r\n"
                    "  HotKey Char index:47 - HotKey ID:2 - Ctrl:0 Shift:0 Alt:0\r\n"
                    "\r\n  User:1 - bo\r\n"
                    "  Audio Device:-Mixer:-1-SubSource:-1\r\n  Desktop:0\r\n"
                    "  HotKey Char index:47 - HotKey ID:1 - Ctrl:0 Shift:0 Alt:0\r\n"
                    "  HotKey Char index:47 - HotKey ID:2 - Ctrl:0 Shift:0 Alt:0\r\n");
}

} // namespace
