/*
 * Checks AviReader against damaged and odd files: one left by a killed writer process, a closed
 * one cut at chosen places, and small images put together by Build() from a Layout. Files are
 * opened by path, images in memory through OpenBytes() or a callback that fails on purpose. Each
 * test then compares the result code and, where the file opens, whether idx1 was used, how many
 * chunks were found and what they hold. The killed file is also decoded and opened through
 * AVIFile, which must report the same lengths.
 */
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <unistd.h>

using namespace VfwTesting;

namespace {

std::filesystem::path TestFile(const char* name) { return Vorlane::Testing::CurrentRoot() / name; }

HRESULT OpenBytes(Vfw::AviReader& reader, const std::vector<std::uint8_t>& bytes)
{
    // The callback owns a shared copy of the bytes, since the reader calls it again in
    // ReadChunk(). The caller may therefore pass a temporary, as the tests with Build() do.
    auto shared = std::make_shared<std::vector<std::uint8_t>>(bytes);
    return reader.Open(
        [shared](std::uint64_t offset, void* data, std::size_t size) {
            std::memcpy(data, shared->data() + offset, size);
            return true;
        },
        shared->size());
}

// Decompresses every chunk of a qvx2 stream and compares it with its picture.
void ExpectFramesDecode(const Vfw::AviReader& reader, int width, int height, std::size_t frames)
{
    // Stream 0 must be the video stream, and its frames must come from the same screen pictures
    // that ScreenPicture() draws.
    const Vfw::AviStream& video = reader.Stream(0);
    ASSERT_EQ(video.chunks.size(), frames);
    ASSERT_TRUE(InstallQvx2());
    HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
    ASSERT_NE(hic, nullptr);
    BITMAPINFOHEADER compressed{};
    // Copied out of the byte vector because the header is changed for each frame below, while the
    // reader's format is const.
    std::memcpy(&compressed, video.format.data(), sizeof compressed);
    BITMAPINFOHEADER output = RgbFormat(width, height, 24);
    ASSERT_EQ(ICDecompressBegin(hic, &compressed, &output), ICERR_OK);
    std::vector<std::uint8_t> picture(output.biSizeImage);
    // The frames go to the codec in file order, since a frame that is no key builds on the one
    // before it.
    for (std::size_t i = 0; i < frames; ++i) {
        std::vector<std::uint8_t> frame(video.chunks[i].size);
        ASSERT_EQ(reader.ReadChunk(0, i, frame.data(), frame.size()), S_OK);
        // Compressed frames differ in size, and the codec learns the size of this one from
        // biSizeImage.
        compressed.biSizeImage = static_cast<DWORD>(frame.size());
        ASSERT_EQ(ICDecompress(hic, 0, &compressed, frame.data(), &output, picture.data()), static_cast<DWORD>(ICERR_OK))
            << "frame " << i;
        EXPECT_EQ(picture, ScreenPicture(width, height, 24, static_cast<int>(i))) << "frame " << i;
    }
    ICClose(hic);
}

} // namespace

