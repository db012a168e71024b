/*
 * Checks the source reader through its public calls, over a generated H.264 movie, a WAV tone, and
 * files that are damaged or no media at all. The movie is encoded on first use and shared by the
 * tests that need it, while each test opens readers of its own. A video test goes from Open to
 * AskRgb32 and then to ReadSample, until the end flag or an error comes back. Decoded pictures are
 * compared with the grid picture the movie was made from, so the expected pixels are computed
 * rather than stored.
 */
#include "platform/com/comptr.h"
#include "platform/mf/file/file_reader.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <fstream>

#include <gtest/gtest.h>

namespace {

using Vorlane::Testing::CurrentRoot;

// One RGB32 picture is 720 * 576 * 4 = 1,658,880 bytes. Ten frames at the writer's 25 a second
// last 0.4 s, which is 4,000,000 in the reader's 100 ns units.
constexpr int kWidth = 720, kHeight = 576, kFrames = 10;

// Each test runs between its own MFStartup and MFShutdown. Readers held as locals of a test body
// are released before TearDown runs, so none outlives the shutdown.
class FileReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }

    static const std::filesystem::path& Movie()
    {
        // The static's initializer runs once per process, so the encoder runs once however many
        // tests ask. A failed encode is reported in the test that asked first, and later callers
        // still get the path.
        static const std::filesystem::path path = [] {
            // The process id keeps test processes running side by side from writing over each
            // other's movie.
            std::filesystem::path made = std::filesystem::temp_directory_path() /
                                         ("vorlane-reader-" + std::to_string(::getpid()) + ".mp4");
            EXPECT_TRUE(MediaTesting::WriteGridMp4(made, kWidth, kHeight, 4, 3, kFrames));
            return made;
        }();
        return path;
    }
    static void TearDownTestSuite() { std::filesystem::remove(Movie()); }

    // Without a result pointer the open must succeed. With one, the caller judges the code itself,
    // as the refusal tests do. The returned pointer is to be checked before use.
    static CComPtr<IMFSourceReader> Open(const std::wstring& text, bool videoProcessing, HRESULT* result = nullptr)
    {
        CComPtr<IMFAttributes> attributes;
        MFCreateAttributes(&attributes, 1);
        attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, videoProcessing ? 1 : 0);
        CComPtr<IMFSourceReader> reader;
        const HRESULT hr = MFCreateSourceReaderFromURL(text.c_str(), attributes, &reader);
        if (result)
            *result = hr;
        else
            EXPECT_EQ(hr, S_OK);
        return reader;
    }

    // Asks with a partial type, just the major type and subtype; frame size, stride and apertures
    // are left for the reader to fill in. The HRESULT goes back unchecked because one test expects
    // a refusal.
    static HRESULT AskRgb32(IMFSourceReader* reader)
    {
        CComPtr<IMFMediaType> type;
        MFCreateMediaType(&type);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        return reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type);
    }
};

std::wstring Wide(const std::filesystem::path& path) { return Win32::WideFromUtf8(path.string()); }

