/*
 * Runs SHFileOperationW and the item list functions on a small tree of real files under the test
 * root. The base fixture builds the tree and points XDG_DATA_HOME into it, so the recycle bin also
 * lies under the root; a derived fixture adds a large file and a recording progress window. The
 * tests then compare the return value and the aborted flag with what is on disk. The abort hook,
 * the progress window and the environment variable are process-wide, and the fixtures put back the
 * first two after each test.
 */
#include "platform/win32/shell.h"

#include "platform/win32/errors.h"
#include "platform/win32/folders.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

// A list of paths, each ended by a NUL, the list by another.
std::wstring List(const std::vector<fs::path>& paths)
{
    std::wstring list;
    for (const fs::path& path : paths) {
        list += Win32::WideFromUtf8(path.string());
        list += L'\0';
    }
    // Without any path this yields a single NUL, which is an empty list but not an empty string;
    // Run depends on that difference.
    list += L'\0';
    return list;
}

// Starts each test with src holding a.txt (5 bytes), sub/b.txt (4 bytes) and a symbolic link named
// link that points to a.txt.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = vt::CurrentRoot();
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        vt::WriteFile(root / "src" / "a.txt", "alpha");
        vt::WriteFile(root / "src" / "sub" / "b.txt", "beta");
        // The target is relative, so a copied link that keeps its text points to the a.txt beside
        // the copy.
        fs::create_symlink("a.txt", root / "src" / "link");
    }
    // The hook may capture a test's local variables by reference, so it must not outlive the test.
    void TearDown() override { Win32::SetShellCopyAbortHook(nullptr); }

    // Performs one operation without an owner or title. The lists are borrowed by pointer and must
    // live until the call returns.
    int Run(UINT function, const std::wstring& from, const std::wstring& to, FILEOP_FLAGS flags,
            BOOL* aborted = nullptr)
    {
        SHFILEOPSTRUCTW operation{};
        operation.wFunc = function;
        operation.pFrom = from.c_str();
        // An empty string becomes a null pTo, as the deletes need; List({}) still passes a
        // pointer, to a list with no paths.
        operation.pTo = to.empty() ? nullptr : to.c_str();
        operation.fFlags = flags;
        // Preset to TRUE so that a FALSE afterwards proves the operation cleared it.
        operation.fAnyOperationsAborted = TRUE;
        const int result = SHFileOperationW(&operation);
        if (aborted)
            *aborted = operation.fAnyOperationsAborted;
        return result;
    }

    fs::path root;
};

constexpr FILEOP_FLAGS kCopyFlags = FOF_MULTIDESTFILES | FOF_NOCONFIRMATION | FOF_SIMPLEPROGRESS | FOF_NOCONFIRMMKDIR;

TEST_F(ShellTest, CopiesTreesToTheirOwnDestinations)
{
    vt::WriteFile(root / "single.txt", "one");
    BOOL aborted = TRUE;
    // Sources and destinations pair up by position: src becomes dst, and single.txt becomes
    // copy.txt.
    ASSERT_EQ(Run(FO_COPY, List({root / "src", root / "single.txt"}), List({root / "dst", root / "copy.txt"}),
                  kCopyFlags, &aborted),
              0);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(vt::ReadFile(root / "dst" / "a.txt"), "alpha");
    EXPECT_EQ(vt::ReadFile(root / "dst" / "sub" / "b.txt"), "beta");
    // Reading the link itself shows that it was copied with its target text unchanged, not
    // replaced by the content of a.txt.
    EXPECT_EQ(fs::read_symlink(root / "dst" / "link"), "a.txt");
    EXPECT_EQ(vt::ReadFile(root / "copy.txt"), "one");

    // Again onto the existing copy: merged, files replaced without asking.
    vt::WriteFile(root / "src" / "a.txt", "alpha 2");
    ASSERT_EQ(Run(FO_COPY, List({root / "src"}), List({root / "dst"}), kCopyFlags), 0);
    EXPECT_EQ(vt::ReadFile(root / "dst" / "a.txt"), "alpha 2");
    // With its own destination, src is merged into dst and not placed beneath it as dst/src.
    EXPECT_FALSE(fs::exists(root / "dst" / "src"));
}

