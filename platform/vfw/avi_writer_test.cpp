/*
 * Drives the AVI writer through its public calls and judges the files it leaves on disk. A test
 * creates a file under the current test root, adds streams, writes chunks and closes, and reads
 * the file after that, since the counts and the index are complete only then. The results are
 * checked from three sides: ffmpeg decodes them, a stored file is compared byte for byte, and the
 * project's own reader opens them through the index. The remaining tests pin which calls are
 * refused in which state and what permissions the file ends up with.
 */
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/vfw_test_media.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

using namespace VfwTesting;

namespace {

std::filesystem::path TestFile(const char* name) { return Vorlane::Testing::CurrentRoot() / name; }

// The rows of a bottom-up DIB top row first, as ffmpeg hands out raw video.
std::vector<std::uint8_t> TopDown(const std::vector<std::uint8_t>& dib, std::size_t stride)
{
    std::vector<std::uint8_t> rows;
    // The index is unsigned, so it is tested before it is decremented: 48 rows run from 47 down to
    // 0 and the loop ends without passing below zero.
    for (std::size_t row = dib.size() / stride; row-- > 0;)
        rows.insert(rows.end(), dib.begin() + static_cast<std::ptrdiff_t>(row * stride),
                    dib.begin() + static_cast<std::ptrdiff_t>((row + 1) * stride));
    return rows;
}

} // namespace

TEST(AviWriter, FfmpegDecodesEveryFrameAndSampleAsWritten)
{
    const auto path = TestFile("rgb.avi");
    constexpr int kWidth = 64, kHeight = 48, kFrames = 12;
    std::vector<std::int16_t> pcm;
    // The samples written are handed back in pcm, so the audio can be compared below without being
    // generated a second time.
    WriteRgbPcmAvi(path, kWidth, kHeight, kFrames, &pcm);

    bool ok = false;
    const std::vector<std::uint8_t> video = FfmpegOutput(path, "-map 0:v -f rawvideo -pix_fmt bgr24", ok);
    ASSERT_TRUE(ok);
    // A row takes 64 * 3 = 192 bytes, already a multiple of 4, so the DIB has no row padding and a
    // frame is 9216 bytes in both layouts. A width that needs padding would break the plain
    // memcmp.
    const std::size_t frameSize = kWidth * kHeight * 3;
    ASSERT_EQ(video.size(), frameSize * kFrames);
    for (int i = 0; i < kFrames; ++i) {
        const std::vector<std::uint8_t> expected = TopDown(ScreenPicture(kWidth, kHeight, 24, i), kWidth * 3);
        EXPECT_EQ(0, std::memcmp(video.data() + frameSize * i, expected.data(), frameSize)) << "frame " << i;
    }

    const std::vector<std::uint8_t> audio = FfmpegOutput(path, "-map 0:a -f s16le", ok);
    ASSERT_TRUE(ok);
    // The sizes are compared first because memcmp below reads audio.size() bytes from both
    // buffers.
    ASSERT_EQ(audio.size(), pcm.size() * 2);
    EXPECT_EQ(0, std::memcmp(audio.data(), pcm.data(), audio.size()));

    const auto probe = Probe(path);
    EXPECT_EQ(probe.at("0.codec_name"), "rawvideo");
    EXPECT_EQ(probe.at("0.r_frame_rate"), "15/1");
    EXPECT_EQ(probe.at("0.nb_read_packets"), std::to_string(kFrames));
    EXPECT_EQ(probe.at("1.codec_name"), "pcm_s16le");
    EXPECT_EQ(probe.at("1.sample_rate"), "8000");
}

// A tiny file whose every byte was reviewed: 4 frames of 8 x 8 BI_RGB at
// 15/1 and 0.1 s of 8000 Hz mono PCM, interleaved.
TEST(AviWriter, WritesTheReviewedLayoutByteForByte)
{
    const auto path = TestFile("tiny.avi");
    {
        Vfw::AviWriter writer;
        ASSERT_EQ(writer.Create(path), S_OK);
        ASSERT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 15, 1), S_OK);
        ASSERT_EQ(writer.AddAudioStream(PcmFormat(8000, 1)), S_OK);
        // Only the first frame is a key frame, so the stored file covers index entries both with
        // and without that flag.
        for (int i = 0; i < 4; ++i) {
            const auto picture = ScreenPicture(8, 8, 24, i);
            ASSERT_EQ(writer.WriteVideoFrame(picture.data(), static_cast<DWORD>(picture.size()), i == 0), S_OK);
            std::int16_t samples[200];
            // The ramp runs on across the four chunks, 800 samples in all. It starts at -30000 and
            // passes 32767 at sample 648, where 62856 - 30000 = 32856 is wrapped to -32680 by the
            // cast.
            for (int s = 0; s < 200; ++s)
                samples[s] = static_cast<std::int16_t>((i * 200 + s) * 97 - 30000);
            ASSERT_EQ(writer.WriteAudio(samples, sizeof samples), S_OK);
        }
        ASSERT_EQ(writer.Close(), S_OK);
    }
    const std::filesystem::path golden = std::filesystem::path(VORLANE_VFW_TESTDATA) / "tiny.avi";
    // With the variable set, the stored file is replaced before it is compared, so the comparison
    // then holds by construction and proves nothing about the layout.
    if (std::getenv("VORLANE_UPDATE_GOLDEN"))
        WriteBytes(golden, FileBytes(path));
    EXPECT_EQ(FileBytes(path), FileBytes(golden)) << "compare with xxd against " << golden;

    const auto probe = Probe(path);
    // Each write call became one chunk and ffprobe counts each chunk as one packet: four pictures
    // here and four runs of 200 samples below.
    EXPECT_EQ(probe.at("0.nb_read_packets"), "4");
    EXPECT_EQ(probe.at("1.nb_read_packets"), "4");
}

