/*
 * Checks the file layer declared in file_api.h against real files below the folder that Root()
 * returns. Tests set up files and folders with std::filesystem, POSIX calls or the vt helpers,
 * drive the Win32-style calls mostly through W and Open, then compare return values, last errors
 * and the resulting contents. The last error is shared state that a later call may overwrite, so
 * it is read right after the call it belongs to. An open handle keeps its lock until it is closed,
 * so tests close handles before they expect a conflicting open to succeed. ProgressLog and
 * LogProgress form the recording callback for the copy tests.
 */
#include "platform/win32/file_api.h"

#include "platform/win32/handle.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

// Returns a temporary string. Callers that take c_str() of it may use the pointer only within the
// same full expression, which is long enough for one API call.
std::wstring W(const fs::path& path) { return Win32::WideFromUtf8(path.string()); }

fs::path Root() { return vt::CurrentRoot(); }

// The default disposition creates nothing, so a test that wants a new file must say so. The caller
// owns a handle that was opened and has to close it, otherwise its lock would disturb later opens
// of the same path.
HANDLE Open(const fs::path& path, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING)
{
    return CreateFileW(W(path).c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads from the current file position, not from the start, so callers seek first. The loop ends
// at TRUE with 0 bytes, which marks the end of the file, and also on a failed read, which then
// shows up as text shorter than expected. Afterwards the position is at the end of the file.
std::string ReadAll(HANDLE file)
{
    std::string text;
    char buffer[256];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        text.append(buffer, read);
    return text;
}

// Runs the same bad paths through query, open and delete, so that the three calls cannot drift
// apart in the errors they report.
TEST(FileApiTest, ErrorsFollowOneMapping)
{
    vt::WriteFile(Root() / "file", "x");
    fs::create_directory(Root() / "folder");
    struct Case {
        const char* what;
        fs::path path;
        DWORD error;
    };
    // The third path treats a regular file as a folder. It has to give 3 like a missing folder,
    // because what is wrong lies on the way to the name and not in the name itself.
    const std::vector<Case> missing = {
        {"missing file", Root() / "nothing", ERROR_FILE_NOT_FOUND},
        {"missing folder on the way", Root() / "none" / "file", ERROR_PATH_NOT_FOUND},
        {"path through a file", Root() / "file" / "x", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : missing) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GetFileAttributesW(W(c.path).c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(Open(c.path, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_FALSE(DeleteFileW(W(c.path).c_str()));
        EXPECT_EQ(GetLastError(), c.error);
    }

    // An existing name gives 80 here, whereas MoveFileW reports 183 for the same situation.
    EXPECT_EQ(Open(Root() / "file", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Open(Root() / "folder", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Open(Root() / "file" / "new", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    // An empty path counts as a missing folder (3), not as a missing file (2).
    EXPECT_EQ(GetFileAttributesW(L""), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    // A full disk.
    HANDLE full = Open("/dev/full", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    // On Linux every write to /dev/full fails with ENOSPC, so the error mapping can be tested
    // without filling a disk.
    ASSERT_NE(full, INVALID_HANDLE_VALUE);
    // Starts at 1 so that the later check for 0 shows that WriteFile sets the count even when it
    // fails.
    DWORD written = 1;
    EXPECT_FALSE(WriteFile(full, "abc", 3, &written, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 0u);
    CloseHandle(full);
}

// The limit counts bytes across calls. With 5 allowed, "abc" leaves 2, "defg" writes only "de" and
// fails, and "h" finds nothing left.
TEST(FileApiTest, TheDiskFullSwitchStopsWritesAtItsLimit)
{
    HANDLE file = Open(Root() / "limited", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    Win32::Testing::SetDiskFullAfter(5);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    EXPECT_FALSE(WriteFile(file, "defg", 4, &written, nullptr)) << "passes the limit";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(written, 2u);
    EXPECT_FALSE(WriteFile(file, "h", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_TRUE(WriteFile(file, "", 0, &written, nullptr)) << "nothing to write never fails";
    // The limit is not tied to a handle, so it would also hit later tests if it stayed on. Between
    // setting and lifting it the checks are EXPECT, not ASSERT, so that a failed one still gets
    // here.
    Win32::Testing::SetDiskFullAfter(-1);
    EXPECT_TRUE(WriteFile(file, "ij", 2, &written, nullptr));
    CloseHandle(file);
    // The partial write stays in the file and moves the position: "abc", then "de", then "ij" once
    // the limit is lifted.
    EXPECT_EQ(vt::ReadFile(Root() / "limited"), "abcdeij");
}

// The type depends only on whether the path leads to an existing folder, with links followed. A
// regular file counts as no drive, just like a missing name.
TEST(FileApiTest, ADriveIsThereWhileItsFolderIs)
{
    fs::create_directory(Root() / "stick");
    vt::WriteFile(Root() / "file", "x");
    fs::create_directory_symlink(Root() / "stick", Root() / "linked");
    const struct {
        fs::path path;
        UINT type;
    } cases[] = {
        {Root() / "stick", DRIVE_FIXED},
        {Root() / "linked", DRIVE_FIXED},
        {Root() / "missing", DRIVE_NO_ROOT_DIR},
        {Root() / "file", DRIVE_NO_ROOT_DIR},
        {Root() / "file" / "below", DRIVE_NO_ROOT_DIR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetDriveTypeW(Win32::WideFromUtf8(c.path.string()).c_str()), c.type) << c.path;
    EXPECT_EQ(GetDriveTypeW(nullptr), DRIVE_FIXED) << "the current folder";
    // The link stores the old name, so renaming its target leaves the link in place with nothing
    // behind it.
    fs::rename(Root() / "stick", Root() / "pulled");
    EXPECT_EQ(GetDriveTypeW(Win32::WideFromUtf8((Root() / "linked").string()).c_str()), DRIVE_NO_ROOT_DIR)
        << "a dangling link";
}

TEST(FileApiTest, AttributesDescribeFilesFoldersAndLinks)
{
    vt::WriteFile(Root() / "file", "12345");
    vt::WriteFile(Root() / "readonly", "r");
    // Leaves no write bit for anyone, which is what the read-only attribute stands for.
    fs::permissions(Root() / "readonly", fs::perms::owner_read | fs::perms::group_read);
    fs::create_directory(Root() / "folder");
    fs::create_directory_symlink(Root() / "folder", Root() / "folder-link");
    fs::create_symlink(Root() / "file", Root() / "file-link");
    fs::create_symlink(Root() / "gone", Root() / "dangling");

    struct Case {
        const char* name;
        DWORD attributes;
        ULONGLONG size;
    };
    // Sizes of links are those of their targets: "file-link" reports 5, not the length of the
    // stored path. The dangling link has no target to describe, so only the reparse bit remains,
    // without NORMAL, and the size is 0.
    const std::vector<Case> cases = {
        {"file", FILE_ATTRIBUTE_NORMAL, 5},
        {"readonly", FILE_ATTRIBUTE_READONLY, 1},
        {"folder", FILE_ATTRIBUTE_DIRECTORY, 0},
        {"folder-link", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0},
        {"file-link", FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT, 5},
        {"dangling", FILE_ATTRIBUTE_REPARSE_POINT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = W(Root() / c.name);
        EXPECT_EQ(GetFileAttributesW(path.c_str()), c.attributes);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
        EXPECT_EQ(data.dwFileAttributes, c.attributes);
        // Joins the two halves into one 64-bit size. The cast has to come before the shift, since
        // shifting a 32-bit value by 32 is undefined.
        EXPECT_EQ(static_cast<ULONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow, c.size);
    }

    // Backslashes read as slashes; the write time is the file's.
    const struct timespec times[2] = {{1600000000, 0}, {1600000000, 500000000}};
    // The first entry is the access time, the second the modification time. They differ by half a
    // second, so the check below fails if the two are mixed up or if fractions of a second are
    // lost.
    ASSERT_EQ(::utimensat(AT_FDCWD, (Root() / "file").c_str(), times, 0), 0);
    std::wstring windowsStyle = W(Root() / "file");
    for (wchar_t& c : windowsStyle)
        if (c == L'/')
            c = L'\\';
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExW(windowsStyle.c_str(), GetFileExInfoStandard, &data));
    const FILETIME expected =
        Win32::ToFileTime(std::chrono::system_clock::from_time_t(1600000000) + std::chrono::milliseconds(500));
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, expected.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, expected.dwHighDateTime);
}

// Follows one file through its creation and truncation. The last error matters on success too: it
// is how a caller learns whether CREATE_ALWAYS made a new file (0) or emptied an old one (183).
TEST(FileApiTest, CreationDispositions)
{
    const fs::path path = Root() / "data.bin";
    HANDLE file = Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "old contents", 12, &written, nullptr));
    EXPECT_EQ(written, 12u);
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_EQ(vt::ReadFile(path), "old contents");

    file = Open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Size 0 shows that the 12 old bytes are gone as soon as the open returns, before anything is
    // written.
    EXPECT_EQ(GetFileSize(file, nullptr), 0u);
    CloseHandle(file);

    file = Open(Root() / "fresh", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(file);
    EXPECT_TRUE(fs::exists(Root() / "fresh"));

    // The value 4 is not among the dispositions that file_api.h defines. It has to be refused even
    // though the file exists and could be opened.
    EXPECT_EQ(CreateFileW(W(path).c_str(), GENERIC_READ, 0, nullptr, 4 /* OPEN_ALWAYS */, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Conflicts arise within one process as well, because the lock belongs to the open file
// description and not to the process.
TEST(FileApiTest, ShareModeZeroLocksOutEveryOtherOpener)
{
    const fs::path path = Root() / "locked";
    vt::WriteFile(path, "keep me");
    HANDLE exclusive = Open(path, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);

    struct Case {
        DWORD access;
        DWORD share;
        DWORD disposition;
    };
    // The cases vary access, share mode and disposition, since none of them may get past an
    // exclusive holder. The last one is the dangerous one: CREATE_ALWAYS must fail on the lock
    // before it truncates, which the contents check after the loop confirms.
    for (const Case& c : {Case{GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING},
                          Case{GENERIC_READ, 0, OPEN_EXISTING}, Case{GENERIC_WRITE, FILE_SHARE_WRITE, OPEN_EXISTING},
                          Case{GENERIC_WRITE, 0, CREATE_ALWAYS}}) {
        EXPECT_EQ(Open(path, c.access, c.share, c.disposition), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(vt::ReadFile(path), "keep me");

    // A second handle of the same object shares the lock; it ends with the last handle.
    HANDLE duplicate = Win32::DuplicateHandleInProcess(exclusive);
    // The duplicate is compared with null, while a failed CreateFileW gives INVALID_HANDLE_VALUE.
    ASSERT_NE(duplicate, nullptr);
    CloseHandle(exclusive);
    EXPECT_EQ(Open(path, GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
    CloseHandle(duplicate);
    // With the last handle of the object closed the lock is gone, so an ordinary shared open
    // succeeds again.
    HANDLE again = Open(path, GENERIC_READ, FILE_SHARE_READ);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

// The writer and the reader can be open together because both hold shared locks. The handles are
// closed one at a time to show that a single remaining one is enough to keep an exclusive opener
// out.
TEST(FileApiTest, SharedHandlesCoexistAndKeepExclusiveOpenersOut)
{
    const fs::path path = Root() / "shared";
    vt::WriteFile(path, "x");
    HANDLE writer = Open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    HANDLE reader = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(path, GENERIC_READ, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(writer);
    EXPECT_EQ(Open(path, GENERIC_READ | GENERIC_WRITE, 0), INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    HANDLE exclusive = Open(path, GENERIC_READ, 0);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
}

TEST(FileApiTest, ExclusiveLockHoldsAcrossProcesses)
{
    const fs::path path = Root() / "cross";
    vt::WriteFile(path, "x");
    HANDLE exclusive = Open(path, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
    // The child answers through its return value, 0 for the expected outcome. It opens the path
    // itself and so gets its own open file description, which makes the parent's lock conflict
    // with it.
    EXPECT_EQ(vt::RunInChild([&] {
                  HANDLE h = Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
                  return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION ? 0 : 1;
              }),
              0);
    CloseHandle(exclusive);

    // And the other way round: a shared handle in this process keeps a child's exclusive opener out.
    HANDLE shared = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(shared, INVALID_HANDLE_VALUE);
    EXPECT_EQ(vt::RunInChild([&] { return Open(path, GENERIC_WRITE, 0) == INVALID_HANDLE_VALUE ? 0 : 1; }), 0);
    CloseHandle(shared);
    // The same exclusive open works once the parent's shared handle is closed, so the earlier
    // refusal came from the lock. CloseHandle runs only if the open succeeded.
    EXPECT_EQ(vt::RunInChild([&] {
                  HANDLE h = Open(path, GENERIC_WRITE, 0);
                  return h != INVALID_HANDLE_VALUE && CloseHandle(h) ? 0 : 1;
              }),
              0);
}

TEST(FileApiTest, ReadWriteAndSignedSeeks)
{
    HANDLE file = Open(Root() / "rw", GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "hello world", 11, &done, nullptr));

    struct Case {
        LONGLONG distance;
        DWORD method;
        LONGLONG position;
        const char* rest;
    };
    // The file holds 11 bytes, so -5 from the end is position 6, and -3 from position 11 is 8,
    // which leaves "rld". Each case checks both the reported position and the text read from
    // there.
    for (const Case& c : {Case{6, FILE_BEGIN, 6, "world"}, Case{-5, FILE_END, 6, "world"},
                          Case{-3, FILE_CURRENT, 8, "rld"}, Case{0, FILE_BEGIN, 0, "hello world"}}) {
        LARGE_INTEGER distance, position;
        distance.QuadPart = c.distance;
        // Puts the position at a known 11 first, so that the relative case does not depend on
        // where the previous one stopped reading.
        if (c.method == FILE_CURRENT) {
            LARGE_INTEGER eleven;
            eleven.QuadPart = 11;
            ASSERT_TRUE(SetFilePointerEx(file, eleven, nullptr, FILE_BEGIN));
        }
        ASSERT_TRUE(SetFilePointerEx(file, distance, &position, c.method));
        EXPECT_EQ(position.QuadPart, c.position);
        EXPECT_EQ(ReadAll(file), c.rest);
    }
    LARGE_INTEGER back;
    // The last ReadAll left the position at 11, so -20 would lead to -9. The seek must fail and
    // leave the position alone, as the read below still finds the end of the file.
    back.QuadPart = -20;
    EXPECT_FALSE(SetFilePointerEx(file, back, nullptr, FILE_CURRENT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    char buffer[4];
    // A value other than 0 beforehand, so that the check shows the count being set at the end of
    // the file.
    DWORD read = 7;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));   // at the end
    EXPECT_EQ(read, 0u);
    CloseHandle(file);

    // Access is judged by what the handle was opened for, not by the file's permissions: the same
    // file refuses writes through a reading handle and reads through a writing one.
    HANDLE reader = Open(Root() / "rw", GENERIC_READ, FILE_SHARE_READ);
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(reader);
    HANDLE writer = Open(Root() / "rw", GENERIC_WRITE, FILE_SHARE_READ);
    EXPECT_FALSE(ReadFile(writer, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(writer);

    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x7777770), buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The size is 5 GiB + 7, that is 4 GiB + (1 GiB + 7). The high half is therefore 1 and the low
// half 2^30 + 7, so code that keeps only 32 bits would fail here.
TEST(FileApiTest, SizesPastFourGigabytes)
{
    const fs::path path = Root() / "sparse";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Growing a file with ftruncate leaves a hole, so on file systems with sparse files the
        // test needs hardly any disk space.
        ASSERT_EQ(::ftruncate(fd, (5LL << 30) + 7), 0);
        ::close(fd);
    }
    HANDLE file = Open(path, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 0;
    EXPECT_EQ(GetFileSize(file, &high), static_cast<DWORD>((1u << 30) + 7));
    EXPECT_EQ(high, 1u);
    LARGE_INTEGER size;
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, (5LL << 30) + 7);
    CloseHandle(file);
    // No other handle is opened after the close, so the old value cannot have been given out again
    // and has to be refused.
    EXPECT_EQ(GetFileSize(file, &high), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(FileApiTest, DeleteRemovesFilesAndLinksButNotFolders)
{
    vt::WriteFile(Root() / "file", "x");
    fs::create_directory(Root() / "folder");
    // A link to a folder is the telling case: the link itself must go while the folder behind it
    // stays.
    fs::create_directory_symlink(Root() / "folder", Root() / "link");
    EXPECT_TRUE(DeleteFileW(W(Root() / "file").c_str()));
    EXPECT_FALSE(fs::exists(Root() / "file"));
    EXPECT_TRUE(DeleteFileW(W(Root() / "link").c_str()));
    EXPECT_TRUE(fs::is_directory(Root() / "folder"));
    EXPECT_FALSE(DeleteFileW(W(Root() / "folder").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(FileApiTest, CopyFileKeepsDataAndTimeAndRefusesWhatItMust)
{
    const fs::path source = Root() / "source.txt";
    const fs::path target = Root() / "target.txt";
    vt::WriteFile(source, "payload");
    // A time well in the past, so a target that merely got the time of the copy would not match.
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);

    // Refusing existing targets does not get in the way when the name is still free.
    ASSERT_TRUE(CopyFileW(W(source).c_str(), W(target).c_str(), TRUE));
    EXPECT_EQ(vt::ReadFile(target), "payload");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);

    EXPECT_FALSE(CopyFileW(W(source).c_str(), W(target).c_str(), TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    // The old text is longer than the 7 bytes of "payload", so any tail left from it would show
    // after the copy.
    vt::WriteFile(target, "a much longer old text");
    ASSERT_TRUE(CopyFileW(W(source).c_str(), W(target).c_str(), FALSE));
    EXPECT_EQ(vt::ReadFile(target), "payload");

    // Truncating the target first would destroy the source here, so the copy has to notice that
    // both names are one file before it writes.
    EXPECT_FALSE(CopyFileW(W(source).c_str(), W(source).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(vt::ReadFile(source), "payload");

    EXPECT_FALSE(CopyFileW(W(Root() / "missing").c_str(), W(Root() / "x").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(CopyFileW(W(Root()).c_str(), W(Root() / "x").c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    HANDLE held = Open(target, GENERIC_READ, 0);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Changes the source so that a target still reading "payload" proves the refused copy did not
    // touch it.
    vt::WriteFile(source, "new payload");
    EXPECT_FALSE(CopyFileW(W(source).c_str(), W(target).c_str(), FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(vt::ReadFile(target), "payload");
    CloseHandle(held);
}

// Record and script of one copy, handed to LogProgress through the data pointer. The positions
// count calls from 0, where call 0 is the stream switch before any data and call 1 the first
// finished chunk. SIZE_MAX is never reached and so means not at all.
struct ProgressLog {
    std::vector<std::pair<LONGLONG, DWORD>> calls;   // bytes transferred, reason
    size_t cancelAt = SIZE_MAX;                      // this call answers PROGRESS_CANCEL
    size_t flagAt = SIZE_MAX;                        // this call sets the cancel flag
    size_t quietAt = SIZE_MAX;                       // this call answers PROGRESS_QUIET
    // Must point to the flag passed to the same CopyFileExW call whenever flagAt is set, because
    // LogProgress writes through it without a check.
    BOOL* cancel = nullptr;
    LONGLONG total = 0;
};

DWORD LogProgress(LARGE_INTEGER total, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason,
                  HANDLE, HANDLE, LPVOID data)
{
    auto* log = static_cast<ProgressLog*>(data);
    log->total = total.QuadPart;
    log->calls.emplace_back(transferred.QuadPart, reason);
    // The call has already been recorded, so its own index is the size less one.
    const size_t index = log->calls.size() - 1;
    // Setting the flag still answers PROGRESS_CONTINUE unless another position matches, so the
    // copy is then stopped by the flag alone.
    if (index == log->flagAt)
        *log->cancel = TRUE;
    if (index == log->quietAt)
        return PROGRESS_QUIET;
    return index == log->cancelAt ? PROGRESS_CANCEL : PROGRESS_CONTINUE;
}

TEST(FileApiTest, CopyFileExReportsProgressUpToTheTotal)
{
    const fs::path source = Root() / "big";
    // This makes 3158073 bytes. The number is odd, so a copy in chunks of any even size ends with
    // a shorter one, and the final report must still equal the total.
    const std::string data(3 * 1024 * 1024 + 12345, 'q');
    vt::WriteFile(source, data);
    ProgressLog log;
    ASSERT_TRUE(CopyFileExW(W(source).c_str(), W(Root() / "copy").c_str(), LogProgress, &log, nullptr,
                            COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(vt::ReadFile(Root() / "copy"), data);
    EXPECT_EQ(log.total, static_cast<LONGLONG>(data.size()));
    // At least the stream switch and two chunks, otherwise the loop below would have nothing to
    // compare.
    ASSERT_GE(log.calls.size(), 3u);
    EXPECT_EQ(log.calls.front(), std::make_pair(LONGLONG{0}, CALLBACK_STREAM_SWITCH));
    // Starts at 2 to compare chunk reports with each other, as call 0 is the stream switch. Equal
    // counts fail too: each chunk has to add bytes.
    for (size_t i = 2; i < log.calls.size(); ++i)
        EXPECT_GT(log.calls[i].first, log.calls[i - 1].first);
    EXPECT_EQ(log.calls.back(), std::make_pair(static_cast<LONGLONG>(data.size()), CALLBACK_CHUNK_FINISHED));

    ProgressLog quiet;
    // Asks for quiet at the stream switch, so no chunk is reported, yet the copy runs to its end
    // and succeeds.
    quiet.quietAt = 0;
    ASSERT_TRUE(CopyFileExW(W(source).c_str(), W(Root() / "copy2").c_str(), LogProgress, &quiet, nullptr, 0));
    EXPECT_EQ(quiet.calls.size(), 1u);
}

// Covers the ways to cancel: by the callback's answer, by the flag during the copy and by a flag
// set beforehand.
TEST(FileApiTest, CancelledCopyRemovesItsPartialTarget)
{
    const fs::path source = Root() / "big";
    vt::WriteFile(source, std::string(3 * 1024 * 1024, 'z'));
    const fs::path target = Root() / "partial";

    ProgressLog byAnswer;
    // Call 1 reports the first chunk, so part of the target has been written when the copy is
    // cancelled. The count of 2 shows that no call follows the answer.
    byAnswer.cancelAt = 1;
    EXPECT_FALSE(CopyFileExW(W(source).c_str(), W(target).c_str(), LogProgress, &byAnswer, nullptr, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REQUEST_ABORTED));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(byAnswer.calls.size(), 2u);

    BOOL cancel = FALSE;
    ProgressLog byFlag;
    byFlag.cancel = &cancel;
    // The flag is set during the report of the second chunk. It is read again after that chunk, so
    // a fourth call never comes.
    byFlag.flagAt = 2;
    EXPECT_FALSE(CopyFileExW(W(source).c_str(), W(target).c_str(), LogProgress, &byFlag, &cancel, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REQUEST_ABORTED));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(byFlag.calls.size(), 3u);

    // A flag already set: nothing is created, and an existing target stays.
    vt::WriteFile(target, "before");
    // The flag is still TRUE from the copy above and is reused on purpose; clearing it in between
    // would let this copy succeed.
    EXPECT_FALSE(CopyFileExW(W(source).c_str(), W(Root() / "never").c_str(), nullptr, nullptr, &cancel, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_REQUEST_ABORTED));
    EXPECT_FALSE(fs::exists(Root() / "never"));
    // Both the flag and the existing target are reasons to fail here. What counts is that cleaning
    // up after a cancel does not remove a file that this copy did not create.
    EXPECT_FALSE(CopyFileExW(W(source).c_str(), W(target).c_str(), nullptr, nullptr, &cancel,
                             COPY_FILE_FAIL_IF_EXISTS));
    EXPECT_EQ(vt::ReadFile(target), "before");
}

TEST(FileApiTest, MoveNeverReplaces)
{
    vt::WriteFile(Root() / "a", "a");
    vt::WriteFile(Root() / "b", "b");
    fs::create_directories(Root() / "dir" / "inner");
    // Both files are read back after the refusal, since a failed move may neither change the
    // target nor lose the source.
    EXPECT_FALSE(MoveFileW(W(Root() / "a").c_str(), W(Root() / "b").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(vt::ReadFile(Root() / "a"), "a");
    EXPECT_EQ(vt::ReadFile(Root() / "b"), "b");

    EXPECT_TRUE(MoveFileW(W(Root() / "a").c_str(), W(Root() / "c").c_str()));
    EXPECT_EQ(vt::ReadFile(Root() / "c"), "a");
    EXPECT_FALSE(fs::exists(Root() / "a"));
    // A folder moves together with what it contains, so the inner folder has to turn up below the
    // new name.
    EXPECT_TRUE(MoveFileW(W(Root() / "dir").c_str(), W(Root() / "moved").c_str()));
    EXPECT_TRUE(fs::is_directory(Root() / "moved" / "inner"));

    // The name "a" was given up by the move above, so this is the missing-file case.
    EXPECT_FALSE(MoveFileW(W(Root() / "a").c_str(), W(Root() / "d").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(FileApiTest, DiskFreeSpaceOfTheFileSystem)
{
    ULARGE_INTEGER available, total, free;
    ASSERT_TRUE(GetDiskFreeSpaceExW(W(Root()).c_str(), &available, &total, &free));
    EXPECT_GT(total.QuadPart, 0u);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    // Space available to the caller may be less than the free space, because file systems can
    // reserve blocks for privileged users.
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_TRUE(GetDiskFreeSpaceExW(W(Root()).c_str(), nullptr, &total, nullptr));

    EXPECT_FALSE(GetDiskFreeSpaceExW(W(Root() / "missing").c_str(), &available, &total, &free));
    // Only the last part of the path is missing, which gives 2 for a file. The call asks for a
    // folder, so the answer is 3.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

} // namespace
