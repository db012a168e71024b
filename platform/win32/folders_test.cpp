/*
 * Checks the shell folder calls and GetTempPathW against paths computed from the current test root
 * and the login name. One table of CSIDL values drives both the test that only asks for paths and
 * the test that creates the folders, so a new folder needs one new row. The failure tests point
 * VORLANE_ROOT at a root of their own making, either an overlong path or a plain file. The
 * temporary folder has its own tests for location and for the buffer size rules.
 */
#include "platform/win32/folders.h"

#include "platform/win32/errors.h"
#include "platform/win32/system_info.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;

namespace {

// Test paths are ASCII.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::string UserFolder() { return CurrentRoot().string() + "/users/" + Win32::UserName(); }

// One row of the table: the CSIDL and where its folder must lie. perUser picks the prefix, the
// user's folder or the bare root, and relative is appended to it as it stands. relative therefore
// starts with "/" or is empty, because neither prefix ends in a slash.
struct FolderCase {
    int csidl;
    bool perUser;
    const char* relative;
};

// CSIDL_PROFILE has an empty tail because it is the user's folder itself. CSIDL_MYDOCUMENTS is the
// same value as CSIDL_PERSONAL and must give the same path.
constexpr FolderCase kFolderCases[] = {
    {CSIDL_PROFILE, true, ""},
    {CSIDL_APPDATA, true, "/AppData/Roaming"},
    {CSIDL_LOCAL_APPDATA, true, "/AppData/Local"},
    {CSIDL_PERSONAL, true, "/Documents"},
    {CSIDL_MYDOCUMENTS, true, "/Documents"},
    {CSIDL_MYVIDEO, true, "/Videos"},
    {CSIDL_DESKTOPDIRECTORY, true, "/Desktop"},
    {CSIDL_STARTUP, true, "/AppData/Roaming/Start Menu/Programs/Startup"},
    {CSIDL_COMMON_APPDATA, false, "/ProgramData"},
    {CSIDL_COMMON_STARTUP, false, "/ProgramData/Start Menu/Programs/Startup"},
    {CSIDL_PROGRAM_FILES, false, "/Program Files"},
    {CSIDL_PROGRAM_FILESX86, false, "/Program Files (x86)"},
    {CSIDL_WINDOWS, false, "/Windows"},
    {CSIDL_SYSTEM, false, "/Windows/System32"},
};

std::string Expected(const FolderCase& c)
{
    return (c.perUser ? UserFolder() : CurrentRoot().string()) + c.relative;
}

} // namespace

TEST(ShellFolders, MapEachFolderBelowTheRootWithoutCreatingIt)
{
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.csidl);
        // The filler shows that the call really writes the path, since an untouched buffer would
        // not match.
        wchar_t path[MAX_PATH] = L"garbage";
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(Narrow(path), Expected(c));
        // Asking for the path must leave the disk alone. This is checked before the second call so
        // that it speaks for SHGetFolderPathW by itself.
        EXPECT_FALSE(fs::exists(Expected(c)));

        wchar_t special[MAX_PATH] = {};
        ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, special, c.csidl, FALSE));
        EXPECT_EQ(Narrow(special), Expected(c));
    }
}

TEST(ShellFolders, CreateTheFolderAndItsParentsWhenAsked)
{
    for (const FolderCase& c : kFolderCases) {
        SCOPED_TRACE(c.csidl);
        wchar_t path[MAX_PATH] = {};
        ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
        EXPECT_EQ(Narrow(path), Expected(c));
        EXPECT_TRUE(fs::is_directory(Expected(c)));
    }
    wchar_t path[MAX_PATH] = {};
    // The loop has already created ProgramData. Without removing it, the last check would pass
    // even if create=TRUE did nothing.
    fs::remove_all(CurrentRoot() / "ProgramData");
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, TRUE));
    EXPECT_TRUE(fs::is_directory(CurrentRoot() / "ProgramData"));
}

