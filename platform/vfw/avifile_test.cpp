/*
 * Exercises the AVIFile reading calls on real files made by the project's own writer. The fixture
 * opens one clip of video and audio and closes it again around each test, while the tests of
 * opening and of extreme header values manage their own files. Streams obtained in a test are
 * released in it, as each holds a reference to its file. Expected numbers follow from the clip: 30
 * frames at 15 per second and 532 audio blocks for each frame.
 */
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/vfw_test_media.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace VfwTesting;

namespace {

// Holds a 32 x 24 clip of 30 frames, open for reading. The fixture owns one reference in m_file; a
// test that releases it must set m_file to null.
class AviFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        AVIFileInit();
        m_path = Vorlane::Testing::CurrentRoot() / "clip.avi";
        WriteRgbPcmAvi(m_path, 32, 24, 30);
        ASSERT_EQ(AVIFileOpenW(&m_file, m_path.wstring().c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
    }
    void TearDown() override
    {
        // Null when the open failed or when the test has released the file itself.
        if (m_file)
            AVIFileRelease(m_file);
        AVIFileExit();
    }

    // The caller releases the stream. The check is an EXPECT because ASSERT returns without a
    // value and cannot be used in a function that returns one; after a failure the result is null.
    PAVISTREAM Stream(DWORD type, LONG index)
    {
        PAVISTREAM stream = nullptr;
        EXPECT_EQ(AVIFileGetStream(m_file, &stream, type, index), AVIERR_OK);
        return stream;
    }

    std::filesystem::path m_path;
    PAVIFILE m_file = nullptr;
};

} // namespace

TEST_F(AviFile, FindsStreamsByTypeAndIndex)
{
    struct Case {
        DWORD type;
        LONG index;
        HRESULT result;
        DWORD foundType;
    } cases[] = {
        {0, 0, AVIERR_OK, streamtypeVIDEO},
        {0, 1, AVIERR_OK, streamtypeAUDIO},
        {0, 2, AVIERR_NODATA, 0},
        {streamtypeAUDIO, 0, AVIERR_OK, streamtypeAUDIO},
        {streamtypeVIDEO, 1, AVIERR_NODATA, 0},
        {streamtypeTEXT, 0, AVIERR_NODATA, 0},
        {0, -1, AVIERR_NODATA, 0},
    };
    for (const Case& c : cases) {
        // A recognisable non-null value, so the check below shows that a failed call really writes
        // null and does not just leave the variable alone.
        PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
        EXPECT_EQ(AVIFileGetStream(m_file, &stream, c.type, c.index), c.result) << c.index;
        // Nothing was handed out in these cases, so there is no stream to query or release.
        if (FAILED(c.result)) {
            EXPECT_EQ(stream, nullptr);
            continue;
        }
        AVISTREAMINFOW info{};
        ASSERT_EQ(AVIStreamInfoW(stream, &info, sizeof info), AVIERR_OK);
        EXPECT_EQ(info.fccType, c.foundType);
        AVIStreamRelease(stream);
    }
}