// The writer is killed between chunks and a partial chunk follows, as a kill
// in the middle of a write leaves it.
TEST(AviReader, RecoversEveryWholeChunkOfAKilledWriter)
{
    const auto path = TestFile("killed.avi");
    // With a key every 10 frames, frames 0, 10 and 20 are keys, so the file ends on frames that
    // depend on an earlier one.
    constexpr int kWidth = 96, kHeight = 64, kFrames = 23, kKeyEvery = 10;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = Vorlane::Testing::StartChild([&]() {
        ::close(ready[0]);
        const std::vector<Qvx2Frame> frames = CompressScreen(kWidth, kHeight, kFrames, kKeyEvery);
        BITMAPINFOHEADER format = RgbFormat(kWidth, kHeight, 24);
        format.biCompression = MAKEFOURCC('q', 'v', 'x', '2');
        Vfw::AviWriter writer;
        if (frames.size() != kFrames || writer.Create(path) != S_OK ||
            writer.AddVideoStream(format, MAKEFOURCC('q', 'v', 'x', '2'), 15, 1) != S_OK ||
            writer.AddAudioStream(PcmFormat(8000, 1)) != S_OK)
            return 1;
        // A frame at 15 per second lasts 16000 / 15 = 1066 bytes of audio, which is 533 whole
        // blocks of 2 bytes.
        const std::vector<std::uint8_t> audio(1066);
        for (const Qvx2Frame& frame : frames)
            if (writer.WriteVideoFrame(frame.bytes.data(), static_cast<DWORD>(frame.bytes.size()), frame.key) != S_OK ||
                writer.WriteAudio(audio.data(), static_cast<DWORD>(audio.size())) != S_OK)
                return 1;
        const char byte = 1;
        // The byte tells the parent that all chunks are written. The child then waits with the
        // writer still open, so that SIGKILL ends it without a destructor and neither idx1 nor the
        // sizes get written.
        if (::write(ready[1], &byte, 1) != 1)
            return 1;
        ::pause();
        return 0;
    });
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end by now. If the child fails and exits, the pipe has
    // no writer left and read() returns 0 instead of blocking forever.
    const bool wrote = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), -1);
    ASSERT_TRUE(wrote) << "the writing child failed";

    // Half a chunk after the last whole one.
    std::vector<std::uint8_t> bytes = FileBytes(path);
    // The header claims 5000 bytes but only 100 follow, so the chunk runs past the end and must
    // not be listed.
    const DWORD partial[2] = {MAKEFOURCC('0', '0', 'd', 'c'), 5000};
    bytes.insert(bytes.end(), reinterpret_cast<const std::uint8_t*>(partial),
                 reinterpret_cast<const std::uint8_t*>(partial) + sizeof partial);
    bytes.resize(bytes.size() + 100, 0xAB);
    WriteBytes(path, bytes);

    Vfw::AviReader reader;
    ASSERT_EQ(reader.Open(path, FILE_SHARE_READ), S_OK);
    // A writer that was never closed has written no idx1, so the chunks can only come from the
    // scan.
    EXPECT_FALSE(reader.UsedIndex());
    ASSERT_EQ(reader.StreamCount(), 2);
    EXPECT_EQ(reader.Stream(0).headerLength, 0u) << "the lengths are patched at close only";
    EXPECT_EQ(reader.Stream(0).header.dwLength, static_cast<DWORD>(kFrames));
    // 23 chunks of 533 blocks make 12259; audio length counts blocks, not chunks.
    EXPECT_EQ(reader.Stream(1).header.dwLength, static_cast<DWORD>(kFrames * 1066 / 2));
    // There is no idx1 to take flags from, so this checks the keys read from the qvx2 frame
    // headers.
    for (std::size_t i = 0; i < reader.Stream(0).chunks.size(); ++i)
        EXPECT_EQ(reader.Stream(0).chunks[i].flags == AVIIF_KEYFRAME, i % kKeyEvery == 0) << "frame " << i;
    ExpectFramesDecode(reader, kWidth, kHeight, kFrames);

    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenW(&file, path.wstring().c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
    PAVISTREAM video = nullptr, audio = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &audio, streamtypeAUDIO, 0), AVIERR_OK);
    // AVIFile must arrive at the lengths counted from the data, not at the 0 stored in the
    // headers.
    EXPECT_EQ(AVIStreamLength(video), kFrames);
    EXPECT_EQ(AVIStreamLength(audio), kFrames * 1066 / 2);
    AVIStreamRelease(video);
    AVIStreamRelease(audio);
    AVIFileRelease(file);
}