// The bytes are copied out before Unlock, since the locked pointer may not be used after it.
std::vector<std::uint8_t> Bytes(IMFSample* sample)
{
    CComPtr<IMFMediaBuffer> buffer;
    EXPECT_EQ(sample->ConvertToContiguousBuffer(&buffer), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    buffer->Lock(&data, nullptr, &length);
    std::vector<std::uint8_t> bytes(data, data + length);
    buffer->Unlock();
    return bytes;
}

// Covers the whole RGB32 path: the type the reader settles on, the duration, then each frame up to
// the end. The movie's pixels are 4:3 rather than square, so a reader that dropped the aspect
// would be caught.
TEST_F(FileReader, ProbesAnH264MovieAsRgb32WithItsAspectAndApertures)
{
    CComPtr<IMFSourceReader> reader = Open(Wide(Movie()), true);
    ASSERT_TRUE(reader);
    ASSERT_EQ(AskRgb32(reader), S_OK);
    ASSERT_EQ(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE), S_OK);

    CComPtr<IMFMediaType> type;
    ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &type), S_OK);
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_RGB32));
    UINT32 width = 0, height = 0, n = 0, d = 0;
    ASSERT_EQ(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height), S_OK);
    EXPECT_EQ(width, 720u);
    EXPECT_EQ(height, 576u);
    ASSERT_EQ(MFGetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, &n, &d), S_OK);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(d, 3u);
    // The stride is 720 * 4 = 2880 bytes. A positive stride means top-down rows, which is the
    // order GridPicture writes.
    EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_DEFAULT_STRIDE, 0), 720u * 4);
    for (const GUID& key : {MF_MT_GEOMETRIC_APERTURE, MF_MT_MINIMUM_DISPLAY_APERTURE}) {
        MFVideoArea area{};
        UINT32 size = 0;
        ASSERT_EQ(type->GetBlob(key, reinterpret_cast<UINT8*>(&area), sizeof area, &size), S_OK);
        EXPECT_EQ(size, sizeof area);
        EXPECT_EQ(area.OffsetX.value, 0);
        EXPECT_EQ(area.OffsetY.value, 0);
        EXPECT_EQ(area.Area.cx, 720);
        EXPECT_EQ(area.Area.cy, 576);
    }
    // The fallback of 1 makes a missing attribute fail the check; with a fallback of 0, absent and
    // disabled would look the same.
    EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_PAN_SCAN_ENABLED, 1), 0u);

    PROPVARIANT duration;
    ASSERT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration), S_OK);
    EXPECT_EQ(duration.vt, VT_UI8);
    // The expected length is 10 * 400000 = 4,000,000 units, and the tolerance is one frame.
    EXPECT_NEAR(static_cast<double>(duration.uhVal.QuadPart), kFrames * 400000.0, 400000.0);
    PropVariantClear(&duration);

    const std::vector<std::uint8_t> grid = MediaTesting::GridPicture(kWidth, kHeight);
    int frames = 0;
    // Starting at -1 lets the first frame, at time 0, pass the strictly rising check below.
    LONGLONG last = -1;
    for (;;) {
        // The starting value of 99 is no stream of this movie, so the check for 0 proves that the
        // call wrote the index, also on the read that reports the end.
        DWORD stream = 99, flags = 0;
        LONGLONG time = -1;
        CComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &stream, &flags, &time, &sample), S_OK);
        EXPECT_EQ(stream, 0u);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
            EXPECT_FALSE(sample);
            break;
        }
        ASSERT_TRUE(sample);
        if (frames == 0) {
            EXPECT_EQ(time, 0);
            const std::vector<std::uint8_t> bytes = Bytes(sample);
            ASSERT_EQ(bytes.size(), grid.size());
            // H.264 and the 4:2:0 colour step lose detail, so likeness is measured instead of
            // equality. 30 dB allows a root mean square error of about 8 levels out of 255;
            // swapped channels or flipped rows would fall well below it.
            EXPECT_GE(MediaTesting::Psnr(bytes, grid), 30.0) << "top-down B, G, R, X rows of the grid";
        }
        EXPECT_GT(time, last);
        last = time;
        ++frames;
    }
    EXPECT_EQ(frames, kFrames);
    // The end stays the end.
    DWORD flags = 0;
    CComPtr<IMFSample> sample;
    // A read after the end must succeed and repeat the flag. The null pointers also check that the
    // stream index and time are optional outputs.
    EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, &sample), S_OK);
    EXPECT_TRUE(flags & MF_SOURCE_READERF_ENDOFSTREAM);
}

