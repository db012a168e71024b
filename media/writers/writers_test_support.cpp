/*
 * Builds media types, pictures and tones and feeds them through samplers into a writer manager,
 * while recording writers log what the manager asks of them. Sources registers its streams with
 * the manager when constructed; DeliverUntil then picks the due samples in time order, hands them
 * to the samplers and moves a manual media clock to match. DoubleManager hands out RecordingWriter
 * objects that share one WriterJournal, whose mutex guards everything they log. Times and the
 * clock count in units of 100 ns, so 10,000,000 make a second.
 */
#include "media/writers/writers_test_support.h"

#include "media/mfutils/mf_utils.h"

#include "platform/mf/file/media_test_support.h"
#include "platform/ui/ui_test_support.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace WritersTest {

CComPtr<IMFMediaType> VideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 fps)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    // Two layouts are known: YUY2 with 2 bytes per pixel, and every other subtype sized like NV12,
    // with 12 bits per pixel.
    const bool packed = IsEqualGUID(subtype, MFVideoFormat_YUY2);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    MFSetAttributeSize(type, MF_MT_FRAME_SIZE, width, height);
    MFSetAttributeRatio(type, MF_MT_FRAME_RATE, fps, 1);
    MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    type->SetUINT32(MF_MT_DEFAULT_STRIDE, packed ? width * 2 : width);
    // At 320 x 240, YUY2 gives a stride of 640 and 153,600 bytes, the planar layout a stride of
    // 320 and 115,200 bytes.
    type->SetUINT32(MF_MT_SAMPLE_SIZE, packed ? width * height * 2 : width * height * 3 / 2);
    type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return type;
}

CComPtr<IMFMediaType> PcmType(UINT32 rate, UINT32 channels)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_PCM);
    type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
    type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate);
    type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
    // Samples are 16 bits wide, so a block is 2 bytes per channel: 44,100 Hz stereo has blocks of
    // 4 bytes and 176,400 bytes per second.
    type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, channels * 2);
    type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, rate * channels * 2);
    type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    return type;
}

CComPtr<IMFMediaType> MajorOnly(REFGUID major)
{
    CComPtr<IMFMediaType> type;
    EXPECT_EQ(MFCreateMediaType(&type), S_OK);
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    return type;
}

namespace {

// Rounds to nearest and limits before the cast, since a plain cast to BYTE would wrap 256 to 0.
// The bounds are long to match what lround returns, as std::clamp wants one type.
BYTE Clamp(double value) { return static_cast<BYTE>(std::clamp(std::lround(value), 0L, 255L)); }

struct Yuv {
    BYTE y, u, v;
};

// Gives limited-range values: black becomes 16, 128, 128 and white 235, 128, 128. Blue is the
// lowest byte, and the top byte of the pixel is ignored.
Yuv ToYuv(std::uint32_t bgrx)
{
    const double b = bgrx & 0xFF, g = (bgrx >> 8) & 0xFF, r = (bgrx >> 16) & 0xFF;
    return {Clamp(0.257 * r + 0.504 * g + 0.098 * b + 16), Clamp(-0.148 * r - 0.291 * g + 0.439 * b + 128),
            Clamp(0.439 * r - 0.368 * g - 0.071 * b + 128)};
}

} // namespace

// Tests for YUY2 and treats every other subtype as NV12, matching the sizes VideoType announces.
// For NV12 width and height must be even, so that each U and V pair fits into its chroma row.
std::vector<BYTE> GridFrame(REFGUID subtype, UINT32 width, UINT32 height)
{
    std::vector<BYTE> frame;
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2)) {
        frame.resize(static_cast<std::size_t>(width) * height * 2);
        for (UINT32 y = 0; y < height; ++y)
            for (UINT32 x = 0; x + 1 < width; x += 2) {
                const Yuv a = ToYuv(MediaTesting::GridPixel(static_cast<int>(x), static_cast<int>(y)));
                const Yuv b = ToYuv(MediaTesting::GridPixel(static_cast<int>(x + 1), static_cast<int>(y)));
                BYTE* at = &frame[(static_cast<std::size_t>(y) * width + x) * 2];
                at[0] = a.y;
                // The sum is computed as int, so it can't overflow a BYTE, and halves are cut off:
                // 101 and 104 give 102.
                at[1] = static_cast<BYTE>((a.u + b.u) / 2);
                at[2] = b.y;
                at[3] = static_cast<BYTE>((a.v + b.v) / 2);
            }
        return frame;
    }
    // NV12: the Y plane, then interleaved U and V of each 2 x 2 block.
    frame.resize(static_cast<std::size_t>(width) * height * 3 / 2);
    BYTE* chroma = frame.data() + static_cast<std::size_t>(width) * height;
    for (UINT32 y = 0; y < height; ++y)
        for (UINT32 x = 0; x < width; ++x) {
            const Yuv p = ToYuv(MediaTesting::GridPixel(static_cast<int>(x), static_cast<int>(y)));
            frame[static_cast<std::size_t>(y) * width + x] = p.y;
            // Chroma comes from the top left pixel of each block, not from an average. A chroma
            // row is width bytes long, as a Y row is: pixel (2, 2) of a 320 wide frame lands at
            // chroma offsets 322 and 323.
            if (y % 2 == 0 && x % 2 == 0) {
                chroma[static_cast<std::size_t>(y / 2) * width + x] = p.u;
                chroma[static_cast<std::size_t>(y / 2) * width + x + 1] = p.v;
            }
        }
    return frame;
}