TEST_F(ShellTest, CopiesIntoOneFolderWithoutMultipleDestinations)
{
    vt::WriteFile(root / "single.txt", "one");
    // Without FOF_MULTIDESTFILES the single destination is a parent folder, here one that does not
    // exist yet, and each source keeps its own name inside it.
    ASSERT_EQ(Run(FO_COPY, List({root / "src", root / "single.txt"}), List({root / "into"}), FOF_NOCONFIRMATION), 0);
    EXPECT_EQ(vt::ReadFile(root / "into" / "src" / "sub" / "b.txt"), "beta");
    EXPECT_EQ(vt::ReadFile(root / "into" / "single.txt"), "one");
}

TEST_F(ShellTest, RefusesBadCopies)
{
    EXPECT_EQ(Run(FO_COPY, List({root / "missing"}), List({root / "x"}), kCopyFlags), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Run(FO_COPY, List({root / "src"}), List({root / "src" / "sub" / "deeper"}), kCopyFlags),
              DE_DESTSUBTREE);
    // The refusal has to come before any folder is made, or the source tree would be left changed.
    EXPECT_FALSE(fs::exists(root / "src" / "sub" / "deeper"));
    EXPECT_EQ(Run(FO_COPY, List({}), List({root / "x"}), kCopyFlags), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Run(FO_COPY, List({root / "src"}), List({}), kCopyFlags), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Run(FO_MOVE, List({root / "src"}), List({root / "x"}), kCopyFlags), ERROR_NOT_SUPPORTED);
    EXPECT_EQ(SHFileOperationW(nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(ShellTest, UserCancelSetsTheAbortedFlag)
{
    std::vector<std::wstring> offered;
    Win32::SetShellCopyAbortHook([&](const std::wstring& source) {
        offered.push_back(source);
        // Lets the first offered file through and cancels at the second. The count of two checked
        // below shows that no further file is offered after the cancel.
        return offered.size() == 2;
    });
    BOOL aborted = FALSE;
    // A user's cancel is not an error: the result is 0 and only the aborted flag tells it from a
    // finished copy.
    EXPECT_EQ(Run(FO_COPY, List({root / "src"}), List({root / "dst"}), kCopyFlags, &aborted), 0);
    EXPECT_TRUE(aborted);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_TRUE(fs::exists(root / "dst" / "a.txt"));
    EXPECT_FALSE(fs::exists(root / "dst" / "sub" / "b.txt"));
}

// A progress window that cancels once the copy has passed a number of bytes.
struct RecordedProgress final : Win32::ShellCopyProgress {
    void SetTotal(ULONGLONG bytes) override { total = bytes; }
    void SetCopied(ULONGLONG bytes) override
    {
        // Once a report falls below the one before, this stays false for the rest of the copy.
        monotonic = monotonic && bytes >= copied;
        copied = bytes;
    }
    bool Cancelled() override { return copied >= cancelAfter; }

    // The largest value, which no copy here reaches, so the copy runs to its end unless a test
    // lowers it.
    ULONGLONG cancelAfter = ~0ull;
    ULONGLONG total = 0;
    ULONGLONG copied = 0;
    bool monotonic = true;
    int windows = 0;
    HWND owner = nullptr;
    std::wstring title;
};
// The window callback is a plain function pointer and cannot capture the fixture, so it finds the
// recorder here. Set before the callback is installed and cleared after it is removed.
RecordedProgress* g_progress = nullptr;

// Stands in for a window: notes what it was asked to show, then runs the copy on the same thread
// and passes its result on, as the caller expects.
int ShowRecordedProgress(HWND owner, const std::wstring& title,
                         const std::function<int(Win32::ShellCopyProgress&)>& copy)
{
    ++g_progress->windows;
    g_progress->owner = owner;
    g_progress->title = title;
    return copy(*g_progress);
}

class ShellProgressTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        g_progress = &progress;
        // The earlier window is kept so that TearDown can put it back.
        previous = Win32::SetShellCopyProgressWindow(&ShowRecordedProgress);
        // 3 MiB, large enough for a cancel to arrive while the file is still being copied.
        std::string big(3u << 20, 'x');
        vt::WriteFile(root / "src" / "big.bin", big);
    }
    void TearDown() override
    {
        Win32::SetShellCopyProgressWindow(previous);
        g_progress = nullptr;
        ShellTest::TearDown();
    }

    // Fills the operation itself because Run sets neither the owner nor the title, which these
    // tests check.
    int Copy(FILEOP_FLAGS flags, BOOL* aborted)
    {
        const std::wstring from = List({root / "src"});
        const std::wstring to = List({root / "copy"});
        SHFILEOPSTRUCTW operation{};
        // A made-up handle that is only compared with what the callback received, never used as a
        // window.
        operation.hwnd = reinterpret_cast<HWND>(0x1234);
        operation.wFunc = FO_COPY;
        operation.pFrom = from.c_str();
        operation.pTo = to.c_str();
        operation.fFlags = flags;
        operation.lpszProgressTitle = L"Copying";
        const int result = SHFileOperationW(&operation);
        *aborted = operation.fAnyOperationsAborted;
        return result;
    }

    RecordedProgress progress;
    Win32::ShellCopyProgressWindow previous = nullptr;
};

TEST_F(ShellProgressTest, TheWindowFollowsEveryByteUnderItsTitleAndOwner)
{
    BOOL aborted = TRUE;
    EXPECT_EQ(Copy(FOF_MULTIDESTFILES | FOF_NOCONFIRMATION | FOF_SIMPLEPROGRESS, &aborted), 0);
    EXPECT_FALSE(aborted);
    EXPECT_EQ(progress.windows, 1);
    EXPECT_EQ(progress.owner, reinterpret_cast<HWND>(0x1234));
    EXPECT_EQ(progress.title, L"Copying");
    // 3145728 + 5 + 4 = 3145737, expected both as the announced total and as the final count.
    const ULONGLONG bytes = (3u << 20) + 5 + 4;   // big.bin, a.txt, sub/b.txt; the link is no file
    EXPECT_EQ(progress.total, bytes);
    EXPECT_EQ(progress.copied, bytes);
    EXPECT_TRUE(progress.monotonic);
    EXPECT_EQ(fs::file_size(root / "copy" / "big.bin"), 3u << 20);
}

TEST_F(ShellProgressTest, ACancelStopsTheCopyWithinTheFile)
{
    progress.cancelAfter = 1u << 20;   // after the first chunk of big.bin, which follows a.txt
    BOOL aborted = FALSE;
    EXPECT_EQ(Copy(FOF_MULTIDESTFILES | FOF_NOCONFIRMATION, &aborted), 0);
    EXPECT_TRUE(aborted);
    // The last report stays below the size of big.bin alone, so the file cannot have been copied
    // to its end.
    EXPECT_LT(progress.copied, 3u << 20) << "the copy stopped inside the file";
    EXPECT_EQ(vt::ReadFile(root / "copy" / "a.txt"), "alpha");
    EXPECT_FALSE(fs::exists(root / "copy" / "big.bin")) << "the partial file goes";
    EXPECT_FALSE(fs::exists(root / "copy" / "sub")) << "nothing after it is copied";
}

TEST_F(ShellProgressTest, ASilentCopyShowsNoWindow)
{
    BOOL aborted = TRUE;
    EXPECT_EQ(Copy(FOF_MULTIDESTFILES | FOF_SILENT, &aborted), 0);
    EXPECT_FALSE(aborted);
    // The recording window is installed here as well, so a count of zero comes from FOF_SILENT.
    EXPECT_EQ(progress.windows, 0);
    EXPECT_EQ(vt::ReadFile(root / "copy" / "a.txt"), "alpha");
}

TEST_F(ShellTest, DeletesTreesWithoutFollowingLinks)
{
    vt::WriteFile(root / "keep" / "kept.txt", "k");
    // A link to a folder outside the deleted tree: following it would remove kept.txt.
    fs::create_directory_symlink(root / "keep", root / "src" / "sub" / "to-keep");
    ASSERT_EQ(Run(FO_DELETE, List({root / "src"}), L"", FOF_SILENT | FOF_NOCONFIRMATION), 0);
    EXPECT_FALSE(fs::exists(root / "src"));
    EXPECT_EQ(vt::ReadFile(root / "keep" / "kept.txt"), "k");
    // Without FOF_ALLOWUNDO the recycle bin is not even created.
    EXPECT_FALSE(fs::exists(root / "data" / "Trash"));
    EXPECT_EQ(Run(FO_DELETE, List({root / "src"}), L"", FOF_SILENT | FOF_NOCONFIRMATION), ERROR_FILE_NOT_FOUND);
}

TEST_F(ShellTest, UndoDeleteLeavesItemAndInfoInTheTrash)
{
    const fs::path trash = root / "data" / "Trash";
    EXPECT_EQ(Win32::TrashFolder(), trash.string());
    // Has the same name as src/a.txt, so the second delete meets a name already taken in the
    // trash.
    vt::WriteFile(root / "other" / "a.txt", "second");
    const FILEOP_FLAGS flags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO;
    ASSERT_EQ(Run(FO_DELETE, List({root / "src" / "a.txt"}), L"", flags), 0);
    ASSERT_EQ(Run(FO_DELETE, List({root / "other" / "a.txt"}), L"", flags), 0);
    ASSERT_EQ(Run(FO_DELETE, List({root / "src" / "sub"}), L"", flags), 0);
    EXPECT_FALSE(fs::exists(root / "src" / "a.txt"));
    EXPECT_FALSE(fs::exists(root / "src" / "sub"));

    EXPECT_EQ(vt::ReadFile(trash / "files" / "a.txt"), "alpha");
    // The number goes before the extension, and the info file below carries the same changed name,
    // which keeps the pair together.
    EXPECT_EQ(vt::ReadFile(trash / "files" / "a.2.txt"), "second");
    EXPECT_EQ(vt::ReadFile(trash / "files" / "sub" / "b.txt"), "beta");
    const std::string info = vt::ReadFile(trash / "info" / "a.txt.trashinfo");
    // Searching backwards from position 0 can match only at the start, so this is a prefix check;
    // the date after it depends on the clock and is left open.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (root / "src" / "a.txt").string() + "\nDeletionDate=", 0), 0u)
        << info;
    EXPECT_NE(vt::ReadFile(trash / "info" / "a.2.txt.trashinfo").find("Path=" + (root / "other" / "a.txt").string()),
              std::string::npos);
    EXPECT_TRUE(fs::exists(trash / "info" / "sub.trashinfo"));
}

TEST_F(ShellTest, AnItemOnAnotherFileSystemIsDeletedOutright)
{
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char pattern[] = "/dev/shm/vorlane-trash-XXXXXX";
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(pattern))
        GTEST_SKIP() << "no second file system at hand";
    const fs::path other = pattern;
    struct stat a {}, b {};
    ::stat(other.c_str(), &a);
    ::stat(root.c_str(), &b);
    // Equal device numbers mean one file system, where the item would go to the trash and the case
    // could not be tested.
    if (a.st_dev == b.st_dev) {
        // The skip leaves the test at once, so the folder has to be removed first.
        fs::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the root's file system";
    }
    vt::WriteFile(other / "item.txt", "x");
    EXPECT_EQ(Run(FO_DELETE, List({other / "item.txt"}), L"", FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO), 0);
    EXPECT_FALSE(fs::exists(other / "item.txt"));
    EXPECT_FALSE(fs::exists(root / "data" / "Trash" / "files" / "item.txt"));
    // An info file without its item would describe something that cannot be restored.
    EXPECT_FALSE(fs::exists(root / "data" / "Trash" / "info" / "item.txt.trashinfo"));
    fs::remove_all(other);
}

