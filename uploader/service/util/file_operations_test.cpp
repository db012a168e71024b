/*
 * Runs the file helpers, the lock list and the two search iterators against real files below
 * CurrentRoot(). A typical test builds a small tree with WriteFile, calls a helper with paths
 * turned into CString by W, and then reads the disk back through std::filesystem or ReadFile, so a
 * result is checked apart from the helper's own return value. The retry test instead registers a
 * message string, scripts the dialog answers and counts the recorded boxes. Several tests run in
 * stages, where a later check depends on the files an earlier call left or moved.
 */
#include "uploader/service/util/file_operations.h"

#include "platform/win32/file_changes.h"
#include "platform/win32/folders.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "uploader/service/util/file_lock_list.h"
#include "uploader/service/util/find_iterators.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

namespace {

CString W(const fs::path& path)
{
    return Win32::FromUtf8(path.string());
}

// Paths from all depths, relative to the folder, so comparing with an expected set shows a
// leftover file or sub-folder as well as a missing one.
std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.insert(fs::relative(entry.path(), folder).string());
    return names;
}

} // namespace

TEST(FileOperations, CopyFileIfChangedSkipsAMatchingTarget)
{
    const fs::path source = CurrentRoot() / "s.txt";
    const fs::path target = CurrentRoot() / "t.txt";
    WriteFile(source, "same");
    WriteFile(target, "diff");
    // Both texts are 4 bytes long, and equal times hide the different content. The copy therefore
    // counts as unnecessary, and "diff" must survive.
    const utimbuf times{1500000000, 1500000000};
    ::utime(source.c_str(), &times);
    ::utime(target.c_str(), &times);
    EXPECT_TRUE(QVXUtl::FilesMatch(W(source), W(target), true, true));
    EXPECT_TRUE(QVXUtl::CopyFileIfChanged(W(source), W(target), false));
    EXPECT_EQ(ReadFile(target), "diff");

    WriteFile(source, "changed");
    ::chmod(source.c_str(), 0444);
    // The sizes now differ, 7 bytes against 4, so the mismatch shows without comparing times. The
    // source is also read-only here, which gives the write-bit check on the target its meaning.
    EXPECT_FALSE(QVXUtl::FilesMatch(W(source), W(target), true, false));
    EXPECT_TRUE(QVXUtl::CopyFileIfChanged(W(source), W(target), true));
    EXPECT_EQ(ReadFile(target), "changed");
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_NE(st.st_mode & S_IWUSR, 0u);
    EXPECT_FALSE(QVXUtl::CopyFileIfChanged(W(CurrentRoot() / "none"), W(target), false));
    // Turning both comparisons off does not turn off the check that both files exist.
    EXPECT_FALSE(QVXUtl::FilesMatch(W(source), W(CurrentRoot() / "none"), false, false));
}

TEST(FileOperations, UniqueNamesCountFromTheGivenNumber)
{
    const fs::path folder = CurrentRoot() / "u";
    WriteFile(folder / "report.txt", "");
    WriteFile(folder / "report(1).txt", "");
    CString path;
    // Counting starts at 1 and report(1).txt is taken, so 2 is the first free number in both
    // modes. The mode that creates the candidate has to delete it again, or the second check
    // inside the loop fails.
    for (bool test : {false, true}) {
        ASSERT_TRUE(QVXUtl::MakeUniqueFileName(W(folder), L"report.txt", path, 1, test));
        EXPECT_EQ(path, W(folder / "report(2).txt"));
        EXPECT_FALSE(fs::exists(folder / "report(2).txt"));
    }
    WriteFile(folder / "notes", "");
    ASSERT_TRUE(QVXUtl::MakeUniqueFileName(W(folder), L"notes", path, 1, false));
    // The pattern base(counter).extension keeps its "." even when the name has no extension, hence
    // the dot at the end.
    EXPECT_EQ(path, W(folder / "notes(1)."));
    ASSERT_TRUE(QVXUtl::MakeUniqueFileName(W(folder), L"free.txt", path, 1, false));
    EXPECT_EQ(path, W(folder / "free.txt"));
    EXPECT_FALSE(QVXUtl::MakeUniqueFileName(nullptr, L"x", path, 1, false));
    // A missing folder is an error other than "exists": the search ends.
    EXPECT_FALSE(QVXUtl::MakeUniqueFileName(W(folder / "missing"), L"x.txt", path, 1, true));
}