std::vector<BYTE> Tone(UINT32 rate, UINT32 channels, std::int64_t first, UINT32 count)
{
    std::vector<BYTE> bytes(static_cast<std::size_t>(count) * channels * 2);
    auto* samples = reinterpret_cast<std::int16_t*>(bytes.data());
    for (UINT32 i = 0; i < count; ++i) {
        // The phase depends on the absolute frame number, so a chunk that starts where the last
        // one ended continues the wave without a jump.
        const double phase = 2.0 * M_PI * 440.0 * static_cast<double>(first + i) / rate;
        const auto value = static_cast<std::int16_t>(12000.0 * std::sin(phase));
        for (UINT32 c = 0; c < channels; ++c)
            samples[static_cast<std::size_t>(i) * channels + c] = value;
    }
    return bytes;
}

CComPtr<IMFSample> MakeSample(const std::vector<BYTE>& bytes, LONGLONG time, LONGLONG duration)
{
    CComPtr<IMFSample> sample;
    // The helper is given an end time, not a duration, hence the sum.
    EXPECT_EQ(Vorlane::MFUtils::CreateSampleFromData(false, bytes.data(), static_cast<DWORD>(bytes.size()), time,
                                                     time + duration, &sample, true),
              S_OK);
    return sample;
}

Sources::Sources(CFileWriterManager& manager, const Options& options)
    : m_manager(manager), m_options(options), m_manualBefore(Win32::IsManualTicks())
{
    // The earlier mode was saved in the initializer list, before this switch. The clock is read
    // only after it, so the origin is taken from a clock that already stands still.
    Win32::SetManualTicks(true);
    m_clockAtOrigin = Win32::MediaClockNow();
    if (options.withVideo) {
        m_videoType = VideoType(options.videoSubtype, options.width, options.height, options.fps);
        videoStream = manager.AddStream();
        CComPtr<IQvxMediaTypeInfo> info;
        // Attach takes the pointer without another AddRef, so the reference the new object starts
        // with passes to info.
        info.Attach(new CQvxMediaInfoMF(m_videoType));
        manager.SetStreamInfo(videoStream, info);
        manager.SetStreamFrameSize(videoStream, options.width, options.height);
        manager.SetStreamFrameRate(videoStream, options.fps);
        manager.SetVideoSourceValues(static_cast<int>(options.height), static_cast<int>(options.width));
        manager.SetFrameRate(static_cast<float>(options.fps));
        m_videoSampler = std::make_unique<CVideoSamplerMF>(nullptr, true, 1, std::vector<INT_PTR>{videoStream},
                                                           std::vector<IMediaSampleListenerMF*>{&manager});
        // One picture is built up front and sent for every frame, so frames differ only in their
        // times.
        m_frame = GridFrame(options.videoSubtype, options.width, options.height);
    }
    if (options.withAudio) {
        m_audioType = PcmType(options.rate, options.channels);
        audioStream = manager.AddStream();
        CComPtr<IQvxMediaTypeInfo> info;
        info.Attach(new CQvxMediaInfoMF(m_audioType));
        manager.SetStreamInfo(audioStream, info);
        m_audioSampler = std::make_unique<CAudioSamplerMF>(nullptr, 1, std::vector<INT_PTR>{audioStream},
                                                           std::vector<IMediaSampleListenerMF*>{&manager});
    }
}

// Puts back the mode found at construction, so a Sources made while ticks were already manual
// leaves them manual.
Sources::~Sources() { Win32::SetManualTicks(m_manualBefore); }

