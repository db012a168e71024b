/*
 * Runs CopyFolderWithProgress on real folders below the test root and compares the resulting
 * trees, progress calls and result codes. The fixture creates an empty source and target for each
 * test, and its Copy helper passes a Progress record as the context that OnProgress writes to. The
 * tests cover a full filtered copy, cancelling, files and folders in the way, refused arguments
 * and a lack of space.
 */
#include "foundation/util/folder_copy.h"

#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }

// Repeatable pseudo-random contents: the same size and seed give the same bytes. The unsigned
// arithmetic wraps by definition, and bits 16 to 23 of each state become the byte.
std::string Bytes(std::size_t size, unsigned seed)
{
    std::string data(size, '\0');
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return data;
}

// Every regular file below folder, as relative path and contents.
std::vector<std::pair<std::string, std::string>> Files(const fs::path& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    // The iterator does not enter linked folders by default, and linked files are left out here,
    // so only the tree's own files are listed.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && !entry.is_symlink())
            files.emplace_back(fs::relative(entry.path(), folder).string(), vt::ReadFile(entry.path()));
    // Directory iteration has no fixed order; sorting lets two trees be compared with ==.
    std::sort(files.begin(), files.end());
    return files;
}

struct Progress {
    std::vector<std::pair<ULONGLONG, ULONGLONG>> calls;
    // The largest value, which no copied byte count here reaches, so by default nothing is
    // cancelled.
    ULONGLONG cancelAtOrAfter = ~0ull;
};

void OnProgress(ULONGLONG done, ULONGLONG total, DWORD_PTR context, int* cancel)
{
    // Copy installs this callback only together with a Progress record, so the pointer is not null
    // here.
    auto* progress = reinterpret_cast<Progress*>(context);
    progress->calls.emplace_back(done, total);
    if (done >= progress->cancelAtOrAfter)
        *cancel = 1;
}

// Leaves out "*.log" files and folders called "skip".
void SkipLogsAndSkip(const wchar_t* path, int isFolder, DWORD_PTR, int* include)
{
    const std::string text = Win32::ToUtf8(path);
    // The "/" before "skip" makes the whole folder name match; a folder called "noskip" would stay
    // in.
    if ((!isFolder && text.ends_with(".log")) || (isFolder && text.ends_with("/skip")))
        *include = 0;
}

// Both folders are created up front because the copy refuses a missing source or target.
class FolderCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        source = vt::CurrentRoot() / "source";
        target = vt::CurrentRoot() / "target";
        fs::create_directories(source);
        fs::create_directories(target);
    }
    int Copy(bool recursive = true, Progress* progress = nullptr, QVXUtl::PathFilterCallback filter = nullptr,
             bool allowNonEmpty = false)
    {
        // The one context value goes to the filter as well as to the progress callback;
        // SkipLogsAndSkip ignores it.
        return QVXUtl::CopyFolderWithProgress(W(source), W(target), recursive, progress ? OnProgress : nullptr,
                                              reinterpret_cast<DWORD_PTR>(progress), filter, allowNonEmpty);
    }
    fs::path source;
    fs::path target;
};