// A closed file cut at each kind of place opens with what is whole, or fails.
TEST(AviReader, OpensAFileCutAnywhereWithWhatIsWhole)
{
    const auto path = TestFile("whole.avi");
    WriteRgbPcmAvi(path, 16, 8, 6);
    const std::vector<std::uint8_t> whole = FileBytes(path);
    // The uncut file gives the reference: its offsets place the cuts, and its chunks are what the
    // cut files must still deliver.
    Vfw::AviReader complete;
    ASSERT_EQ(complete.Open(path, FILE_SHARE_READ), S_OK);
    const auto& chunks = complete.Stream(0).chunks;
    // Chunk offsets point at the data, so first - 8 is the header of the first chunk. The last
    // audio chunk closes movi, so its end is where idx1 begins.
    const std::uint64_t first = chunks[0].offset, index = complete.Stream(1).chunks.back().offset +
                                                          complete.Stream(1).chunks.back().size;

    // Cuts before movi leave nothing to play and must fail; from the movi header on, the file
    // opens even with no chunk at all. 150 falls in the first strh, whose data runs from 108 to
    // 164. 3000 falls in the padding, since the writer's headers take a few hundred bytes and movi
    // starts at 4096.
    struct Cut {
        const char* name;
        std::uint64_t size;
        HRESULT result;
    } cuts[] = {
        {"in the RIFF header", 6, AVIERR_BADFORMAT},
        {"in the stream headers", 150, AVIERR_BADFORMAT},
        {"in the padding before movi", 3000, AVIERR_BADFORMAT},
        {"right after the movi header", first - 8, S_OK},
        {"in a chunk header", chunks[2].offset - 4, S_OK},
        {"in a chunk", chunks[3].offset + 10, S_OK},
        {"before idx1", index, S_OK},
        {"in idx1", whole.size() - 20, S_OK},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::vector<std::uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut.size));
        Vfw::AviReader reader;
        ASSERT_EQ(OpenBytes(reader, bytes), cut.result);
        if (FAILED(cut.result))
            continue;
        // In each cut that opens idx1 is missing or broken, so the reader must have scanned. The
        // cut inside idx1 still has to give every chunk.
        EXPECT_FALSE(reader.UsedIndex());
        for (int s = 0; s < 2; ++s) {
            std::size_t expected = 0;
            // A chunk counts when its data ends at or before the cut. Ending exactly there is
            // still whole, as in the cut before idx1.
            for (const auto& chunk : complete.Stream(s).chunks)
                expected += chunk.offset + chunk.size <= cut.size;
            ASSERT_EQ(reader.Stream(s).chunks.size(), expected) << "stream " << s;
            for (std::size_t i = 0; i < expected; ++i) {
                // Comparing the bytes as well as the count catches a scan that finds the right
                // number of chunks at wrong offsets.
                std::vector<std::uint8_t> got(reader.Stream(s).chunks[i].size), want(complete.Stream(s).chunks[i].size);
                ASSERT_EQ(reader.ReadChunk(s, i, got.data(), got.size()), S_OK);
                ASSERT_EQ(complete.ReadChunk(s, i, want.data(), want.size()), S_OK);
                EXPECT_EQ(got, want) << "stream " << s << " chunk " << i;
            }
        }
    }
}