TEST_F(AviFile, ReportsStreamInfoAndFormats)
{
    PAVISTREAM video = Stream(streamtypeVIDEO, 0), audio = Stream(streamtypeAUDIO, 0);
    AVISTREAMINFOW info{};
    ASSERT_EQ(AVIStreamInfoW(video, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.fccHandler, 0u);
    EXPECT_EQ(info.dwRate, 15u);
    EXPECT_EQ(info.dwScale, 1u);
    EXPECT_EQ(info.dwLength, 30u);
    EXPECT_EQ(info.dwSampleSize, 0u);
    EXPECT_EQ(info.rcFrame.right, 32);
    EXPECT_EQ(info.rcFrame.bottom, 24);
    // The largest chunk is one uncompressed picture: 32 * 24 * 3 = 2304 bytes, with rows of 96
    // bytes that need no padding.
    EXPECT_EQ(info.dwSuggestedBufferSize, 32u * 24 * 3);

    // The usual two steps: a null buffer asks for the size, and the same variable then tells the
    // second call how much room there is.
    LONG size = 0;
    ASSERT_EQ(AVIStreamReadFormat(video, 0, nullptr, &size), AVIERR_OK);
    ASSERT_EQ(size, static_cast<LONG>(sizeof(BITMAPINFOHEADER)));
    BITMAPINFOHEADER format{};
    ASSERT_EQ(AVIStreamReadFormat(video, 0, &format, &size), AVIERR_OK);
    EXPECT_EQ(format.biWidth, 32);
    EXPECT_EQ(format.biHeight, 24);
    EXPECT_EQ(format.biBitCount, 24);

    // A buffer too small gets nothing and learns the size.
    std::uint8_t small[10];
    // The filler shows whether the refused call has written to the buffer.
    std::memset(small, 0xEE, sizeof small);
    size = sizeof small;
    EXPECT_EQ(AVIStreamReadFormat(audio, 0, small, &size), AVIERR_BUFFERTOOSMALL);
    EXPECT_EQ(size, static_cast<LONG>(sizeof(WAVEFORMATEX)));
    EXPECT_EQ(small[0], 0xEE);

    ASSERT_EQ(AVIStreamInfoW(audio, &info, sizeof info), AVIERR_OK);
    // For PCM a sample is one block, here 2 bytes. The rate over the scale, 16000 / 2, gives 8000
    // blocks per second.
    EXPECT_EQ(info.dwSampleSize, 2u);
    EXPECT_EQ(info.dwScale, 2u);
    EXPECT_EQ(info.dwRate, 16000u);
    EXPECT_EQ(AVIStreamLength(audio), 30 * 532);

    // A short info structure is filled as far as it goes.
    DWORD head[2] = {};
    // The 8 bytes reach just past fccType and fccHandler. A call that ignored the size would write
    // beyond the array.
    EXPECT_EQ(AVIStreamInfoW(audio, reinterpret_cast<AVISTREAMINFOW*>(head), sizeof head), AVIERR_OK);
    EXPECT_EQ(head[0], streamtypeAUDIO);
    AVIStreamRelease(video);
    AVIStreamRelease(audio);
}

TEST_F(AviFile, TurnsSamplesIntoMillisecondsWithinTheStream)
{
    PAVISTREAM video = Stream(streamtypeVIDEO, 0), audio = Stream(streamtypeAUDIO, 0);
    // Video 1 is 1000 / 15 = 66.7 ms, cut to 66, and 31 is clamped to the end at 30, which gives
    // 2000. Audio 16000 is clamped to the length of 30 * 532 = 15960 blocks, and 15960 * 2 * 1000
    // / 16000 = 1995.
    struct Case {
        PAVISTREAM stream;
        LONG sample;
        LONG ms;
    } cases[] = {
        {video, 0, 0},       {video, 1, 66},     {video, 15, 1000},     {video, 30, 2000},
        {video, -4, 0},      {video, 31, 2000},  {video, 0x7FFFFFFF, 2000},
        {audio, 8000, 1000}, {audio, 1, 0},      {audio, 15960, 1995},  {audio, 16000, 1995},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AVIStreamSampleToTime(c.stream, c.sample), c.ms) << c.sample;
    EXPECT_EQ(AVIStreamSampleToTime(nullptr, 1), -1);
    EXPECT_EQ(AVIStreamLength(nullptr), -1);
    AVIStreamRelease(video);
    AVIStreamRelease(audio);
}

TEST(AviFileTimes, HeaderValuesNearTheirLimitsSaturateInsteadOfOverflowing)
{
    AVIFileInit();
    // The clamp works upward too. In the last row sample 0 is raised to the start 0xFFFFFFFF;
    // times 3 * 1000 and divided by a rate of the same 0xFFFFFFFF that is exactly 3000, although
    // the product is far beyond 32 bits. Where the quotient itself is too large, the largest LONG
    // is expected.
    struct Case {
        DWORD scale, rate, start;
        LONG sample, ms;
    } cases[] = {
        {1000, 1, 0, 2, 2000000},
        {0xFFFFFFFF, 1, 0, 1, 0x7FFFFFFF},
        {0xFFFFFFFF, 1, 0xFFFFFFFF, 0, 0x7FFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {0xFFFFFFFF, 0xFFFFFFFF, 0x7FFFFFFF, 0, 0x7FFFFFFF},
        {3, 0xFFFFFFFF, 0xFFFFFFFF, 0, 3000},
    };
    const auto path = Vorlane::Testing::CurrentRoot() / "limits.avi";
    WriteRgbPcmAvi(path, 8, 8, 3);
    const std::vector<std::uint8_t> original = FileBytes(path);
    const auto strh = std::search(original.begin(), original.end(), "strh", "strh" + 4) - original.begin();
    // A search that finds nothing yields the size of the file, and patching there would write past
    // the end.
    ASSERT_LT(static_cast<std::size_t>(strh), original.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scale) + "/" + std::to_string(c.rate) + " from " + std::to_string(c.start));
        // Each case patches a fresh copy, so no value of the case before is left in the header.
        std::vector<std::uint8_t> bytes = original;
        // The 8 skips the chunk's FOURCC and size. Within the stream header dwScale is at 20,
        // dwRate at 24 and dwStart at 28; the length stays at the 3 frames written.
        std::memcpy(&bytes[strh + 8 + 20], &c.scale, 4);
        std::memcpy(&bytes[strh + 8 + 24], &c.rate, 4);
        std::memcpy(&bytes[strh + 8 + 28], &c.start, 4);
        WriteBytes(path, bytes);
        PAVIFILE file = nullptr;
        ASSERT_EQ(AVIFileOpenW(&file, path.wstring().c_str(), OF_READ, nullptr), AVIERR_OK);
        PAVISTREAM video = nullptr;
        ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
        EXPECT_EQ(AVIStreamSampleToTime(video, c.sample), c.ms);
        AVIStreamRelease(video);
        AVIFileRelease(file);
    }
    AVIFileExit();
}

