/*
 * Checks the byte streams over memory, over a file and over several members joined. Each test
 * builds a stream on known bytes, opens it, moves and reads, then compares the error code, the
 * count and the bytes with what the position should give. The file tests share a fixture that
 * writes a patterned file, and one of them uses a second process to hold that file open.
 */
#include "uploader/api/byte_stream.h"

#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// The i / 256 term shifts each block of 256 bytes by one; i * 7 alone repeats after 256, so a read
// exactly 256 bytes off would still match.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 256);
    return bytes;
}

TEST(BufferByteStream, ReadsWhatItHoldsThenNothing)
{
    CBufferByteStream stream(reinterpret_cast<const BYTE*>("abcd"), 4);
    BYTE buffer[10];
    // Not set again after the refused read below, so the first successful read relies on the
    // failure leaving it at 4 or more.
    ULONGLONG count = 10;
    EXPECT_EQ(stream.Read(buffer, &count), static_cast<DWORD>(ERROR_INVALID_PARAMETER));   // closed
    ULONGLONG size = 0;
    EXPECT_EQ(stream.StreamSize(&size), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    ASSERT_EQ(stream.Open(), 0u);
    ASSERT_EQ(stream.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    // At the end a read still succeeds and reports 0 bytes; the end shows in the count, not in the
    // error code.
    count = 10;
    EXPECT_EQ(stream.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 0u);
    // Asking for nothing is an error, which keeps it apart from a read at the end that delivers
    // nothing.
    count = 0;
    EXPECT_EQ(stream.Read(buffer, &count), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    EXPECT_EQ(stream.SetBuffer(buffer, 1, true), static_cast<DWORD>(ERROR_BUSY));
    // None of the four bytes are left, and a value cannot be delivered in part, so the end is an
    // error here, unlike in Read.
    DWORD value = 0;
    EXPECT_EQ(stream.ReadDWord(&value), static_cast<DWORD>(ERROR_HANDLE_EOF));
}

TEST(ByteStream, SkipsWrapAndSkipBackStopsAtTheStart)
{
    CBufferByteStream stream(reinterpret_cast<const BYTE*>("0123456789"), 10);
    ASSERT_EQ(stream.Open(), 0u);
    ASSERT_EQ(stream.Skip(3), 0u);
    // Five back from 3 would pass the start; the move is refused whole and the position stays at 3
    // instead of stopping at 0.
    EXPECT_EQ(stream.SkipBack(5), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
    ULONGLONG position = 0;
    stream.GetPosition(&position);
    EXPECT_EQ(position, 3u);
    // 3 + (2^64 - 1) wraps to 2.
    ASSERT_EQ(stream.Skip(~0ull), 0u);   // -1
    stream.GetPosition(&position);
    EXPECT_EQ(position, 2u);
    // 2 + 100 is past the size, so the position becomes 10 and the call still succeeds.
    ASSERT_EQ(stream.Skip(100), 0u);
    stream.GetPosition(&position);
    EXPECT_EQ(position, 10u);
    ASSERT_EQ(stream.Rewind(), 0u);
    WORD word = 0;
    ASSERT_EQ(stream.ReadWord(&word), 0u);
    // The low byte comes first: 0x30 and 0x31 give 0x3130.
    EXPECT_EQ(word, '0' | ('1' << 8));
    ULONGLONG remaining = 0;
    ASSERT_EQ(stream.GetRemaining(&remaining), 0u);
    EXPECT_EQ(remaining, 8u);
}

TEST(MultipleByteStream, ReadsThroughItsMembersInOrder)
{
    // The members are declared before the joined stream, which keeps only pointers to them, so
    // they outlive it.
    CBufferByteStream three(reinterpret_cast<const BYTE*>("abc"), 3);
    CBufferByteStream five(reinterpret_cast<const BYTE*>("defgh"), 5);
    CMultipleByteStream both({&three, &five});
    ASSERT_EQ(both.Open(), 0u);
    ULONGLONG size = 0;
    ASSERT_EQ(both.StreamSize(&size), 0u);
    EXPECT_EQ(size, 8u);
    BYTE buffer[8];
    // One read has to cross from the first member into the second to fill all 8 bytes.
    ULONGLONG count = 8;
    ASSERT_EQ(both.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 8), "abcdefgh");
    count = 8;
    ASSERT_EQ(both.Read(buffer, &count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(both.AddStream(&three), static_cast<DWORD>(ERROR_BUSY));

    // Skips and skips back cross the members.
    ASSERT_EQ(both.SkipBack(6), 0u);
    // The position is now 8 - 6 = 2, on the last byte of the first member, so three bytes take "c"
    // from it and "de" from the second.
    count = 3;
    ASSERT_EQ(both.Read(buffer, &count), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "cde");
    ASSERT_EQ(both.Close(), 0u);
    // Two members have the indices 0 and 1, so 2 is the first one out of range. The stream is
    // closed beforehand because an open one answers busy.
    EXPECT_EQ(both.RemoveStream(2), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    ASSERT_EQ(both.Open(), 0u);
    ASSERT_EQ(both.Skip(4), 0u);
    // The skip used up the 3 bytes of "abc" and 1 of "defgh"; of the 8 bytes wanted 4 arrive, and
    // count then gives the length to compare.
    count = 8;
    ASSERT_EQ(both.Read(buffer, &count), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), "efgh");
}

TEST(MultipleByteStream, AMembersFailureIsReturnedAtOnce)
{
    // The good member comes first, so one member has already opened when the second fails; the
    // joined stream must still count as closed.
    CBufferByteStream one(reinterpret_cast<const BYTE*>("abc"), 3);
    CFileByteStream missing((Vorlane::Testing::CurrentRoot() / "missing").wstring().c_str());
    CMultipleByteStream both({&one, &missing});
    EXPECT_EQ(both.Open(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    BYTE buffer[8];
    ULONGLONG count = 8;
    // A closed joined stream answers with the invalid handle code, where a closed buffer stream
    // gives invalid parameter, and it leaves count as it was.
    EXPECT_EQ(both.Read(buffer, &count), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(count, 8u);
}

// Writes the file anew before each test. Its 5000 bytes put the positions 600 and 4990 inside it,
// and moves of 6000 and 9000 beyond it.
class FileByteStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_path = Vorlane::Testing::CurrentRoot() / "data.bin";
        m_bytes = Pattern(5000);
        Vorlane::Testing::WriteFile(m_path, m_bytes);
    }
    std::filesystem::path m_path;
    std::string m_bytes;
};

TEST_F(FileByteStreamTest, AMissingFileGivesTwoAndIsNotCreated)
{
    const auto missing = Vorlane::Testing::CurrentRoot() / "absent.bin";
    CFileByteStream stream(missing.wstring().c_str());
    EXPECT_EQ(stream.Open(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(std::filesystem::exists(missing));
    // After the failed Open the stream is still closed, so position, size and skip all answer with
    // the invalid handle code.
    ULONGLONG value = 0;
    EXPECT_EQ(stream.GetPosition(&value), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(stream.StreamSize(&value), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(stream.Skip(1), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FileByteStreamTest, AFileHeldOpenByAnotherProcessGivesThirtyTwo)
{
    // Two pipes set the order: through ready the child reports that it holds the file, through
    // release it is told to let go.
    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::wstring path = m_path.wstring();
    // The child's result tells the failures apart: 1 when it could not open the file, 2 when a
    // pipe failed, 0 when all went well.
    const pid_t child = Vorlane::Testing::StartChild([&] {
        CFileByteStream holder(path.c_str());
        if (holder.Open() != 0)
            return 1;
        char c = 1;
        if (::write(ready[1], &c, 1) != 1 || ::read(release[0], &c, 1) != 1)
            return 2;
        return 0;
    });
    char c = 0;
    // Blocks until the child has the file open; without this the Open below could come first and
    // succeed.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    CFileByteStream stream(path.c_str());
    EXPECT_EQ(stream.Open(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_EQ(::write(release[1], &c, 1), 1);
    // Waiting for the child's end makes sure the file has been let go before the next Open.
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), 0);
    // Once the other process let go it opens, and then holds off even
    // writers that share writing.
    EXPECT_EQ(stream.Open(), 0u);
    const HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);
}

TEST_F(FileByteStreamTest, ANegativeSkipMovesBackAndTheNextReadStartsThere)
{
    CFileByteStream stream(m_path.wstring().c_str());
    ASSERT_EQ(stream.Open(), 0u);
    ASSERT_EQ(stream.Skip(1000), 0u);
    // ~400 + 1 is 2^64 - 400, the two's complement of 400, so 1000 wraps round to 600.
    ASSERT_EQ(stream.Skip(~ULONGLONG(400) + 1), 0u);
    ULONGLONG position = 0;
    stream.GetPosition(&position);
    EXPECT_EQ(position, 600u);
    BYTE buffer[16];
    ULONGLONG count = 16;
    ASSERT_EQ(stream.Read(buffer, &count), 0u);
    // Comparing the bytes, not just the position, shows that the file pointer moved back too.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 16), m_bytes.substr(600, 16));
}

TEST_F(FileByteStreamTest, PositionAndFilePointerStayTogether)
{
    CFileByteStream stream(m_path.wstring().c_str());
    ASSERT_EQ(stream.Open(), 0u);
    // Past the end the position stops at the size, and so does the file pointer.
    ASSERT_EQ(stream.Skip(9000), 0u);
    ASSERT_EQ(stream.SkipBack(10), 0u);
    // The position is 5000 - 10 = 4990, so 10 of the 32 bytes arrive. Had the file pointer gone on
    // to 9000, they would not be the file's last ten.
    BYTE buffer[32];
    ULONGLONG count = 32;
    ASSERT_EQ(stream.Read(buffer, &count), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), count), m_bytes.substr(4990));
    EXPECT_EQ(stream.SkipBack(6000), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

    // After a close the stream starts again at 0.
    ASSERT_EQ(stream.Close(), 0u);
    ASSERT_EQ(stream.Open(), 0u);
    count = 4;
    ASSERT_EQ(stream.Read(buffer, &count), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), m_bytes.substr(0, 4));
    EXPECT_EQ(stream.SetPath(L"other"), static_cast<DWORD>(ERROR_BUSY));

    // The file name "data.bin" alone needs 9 characters with its terminator, so 8 are too few
    // wherever the test root lies.
    TCHAR path[8];
    DWORD length = 8;
    EXPECT_EQ(stream.GetPath(path, &length), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // The refused call still reports the length needed, terminator included, so that a caller can
    // size its buffer and ask again.
    EXPECT_EQ(length, m_path.wstring().size() + 1);
}

} // namespace
