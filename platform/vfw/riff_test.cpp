/*
 * Checks the chunk code from both sides: a small file is written through RiffFileWriter, its size
 * fields are read at fixed offsets, and the same bytes are walked again with RiffReader. Two more
 * tests cover the limits: nesting too deep and an End with nothing open, then a RiffBuilder buffer
 * whose last chunk claims more data than there is.
 */
#include "platform/vfw/avi_format.h"
#include "platform/vfw/riff.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/file_api.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr FOURCC kWave = MAKEFOURCC('W', 'A', 'V', 'E');

Vfw::RiffReader ReaderOf(const std::vector<std::uint8_t>& bytes)
{
    // Holds bytes by reference, so the vector must outlive the reader. The copy has no range check
    // of its own because RiffReader::Read refuses anything past the size given here.
    return Vfw::RiffReader(
        [&bytes](std::uint64_t offset, void* data, std::size_t size) {
            std::memcpy(data, bytes.data() + offset, size);
            return true;
        },
        bytes.size());
}

} // namespace

// A WAV-like file: odd chunks are padded, list sizes cover what they hold.
TEST(RiffFileWriter, PatchesSizesAndPadsOddChunksAsListsClose)
{
    const auto path = Vorlane::Testing::CurrentRoot() / "sound.wav";
    {
        Vfw::RiffFileWriter writer;
        ASSERT_EQ(writer.Create(path, FILE_SHARE_READ), S_OK);
        ASSERT_EQ(writer.BeginList(FOURCC_RIFF, kWave), S_OK);
        ASSERT_EQ(writer.Begin(MAKEFOURCC('f', 'm', 't', ' ')), S_OK);
        ASSERT_EQ(writer.Write("abc", 3), S_OK);
        ASSERT_EQ(writer.End(), S_OK);
        ASSERT_EQ(writer.Begin(MAKEFOURCC('d', 'a', 't', 'a')), S_OK);
        ASSERT_EQ(writer.Write("0123", 4), S_OK);
        ASSERT_EQ(writer.Close(), S_OK) << "ends the open chunks";
    }
    const std::vector<std::uint8_t> bytes = VfwTesting::FileBytes(path);
    // 12 for the RIFF header and type, 8 + 4 for fmt with its pad byte, 8 + 4 for data: 36 in all.
    // The fmt chunk starts at 12 and the data chunk at 24, with each size field 4 further on.
    ASSERT_EQ(bytes.size(), 12u + 8 + 4 + 8 + 4);
    DWORD riffSize, fmtSize, dataSize;
    std::memcpy(&riffSize, &bytes[4], 4);
    std::memcpy(&fmtSize, &bytes[16], 4);
    std::memcpy(&dataSize, &bytes[28], 4);
    EXPECT_EQ(riffSize, bytes.size() - 8);
    EXPECT_EQ(fmtSize, 3u) << "the size leaves out the pad byte";
    EXPECT_EQ(bytes[23], 0) << "the pad byte";
    EXPECT_EQ(dataSize, 4u);

    const Vfw::RiffReader reader = ReaderOf(bytes);
    Vfw::RiffChunk top;
    ASSERT_TRUE(reader.Header(0, bytes.size(), top));
    EXPECT_TRUE(top.whole);
    EXPECT_EQ(top.listType, kWave);
    std::vector<FOURCC> ids;
    EXPECT_TRUE(reader.ForEach(top.dataOffset, top.End(), 1, [&](const Vfw::RiffChunk& chunk) {
        ids.push_back(chunk.id);
        return true;
    }));
    EXPECT_EQ(ids, (std::vector<FOURCC>{MAKEFOURCC('f', 'm', 't', ' '), MAKEFOURCC('d', 'a', 't', 'a')}));
}

TEST(RiffFileWriter, RefusesNestingPastTheLimitAndUnbalancedEnds)
{
    Vfw::RiffFileWriter writer;
    ASSERT_EQ(writer.Create(Vorlane::Testing::CurrentRoot() / "deep.riff", 0), S_OK);
    EXPECT_EQ(writer.End(), AVIERR_BADPARAM);
    for (int depth = 0; depth < Vfw::kRiffMaxDepth; ++depth)
        ASSERT_EQ(writer.BeginList(FOURCC_LIST, MAKEFOURCC('l', 'i', 's', 't')), S_OK) << depth;
    // Refused before its header is written, so the eight open lists still close without error.
    EXPECT_EQ(writer.Begin(MAKEFOURCC('d', 'e', 'e', 'p')), AVIERR_BADPARAM);
    EXPECT_EQ(writer.Close(), S_OK);
}

TEST(RiffReader, StopsAtAChunkThatRunsPastItsBounds)
{
    Vfw::RiffBuilder b;
    b.Chunk(MAKEFOURCC('o', 'n', 'e', ' '), "x", 1);
    // Starts at 10, after 8 + 1 bytes and a pad, and claims 1000 bytes where only 10 follow.
    const DWORD cut[2] = {MAKEFOURCC('t', 'w', 'o', ' '), 1000};
    b.Append(cut, sizeof cut);
    b.Fill(10);
    const std::vector<std::uint8_t> bytes = b.Bytes();
    const Vfw::RiffReader reader = ReaderOf(bytes);
    std::vector<std::pair<FOURCC, bool>> seen;
    // The cut chunk is still visited, with whole false, and the walk ends after it.
    reader.ForEach(0, bytes.size(), 1, [&](const Vfw::RiffChunk& chunk) {
        seen.emplace_back(chunk.id, chunk.whole);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<std::pair<FOURCC, bool>>{{MAKEFOURCC('o', 'n', 'e', ' '), true},
                                                          {MAKEFOURCC('t', 'w', 'o', ' '), false}}));
    Vfw::RiffChunk chunk;
    EXPECT_FALSE(reader.Header(bytes.size() - 4, bytes.size(), chunk)) << "half a header";
    // Depth 9 is refused before any chunk is read; 8 would pass.
    EXPECT_FALSE(reader.ForEach(0, bytes.size(), Vfw::kRiffMaxDepth + 1, [](const Vfw::RiffChunk&) { return true; }));
}
