/*
 * Runs the Win32 listing calls on a small real folder and checks masks, order, attributes, sizes
 * and error codes. The fixture fills the folder before each test. List walks a whole listing from
 * the first entry to the close and returns the names with the final error; tests that look at the
 * entry data or change the folder midway call the functions themselves.
 */
#include "platform/win32/file_api.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

std::wstring W(const fs::path& path) { return Win32::WideFromUtf8(path.string()); }

// The names a listing hands out, and the error it ends with.
std::vector<std::string> List(const std::wstring& pattern, DWORD* endError = nullptr)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // No handle was made, so there is nothing to close; the error is the one from the first call.
    if (find == INVALID_HANDLE_VALUE) {
        if (endError)
            *endError = GetLastError();
        return names;
    }
    // The first entry arrives together with the handle, so it is stored before the next one is
    // asked for.
    do
        names.push_back(Win32::ToUtf8(data.cFileName));
    while (FindNextFileW(find, &data));
    // Read before FindClose, which can set the last error itself.
    if (endError)
        *endError = GetLastError();
    EXPECT_TRUE(FindClose(find));
    return names;
}

class FindFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = vt::CurrentRoot() / "list";
        // Created out of byte order, so that a listing in order shows the sorting. "noext" has no
        // dot for "*.*" to match, and "[x].dat" holds characters special to fnmatch.
        vt::WriteFile(folder / "b.txt", "bb");
        vt::WriteFile(folder / "a.txt", "a");
        vt::WriteFile(folder / "noext", "");
        vt::WriteFile(folder / "[x].dat", "");
        fs::create_directory(folder / "sub");
    }
    fs::path folder;
};

TEST_F(FindFilesTest, MasksMatchAsOnWindows)
{
    // "[" sorts before the lower-case letters in byte order, so "[x].dat" comes ahead of "a.txt".
    const std::vector<std::string> all = {".", "..", "[x].dat", "a.txt", "b.txt", "noext", "sub"};
    struct Case {
        const char* mask;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"*", all},
        {"*.*", all},
        {"*.txt", {"a.txt", "b.txt"}},
        {"?.txt", {"a.txt", "b.txt"}},
        {"[x].*", {"[x].dat"}},
        {"a.txt", {"a.txt"}},
        {"s*", {"sub"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        DWORD end = 0;
        EXPECT_EQ(List(W(folder / c.mask), &end), c.names);
        // Shows that the listing started and ran to its end; a failed start would leave another
        // error here.
        EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    }
    // Just the last separator is a backslash, so both kinds have to work in one pattern.
    std::wstring windowsStyle = W(folder) + L"\\*.txt";
    EXPECT_EQ(List(windowsStyle), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(FindFilesTest, EntriesCarryAttributesAndSizes)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(W(folder / "b.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 2u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    // A name without wildcards makes a listing of one entry, so the second call already ends it.
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);

    find = FindFirstFileW(W(folder / "sub").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    FindClose(find);
}

TEST_F(FindFilesTest, FailuresSayWhatIsMissing)
{
    DWORD error = 0;
    EXPECT_TRUE(List(W(folder / "none" / "*"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // The folder exists here and just the mask finds nothing, hence the file error instead of the
    // path error.
    EXPECT_TRUE(List(W(folder / "*.zip"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(List(W(folder / "missing.txt"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // "a.txt" is a file, so it cannot be opened as a folder and counts like a missing one.
    EXPECT_TRUE(List(W(folder / "a.txt" / "*"), &error).empty());
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // An empty folder still lists "." and "..".
    EXPECT_EQ(List(W(folder / "sub" / "*")), (std::vector<std::string>{".", ".."}));

    WIN32_FIND_DATAW data;
    EXPECT_FALSE(FindNextFileW(reinterpret_cast<HANDLE>(0x7777770), &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FindClose(reinterpret_cast<HANDLE>(0x7777770)));
}

TEST_F(FindFilesTest, EntriesRemovedDuringTheListingAreSkipped)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(W(folder / "*.txt").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Win32::ToUtf8(data.cFileName), "a.txt");
    // The names were read when the listing began, so "b.txt" is still among them; its lookup now
    // fails and the listing goes on to its end.
    fs::remove(folder / "b.txt");
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    FindClose(find);
}

} // namespace