TEST_F(FolderCopyTest, GeneratedTreeCopiesByteForByteWithFilterAndProgress)
{
    vt::WriteFile(source / "empty.bin", "");
    vt::WriteFile(source / "large.bin", Bytes(2 * 1024 * 1024 + 77, 1));
    vt::WriteFile(source / "notes.txt", Bytes(999, 2));
    vt::WriteFile(source / "a" / "x.bin", Bytes(70000, 3));
    vt::WriteFile(source / "a" / "inner" / "z.bin", Bytes(5, 4));
    vt::WriteFile(source / "a" / "debug.log", Bytes(4000, 5));
    vt::WriteFile(source / "b" / "w.bin", Bytes(1, 6));
    vt::WriteFile(source / "skip" / "big.bin", Bytes(300000, 7));
    fs::create_directories(source / "c" / "empty-folder");
    vt::WriteFile(vt::CurrentRoot() / "elsewhere" / "e.bin", "e");
    // A link to a folder outside the source: it must be neither followed nor recreated in the
    // target.
    fs::create_directory_symlink(vt::CurrentRoot() / "elsewhere", source / "linked");

    Progress progress;
    ASSERT_EQ(Copy(true, &progress, SkipLogsAndSkip), QVXUtl::CopyFolderDone);

    auto expected = Files(source);
    // Applies the filter's rule to the relative paths. The prefix test is enough because the
    // "skip" folder is the one top-level name that starts that way.
    std::erase_if(expected, [](const auto& file) { return file.first.ends_with(".log") || file.first.starts_with("skip"); });
    EXPECT_EQ(Files(target), expected);
    EXPECT_FALSE(fs::exists(target / "skip"));
    EXPECT_FALSE(fs::exists(target / "linked"));
    // A sub-folder is made before its contents are listed, so one with no files still appears in
    // the target.
    EXPECT_TRUE(fs::is_directory(target / "c" / "empty-folder"));

    // The files left in add up to 0 + 2097229 + 999 + 70000 + 5 + 1 = 2168234 bytes; the log and
    // the "skip" folder must not count towards the total.
    ULONGLONG total = 0;
    for (const auto& file : expected)
        total += file.second.size();
    ASSERT_FALSE(progress.calls.empty());
    // The total must be the same in every call, and the bytes done may repeat but not fall, also
    // across file and folder borders.
    for (std::size_t i = 0; i < progress.calls.size(); ++i) {
        EXPECT_EQ(progress.calls[i].second, total);
        if (i > 0) {
            EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
        }
    }
    EXPECT_EQ(progress.calls.back().first, total);
}

TEST_F(FolderCopyTest, WithoutRecursionOnlyTheTopFilesAreCopied)
{
    vt::WriteFile(source / "only" / "inside.bin", "x");
    // Without recursion the sub-folder is not even created, so the target stays empty.
    EXPECT_EQ(Copy(false), QVXUtl::CopyFolderDone);
    EXPECT_TRUE(fs::is_empty(target));
    vt::WriteFile(source / "top.bin", "t");
    EXPECT_EQ(Copy(false), QVXUtl::CopyFolderDone);
    EXPECT_EQ(Files(target), (std::vector<std::pair<std::string, std::string>>{{"top.bin", "t"}}));
}

TEST_F(FolderCopyTest, CancelInTheFirstSubFolderStopsTheWholeWalk)
{
    vt::WriteFile(source / "first" / "x.bin", Bytes(3 * 1024 * 1024, 8));
    vt::WriteFile(source / "second" / "y.bin", "y");
    vt::WriteFile(source / "z-last.bin", "z");
    Progress progress;
    // The first report of at least one byte cancels, which happens inside the copy of x.bin one
    // level down. The cancel then has to pass through the upper level before "second" is reached.
    progress.cancelAtOrAfter = 1;
    EXPECT_EQ(Copy(true, &progress), QVXUtl::CopyFolderCancelled);
    EXPECT_FALSE(fs::exists(target / "first" / "x.bin"));   // the cancelled copy leaves nothing
    EXPECT_FALSE(fs::exists(target / "second"));
    EXPECT_FALSE(fs::exists(target / "z-last.bin"));
}

TEST_F(FolderCopyTest, CancelAfterAFileCopyAlsoStops)
{
    vt::WriteFile(source / "a.bin", "aaaa");
    vt::WriteFile(source / "b.bin", "bbbb");
    Progress progress;
    progress.cancelAtOrAfter = 4;   // reached as a.bin completes
    // Four bytes are the whole of a.bin, so the cancel comes with its completion and must win over
    // the successful copy.
    EXPECT_EQ(Copy(true, &progress), QVXUtl::CopyFolderCancelled);
    EXPECT_FALSE(fs::exists(target / "b.bin"));
}