TEST(FileOperations, WriteTestsLeaveNothingBehind)
{
    const fs::path folder = CurrentRoot() / "w";
    EXPECT_FALSE(QVXUtl::CanCreateFileIn(W(folder), false));
    EXPECT_TRUE(QVXUtl::CanCreateFileIn(W(folder), true));
    // A file already named "0" must neither make the write test fail nor be deleted by it.
    WriteFile(folder / "0", "taken");
    EXPECT_TRUE(QVXUtl::CanCreateFileIn(W(folder), false));
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"0"}));

    CString same = W(folder);
    EXPECT_TRUE(QVXUtl::CanWriteToFolder(same, true));
    EXPECT_EQ(same, W(folder));
    EXPECT_EQ(Entries(folder), (std::set<std::string>{"0"}));
    // An empty folder name fails by itself. With the fallback the argument is overwritten with the
    // temporary folder, in the exact form GetTempPathW returns.
    CString empty;
    EXPECT_FALSE(QVXUtl::CanWriteToFolder(empty, false));
    EXPECT_TRUE(QVXUtl::CanWriteToFolder(empty, true));
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    EXPECT_EQ(empty, temp);
}

TEST(FileOperations, TheLockListHoldsOneEntryPerFile)
{
    const fs::path file = CurrentRoot() / "lock" / "a.mp4";
    WriteFile(file, "data");
    // The link gives the same file a second path, so the list has to compare files and not path
    // texts.
    fs::create_directory_symlink(CurrentRoot() / "lock", CurrentRoot() / "alias");
    QVXUtl::CFileLockList list;
    EXPECT_FALSE(list.Lock(W(CurrentRoot() / "lock" / "none")));
    EXPECT_TRUE(list.Lock(W(file)));
    // Locking the file again through the other path succeeds but adds no entry. Locks are not
    // counted: the single Unlock below releases the file, and the next one finds nothing.
    EXPECT_TRUE(list.Lock(W(CurrentRoot() / "alias" / "a.mp4")));
    EXPECT_EQ(list.GetSize(), 1);
    EXPECT_TRUE(list.IsLocked(W(CurrentRoot() / "lock" / "." / "a.mp4")));
    EXPECT_TRUE(list.Unlock(W(CurrentRoot() / "alias" / "a.mp4")));
    EXPECT_FALSE(list.Unlock(W(file)));
    EXPECT_FALSE(list.IsLocked(W(file)));
    EXPECT_TRUE(list.Lock(W(file)));
    EXPECT_TRUE(list.UnlockAll());
    EXPECT_EQ(list.GetSize(), 0);
}

TEST(FileOperations, RetryOperationsAskOnlyForRealFailures)
{
    Win32::RegisterStringTable(nullptr, {{39100, L"Cannot change %1."}});
    Win32::ClearRecordedMessageBoxes();
    // A missing file ends both operations without a question, but with different results: the
    // delete has reached its goal, while the move has nothing to move.
    EXPECT_TRUE(QVXUtl::DeleteFileWithRetry(W(CurrentRoot() / "none"), 39100));
    EXPECT_FALSE(QVXUtl::MoveFileWithRetry(W(CurrentRoot() / "none"), W(CurrentRoot() / "x"), 39100));
    EXPECT_TRUE(Win32::RecordedMessageBoxes().empty());

    // A folder is no file: deleting it fails until the user cancels.
    const fs::path folder = CurrentRoot() / "folder";
    fs::create_directories(folder);
    // Retry leads to a second attempt and a second box, and Cancel then ends the loop, which makes
    // two recorded boxes.
    Win32::ScriptMessageBoxAnswers({IDRETRY, IDCANCEL});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(QVXUtl::DeleteFileWithRetry(W(folder), 39100));
    testing::internal::GetCapturedStderr();
    const auto boxes = Win32::RecordedMessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, L"Cannot change " + std::wstring(W(folder)) + L".");
    EXPECT_EQ(boxes[0].type, MB_RETRYCANCEL);
    // The variant without a dialog reports the reason itself: deleting a folder as a file is
    // refused as access denied.
    EXPECT_EQ(QVXUtl::DeleteFileHr(W(folder)), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    WriteFile(CurrentRoot() / "f", "x");
    EXPECT_EQ(QVXUtl::DeleteFileHr(W(CurrentRoot() / "f")), S_OK);
}

