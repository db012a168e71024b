#include "foundation/util/shell_files.h"

#include "platform/win32/shell.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }

class ShellFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = vt::CurrentRoot();
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        vt::WriteFile(root / "folder" / "a.txt", "a");
        vt::WriteFile(root / "folder" / "sub" / "b.txt", "b");
    }
    void TearDown() override { Win32::SetShellCopyAbortHook(nullptr); }
    fs::path root;
};

TEST_F(ShellFilesTest, CopiesFoldersAndFiles)
{
    EXPECT_TRUE(QVXUtl::ShellCopyFiles(W(root / "folder"), W(root / "copy"), L"Copying"));
    EXPECT_EQ(vt::ReadFile(root / "copy" / "sub" / "b.txt"), "b");
    EXPECT_TRUE(QVXUtl::ShellCopyFiles(W(root / "folder" / "a.txt"), W(root / "a-copy.txt"), L"Copying"));
    EXPECT_EQ(vt::ReadFile(root / "a-copy.txt"), "a");
    EXPECT_FALSE(QVXUtl::ShellCopyFiles(W(root / "missing"), W(root / "x"), L"Copying"));
    EXPECT_FALSE(QVXUtl::ShellCopyFiles(L"", W(root / "x"), L"Copying"));
}

TEST_F(ShellFilesTest, UserAbortIsAFailure)
{
    Win32::SetShellCopyAbortHook([](const std::wstring&) { return true; });
    EXPECT_FALSE(QVXUtl::ShellCopyFiles(W(root / "folder"), W(root / "copy"), L"Copying"));
    EXPECT_FALSE(fs::exists(root / "copy" / "a.txt"));
}

TEST_F(ShellFilesTest, DeletesOutrightOrToTheRecycleBin)
{
    EXPECT_TRUE(QVXUtl::ShellDeleteFile(W(root / "folder" / "sub"), false));
    EXPECT_FALSE(fs::exists(root / "folder" / "sub"));
    EXPECT_FALSE(fs::exists(root / "data" / "Trash" / "files" / "sub"));

    EXPECT_TRUE(QVXUtl::ShellDeleteFile(W(root / "folder"), true));
    EXPECT_FALSE(fs::exists(root / "folder"));
    EXPECT_EQ(vt::ReadFile(root / "data" / "Trash" / "files" / "folder" / "a.txt"), "a");
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "folder.trashinfo"));

    EXPECT_FALSE(QVXUtl::ShellDeleteFile(W(root / "folder"), false));
    EXPECT_FALSE(QVXUtl::ShellDeleteFile(L"", true));
}

} // namespace