namespace {

// The shape of one test image. The defaults give a file that opens through its index, so a case
// changes only the fields it is about.
struct Layout {
    FOURCC form = formtypeAVI;
    int streams = 1;
    std::size_t avihSize = sizeof(MainAVIHeader);
    std::size_t strfSize = sizeof(BITMAPINFOHEADER);
    bool strh = true;
    int nesting = 0;                 // rec lists around a third chunk
    // Only the claimed size is set here; Build() puts 64 bytes behind the header whatever the
    // claim says.
    std::optional<DWORD> hugeChunk;  // a chunk claiming this size after the two
    // Where the idx1 offsets count from: the movi FOURCC, the start of the file, or the former
    // shifted out of the list.
    enum { None, Relative, Absolute, PastMovi } index = Relative;
    bool riffSizeZero = false;
};

// Two '00db' chunks of 8 bytes in movi, then what the layout asks.
std::vector<std::uint8_t> Build(const Layout& layout)
{
    // Sizes are filled in by End(), so each list has to be ended after everything inside it.
    Vfw::RiffBuilder b;
    const std::size_t riff = b.BeginList(FOURCC_RIFF, layout.form);
    const std::size_t hdrl = b.BeginList(FOURCC_LIST, listtypeAVIHEADER);
    const std::size_t avih = b.Begin(ckidAVIMAINHDR);
    b.Fill(layout.avihSize);
    b.End(avih);
    for (int s = 0; s < layout.streams; ++s) {
        const std::size_t strl = b.BeginList(FOURCC_LIST, listtypeSTREAMHEADER);
        if (layout.strh) {
            AVIStreamHeader header{};
            header.fccType = streamtypeVIDEO;
            header.dwRate = 15;
            header.dwScale = 1;
            b.Chunk(ckidSTREAMHEADER, &header, sizeof header);
        }
        std::vector<std::uint8_t> format(layout.strfSize);
        b.Chunk(ckidSTREAMFORMAT, format.data(), format.size());
        b.End(strl);
    }
    b.End(hdrl);
    const std::size_t movi = b.BeginList(FOURCC_LIST, listtypeAVIMOVIE);
    // Skips "LIST" and the size to reach the movi FOURCC, the base of relative idx1 offsets.
    const std::size_t moviBase = movi + 8;
    std::vector<std::size_t> offsets;
    const std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int i = 0; i < 2; ++i) {
        // idx1 points at the chunk's header, so the offset is taken before the chunk is added.
        offsets.push_back(b.Size());
        b.Chunk(MAKEFOURCC('0', '0', 'd', 'b'), data, sizeof data);
    }
    std::vector<std::size_t> lists;
    for (int i = 0; i < layout.nesting; ++i)
        lists.push_back(b.BeginList(FOURCC_LIST, listtypeAVIRECORD));
    if (layout.nesting)
        b.Chunk(MAKEFOURCC('0', '0', 'd', 'b'), data, sizeof data);
    // The innermost list was opened last and is ended first, so that each outer size covers the
    // lists within it.
    while (!lists.empty()) {
        b.End(lists.back());
        lists.pop_back();
    }
    if (layout.hugeChunk) {
        // Written by hand, since Chunk() would store the true size of the data.
        const DWORD header[2] = {MAKEFOURCC('0', '0', 'd', 'b'), *layout.hugeChunk};
        b.Append(header, sizeof header);
        b.Fill(64);
    }
    b.End(movi);
    if (layout.index != Layout::None) {
        std::vector<AVIINDEXENTRY> entries;
        for (std::size_t offset : offsets) {
            // Relative to movi the two chunks lie at 4 and 20: 4 bytes of FOURCC, then 8 of header
            // and 8 of data for the first. PastMovi turns these into 4100 and 4116, beyond the end
            // of this small list.
            std::uint64_t value = offset - (layout.index == Layout::Absolute ? 0 : moviBase);
            if (layout.index == Layout::PastMovi)
                value += 4096;
            entries.push_back({MAKEFOURCC('0', '0', 'd', 'b'), AVIIF_KEYFRAME, static_cast<DWORD>(value), 8});
        }
        b.Chunk(ckidAVINEWINDEX, entries.data(), entries.size() * sizeof(AVIINDEXENTRY));
    }
    b.End(riff);
    // The RIFF size is the DWORD at offset 4, right after the FOURCC.
    if (layout.riffSizeZero)
        std::memset(b.Bytes().data() + 4, 0, 4);
    return b.Bytes();
}

} // namespace