TEST(FileOperations, RecursiveSearchEntersEverySubFolder)
{
    const fs::path root = CurrentRoot() / "tree";
    WriteFile(root / "a" / "1.txt", "");
    WriteFile(root / "$b" / "2.txt", "");
    WriteFile(root / "top.txt", "");
    WriteFile(root / "b.txt", "");
    fs::create_directories(root / "m.txt");
    WriteFile(root / "z.txt", "");
    fs::create_directory_symlink(root / "a", root / "link");

    std::set<std::wstring> all;
    // The pattern "*.*" must also match names without a dot, such as "a" and "$b", because a
    // sub-folder is entered only through a matching entry.
    for (CRecursiveFindFileIterator it(W(root), L"*.*"); it.IsValid(); ++it)
        all.insert(std::wstring(it.GetFilePath()));
    for (const wchar_t* name : {L"a/1.txt", L"$b/2.txt", L"b.txt", L"top.txt", L"z.txt", L"link"})
        EXPECT_EQ(all.count(std::wstring(W(root)) + L"/" + name), 1u) << name;
    // The link is presented as an entry of its parent, but the search does not go through it, so
    // 1.txt appears only below "a".
    EXPECT_EQ(all.count(std::wstring(W(root)) + L"/link/1.txt"), 0u);

    // "m.txt" matches but holds nothing that does: the search goes on.
    std::set<std::wstring> texts;
    // The folders "a" and "$b" do not match "*.txt", so 1.txt and 2.txt are not reached although
    // their own names would match.
    for (CRecursiveFindFileIterator it(W(root), L"*.txt"); it.IsValid(); ++it)
        texts.insert(std::wstring(it.GetFileName()));
    EXPECT_EQ(texts, (std::set<std::wstring>{L"b.txt", L"top.txt", L"z.txt"}));

    CFindFileIterator plain(W(root), L"top.txt");
    ASSERT_TRUE(plain.IsValid());
    // The folder was given without a separator and comes back with one.
    EXPECT_EQ(plain.GetFolder(), W(root) + L"/");
    ++plain;
    EXPECT_FALSE(plain.IsValid());
}

TEST(FileOperations, MoveFolderMovesTheTreeAndReportsProgress)
{
    const fs::path source = CurrentRoot() / "src";
    const fs::path target = CurrentRoot() / "dst";
    WriteFile(source / "a.bin", "12345");
    WriteFile(source / "sub" / "b.bin", "678");
    WriteFile(target / "a.bin", "old");
    std::vector<ULONGLONG> reports;
    // The total is 5 + 3 = 8 bytes. Without overwrite a.bin cannot replace the existing file,
    // which makes the result false, yet b.bin is still moved.
    EXPECT_FALSE(QVXUtl::MoveFolder(W(source), W(target), false,
                                    [&](ULONGLONG moved, ULONGLONG total, const CString&, const CString&) {
                                        EXPECT_EQ(total, 8u);
                                        reports.push_back(moved);
                                    }));
    EXPECT_EQ(ReadFile(target / "a.bin"), "old");
    EXPECT_EQ(ReadFile(target / "sub" / "b.bin"), "678");
    // Two files with one report before and one after each give 4 reports. The last is 8 although
    // a.bin stayed behind, so a file that failed to move still counts towards the progress.
    EXPECT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports.back(), 8u);
    // Only a.bin is left to move. With overwrite it goes through, the emptied source disappears,
    // and the third call fails because there is no source any more.
    EXPECT_TRUE(QVXUtl::MoveFolder(W(source), W(target), true));
    EXPECT_EQ(ReadFile(target / "a.bin"), "12345");
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(QVXUtl::MoveFolder(W(source), W(target), true));
}

TEST(FileOperations, RenameFolderRenamesOnCollision)
{
    WriteFile(CurrentRoot() / "old" / "x", "1");
    WriteFile(CurrentRoot() / "new" / "y", "2");
    // The separator at the end of the folder must not be taken for an empty last name. "new"
    // exists, so the folder becomes "new (2)" and the existing one keeps its content.
    EXPECT_TRUE(QVXUtl::RenameFolder(W(CurrentRoot() / "old") + L"/", L"new"));
    EXPECT_EQ(ReadFile(CurrentRoot() / "new (2)" / "x"), "1");
    EXPECT_EQ(ReadFile(CurrentRoot() / "new" / "y"), "2");
    EXPECT_FALSE(QVXUtl::RenameFolder(W(CurrentRoot() / "old"), L"again"));
}

