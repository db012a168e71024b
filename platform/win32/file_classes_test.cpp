/*
 * Tries out the file, listing, status, time and array classes on real files below the folder that
 * CurrentRoot() gives. The tests that read back what CStdioFile or CFile wrote put the writer in
 * an inner block, so it is destroyed before the reader opens the same file. Failures arrive either
 * as a thrown CFileException pointer, which each handler frees with Delete() after its last check,
 * or through the exception object handed to Open.
 */
#include "platform/win32/file_classes.h"

#include "platform/win32/collections.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;

namespace {
CString Wide(const fs::path& path)
{
    return Win32::FromUtf8(path.string());
}
} // namespace

TEST(StdioFile, WritesAndReadsUtf8Lines)
{
    const fs::path file = CurrentRoot() / "t.txt";
    {
        CStdioFile out(Wide(file), CFile::modeCreate | CFile::modeWrite | CFile::typeText);
        out.WriteString(L"Grüße\nzwei\r\n");
        out.WriteString(L"drei");
    }
    // The bytes on disk show that text mode adds no "\r" to the first "\n", keeps the one given in
    // "zwei\r\n" and puts no line end after "drei".
    EXPECT_EQ(Vorlane::Testing::ReadFile(file), "Grüße\nzwei\r\ndrei");
    CStdioFile in(Wide(file), CFile::modeRead | CFile::shareDenyWrite);
    CString line;
    std::vector<CString> lines;
    // The last line has no line end and still comes back with TRUE; the call after it is the one
    // that gives FALSE.
    while (in.ReadString(line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<CString>{L"Grüße", L"zwei", L"drei"}));
}

TEST(StdioFile, AFailedOpenThrowsAnExceptionWithItsCause)
{
    // The parent folder does not exist, so modeCreate cannot help, and the cause is badPath rather
    // than fileNotFound.
    const fs::path file = CurrentRoot() / "missing" / "t.txt";
    try {
        CStdioFile out(Wide(file), CFile::modeCreate | CFile::modeWrite);
        // FAIL leaves the test at once, so the checks after the handler run only when the
        // constructor has thrown.
        FAIL() << "no exception";
    } catch (CFileException* error) {
        EXPECT_EQ(error->m_cause, CFileException::badPath);
        EXPECT_EQ(error->m_lOsError, ERROR_PATH_NOT_FOUND);
        wchar_t text[1024] = {};
        EXPECT_TRUE(error->GetErrorMessage(text, 1024));
        EXPECT_NE(std::wstring(text).find(Wide(file).GetString()), std::wstring::npos);
        // Room for 5 characters means 4 of text and the terminator; a cut text still counts as
        // success.
        wchar_t small[5] = {};
        EXPECT_TRUE(error->GetErrorMessage(small, 5));
        EXPECT_EQ(std::wcslen(small), 4u);
        error->Delete();
    }
    // Open reports the same failure by its result and fills the caller's object. That one lives on
    // the stack, so it must not get Delete().
    CFile file2;
    CFileException error;
    EXPECT_FALSE(file2.Open(Wide(file), CFile::modeRead, &error));
    EXPECT_EQ(error.m_cause, CFileException::badPath);
}

TEST(FileFind, ListsEveryEntryOnce)
{
    const fs::path folder = CurrentRoot() / "f";
    Vorlane::Testing::WriteFile(folder / "a.txt", "12345");
    fs::create_directories(folder / "sub");
    CFileFind find;
    BOOL more = find.FindFile(Wide(folder / "*.*"));
    std::set<CString> names;
    int dots = 0;
    // FindFile makes no entry current, so FindNextFile has to run before the getters. Its result
    // tells whether more entries follow, not whether this one is valid: with ".", "..", "a.txt"
    // and "sub" the fourth call gives FALSE, and its entry must still be handled.
    while (more) {
        more = find.FindNextFile();
        if (find.IsDots()) {
            ++dots;
            continue;
        }
        names.insert(find.GetFileName());
        if (find.GetFileName() == L"a.txt") {
            EXPECT_EQ(find.GetLength(), 5u);
            EXPECT_EQ(find.GetFilePath(), Wide(folder / "a.txt"));
            EXPECT_FALSE(find.IsDirectory());
        }
    }
    EXPECT_EQ(dots, 2);
    EXPECT_EQ(names, (std::set<CString>{L"a.txt", L"sub"}));
    // The same object starts a second listing without a Close() in between.
    EXPECT_FALSE(find.FindFile(Wide(folder / "none" / "*.*")));
}

TEST(FileStatus, GivesSizeAndTimes)
{
    const fs::path file = CurrentRoot() / "s.bin";
    Vorlane::Testing::WriteFile(file, "abc");
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus(Wide(file), status));
    EXPECT_EQ(status.m_size, 3u);
    // The file's time and the clock are read at different moments, so a few seconds of difference
    // are accepted.
    EXPECT_LE(std::abs(status.m_mtime.GetTime() - CTime::GetCurrentTime().GetTime()), 5);
    EXPECT_FALSE(CFile::GetStatus(Wide(CurrentRoot() / "none"), status));

    // The time is built from local fields and read back as local fields, so hour 9 stays 9
    // whatever the machine's time zone.
    const CTime time(2019, 6, 5, 9, 30, 7);
    SYSTEMTIME local{};
    ASSERT_TRUE(time.GetAsSystemTime(local));
    EXPECT_EQ(local.wYear, 2019);
    EXPECT_EQ(local.wHour, 9);
    EXPECT_EQ(local.wSecond, 7);
}