// Advances by the distance still missing, never backwards. With the origin at 5,000,000, m_now at
// 1,000,000 and the clock at 5,400,000 it adds 600,000; a clock already past the target is left
// alone.
void Sources::MoveClock()
{
    const LONGLONG ahead = m_clockAtOrigin + m_now - Win32::MediaClockNow();
    if (ahead > 0)
        Win32::AdvanceMediaClock(ahead);
}

void Sources::DeliverVideo(LONGLONG time)
{
    const LONGLONG duration = 10000000LL / m_options.fps;
    if (m_options.videoAsData)
        m_videoSampler->OnSampleData(1, m_frame.data(), static_cast<DWORD>(m_frame.size()), time, duration,
                                     m_videoType);
    else
        m_videoSampler->OnSample(1, MakeSample(m_frame, time, duration), m_videoType);
}

void Sources::DeliverAudio(LONGLONG time)
{
    // The default chunk of 1,000,000 at 44,100 Hz gives 4,410 frames. A chunk must hold at least
    // one frame, or m_audioFrames would stand still and DeliverUntil would never end.
    const auto count = static_cast<UINT32>(m_options.audioChunk * m_options.rate / 10000000LL);
    const std::vector<BYTE> tone = Tone(m_options.rate, m_options.channels, m_audioFrames, count);
    // Worked out from the whole frames actually sent, as the count above may have been rounded
    // down from audioChunk.
    const LONGLONG duration = static_cast<LONGLONG>(count) * 10000000LL / m_options.rate;
    m_audioFrames += count;
    if (m_options.audioAsData)
        m_audioSampler->OnSampleData(1, tone.data(), static_cast<DWORD>(tone.size()), time, duration, m_audioType);
    else
        m_audioSampler->OnSample(1, MakeSample(tone, time, duration), m_audioType);
}

void Sources::DeliverUntil(LONGLONG until)
{
    for (;;) {
        const bool video = m_videoSampler && !m_videoStopped;
        // Times come from running counters instead of adding durations, so rounding doesn't pile
        // up: frame 15 at 15 fps is at exactly 10,000,000, where 15 steps of 666,666 would give
        // 9,999,990. Both divisions run even for a stream that is off, so fps and rate must not be
        // zero.
        const LONGLONG nextVideo = m_frames * 10000000LL / m_options.fps;
        const LONGLONG nextAudio = m_audioFrames * 10000000LL / m_options.rate;
        // A sample due exactly at until waits for the next call. With the defaults, a first call
        // with 1,000,000 sends video 0, audio 0 and video 666,666.
        const bool videoDue = video && nextVideo < until;
        const bool audioDue = m_audioSampler && nextAudio < until;
        if (!videoDue && !audioDue)
            break;
        // The earlier sample goes first, and on a tie the video frame.
        if (videoDue && (!audioDue || nextVideo <= nextAudio)) {
            DeliverVideo(origin + nextVideo);
            ++m_frames;
        } else {
            DeliverAudio(origin + nextAudio);
        }
    }
    // A call with an earlier until delivers nothing new and must not pull the time back. The clock
    // moves only here, after the whole batch.
    m_now = std::max(m_now, until);
    MoveClock();
}

void Sources::DeliverOneMoreSample()
{
    if (!m_audioSampler) {
        const LONGLONG time = m_frames * 10000000LL / m_options.fps;
        DeliverVideo(origin + time);
        ++m_frames;
        // With m_frames already raised, this is the start of the next frame and so the end of the
        // one just sent.
        m_now = std::max<LONGLONG>(m_now, m_frames * 10000000LL / m_options.fps);
        MoveClock();
        return;
    }
    const LONGLONG time = m_audioFrames * 10000000LL / m_options.rate;
    DeliverAudio(origin + time);
    // DeliverAudio has raised m_audioFrames, so the same formula now gives the chunk's end: 0
    // before and 1,000,000 after the first default chunk.
    m_now = std::max<LONGLONG>(m_now, m_audioFrames * 10000000LL / m_options.rate);
    MoveClock();
}

bool StopWithOneMoreSample(CFileWriterManager& manager, const std::function<void()>& deliver)
{
    UiTest::Recorder recorder(L"WritersTestWindow");
    HWND window = recorder.Create(0);
    recorder.OnMessage([&](HWND, UINT message, WPARAM, LPARAM, LRESULT*) {
        if (message != WM_APP)
            return false;
        deliver();
        return true;
    });
    // Posting only queues the message, so deliver runs when StopAndWait pumps messages and not
    // before the stop has begun.
    PostMessage(window, WM_APP, 0, 0);
    return manager.StopAndWait();
}