// Runs the reader over one table of layouts. Limits are tested on both sides, at the last value
// accepted and at one past it, and a bad index or a size that lies must cost no whole chunk.
TEST(AviReader, TakesTheDataOverHeadersAndRefusesWhatPassesTheLimits)
{
    struct Case {
        const char* name;
        Layout layout;
        HRESULT result;
        std::size_t chunks;
        bool usedIndex;
    };
    // Starts from the default Layout and applies one change, so each row shows only how it differs
    // from a plain file.
    auto with = [](auto change) {
        Layout layout;
        change(layout);
        return layout;
    };
    // Passing a limit does not have the same effect everywhere. Too many streams or too long a
    // format refuse the file, while rec lists 12 deep only lose the chunk inside them, leaving 2
    // of 3. 0xFFFFFFF0 added to an offset would wrap in 32 bits and could look as if it fitted.
    // The format past the limit is 2 bytes longer, not 1, which keeps the chunk size even.
    const Case cases[] = {
        {"a plain file", Layout{}, S_OK, 2, true},
        {"no AVI form", with([](Layout& l) { l.form = MAKEFOURCC('W', 'A', 'V', 'E'); }), AVIERR_BADFORMAT, 0, false},
        {"16 streams", with([](Layout& l) { l.streams = 16; }), S_OK, 2, true},
        {"17 streams", with([](Layout& l) { l.streams = 17; }), AVIERR_BADFORMAT, 0, false},
        {"no streams", with([](Layout& l) { l.streams = 0; }), AVIERR_BADFORMAT, 0, false},
        {"a format of 64 KiB", with([](Layout& l) { l.strfSize = 64 * 1024; }), S_OK, 2, true},
        {"a format past 64 KiB", with([](Layout& l) { l.strfSize = 64 * 1024 + 2; }), AVIERR_BADFORMAT, 0, false},
        {"a short main header", with([](Layout& l) { l.avihSize = 20; }), AVIERR_BADFORMAT, 0, false},
        {"a stream list without header", with([](Layout& l) { l.strh = false; }), AVIERR_BADFORMAT, 0, false},
        {"rec lists 6 deep", with([](Layout& l) { l.nesting = 6; l.index = Layout::None; }), S_OK, 3, false},
        {"rec lists 12 deep", with([](Layout& l) { l.nesting = 12; l.index = Layout::None; }), S_OK, 2, false},
        {"a chunk claiming 4 GiB", with([](Layout& l) { l.hugeChunk = 0xFFFFFFF0u; l.index = Layout::None; }), S_OK, 2,
         false},
        {"no index", with([](Layout& l) { l.index = Layout::None; }), S_OK, 2, false},
        {"an index from the file's start", with([](Layout& l) { l.index = Layout::Absolute; }), S_OK, 2, true},
        {"an index past movi", with([](Layout& l) { l.index = Layout::PastMovi; }), S_OK, 2, false},
        {"a RIFF size of 0", with([](Layout& l) { l.riffSizeZero = true; }), S_OK, 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vfw::AviReader reader;
        ASSERT_EQ(OpenBytes(reader, Build(c.layout)), c.result);
        if (FAILED(c.result))
            continue;
        EXPECT_EQ(reader.UsedIndex(), c.usedIndex);
        ASSERT_EQ(reader.Stream(0).chunks.size(), c.chunks);
        // The built headers hold a dwLength of 0, so this value can only come from counting the
        // chunks.
        EXPECT_EQ(reader.Stream(0).header.dwLength, c.chunks);
        for (std::size_t i = 0; i < c.chunks; ++i) {
            std::uint8_t data[8] = {};
            ASSERT_EQ(reader.ReadChunk(0, i, data, sizeof data), S_OK);
            // The last of the 8 data bytes is 8, which shows that the chunk was read to its end
            // and from the right offset.
            EXPECT_EQ(data[7], 8);
        }
        std::uint8_t small[4];
        EXPECT_EQ(reader.ReadChunk(0, 0, small, sizeof small), AVIERR_BUFFERTOOSMALL);
        // The index is one past the last chunk. The buffer is too small as well, so this also
        // fixes that the missing chunk is reported first.
        EXPECT_EQ(reader.ReadChunk(0, c.chunks, small, sizeof small), AVIERR_BADPARAM);
    }
}

TEST(AviReader, ReportsASourceThatFailsAsAReadError)
{
    const std::vector<std::uint8_t> bytes = Build(Layout{});
    // 0 fails the very first read. 40 lies inside the avih data, which runs from 32 to 88. The
    // last 40 bytes are exactly idx1 (8 + 2 * 16), so there all else can be read, and the failure
    // must be reported rather than answered by a scan.
    for (std::uint64_t failFrom : {std::uint64_t{0}, std::uint64_t{40}, std::uint64_t{bytes.size() - 40}}) {
        SCOPED_TRACE(failFrom);
        Vfw::AviReader reader;
        const HRESULT hr = reader.Open(
            [&](std::uint64_t offset, void* data, std::size_t size) {
                // A read fails as soon as a part of it passes failFrom, even when it starts
                // before.
                if (offset + size > failFrom)
                    return false;
                std::memcpy(data, bytes.data() + offset, size);
                return true;
            },
            bytes.size());
        EXPECT_EQ(hr, AVIERR_FILEREAD);
    }
}