TEST(ShellFolders, RejectUnknownFoldersAndMissingBuffers)
{
    wchar_t path[MAX_PATH] = L"garbage";
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x0077, nullptr, 0, path), E_INVALIDARG);
    // A rejected CSIDL also clears the path, so a caller that ignores the result finds an empty
    // string and not old contents.
    EXPECT_EQ(path[0], L'\0');
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, 0x0077, TRUE));
}

TEST(ShellFolders, FailWhenThePathDoesNotFitInMaxPath)
{
    // <root>/ProgramData must stay below MAX_PATH characters with its NUL.
    const std::string base = CurrentRoot().string() + "/";
    // "/ProgramData" counts 12 characters, with its leading slash.
    const std::size_t suffix = std::string("/ProgramData").size();
    // The longest path that fits with its NUL, then one character more.
    for (std::size_t total : {std::size_t{MAX_PATH - 1}, std::size_t{MAX_PATH}}) {
        SCOPED_TRACE(total);
        // Pads the root so that root plus "/ProgramData" is exactly total characters long. The
        // subtraction is unsigned, so the test root must be shorter than total less the suffix.
        const std::string root = base + std::string(total - suffix - base.size(), 'r');
        ::setenv("VORLANE_ROOT", root.c_str(), 1);
        wchar_t path[MAX_PATH] = L"garbage";
        const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, path);
        if (total < MAX_PATH) {
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(std::wstring(path).size(), total);
        } else {
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_EQ(path[0], L'\0');
        }
    }
}

TEST(ShellFolders, ReportAFolderThatCannotBeCreated)
{
    // The root is a file, so nothing can be created below it.
    const fs::path file = CurrentRoot() / "not-a-folder";
    Vorlane::Testing::WriteFile(file, "x");
    ::setenv("VORLANE_ROOT", file.c_str(), 1);
    wchar_t path[MAX_PATH] = {};
    const HRESULT hr = SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path);
    EXPECT_TRUE(FAILED(hr));
    // The HRESULT must wrap a Win32 error, which tells this failure from the plain E_FAIL of an
    // overlong path.
    EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_WIN32);
    EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, path, CSIDL_COMMON_APPDATA, TRUE));
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // GetTempPathW creates its folder without being asked, so it fails here too and reports it
    // with 0.
    EXPECT_EQ(GetTempPathW(MAX_PATH, path), 0u);
}

TEST(TempPath, IsTheUsersLocalTempFolderEndingInASlashAndExists)
{
    ::setenv("TMPDIR", "/somewhere/else", 1);
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, path);
    ::unsetenv("TMPDIR");
    const std::string expected = UserFolder() + "/AppData/Local/Temp/";
    // A result below /somewhere/else would mean that TMPDIR had been followed.
    EXPECT_EQ(Narrow(path), expected);
    EXPECT_EQ(length, expected.size());
    EXPECT_TRUE(fs::is_directory(expected));
}

TEST(TempPath, FollowsTheWindowsBufferRules)
{
    const std::wstring expected = Wide(UserFolder() + "/AppData/Local/Temp/");
    const DWORD length = static_cast<DWORD>(expected.size());
    // result is the expected return value, and written says whether the buffer may change. A size
    // equal to length is still too small because the NUL needs one more unit, so the first size
    // that works is length + 1.
    struct Case {
        DWORD size;
        DWORD result;
        bool written;
    } cases[] = {
        {0, length + 1, false},
        {1, length + 1, false},
        {length, length + 1, false},
        {length + 1, length, true},
        {MAX_PATH, length, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The whole buffer is filled with '#', so in the refused cases even one written character
        // shows up in the comparison.
        std::wstring buffer(MAX_PATH, L'#');
        EXPECT_EQ(GetTempPathW(c.size, buffer.data()), c.result);
        if (c.written)
            EXPECT_EQ(std::wstring(buffer.c_str()), expected);
        else
            EXPECT_EQ(buffer, std::wstring(MAX_PATH, L'#'));
    }
    // A null buffer of size 0 is the way to ask for the needed size.
    EXPECT_EQ(GetTempPathW(0, nullptr), length + 1);
}
