/*
 * Checks the expansion of environment references and the searches for programs, folders and files
 * against real files below a temporary root and values in the registry. The expected folders lie
 * below CurrentRoot, so the shell and registry answers must point there before a test runs. Within
 * the application test, path and the registry entries carry over from one step to the next, so the
 * order of its steps matters.
 */
#include "uploader/service/util/program_locations.h"

#include "foundation/util/file_utils.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

namespace {

CString W(const fs::path& path)
{
    return Win32::FromUtf8(path.string());
}

// A failed ASSERT returns only from this helper; the calling test goes on and fails at its own
// checks.
void SetDefault(HKEY root, const wchar_t* key, const CString& value)
{
    CRegKey k;
    ASSERT_EQ(k.Create(root, key), ERROR_SUCCESS);
    ASSERT_EQ(k.SetStringValue(nullptr, value), ERROR_SUCCESS);
}

} // namespace

TEST(EnvironmentExpansion, ReplacesReferencesOnceAndIgnoresCase)
{
    ::setenv("WINDIR", "/opt/windows", 1);
    ::setenv("VORLANE_SELF", "a%VORLANE_SELF%b", 1);
    ::setenv("VORLANE_EMPTY", "", 1);
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    };
    // The self-reference shows the single pass: its value is inserted with %VORLANE_SELF% still in
    // it. The lone signs and the unknown name must come back unchanged, while the call still
    // returns true.
    const Case cases[] = {
        {L"%windir%\\system32", L"/opt/windows\\system32"},
        {L"%WinDir%%WINDIR%", L"/opt/windows/opt/windows"},
        {L"x%VORLANE_SELF%y", L"xa%VORLANE_SELF%by"},
        {L"%VORLANE_EMPTY%z", L"z"},
        {L"100% sure %windir%", L"100% sure /opt/windows"},
        {L"%UNKNOWN_VORLANE%", L"%UNKNOWN_VORLANE%"},
        {L"%%", L"%%"},
        {L"tail %", L"tail %"},
    };
    // EXPECT lets the loop go on after a mismatch, so the unsetenv calls below are still reached.
    for (const Case& c : cases) {
        CString text(c.in);
        EXPECT_TRUE(QVXUtl::ExpandEnvironmentVariables(text));
        EXPECT_EQ(text, c.out) << Win32::ToUtf8(c.in);
    }
    ::unsetenv("VORLANE_SELF");
    ::unsetenv("VORLANE_EMPTY");
    ::unsetenv("WINDIR");
}

TEST(ProgramLocations, WellKnownFoldersEndWithTheSeparator)
{
    const CString root = W(CurrentRoot());
    EXPECT_EQ(QVXUtl::GetProgramFilesFolder(), root + L"/Program Files/");
    EXPECT_EQ(QVXUtl::GetWindowsFolder(), root + L"/Windows/");
    EXPECT_EQ(QVXUtl::GetSystem32Folder(), root + L"/Windows/System32/");
    EXPECT_EQ(QVXUtl::GetSystemFolder(), root + L"/Windows/System/");
}

TEST(ProgramLocations, FindsApplicationsThroughRegistryAndFolders)
{
    const fs::path tools = CurrentRoot() / "Tools";
    WriteFile(tools / "app.exe", "x");
    // The marker text proves that a failed search does not write to path.
    CString path = L"unchanged";
    // A full path that does not exist: the name alone is searched.
    EXPECT_FALSE(QVXUtl::FindApplicationPath(W(CurrentRoot() / "gone" / "app.exe"), path, false));
    EXPECT_EQ(path, L"unchanged");
    // The value has the usual form of a quoted program and a quoted argument, so the lookup must
    // drop both the quotes and "%1".
    SetDefault(HKEY_CLASSES_ROOT, L"Applications\\app.exe\\shell\\open\\command",
               L"\"" + W(tools / "app.exe") + L"\" \"%1\"");
    EXPECT_TRUE(QVXUtl::FindApplicationPath(W(CurrentRoot() / "gone" / "app.exe"), path, false));
    EXPECT_EQ(path, W(tools / "app.exe"));
    // This path exists, so it is accepted before the registry is consulted.
    EXPECT_TRUE(QVXUtl::FindApplicationPath(W(tools / "app.exe"), path, false));

    // App Paths takes an unquoted value whole, blanks included.
    const fs::path spaced = CurrentRoot() / "My Tools" / "other.exe";
    WriteFile(spaced, "x");
    SetDefault(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\other.exe", W(spaced));
    EXPECT_TRUE(QVXUtl::FindApplicationPath(L"other.exe", path, false));
    EXPECT_EQ(path, W(spaced));

    // Two levels below Program Files, only when asked.
    const fs::path deep = CurrentRoot() / "Program Files" / "Vendor" / "Suite" / "deep.exe";
    WriteFile(deep, "x");
    EXPECT_FALSE(QVXUtl::FindApplicationPath(L"deep.exe", path, false));
    EXPECT_TRUE(QVXUtl::FindApplicationPath(L"deep.exe", path, true));
    EXPECT_EQ(path, W(deep));
    // The file lies in neither Program Files nor the Windows folder itself, so the search has to
    // go on to System32.
    WriteFile(CurrentRoot() / "Windows" / "System32" / "sys.exe", "x");
    EXPECT_TRUE(QVXUtl::FindApplicationPath(L"sys.exe", path, true));
    EXPECT_EQ(path, QVXUtl::GetSystem32Folder() + L"sys.exe");
    EXPECT_FALSE(QVXUtl::FindApplicationPath(L"", path, true));
}

TEST(ProgramLocations, LocateFileLooksBesideTheProgram)
{
    CString folder;
    // The folder comes without a closing separator, which is why the probe's path and the expected
    // text both add one.
    ASSERT_TRUE(QVXUtl::GetModuleFolder(nullptr, folder));
    const fs::path beside = Win32::ToUtf8(folder) + "/vorlane-locate-probe.txt";
    WriteFile(beside, "x");
    EXPECT_EQ(QVXUtl::LocateFile(L"vorlane-locate-probe.txt"), folder + L"/vorlane-locate-probe.txt");
    // Removing the probe sets up the not-found check below and leaves no file beside the test
    // program.
    fs::remove(beside);
    EXPECT_TRUE(QVXUtl::LocateFile(L"vorlane-locate-probe.txt").IsEmpty());
    const fs::path absolute = CurrentRoot() / "abs.txt";
    WriteFile(absolute, "x");
    EXPECT_EQ(QVXUtl::LocateFile(W(absolute)), W(absolute));
}