// With video processing off the reader hands out I420 pictures, while the native type still names
// the compressed H.264 stream. The refused RGB32 request must leave the reader usable, which the
// read at the end shows.
TEST_F(FileReader, GivesTheDecodersTypeAndRgb32OnlyWithVideoProcessing)
{
    CComPtr<IMFSourceReader> reader = Open(Wide(Movie()), false);
    ASSERT_TRUE(reader);
    CComPtr<IMFMediaType> current, native;
    ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &current), S_OK);
    GUID subtype{};
    current->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_I420));
    ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &native), S_OK);
    native->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFVideoFormat_H264));
    CComPtr<IMFMediaType> more;
    // The stream has a single native type, at index 0, so index 1 marks the end of the list.
    EXPECT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1, &more), MF_E_NO_MORE_TYPES);

    EXPECT_EQ(AskRgb32(reader), MF_E_INVALIDMEDIATYPE);
    BOOL selected = FALSE;
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &selected), S_OK);
    EXPECT_TRUE(selected) << "the first video stream is selected by default";
    // The movie is written without sound, so asking for an audio stream has to fail rather than
    // report it as not selected.
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &selected), MF_E_INVALIDSTREAMNUMBER);

    DWORD flags = 0;
    LONGLONG time = -1;
    CComPtr<IMFSample> sample;
    ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, &flags, &time, &sample), S_OK);
    ASSERT_TRUE(sample);
    DWORD length = 0;
    sample->GetTotalLength(&length);
    // I420 has a full-size brightness plane and two colour planes of a quarter size each, 12 bits
    // a pixel: 414,720 * 3 / 2 = 622,080 bytes.
    EXPECT_EQ(length, 720u * 576 * 3 / 2);
}

// Reads one second of stereo sound and checks that the samples join without gaps, start at time
// zero and add up to the whole tone.
TEST_F(FileReader, ReadsAudioAsPcmFromTimeZero)
{
    const std::filesystem::path wav = CurrentRoot() / "tone.wav";
    ASSERT_EQ(MediaTesting::RunProgram({VORLANE_FFMPEG, "-y", "-v", "error", "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100:duration=1", "-ac", "2", "-c:a",
                                        "pcm_s16le", wav.string()}),
              0);
    CComPtr<IMFSourceReader> reader = Open(Wide(wav), false);
    ASSERT_TRUE(reader);
    CComPtr<IMFMediaType> type;
    ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &type), S_OK);
    GUID subtype{};
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    EXPECT_TRUE(IsEqualGUID(subtype, MFAudioFormat_PCM));
    EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, 0), 16u);
    EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0), 2u);
    EXPECT_EQ(MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0), 44100u);

    std::size_t bytes = 0;
    LONGLONG expected = 0;
    for (;;) {
        DWORD flags = 0;
        LONGLONG time = -1;
        CComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, &time, &sample), S_OK);
        if (flags & MF_SOURCE_READERF_ENDOFSTREAM)
            break;
        ASSERT_TRUE(sample);
        // Each sample has to start where the one before it ended. The tolerance of 10 units is 1
        // microsecond, room for rounding but far less than one audio frame, which lasts about 227
        // units at 44100 Hz.
        EXPECT_NEAR(static_cast<double>(time), static_cast<double>(expected), 10.0);
        LONGLONG duration = 0;
        sample->GetSampleDuration(&duration);
        // The next start is taken from the time just read, so rounding errors do not pile up over
        // the loop.
        expected = time + duration;
        DWORD length = 0;
        sample->GetTotalLength(&length);
        bytes += length;
    }
    // 44100 frames of two 16-bit channels, 4 bytes each, make 176,400 bytes, so a lost or repeated
    // block shows up here.
    EXPECT_EQ(bytes, 44100u * 4);
}