TEST(Collections, ArraysCheckTheirIndexes)
{
    CStringArray strings;
    EXPECT_EQ(strings.Add(L"a"), 0);
    EXPECT_EQ(strings.Add(CString(L"b")), 1);
    // The array is now "a", "x", "b". After RemoveAt(0) two elements are left, so index 2 is one
    // past the end, and removing two from index 1 reaches too far as well.
    strings.InsertAt(1, L"x");
    EXPECT_EQ(strings[1], L"x");
    strings.RemoveAt(0);
    EXPECT_EQ(strings.GetSize(), 2);
    EXPECT_THROW(strings.GetAt(2), std::out_of_range);
    EXPECT_THROW(strings.RemoveAt(1, 2), std::out_of_range);
    strings.SetSize(5);
    EXPECT_TRUE(strings[4].IsEmpty());
}

TEST(File, SeeksFromEachOriginAndThrowsBeforeTheStart)
{
    const fs::path file = CurrentRoot() / "seek.bin";
    {
        CFile out(Wide(file), CFile::modeCreate | CFile::modeWrite);
        out.Write("0123456789", 10);
    }
    CFile in(Wide(file), CFile::modeRead | CFile::shareDenyWrite);
    // The rows share one open file and each reads a byte after its seek, so their order matters.
    // The first read ends at 5, and 5 + 2 gives 7; the third row goes to 10 - 3 = 7, its read ends
    // at 8, and 8 - 8 gives 0. Position 25 lies past the end, which is allowed and reads 0 bytes.
    const struct {
        LONGLONG offset;
        UINT from;
        ULONGLONG position;
        char next; // 0: at or past the end
    } cases[] = {
        {4, CFile::begin, 4, '4'},   {2, CFile::current, 7, '7'}, {-3, CFile::end, 7, '7'},
        {-8, CFile::current, 0, '0'}, {25, CFile::begin, 25, 0},  {0, CFile::end, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset << " from " << c.from);
        // Each case starts from where the previous read left the position.
        EXPECT_EQ(in.Seek(c.offset, c.from), c.position);
        EXPECT_EQ(in.GetPosition(), c.position);
        char byte = 0;
        EXPECT_EQ(in.Read(&byte, 1), c.next ? 1u : 0u);
        if (c.next) {
            EXPECT_EQ(byte, c.next);
        }
    }
    // From position 5 in a file of 10 bytes, an offset of -100 lands before the start for each
    // origin: at -100, -95 and -90.
    in.Seek(5, CFile::begin);
    for (const UINT from : {UINT(CFile::begin), UINT(CFile::current), UINT(CFile::end)}) {
        try {
            in.Seek(-100, from);
            ADD_FAILURE() << "no exception from " << from;
        } catch (CFileException* error) {
            EXPECT_EQ(error->m_cause, CFileException::badSeek);
            error->Delete();
        }
    }
    // The failed seeks have left the position where it was.
    EXPECT_EQ(in.GetPosition(), 5u);
    try {
        in.Seek(0, 7);
        ADD_FAILURE() << "no exception for an unknown origin";
    } catch (CFileException* error) {
        EXPECT_EQ(error->m_cause, CFileException::badSeek);
        error->Delete();
    }
}

TEST(File, ClosedFileThrowsOnSeekAndPosition)
{
    CFile file;
    // One call per round, because the first exception would otherwise skip the second call.
    for (int call = 0; call < 2; ++call) {
        try {
            if (call == 0)
                file.Seek(0, CFile::begin);
            else
                file.GetPosition();
            ADD_FAILURE() << "no exception from call " << call;
        } catch (CFileException* error) {
            EXPECT_EQ(error->m_cause, CFileException::invalidFile);
            error->Delete();
        }
    }
}

TEST(StdioFile, PositionCountsOnlyTheLinesHandedOut)
{
    const fs::path file = CurrentRoot() / "lines.txt";
    {
        CStdioFile out(Wide(file), CFile::modeCreate | CFile::modeWrite);
        out.WriteString(L"one\ntwo\nthree\n");
    }
    CStdioFile in(Wide(file), CFile::modeRead);
    CString line;
    ASSERT_TRUE(in.ReadString(line));
    // "one\n" is 4 bytes. The position stays at 4 even if the class has read further ahead into
    // its buffer.
    EXPECT_EQ(in.GetPosition(), 4u);
    // A relative seek counts from the position handed out, so the next line is still "two".
    EXPECT_EQ(in.Seek(0, CFile::current), 4u);
    ASSERT_TRUE(in.ReadString(line));
    EXPECT_EQ(line, L"two");
    // The file has 4 + 4 + 6 = 14 bytes, so 6 back from the end is 8, the start of "three".
    in.Seek(-6, CFile::end);
    ASSERT_TRUE(in.ReadString(line));
    EXPECT_EQ(line, L"three");
}