TEST_F(ShellTest, TrashInfoEncodesThePath)
{
    vt::WriteFile(root / "with space" / "\xc3\xa4%.txt", "x");
    ASSERT_EQ(Run(FO_DELETE, List({root / "with space" / "\xc3\xa4%.txt"}), L"",
                  FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO),
              0);
    const std::string info = vt::ReadFile(root / "data" / "Trash" / "info" / "\xc3\xa4%.txt.trashinfo");
    // The two UTF-8 bytes of the first letter become %C3%A4, the blank %20 and the percent sign
    // %25, while the slashes stay as they are.
    EXPECT_NE(info.find("/with%20space/%C3%A4%25.txt\n"), std::string::npos) << info;
}

TEST_F(ShellTest, SpecialFolderItemListsCarryThePath)
{
    IMalloc* allocator = nullptr;
    ASSERT_EQ(SHGetMalloc(&allocator), S_OK);
    PIDLIST_ABSOLUTE items = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_APPDATA, &items), S_OK);
    wchar_t path[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(items, path));
    wchar_t expected[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
    EXPECT_STREQ(path, expected);
    EXPECT_TRUE(fs::is_directory(Win32::ToUtf8(path)));
    // The list came from the shell's allocator and has to go back to it; path already holds its
    // own copy of the text.
    allocator->Free(items);
    allocator->Release();

    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x7F, &items), E_INVALIDARG);
    // The variable still held the freed list, so null here shows that a failing call resets the
    // output.
    EXPECT_EQ(items, nullptr);
    EXPECT_FALSE(SHGetPathFromIDListW(nullptr, path));
}

} // namespace