std::vector<WriterJournal::Write> WriterJournal::Writes(bool blank)
{
    // Returns copies made under the lock, so a test can go through them while a writer on another
    // thread goes on adding.
    std::lock_guard guard(lock);
    std::vector<Write> out;
    for (const Write& w : writes)
        if (w.blank == blank)
            out.push_back(w);
    return out;
}

bool WriterJournal::Has(const std::string& call)
{
    std::lock_guard guard(lock);
    // Compares whole strings, arguments included, such as "SetStreamFrameRate 10 15". Data, sample
    // and blank frame writes are kept in writes and are not found here.
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

RecordingWriter::RecordingWriter(std::shared_ptr<WriterJournal> journal) : m_journal(std::move(journal))
{
    std::lock_guard guard(m_journal->lock);
    ++m_journal->created;
}

RecordingWriter::~RecordingWriter()
{
    std::lock_guard guard(m_journal->lock);
    ++m_journal->deleted;
}

// Takes the journal's lock itself. The mutex is not recursive, so a caller must not hold it; Open
// and Close therefore note the call first and lock afterwards.
void RecordingWriter::Note(const std::string& call)
{
    std::lock_guard guard(m_journal->lock);
    m_journal->calls.push_back(call);
}

bool RecordingWriter::SetDeviceManagerProvider(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider)
{
    Note(provider ? "SetDeviceManagerProvider" : "SetDeviceManagerProvider(null)");
    return true;
}

bool RecordingWriter::Open(const CString& file)
{
    Note("Open " + Win32::ToUtf8(file));
    std::lock_guard guard(m_journal->lock);
    // Counts attempts, including those that openResult makes fail.
    ++m_journal->opened;
    return m_journal->openResult;
}

int RecordingWriter::AddStream(IQvxMediaTypeInfo* info)
{
    bool video = false;
    info->GetIsVideo(&video);
    // Numbers start at 10 and rise by one for each writer object.
    const int stream = m_nextStream++;
    Note(std::string("AddStream ") + (video ? "video" : "audio") + " -> " + std::to_string(stream));
    return stream;
}

bool RecordingWriter::WriteData(int stream, const BYTE*, DWORD length, LONGLONG start, LONGLONG end)
{
    std::lock_guard guard(m_journal->lock);
    // Only the length is kept, not the bytes. The last two fields are blank and sample.
    m_journal->writes.push_back({stream, start, end, length, false, false});
    return true;
}

bool RecordingWriter::WriteSample(int stream, IMFSample* sample)
{
    // The journal stores start and end, so the sample's duration is added to its time below.
    LONGLONG start = 0, duration = 0;
    DWORD length = 0;
    sample->GetSampleTime(&start);
    sample->GetSampleDuration(&duration);
    sample->GetTotalLength(&length);
    std::lock_guard guard(m_journal->lock);
    m_journal->writes.push_back({stream, start, start + duration, length, false, true});
    return true;
}

bool RecordingWriter::WriteBlankVideoFrame(int stream, LONGLONG start, LONGLONG end)
{
    std::lock_guard guard(m_journal->lock);
    // A blank frame carries no data, so its length is 0 and only the blank flag marks it.
    m_journal->writes.push_back({stream, start, end, 0, true, false});
    return true;
}

bool RecordingWriter::Close()
{
    Note("Close");
    std::lock_guard guard(m_journal->lock);
    ++m_journal->closed;
    return true;
}

bool RecordingWriter::OnSourcesPaused()
{
    Note("OnSourcesPaused");
    return true;
}

bool RecordingWriter::OnSourcesResumed()
{
    Note("OnSourcesResumed");
    return true;
}

bool RecordingWriter::SetStreamFrameSize(int stream, UINT32 width, UINT32 height)
{
    Note("SetStreamFrameSize " + std::to_string(stream) + " " + std::to_string(width) + "x" + std::to_string(height));
    return true;
}

bool RecordingWriter::SetStreamFrameRate(int stream, UINT32 fps)
{
    Note("SetStreamFrameRate " + std::to_string(stream) + " " + std::to_string(fps));
    return true;
}

IFileWriter* DoubleManager::NewWriter(int type, const CString& profile)
{
    if (type != kWmvWriterType && type != kMp4WriterType)
        return nullptr;
    {
        // The inner scope releases the lock before the writer is created, because the
        // RecordingWriter constructor locks the same mutex and would otherwise deadlock.
        std::lock_guard guard(m_journal->lock);
        m_journal->profiles.push_back(profile);
    }
    return new RecordingWriter(m_journal);
}

} // namespace WritersTest