TEST_F(FolderCopyTest, AnExistingTargetFileFailsDespiteALaterCleanSubFolder)
{
    vt::WriteFile(source / "m-sub" / "a.txt", "new");
    vt::WriteFile(source / "z-sub" / "clean.txt", "clean");
    vt::WriteFile(target / "m-sub" / "a.txt", "old");
    // The failure in "m-sub" must survive the clean result of "z-sub", which is still copied. The
    // target already holds a folder, so a non-empty target has to be allowed.
    EXPECT_EQ(Copy(true, nullptr, nullptr, true), QVXUtl::CopyFolderFileFailed);
    EXPECT_EQ(vt::ReadFile(target / "m-sub" / "a.txt"), "old");
    EXPECT_EQ(vt::ReadFile(target / "z-sub" / "clean.txt"), "clean");

    // On one level: the later files are left, the sub-folders still copied.
    fs::remove_all(target);
    fs::remove_all(source);
    vt::WriteFile(source / "a.txt", "new");
    vt::WriteFile(source / "b.txt", "b");
    vt::WriteFile(source / "sub" / "c.txt", "c");
    vt::WriteFile(target / "a.txt", "old");
    EXPECT_EQ(Copy(true, nullptr, nullptr, true), QVXUtl::CopyFolderFileFailed);
    // b.txt was free to copy but is left out because a.txt had already failed on the same level.
    EXPECT_FALSE(fs::exists(target / "b.txt"));
    EXPECT_EQ(vt::ReadFile(target / "sub" / "c.txt"), "c");
}

TEST_F(FolderCopyTest, ASubFolderThatCannotBeMadeGives4)
{
    vt::WriteFile(source / "sub" / "a.txt", "a");
    // A file holds the name the sub-folder needs, so the folder cannot be made and its contents
    // are not attempted.
    vt::WriteFile(target / "sub", "a file where the folder should go");
    EXPECT_EQ(Copy(true, nullptr, nullptr, true), QVXUtl::CopyFolderCreateFailed);
}

TEST_F(FolderCopyTest, RefusedFoldersHaveTheirCodes)
{
    vt::WriteFile(vt::CurrentRoot() / "file", "f");
    fs::create_directories(source / "inner");
    fs::create_directories(vt::CurrentRoot() / "full");
    vt::WriteFile(vt::CurrentRoot() / "full" / "x", "x");
    const CString root = W(vt::CurrentRoot());
    struct Case {
        CString source;
        CString target;
        int code;
    };
    // The order of the checks matters to the table: "inner" is empty, so it passes the non-empty
    // check and reaches the containment check. The last row is a root only once its backslash is
    // normalised to "/".
    const std::vector<Case> cases = {
        {W(source), W(vt::CurrentRoot() / "full"), QVXUtl::CopyFolderTargetNotEmpty},
        {W(source), W(source / "inner"), QVXUtl::CopyFolderTargetInsideSource},
        {root + L"/missing", W(target), QVXUtl::CopyFolderSourceMissing},
        {root + L"/file", W(target), QVXUtl::CopyFolderSourceNotFolder},
        {W(source), root + L"/missing", QVXUtl::CopyFolderTargetMissing},
        {W(source), root + L"/file", QVXUtl::CopyFolderTargetNotFolder},
        {L"", W(target), QVXUtl::CopyFolderBadPath},
        {W(source), L"", QVXUtl::CopyFolderBadPath},
        {L"/", W(target), QVXUtl::CopyFolderBadPath},
        {W(source), L"\\", QVXUtl::CopyFolderBadPath},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVXUtl::CopyFolderWithProgress(c.source, c.target, true, nullptr, 0, nullptr, false), c.code)
            << Win32::ToUtf8(c.source) << " -> " << Win32::ToUtf8(c.target);
}

TEST_F(FolderCopyTest, ASparseSourceLargerThanTheVolumeGives5)
{
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(target.c_str(), &vfs), 0);
    // One GiB more than the space available to an unprivileged user, so that the total exceeds it
    // even if some space is freed meanwhile.
    const off_t beyond = static_cast<off_t>(vfs.f_bavail * vfs.f_frsize + (1ull << 30));
    const fs::path sparse = source / "sparse.bin";
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // Extending the file sets its length without writing data, so the test itself needs hardly any
    // disk space.
    if (::ftruncate(fd, beyond) != 0) {
        ::close(fd);
        GTEST_SKIP() << "the file system does not take a sparse file of that size";
    }
    ::close(fd);
    // The size check goes by the file's length, not its allocated blocks, and refuses before
    // anything is copied.
    EXPECT_EQ(Copy(), QVXUtl::CopyFolderNoSpace);
    EXPECT_TRUE(fs::is_empty(target));
}

} // namespace