TEST_F(FileReader, RefusesWhatIsNoLocalMediaFile)
{
    const std::filesystem::path text = CurrentRoot() / "notes.txt";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // reader opens it.
    std::ofstream(text) << "These are not moving pictures.\n";
    const std::filesystem::path missing = CurrentRoot() / "missing.mp4";
    // The cases tell apart a missing file, a file or folder that is no media, and a text with a
    // scheme or host that is not local. The concat: text names a movie that exists and pipe:0 is a
    // form libavformat knows, so both show that such texts are refused by scheme.
    const struct {
        std::wstring text;
        HRESULT expected;
    } cases[] = {
        {Wide(missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {L"file://" + Wide(missing), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {Wide(text), MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {Wide(CurrentRoot()), MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {L"http://127.0.0.1/movie.mp4", MF_E_UNSUPPORTED_SCHEME},
        {L"concat:" + Wide(Movie()) + L"|" + Wide(Movie()), MF_E_UNSUPPORTED_SCHEME},
        {L"pipe:0", MF_E_UNSUPPORTED_SCHEME},
        {L"file://otherhost" + Wide(Movie()), MF_E_UNSUPPORTED_SCHEME},
        {L"", E_INVALIDARG},
    };
    for (const auto& entry : cases) {
        HRESULT hr = S_OK;
        CComPtr<IMFSourceReader> reader = Open(entry.text, true, &hr);
        EXPECT_EQ(hr, entry.expected) << Win32::ToUtf8(entry.text);
        // A failed open must also leave the output pointer empty, not just return the right code.
        EXPECT_FALSE(reader);
    }
}

TEST_F(FileReader, OpensFileUrlsAndRefusesAsynchronousReading)
{
    std::wstring url = L"file://";
    for (char c : Movie().string())
        url += c == ' ' ? std::wstring(L"%20") : std::wstring(1, static_cast<wchar_t>(c));
    EXPECT_TRUE(Open(url, false));

    CComPtr<IMFAttributes> attributes;
    MFCreateAttributes(&attributes, 1);
    CComPtr<IMFAttributes> anything;
    MFCreateAttributes(&anything, 1);
    // An attribute store stands in for the callback: any COM object will do, as the refusal comes
    // from the attribute being set.
    attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, anything);
    CComPtr<IMFSourceReader> reader;
    EXPECT_EQ(MFCreateSourceReaderFromURL(Wide(Movie()).c_str(), attributes, &reader), E_NOTIMPL);
}

TEST_F(FileReader, DamagedMoviesEndCleanly)
{
    // A movie cut in its middle, and one whose middle is overwritten with
    // junk: frames that cannot be decoded are passed over, and the reader
    // ends with the end of the stream or an error, never a crash.
    const std::vector<std::uint8_t> bytes = MediaTesting::ReadBytes(Movie());
    std::vector<std::uint8_t> overwritten = bytes;
    // The junk is computed from the index, so each run damages the file in the same way. The
    // second bound keeps the loop inside a file with fewer than 4000 bytes after its middle.
    for (std::size_t i = bytes.size() / 2; i < bytes.size() / 2 + 4000 && i < bytes.size(); ++i)
        overwritten[i] = static_cast<std::uint8_t>(i * 37);
    // When endsCleanly is false an error is allowed but not demanded: the cut movie may end either
    // way, while the overwritten one must reach the end of the stream without a failed read.
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool endsCleanly;
    } cases[] = {
        {"cut", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() * 2 / 3)),
         false},
        {"overwritten", overwritten, true},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const std::filesystem::path damaged = CurrentRoot() / "damaged.mp4";
        {
            // The inner scope closes and flushes the file before the reader opens it. Truncating
            // matters because both cases write to the same name.
            std::ofstream file(damaged, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(entry.bytes.data()), static_cast<std::streamsize>(entry.bytes.size()));
        }
        HRESULT hr = S_OK;
        CComPtr<IMFSourceReader> reader = Open(Wide(damaged), true, &hr);
        // The movie is written with its index moved to the front, so keeping the first two thirds
        // still leaves enough to open it.
        ASSERT_TRUE(reader) << "the index stands before the media";
        ASSERT_EQ(AskRgb32(reader), S_OK);
        bool ended = false;
        // Twenty reads are twice the number of frames, so a reader that keeps returning without an
        // end or an error fails the check below instead of hanging the test.
        for (int i = 0; i < 2 * kFrames && !ended; ++i) {
            DWORD flags = 0;
            CComPtr<IMFSample> sample;
            const HRESULT read =
                reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, &sample);
            if (FAILED(read)) {
                EXPECT_FALSE(entry.endsCleanly) << std::hex << read;
                // A failed read has to report the error in the flags as well as in the HRESULT.
                EXPECT_TRUE(flags & MF_SOURCE_READERF_ERROR);
                ended = true;
            } else if (flags & MF_SOURCE_READERF_ENDOFSTREAM) {
                ended = true;
            }
        }
        EXPECT_TRUE(ended) << "the reader did not end";
    }
}

} // namespace