TEST(AviWriter, RefusesAChunkPastTheSizeLimitAndTheFileStillReads)
{
    const auto path = TestFile("limit.avi");
    // A frame costs 1536 bytes of data, 8 of chunk header and 16 of index entry, 1560 together.
    // With the headers padded to 4096 bytes, 12288 remain, so no more than seven frames fit.
    constexpr std::uint64_t kLimit = 4096 * 4;
    const auto picture = ScreenPicture(32, 16, 24, 0); // 1536 bytes
    int written = 0;
    {
        Vfw::AviWriter writer(kLimit);
        ASSERT_EQ(writer.Create(path), S_OK);
        ASSERT_EQ(writer.AddVideoStream(RgbFormat(32, 16, 24), 0, 15, 1), S_OK);
        HRESULT hr = S_OK;
        while ((hr = writer.WriteVideoFrame(picture.data(), static_cast<DWORD>(picture.size()), true)) == S_OK)
            ++written;
        // The loop stops at any result but S_OK, so the reason for stopping is checked separately.
        EXPECT_EQ(hr, AVIERR_BADSIZE);
        // A smaller chunk that still fits goes in after a refused one.
        EXPECT_EQ(writer.WriteVideoFrame(picture.data(), 16, true), S_OK);
        ASSERT_EQ(writer.Close(), S_OK);
    }
    // Without this a writer that refused even the first frame would pass the rest of the test.
    EXPECT_GT(written, 0);
    EXPECT_LE(std::filesystem::file_size(path), kLimit);
    Vfw::AviReader reader;
    ASSERT_EQ(reader.Open(path, FILE_SHARE_READ), S_OK);
    EXPECT_TRUE(reader.UsedIndex());
    // The extra one is the 16-byte chunk. The refused frame must appear neither in the index nor
    // in the length in the header.
    EXPECT_EQ(reader.Stream(0).chunks.size(), static_cast<std::size_t>(written + 1));
    EXPECT_EQ(reader.Stream(0).header.dwLength, static_cast<DWORD>(written + 1));
}

TEST(AviWriter, RefusesCallsOutOfOrderOrOfBadSize)
{
    const auto path = TestFile("misuse.avi");
    Vfw::AviWriter writer;
    const auto picture = ScreenPicture(8, 8, 24, 0);
    const std::uint8_t block[2] = {};
    EXPECT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 15, 1), AVIERR_BADPARAM) << "no file";
    ASSERT_EQ(writer.Create(path), S_OK);
    // A refused stream must leave nothing behind, or the valid AddVideoStream further down would
    // be taken for a second one.
    EXPECT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 0, 1), AVIERR_BADPARAM) << "rate 0";
    EXPECT_EQ(writer.AddVideoStream(RgbFormat(0, 8, 24), 0, 15, 1), AVIERR_BADPARAM) << "width 0";
    EXPECT_EQ(writer.WriteVideoFrame(picture.data(), 192, true), AVIERR_BADPARAM) << "no video stream";
    ASSERT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 15, 1), S_OK);
    EXPECT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 15, 1), AVIERR_BADPARAM) << "a second video";
    ASSERT_EQ(writer.AddAudioStream(PcmFormat(8000, 2)), S_OK);
    // A block of 16-bit stereo is 4 bytes, so 2 bytes hold the sample of one channel.
    EXPECT_EQ(writer.WriteAudio(block, 2), AVIERR_BADPARAM) << "half a block";
    ASSERT_EQ(writer.WriteVideoFrame(picture.data(), 192, true), S_OK);
    EXPECT_EQ(writer.AddAudioStream(PcmFormat(8000, 1)), AVIERR_BADPARAM) << "after the first chunk";
    // The refusals above do not spoil the file: it closes normally with its one frame. The second
    // Close then finds no open file.
    EXPECT_EQ(writer.Close(), S_OK);
    EXPECT_EQ(writer.Close(), AVIERR_BADHANDLE);
}

TEST(AviWriter, ANewFileIsTheUsersAloneAndAReplacedOneKeepsItsMode)
{
    // Under this mask a file created with 0666 would come out as 0644, so the 0600 expected of a
    // new file must be asked for by the writer itself.
    const mode_t old = ::umask(022);
    struct Case {
        const char* name;
        int existing;   // -1: no file before
        unsigned mode;
    };
    const Case cases[] = {
        {"a new file", -1, 0600},
        {"a file given to others before", 0644, 0644},
        {"a private file", 0600, 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = TestFile("mode.avi");
        // The cases share one file name, so the file of the case before has to go first or "a new
        // file" would not be new.
        std::filesystem::remove(path);
        if (c.existing >= 0) {
            WriteBytes(path, std::vector<std::uint8_t>(100, 1));
            // chmod is not subject to the umask, so the old file has exactly the mode of the case
            // whatever WriteBytes gave it.
            ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
        }
        Vfw::AviWriter writer;
        ASSERT_EQ(writer.Create(path), S_OK);
        ASSERT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 15, 1), S_OK);
        const auto picture = ScreenPicture(8, 8, 24, 0);
        ASSERT_EQ(writer.WriteVideoFrame(picture.data(), 192, true), S_OK);
        ASSERT_EQ(writer.Close(), S_OK);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mask drops the file type bits that st_mode also carries and keeps the permission
        // bits with setuid, setgid and sticky.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
    ::umask(old);
}