TEST(FileOperations, ListsSizesAndTextFiles)
{
    const fs::path root = CurrentRoot() / "list";
    WriteFile(root / "a.txt", "123");
    WriteFile(root / "d" / "b.txt", "4567");
    WriteFile(root / "d" / "c.log", "89");
    EXPECT_EQ(QVXUtl::GetFolderSize(W(root), false), 3u);
    // Adds the sub-folder's 4 + 2 bytes to the 3 bytes at the top.
    EXPECT_EQ(QVXUtl::GetFolderSize(W(root), true), 9u);
    EXPECT_EQ(QVXUtl::GetFolderSize(nullptr, true), 0u);

    CStringArray files;
    EXPECT_TRUE(QVXUtl::ListFiles(W(root), files, nullptr, nullptr));
    EXPECT_EQ(files.GetSize(), 3);
    CStringArray texts;
    // The filters capture nothing, which lets them convert to the plain function pointer
    // ListFilesFilter; state would have to travel through the context argument.
    const auto onlyText = [](LPVOID, LPCWSTR path, BOOL*) { return CString(path).Right(4) == L".txt" ? 1 : 0; };
    EXPECT_TRUE(QVXUtl::ListFiles(W(root), texts, onlyText, nullptr));
    EXPECT_EQ(texts.GetSize(), 2);
    CStringArray first;
    const auto stop = [](LPVOID, LPCWSTR, BOOL* goOn) {
        *goOn = FALSE;
        return 1;
    };
    // The filter accepts the file and stops in the same call: that file is still listed, and the
    // false result tells that the listing is incomplete.
    EXPECT_FALSE(QVXUtl::ListFiles(W(root), first, stop, nullptr));
    EXPECT_EQ(first.GetSize(), 1);

    const fs::path text = root / "out.txt";
    EXPECT_TRUE(QVXUtl::WriteTextFile(W(text), L"line\nzwei ü"));
    // The line feed stays a single byte, and "ü" becomes the two UTF-8 bytes C3 BC.
    EXPECT_EQ(ReadFile(text), "line\nzwei \xC3\xBC");
    EXPECT_TRUE(QVXUtl::WriteUtf8TextFile(W(text), L"€", true));
    // The mark takes 3 bytes and "€" another 3. Nothing of the longer earlier text remains, and
    // the size of 6 is checked again through GetFileStatus below.
    EXPECT_EQ(ReadFile(text), "\xEF\xBB\xBF\xE2\x82\xAC");
    CString error;
    EXPECT_FALSE(QVXUtl::WriteUtf8TextFile(W(root / "none" / "x.txt"), L"x", false, &error));
    EXPECT_NE(error.Find(W(root / "none" / "x.txt")), -1);
    EXPECT_FALSE(QVXUtl::WriteTextFile(W(root / "none" / "x.txt"), L"x"));

    FILETIME write{};
    EXPECT_TRUE(QVXUtl::GetFileTimes(W(text), nullptr, nullptr, &write));
    // A FILETIME counts 100-nanosecond steps from 1601, so its high half is nonzero for a
    // present-day file. Times that are not wanted may be null.
    EXPECT_NE(write.dwHighDateTime, 0u);
    EXPECT_FALSE(QVXUtl::GetFileTimes(W(root / "none"), nullptr, nullptr, &write));
    CFileStatus status;
    EXPECT_TRUE(QVXUtl::GetFileStatus(W(text), status));
    EXPECT_EQ(status.m_size, 6u);
}

TEST(FileOperations, TimesTurnIntoLocalFileTimes)
{
    const CTime time(2019, 6, 5, 9, 30, 7);
    const ULONGLONG value = QVXUtl::TimeToFileTime(time);
    // The 64-bit value is split into its low and high halves. FileTimeToSystemTime applies no time
    // zone, so each field has to come back exactly as it was given.
    FILETIME file{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&file, &back));
    EXPECT_EQ(back.wYear, 2019);
    EXPECT_EQ(back.wMonth, 6);
    EXPECT_EQ(back.wDay, 5);
    EXPECT_EQ(back.wHour, 9);
    EXPECT_EQ(back.wMinute, 30);
    EXPECT_EQ(back.wSecond, 7);
}

TEST(FileOperations, CopyFolderWithCallablesPassesNotificationsOn)
{
    const fs::path source = CurrentRoot() / "cs";
    const fs::path target = CurrentRoot() / "ct";
    WriteFile(source / "keep.txt", "abc");
    WriteFile(source / "skip.tmp", "def");
    fs::create_directories(target);
    ULONGLONG last = 0;
    const int result = QVXUtl::CopyFolderWithCallbacks(
        W(source), W(target), true, [&](ULONGLONG done, ULONGLONG, int*) { last = done; },
        [](const wchar_t* path, int, int* include) {
            // Setting *include to 0 keeps the file out of the copy; files for which it is left
            // alone are copied.
            if (CString(path).Right(4) == L".tmp")
                *include = 0;
        },
        false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadFile(target / "keep.txt"), "abc");
    EXPECT_FALSE(fs::exists(target / "skip.tmp"));
    EXPECT_GT(last, 0u);
    // The last argument refuses a target that is not empty, so the first copy's result is cleared
    // away before the second run. That run passes empty callables, and without a filter skip.tmp
    // is copied too.
    fs::remove_all(target);
    fs::create_directories(target);
    EXPECT_EQ(QVXUtl::CopyFolderWithCallbacks(W(source), W(target), true, nullptr, nullptr, false), 0);
    EXPECT_EQ(ReadFile(target / "skip.tmp"), "def");
}
