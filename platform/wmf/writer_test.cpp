/*
 * Records short camera files through the Windows Media writer and checks them from the outside.
 * Most tests call WriteCameraFile() and then examine the result by probing and decoding it, by its
 * file mode, by its packet times or by reading it back through the Media Foundation source reader.
 * The last one drives IWMWriter directly to pin down which calls are refused in which state. Files
 * are placed under CurrentRoot().
 */
#include "platform/com/comptr.h"
#include "platform/mf/file/file_reader.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/mf/mfapi.h"
#include "platform/win32/text.h"
#include "platform/wmf/wmv_test_support.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Vorlane::Testing::CurrentRoot;
using namespace WmvTesting;

TEST(WmvWriter, WritesTheCameraProfilesWmv2AndWmaThatFfmpegReads)
{
    const std::filesystem::path file = CurrentRoot() / "camera.wmv";
    ASSERT_EQ(WriteCameraFile(file), S_OK);

    std::map<std::string, std::string> probe = MediaTesting::Probe(file);
    EXPECT_EQ(probe["format.format_name"], "asf");
    EXPECT_NEAR(std::stod(probe["format.duration"]), 5.0, 0.1);
    // The order of the two streams in the file is not assumed. If both were of one kind, the other
    // index would stay -1 and the assertions below would stop the test.
    int video = -1, audio = -1;
    for (int i = 0; i < 2; ++i)
        (probe["streams.stream." + std::to_string(i) + ".codec_type"] == "video" ? video : audio) = i;
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    const std::string v = "streams.stream." + std::to_string(video) + ".";
    const std::string a = "streams.stream." + std::to_string(audio) + ".";
    EXPECT_EQ(probe[v + "codec_name"], "wmv2");
    EXPECT_EQ(probe[v + "width"], "320");
    EXPECT_EQ(probe[v + "height"], "240");
    EXPECT_EQ(probe[a + "codec_name"], "wmav2");
    EXPECT_EQ(probe[a + "sample_rate"], "44100");
    EXPECT_EQ(probe[a + "channels"], "2");

    const std::vector<std::vector<std::uint8_t>> frames = MediaTesting::DecodeFrames(file, kWidth, kHeight);
    // Five seconds at 15 frames a second: 75 frames, none dropped or doubled.
    EXPECT_EQ(frames.size(), 5u * kFps);
    const std::vector<std::uint8_t> grid = MediaTesting::GridPicture(kWidth, kHeight);
    // The recorded picture stands still, so every frame is compared with the same grid.
    for (std::size_t i = 0; i < frames.size(); ++i)
        EXPECT_GE(MediaTesting::Psnr(frames[i], grid), 30.0) << "frame " << i;
}

TEST(WmvWriter, TheCameraFileIsReadableByItsUserAlone)
{
    // Under this mask a file created with the usual 0666 would come out as 0644, so 0600 below
    // shows that the writer itself narrows the mode.
    const mode_t old = ::umask(022);
    const std::filesystem::path file = CurrentRoot() / "private.wmv";
    Recording recording;
    recording.seconds = 0.5;
    // EXPECT and not ASSERT: a failure must not leave the test before the process-wide mask is put
    // back.
    EXPECT_EQ(WriteCameraFile(file, recording), S_OK);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WmvWriter, ADiscontinuityShowsAsAGapInTheSoundsTimes)
{
    const std::filesystem::path file = CurrentRoot() / "paused.wmv";
    Recording recording;
    // One second of media, a pause of 1.5 seconds, then the second half: the sound should run from
    // 0 to 1 s and from 2.5 to 3.5 s.
    recording.seconds = 2.0;
    recording.pauseAt = 1.0;
    recording.pauseLength = 1.5;
    ASSERT_EQ(WriteCameraFile(file, recording), S_OK);
    int audio = MediaTesting::Probe(file)["streams.stream.0.codec_type"] == "audio" ? 0 : 1;
    const std::vector<double> times = MediaTesting::PacketTimes(file, audio);
    ASSERT_GT(times.size(), 10u);
    // Finds the widest step between neighbouring packets and the time of the packet after it.
    double widest = 0.0, at = 0.0;
    for (std::size_t i = 1; i < times.size(); ++i)
        if (times[i] - times[i - 1] > widest) {
            widest = times[i] - times[i - 1];
            at = times[i];
        }
    // The step is expected to be about the 1.5 s pause; ordinary packet spacing is far below 1.4
    // s.
    EXPECT_GT(widest, 1.4);
    // Measured from the first packet, so a constant offset at the start of the file does not
    // matter.
    EXPECT_NEAR(at, times.front() + 2.5, 0.1) << "the sound resumes at its own time";
}

