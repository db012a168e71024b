/*
 * Exercises streams made by CreateStreamOnHGlobal: positions, gaps, resizing, block ownership,
 * cloning and copying. Each test builds its own streams and blocks, so none depends on another
 * having run. Reads and writes both advance the one position of a stream, so the expected values
 * follow from the calls before them, and tests seek back to 0 to read from the start.
 */
#include "platform/com/stream.h"

#include "platform/com/comptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

LARGE_INTEGER Move(LONGLONG by)
{
    LARGE_INTEGER move;
    move.QuadPart = by;
    return move;
}

ULARGE_INTEGER Size(ULONGLONG size)
{
    ULARGE_INTEGER value;
    value.QuadPart = size;
    return value;
}

// Cuts the text to the count Read reports, so a result shorter than asked shows where the stream
// ended.
std::string ReadAll(IStream* stream, ULONG bytes)
{
    std::string text(bytes, '\0');
    ULONG read = 0;
    EXPECT_EQ(stream->Read(text.data(), bytes, &read), S_OK);
    text.resize(read);
    return text;
}

TEST(StreamTest, WriteSeekReadStatAndResize)
{
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ULONG written = 0;
    ASSERT_EQ(stream->Write("hello world", 11, &written), S_OK);
    EXPECT_EQ(written, 11u);

    ULARGE_INTEGER position{};
    ASSERT_EQ(stream->Seek(Move(-5), STREAM_SEEK_END, &position), S_OK);
    EXPECT_EQ(position.QuadPart, 6u);
    EXPECT_EQ(ReadAll(stream, 100), "world");
    EXPECT_EQ(ReadAll(stream, 100), ""); // at the end
    EXPECT_EQ(stream->Seek(Move(-1), STREAM_SEEK_SET, nullptr), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(stream->Seek(Move(0), 7, nullptr), STG_E_INVALIDFUNCTION);

    // Writing past the end fills the gap with zeros.
    ASSERT_EQ(stream->Seek(Move(2), STREAM_SEEK_CUR, &position), S_OK);
    // The last read left the position at 11, the end, so two more make 13 without changing the
    // size.
    EXPECT_EQ(position.QuadPart, 13u);
    ASSERT_EQ(stream->Write("!", 1, nullptr), S_OK);
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, 14u);
    EXPECT_EQ(stat.pwcsName, nullptr);
    stream->Seek(Move(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(stream, 100), std::string("hello world\0\0!", 14));

    ASSERT_EQ(stream->SetSize(Size(5)), S_OK);
    stream->Seek(Move(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(stream, 100), "hello");
    // Growing back must bring zeros, not the old " w" still in the block.
    ASSERT_EQ(stream->SetSize(Size(7)), S_OK);
    stream->Seek(Move(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(stream, 100), std::string("hello\0\0", 7));
    EXPECT_EQ(stream->LockRegion(Size(0), Size(1), 0), STG_E_INVALIDFUNCTION);
}

TEST(StreamTest, StartsWithTheBlocksContent)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(block), "abc", 3);
    GlobalUnlock(block);
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(block, FALSE, &stream), S_OK);
    EXPECT_EQ(ReadAll(stream, 10), "abc");
    // The read left the position at 3, so these bytes follow "abc" and grow the block from 3 bytes
    // to 6.
    ASSERT_EQ(stream->Write("def", 3, nullptr), S_OK);
    HGLOBAL under = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(stream, &under), S_OK);
    EXPECT_EQ(under, block);
    stream.Release();
    // Not deleted on release: the block lives on with the written bytes.
    ASSERT_EQ(GlobalSize(block), 6u);
    EXPECT_EQ(std::memcmp(GlobalLock(block), "abcdef", 6), 0);
    GlobalUnlock(block);
    EXPECT_EQ(GlobalFree(block), nullptr);
}

TEST(StreamTest, DeleteOnReleaseFreesTheBlockAfterTheLastClone)
{
    // GHND zeroes the block, so the two bytes after "xy" are known.
    HGLOBAL block = GlobalAlloc(GHND, 4);
    CComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    ASSERT_EQ(stream->Write("xy", 2, nullptr), S_OK);
    CComPtr<IStream> clone;
    ASSERT_EQ(stream->Clone(&clone), S_OK);
    EXPECT_EQ(ReadAll(clone, 10), std::string("\0\0", 2)); // its own position, the same bytes
    // The clone still holds the block, which keeps its 4 bytes until the clone goes too.
    stream.Release();
    EXPECT_EQ(GlobalSize(block), 4u);
    clone.Release();
    EXPECT_EQ(GlobalSize(block), 0u); // freed
    // GlobalFree returns the handle on failure, here because it is no longer valid.
    EXPECT_EQ(GlobalFree(block), block);
}

TEST(StreamTest, CopyToMovesBytesBetweenStreams)
{
    CComPtr<IStream> source, target;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &source), S_OK);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    std::string payload(200000, 'q');
    // One odd byte in the second 64 KiB chunk shows up a chunk copied to the wrong place. The
    // 150000 bytes travel as 65536, 65536 and 18928.
    payload[123456] = 'z';
    ASSERT_EQ(source->Write(payload.data(), static_cast<ULONG>(payload.size()), nullptr), S_OK);
    source->Seek(Move(0), STREAM_SEEK_SET, nullptr);
    ULARGE_INTEGER read{}, written{};
    ASSERT_EQ(source->CopyTo(target, Size(150000), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 150000u);
    EXPECT_EQ(written.QuadPart, 150000u);
    target->Seek(Move(0), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(ReadAll(target, 200000), payload.substr(0, 150000));
    HGLOBAL other = nullptr;
    CComQIPtr<ISequentialStream> sequential(source.p);
    ASSERT_TRUE(sequential);
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &other), E_INVALIDARG);
}

} // namespace
