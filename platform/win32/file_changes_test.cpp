/*
 * Checks the calls of file_changes.h on real files under CurrentRoot(), looking at both the error
 * code and what is left on disk. Within a test the steps build on each other, so their order
 * matters: later checks use files that earlier ones moved, emptied or left alone.
 */
#include "platform/win32/file_changes.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {
// The returned string is a temporary that lives until the end of the full expression, so its
// c_str() can be passed straight into a call.
std::wstring W(const fs::path& path)
{
    return Win32::WideFromUtf8(path.string());
}
} // namespace

TEST(MoveFileEx, ReplacesOnlyWhenAsked)
{
    const fs::path a = CurrentRoot() / "a";
    const fs::path b = CurrentRoot() / "b";
    WriteFile(a, "new");
    WriteFile(b, "old");
    // MOVEFILE_COPY_ALLOWED alone gives no right to replace.
    EXPECT_FALSE(MoveFileExW(W(a).c_str(), W(b).c_str(), MOVEFILE_COPY_ALLOWED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadFile(b), "old");
    EXPECT_TRUE(MoveFileExW(W(a).c_str(), W(b).c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING
                                                         | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(ReadFile(b), "new");
    EXPECT_FALSE(fs::exists(a));
    // The move above took "a" away, so the source lookup fails before the target is considered.
    EXPECT_FALSE(MoveFileExW(W(a).c_str(), W(b).c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    fs::create_directories(CurrentRoot() / "dir");
    EXPECT_FALSE(MoveFileExW(W(b).c_str(), W(CurrentRoot() / "dir").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(RemoveDirectory, RemovesEmptyFoldersAndLinksOnly)
{
    const fs::path folder = CurrentRoot() / "f";
    WriteFile(folder / "x", "x");
    EXPECT_FALSE(RemoveDirectoryW(W(folder).c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryW(W(folder / "x").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    // The folder still holds "x", so success here shows that the link went and not what it points
    // to.
    fs::create_directory_symlink(folder, CurrentRoot() / "link");
    EXPECT_TRUE(RemoveDirectoryW(W(CurrentRoot() / "link").c_str()));
    EXPECT_TRUE(fs::exists(folder / "x"));
    fs::remove(folder / "x");
    EXPECT_TRUE(RemoveDirectoryW(W(folder).c_str()));
    EXPECT_FALSE(fs::exists(folder));
}

TEST(SetFileAttributes, ReadOnlyIsTheWriteBits)
{
    const fs::path file = CurrentRoot() / "r";
    WriteFile(file, "x");
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_READONLY));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // FILE_ATTRIBUTE_NORMAL lacks the read-only bit, so this call takes the clearing branch.
    ASSERT_TRUE(SetFileAttributesW(W(file).c_str(), FILE_ATTRIBUTE_NORMAL));
    ::stat(file.c_str(), &st);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    // The low half comes first: early is 1 and late is 4294967296, so comparing low halves alone
    // would fail.
    FILETIME early{1, 0};
    FILETIME late{0, 1};
    EXPECT_EQ(CompareFileTime(&early, &late), -1);
    EXPECT_EQ(CompareFileTime(&late, &early), 1);
    EXPECT_EQ(CompareFileTime(&late, &late), 0);
}

TEST(ShellRename, RenamesOnCollisionWithoutReplacing)
{
    const fs::path root = CurrentRoot();
    WriteFile(root / "Recordings" / "a", "1");
    WriteFile(root / "Old" / "b", "2");
    // The added NUL and the string's own terminator form the double NUL that ends the list. Both
    // strings must outlive operation, which holds pointers into them.
    const std::wstring from = W(root / "Old") + L'\0';
    const std::wstring to = W(root / "Recordings") + L'\0';
    SHFILEOPSTRUCTW operation{nullptr, FO_RENAME, from.c_str(), to.c_str(), FOF_SILENT, FALSE, nullptr, nullptr};
    EXPECT_EQ(Win32::ShellRename(&operation), ERROR_ALREADY_EXISTS);
    operation.fFlags = FOF_SILENT | FOF_RENAMEONCOLLISION;
    EXPECT_EQ(Win32::ShellRename(&operation), 0);
    EXPECT_EQ(ReadFile(root / "Recordings (2)" / "b"), "2");
    EXPECT_EQ(ReadFile(root / "Recordings" / "a"), "1");
    // "Old" was renamed by the call before, so the source is now missing.
    EXPECT_EQ(Win32::ShellRename(&operation), ERROR_FILE_NOT_FOUND);
}