TEST_F(AviFile, KeepsTheFileWhileAStreamIsHeld)
{
    PAVISTREAM video = Stream(streamtypeVIDEO, 0);
    // The one reference left is the stream's, so the reader must survive this call.
    EXPECT_EQ(AVIFileRelease(m_file), 1u);
    // Keeps TearDown from releasing the same reference again.
    m_file = nullptr;
    EXPECT_EQ(AVIStreamLength(video), 30);
    // This was the last reference to the stream, and with it the last one to the file.
    EXPECT_EQ(AVIStreamRelease(video), 0u);
}

TEST(AviFileOpen, RefusesAFileBeingWrittenAlsoFromAnotherProcess)
{
    AVIFileInit();
    const auto path = Vorlane::Testing::CurrentRoot() / "growing.avi";
    // Opens and releases at once, so that no handle kept from one check can affect the next.
    auto open = [&]() {
        PAVIFILE file = nullptr;
        const HRESULT hr = AVIFileOpenW(&file, path.wstring().c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr);
        if (file)
            AVIFileRelease(file);
        return hr;
    };
    {
        Vfw::AviWriter writer;
        ASSERT_EQ(writer.Create(path), S_OK);
        ASSERT_EQ(writer.AddVideoStream(RgbFormat(8, 8, 24), 0, 15, 1), S_OK);
        const auto picture = ScreenPicture(8, 8, 24, 0);
        ASSERT_EQ(writer.WriteVideoFrame(picture.data(), static_cast<DWORD>(picture.size()), true), S_OK);
        EXPECT_EQ(open(), AVIERR_FILEOPEN);
        // The child repeats the open and reports through its exit code, 0 for the expected result.
        // This shows that the hold on the file works between processes and not just within this
        // one.
        EXPECT_EQ(Vorlane::Testing::RunInChild([&]() { return open() == AVIERR_FILEOPEN ? 0 : 1; }), 0);
        ASSERT_EQ(writer.Close(), S_OK);
    }
    // The same open succeeds once the writer has closed, so the refusal came from the writer's
    // hold and not from the path or the mode.
    EXPECT_EQ(open(), AVIERR_OK);
    EXPECT_EQ(Vorlane::Testing::RunInChild([&]() { return open() == AVIERR_OK ? 0 : 1; }), 0);
    AVIFileExit();
}

TEST(AviFileOpen, RefusesMissingFilesWritingModesAndOtherFiles)
{
    const auto root = Vorlane::Testing::CurrentRoot();
    // A file that exists and can be read but does not start with a RIFF header, to tell a bad
    // format from a failed open.
    WriteBytes(root / "text.avi", std::vector<std::uint8_t>(100, 'x'));
    WriteRgbPcmAvi(root / "good.avi", 8, 8, 2);
    // The writing modes name a good file, so their refusal can come only from the mode.
    struct Case {
        std::filesystem::path path;
        UINT mode;
        HRESULT result;
    } cases[] = {
        {root / "missing.avi", OF_READ, AVIERR_FILEOPEN},
        {root / "text.avi", OF_READ, AVIERR_BADFORMAT},
        {root / "good.avi", OF_WRITE, AVIERR_READONLY},
        {root / "good.avi", OF_READWRITE | OF_CREATE, AVIERR_READONLY},
        {root / "good.avi", OF_READ | OF_SHARE_DENY_NONE, AVIERR_OK},
    };
    for (const Case& c : cases) {
        // Non-null on purpose, as a failed open has to reset it.
        PAVIFILE file = reinterpret_cast<PAVIFILE>(1);
        EXPECT_EQ(AVIFileOpenW(&file, c.path.wstring().c_str(), c.mode, nullptr), c.result) << c.path;
        if (SUCCEEDED(c.result))
            AVIFileRelease(file);
        else
            EXPECT_EQ(file, nullptr);
    }
}