TEST(WmvWriter, ReadsBackThroughTheSourceReader)
{
    const std::filesystem::path file = CurrentRoot() / "camera.wmv";
    Recording recording;
    recording.seconds = 1.0;
    ASSERT_EQ(WriteCameraFile(file, recording), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    {
        // The inner block makes the COM pointers let go of their objects before MFShutdown() runs.
        CComPtr<IMFAttributes> attributes;
        MFCreateAttributes(&attributes, 1);
        // Lets the reader convert the decoded video, which the RGB32 request below depends on.
        attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
        CComPtr<IMFSourceReader> reader;
        ASSERT_EQ(MFCreateSourceReaderFromURL(Win32::WideFromUtf8(file.string()).c_str(), attributes, &reader), S_OK);
        CComPtr<IMFMediaType> type;
        MFCreateMediaType(&type);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        ASSERT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type), S_OK);
        DWORD flags = 0;
        CComPtr<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, &sample), S_OK);
        ASSERT_TRUE(sample);
        CComPtr<IMFMediaBuffer> buffer;
        sample->ConvertToContiguousBuffer(&buffer);
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        // The bytes are copied into a vector while the buffer is still locked; data must not be
        // used after Unlock().
        EXPECT_GE(MediaTesting::Psnr(std::vector<std::uint8_t>(data, data + length),
                                     MediaTesting::GridPicture(kWidth, kHeight)),
                  28.0)
            << "the grid, within the encoder's loss and our own conversion to RGB32";
        buffer->Unlock();

        // Both streams, each in rising time, to their end.
        int video = 0, audio = 0;
        // Starting at -1 lets a first sample at time 0 pass.
        LONGLONG last[2] = {-1, -1};
        // Reading from any stream delivers selected streams only, so the sound has to be selected.
        ASSERT_EQ(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, TRUE), S_OK);
        // The bound keeps the test finite should the end never be reported; one second of media
        // needs far fewer reads.
        for (int i = 0; i < 1000; ++i) {
            DWORD stream = 0;
            LONGLONG time = 0;
            CComPtr<IMFSample> next;
            ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, &stream, &flags, &time, &next), S_OK);
            if (flags & MF_SOURCE_READERF_ENDOFSTREAM)
                break;
            ASSERT_TRUE(next);
            ASSERT_LT(stream, 2u);
            // Equal times are allowed; only a step backwards within one stream fails.
            EXPECT_GE(time, last[stream]);
            last[stream] = time;
            CComPtr<IMFMediaType> current;
            // The reader is asked what each stream holds, so the count does not rely on stream
            // order.
            reader->GetCurrentMediaType(stream, &current);
            GUID major{};
            current->GetGUID(MF_MT_MAJOR_TYPE, &major);
            ++(IsEqualGUID(major, MFMediaType_Video) ? video : audio);
        }
        // One second holds 15 frames and the first was read before the loop, which leaves 14.
        EXPECT_EQ(video, kFps - 1) << "after the first frame read above";
        EXPECT_GT(audio, 10);
    }
    MFShutdown();
}

TEST(WmvWriter, RefusesCallsOutOfOrderAndShortBuffers)
{
    CComPtr<IWMWriter> writer;
    ASSERT_EQ(WMCreateWriter(nullptr, &writer), S_OK);
    DWORD count = 0;
    // A new writer has no profile, no file name and no sink, so each of these calls is out of
    // order.
    EXPECT_EQ(writer->GetInputCount(&count), E_UNEXPECTED);
    EXPECT_EQ(writer->BeginWriting(), E_UNEXPECTED);
    EXPECT_EQ(writer->EndWriting(), E_UNEXPECTED);
    CComPtr<INSSBuffer> buffer;
    // Allocation works in any state. The same 16-byte buffer serves below as a sample too short
    // for a frame.
    ASSERT_EQ(writer->AllocateSample(16, &buffer), S_OK);
    EXPECT_EQ(writer->WriteSample(0, 0, 0, buffer), E_UNEXPECTED);

    CComPtr<IWMProfile> profile;
    ASSERT_EQ(LoadProfileFile(CameraProfilePath(), &profile), S_OK);
    // A stream whose size is left open would get a 1 x 1 default input, and the short-buffer check
    // below needs a real frame size.
    AdjustVideoSize(profile, kWidth, kHeight);
    ASSERT_EQ(writer->SetProfile(profile), S_OK);
    EXPECT_EQ(writer->BeginWriting(), E_UNEXPECTED) << "no file yet";
    const std::filesystem::path file = CurrentRoot() / "short.wmv";
    ASSERT_EQ(writer->SetOutputFilename(Win32::WideFromUtf8(file.string()).c_str()), S_OK);
    ASSERT_EQ(writer->BeginWriting(), S_OK);
    // Once writing has begun the profile is fixed and a second start is refused.
    EXPECT_EQ(writer->SetProfile(profile), E_UNEXPECTED);
    EXPECT_EQ(writer->BeginWriting(), E_UNEXPECTED);
    DWORD video = 0;
    // Looks up which input is the video one, as its number follows the order of streams in the
    // profile.
    for (DWORD i = 0; i < 2; ++i) {
        CComPtr<IWMInputMediaProps> props;
        GUID type{};
        writer->GetInputProps(i, &props);
        props->GetType(&type);
        if (IsEqualGUID(type, WMMEDIATYPE_Video))
            video = i;
    }
    // The input still has its default I420 format, where a 320 x 240 frame takes 115200 bytes.
    EXPECT_EQ(writer->WriteSample(video, 0, 0, buffer), E_INVALIDARG) << "16 bytes are no frame";
    // The input number is checked before the sample's length, so the short buffer does not hide
    // this error.
    EXPECT_EQ(writer->WriteSample(7, 0, 0, buffer), NS_E_INVALID_INPUT_STREAM);
    // The refused samples did not end the recording, and a file without any media can still be
    // finished.
    EXPECT_EQ(writer->EndWriting(), S_OK);

    CComPtr<IWMWriter> second;
    ASSERT_EQ(WMCreateWriter(nullptr, &second), S_OK);
    ASSERT_EQ(second->SetProfile(profile), S_OK);
    // Setting the name succeeds although the folder is missing; the error appears only when
    // BeginWriting() creates the file.
    ASSERT_EQ(second->SetOutputFilename(Win32::WideFromUtf8((CurrentRoot() / "no/such/folder.wmv").string()).c_str()),
              S_OK);
    EXPECT_EQ(second->BeginWriting(), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
}

} // namespace
