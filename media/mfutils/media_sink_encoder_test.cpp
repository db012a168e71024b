// The encoder-writer in sink mode, writing into the callback media sink:
// every encoded sample arrives through the callback, in order, on its
// stream's work queue, and the H.264 stream reads back with ffprobe.

#include "media/mfutils/media_sink_with_callback.h"
#include "media/mfutils/mf_utils.h"

#include "platform/mf/work_queue_internal.h"
#include "platform/outside/scrivan/scrivan.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so the child gets this process's environment.
extern char** environ;

using namespace Vorlane::MFUtils;

namespace {

// 90 frames at 30 a second make three seconds.
constexpr UINT32 kWidth = 320, kHeight = 240, kFrames = 90, kRate = 44100;
// In units of 100 ns, a thirtieth of a second rounded down: 90 frames end at 29,999,970, which is
// 3 microseconds short of three seconds.
constexpr LONGLONG kFrameTime = 333'333;

// Keeps a copy of the bytes, because the test looks at them long after the callback has returned.
struct Received {
    LONGLONG time;
    std::thread::id thread;
    std::vector<BYTE> data;
};

// Receives the new streams and their samples. Each stream delivers on a thread of its own, so the
// lock guards both containers.
class Collector : public ISinkSampleCallback, public IMediaSinkCallback {
public:
    HRESULT OnStreamSinkAdded(IMFStreamSink* stream) override
    {
        CComPtr<IMFMediaTypeHandler> handler;
        CComPtr<IMFMediaType> type;
        // On failure the type stays null and is still recorded, so positions keep matching the
        // order of the streams; Matches turns a null down.
        if (SUCCEEDED(stream->GetMediaTypeHandler(&handler)))
            handler->GetCurrentMediaType(&type);
        std::lock_guard<std::mutex> guard(lock);
        addedTypes.push_back(type);
        return S_OK;
    }
    HRESULT OnSinkSample(DWORD streamId, IMFSample* sample, IMFMediaType*, int) override
    {
        // The time stays -1 if the sample has none.
        Received received{-1, std::this_thread::get_id(), {}};
        sample->GetSampleTime(&received.time);
        CComPtr<IMFMediaBuffer> buffer;
        // A sample may consist of several buffers; this joins them into one block.
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer))) {
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                // Copied before Unlock, after which the pointer is no longer valid.
                received.data.assign(data, data + length);
                buffer->Unlock();
            }
        }
        // Taken only now, so one stream's copying does not hold up the other.
        std::lock_guard<std::mutex> guard(lock);
        streams[streamId].push_back(std::move(received));
        return S_OK;
    }

    std::mutex lock;
    std::vector<CComPtr<IMFMediaType>> addedTypes;
    std::map<DWORD, std::vector<Received>> streams;
};

// A grid of light lines on grey that moves one pixel a frame.
std::vector<BYTE> GridFrame(UINT32 index)
{
    // NV12 has a full luma plane and then half as many chroma bytes: 76,800 + 38,400 = 115,200.
    // The loop overwrites the luma alone; the chroma stays at 128, which is neutral, so the
    // picture has no colour.
    std::vector<BYTE> frame(kWidth * kHeight * 3 / 2, 128);
    // Lines lie where x + index or y + index is a multiple of 16. In frame 3 the first upright
    // line is at x = 13, one pixel left of its place in frame 2.
    for (UINT32 y = 0; y < kHeight; ++y)
        for (UINT32 x = 0; x < kWidth; ++x)
            frame[y * kWidth + x] = ((x + index) % 16 == 0 || (y + index) % 16 == 0) ? 235 : 60;
    return frame;
}

// Stereo 16-bit 440 Hz from sample first on.
std::vector<std::int16_t> Tone(UINT32 first, UINT32 count)
{
    // Two values for each moment, left and right interleaved.
    std::vector<std::int16_t> samples(count * 2);
    for (UINT32 i = 0; i < count; ++i) {
        // The phase is counted from the start of the recording, not of the block, so consecutive
        // blocks join without a jump: Tone(1470, n) goes on where Tone(0, 1470) ended.
        const double value = 8000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * (first + i) / kRate);
        samples[2 * i] = samples[2 * i + 1] = static_cast<std::int16_t>(value);
    }
    return samples;
}

// The sink's type may differ in details. IsEqual then answers S_FALSE, and it is enough that its
// flags report the same major type and subtype. H.264 against AAC has neither.
bool Matches(IMFMediaType* output, IMFMediaType* current)
{
    if (!current)
        return false;
    DWORD flags = 0;
    const HRESULT hr = output->IsEqual(current, &flags);
    const DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    return hr == S_OK || (hr == S_FALSE && (flags & needed) == needed);
}

// The program's standard output; no shell.
std::string Run(const std::vector<std::string>& args)
{
    // out[0] is the end to read from and out[1] the end to write to.
    int out[2];
    if (pipe(out) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write end becomes standard output and the unused read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    // The pointers lead into args, which outlives the call. The cast is there because argv wants
    // char*.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    // The argument list must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be the program's path.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Must happen before reading. While this process holds a write end, read never reports the end
    // of the output and the loop would hang.
    close(out[1]);
    std::string text;
    char chunk[4096];
    // Reads until the child has closed its side. If the program did not start, the text stays
    // empty and the caller's checks fail on missing values.
    for (ssize_t got; spawned == 0 && (got = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<size_t>(got));
    close(out[0]);
    // Collects the ended child so that no zombie stays. Its exit status is not looked at.
    if (spawned == 0)
        waitpid(pid, nullptr, 0);
    return text;
}

std::map<std::string, std::string> Probe(const std::string& file)
{
    // With -count_frames ffprobe decodes the whole stream, so nb_read_frames counts pictures that
    // really decode and is not taken from a header.
    const std::string text = Run({VORLANE_FFPROBE, "-v", "error", "-count_frames", "-show_entries",
                                  "stream=codec_name,profile,width,height,nb_read_frames", "-of", "flat", file});
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = line.substr(equals + 1);
        // Text values come in quotes and numbers without; both are stored bare.
        if (value.size() >= 2 && value.front() == '"')
            value = value.substr(1, value.size() - 2);
        // The key is what stands between the last dot before the equals sign and that sign:
        // streams.stream.0.width=320 gives width and 320. The stream's number is lost, so with
        // several streams a later one would overwrite an earlier one; the file here has a single
        // stream.
        values[line.substr(line.rfind('.', equals) + 1, equals - line.rfind('.', equals) - 1)] = value;
    }
    return values;
}

TEST(MediaSinkWithEncoder, TakesThreeSecondsOfEncodedPictureAndSound)
{
    // Declared before the sink that calls it, so it is destroyed after it.
    Collector collector;
    CComPtr<CMediaSinkWithCallback> sink;
    // Attach takes over the reference the new object starts with and adds none.
    sink.Attach(new CMediaSinkWithCallback(&collector, &collector));
    Vorlane::Scrivan::EncoderWriterFactory factory;
    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer(factory.CreateEncoderWriter(false, nullptr));
    ASSERT_TRUE(writer);
    // The sink is set before any stream is added, since adding a stream announces it to this sink.
    ASSERT_EQ(writer->SetMediaSink(sink), S_OK);

    CComPtr<IMFMediaType> videoIn, videoOut, audioIn, audioOut;
    ASSERT_EQ(CreateVideoMediaType(kWidth, kHeight, 30, 1, MFVideoFormat_NV12, &videoIn), S_OK);
    ASSERT_EQ(CreateVideoMediaType(kWidth, kHeight, 30, 1, MFVideoFormat_H264, &videoOut), S_OK);
    ASSERT_EQ(CreateAudioMediaType(4, 2, kRate, MFAudioFormat_PCM, &audioIn), S_OK);
    ASSERT_EQ(CreateAudioMediaType(4, 2, kRate, MFAudioFormat_AAC, &audioOut), S_OK);
    int video = -1, audio = -1;
    ASSERT_TRUE(writer->AddVideoStream(&video, videoIn, videoOut, 75));
    ASSERT_TRUE(writer->AddAudioStream(&audio, audioIn, audioOut));
    // Read without the lock: both streams have been announced by now, picture first, and no
    // samples are being written yet.
    ASSERT_EQ(collector.addedTypes.size(), 2u);
    EXPECT_TRUE(Matches(videoOut, collector.addedTypes[0]));
    EXPECT_TRUE(Matches(audioOut, collector.addedTypes[1]));
    // A counter-check that Matches can also say no.
    EXPECT_FALSE(Matches(audioOut, collector.addedTypes[0]));

    ASSERT_EQ(writer->Prepare(), S_OK);
    ASSERT_EQ(writer->StartWriting(), S_OK);
    // 44100 / 30 = 1470 with no remainder, so sound and picture stay level over all frames. A
    // block is 1470 * 4 = 5880 bytes.
    const UINT32 perFrame = kRate / 30;
    for (UINT32 i = 0; i < kFrames; ++i) {
        const std::vector<BYTE> frame = GridFrame(i);
        HRESULT hr;
        // A full queue takes the frame once the encoder has taken one.
        while ((hr = writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), i * kFrameTime)) ==
               E_PENDING)
            std::this_thread::yield();
        ASSERT_EQ(hr, S_OK) << i;
        // Each picture is followed by its thirtieth of a second of sound with the same time, so
        // neither stream runs ahead of the other.
        const std::vector<std::int16_t> sound = Tone(i * perFrame, perFrame);
        ASSERT_EQ(writer->WriteAudioData(audio, reinterpret_cast<const BYTE*>(sound.data()), perFrame * 4,
                                         i * kFrameTime, kFrameTime),
                  S_OK);
    }
    // Finish returns once a marker placed behind the last sample came back
    // from each stream sink.
    ASSERT_EQ(writer->Finish(), S_OK);
    ASSERT_EQ(sink->Shutdown(), S_OK);

    std::map<DWORD, std::vector<Received>> streams;
    {
        // Copied under the lock, so the checks below work on data that no longer changes.
        std::lock_guard<std::mutex> guard(collector.lock);
        streams = collector.streams;
    }
    ASSERT_EQ(streams.size(), 2u);
    // The numbers the writer gave out are also the sink's stream identifiers.
    const std::vector<Received>& pictures = streams[static_cast<DWORD>(video)];
    const std::vector<Received>& sound = streams[static_cast<DWORD>(audio)];
    EXPECT_EQ(pictures.size(), kFrames);
    // An AAC frame holds 1024 samples. 3 * 44100 / 1024 is 129 in whole numbers, and two are
    // allowed to be missing, so at least 127 must arrive.
    EXPECT_GE(sound.size(), 3u * kRate / 1024 - 2);
    for (const std::vector<Received>* received : {&pictures, &sound}) {
        ASSERT_FALSE(received->empty());
        for (size_t i = 0; i < received->size(); ++i) {
            const Received& r = (*received)[i];
            // Samples come on a queue's thread, never on the one that writes, and on the same one
            // throughout a stream.
            EXPECT_NE(r.thread, std::this_thread::get_id());
            EXPECT_EQ(r.thread, received->front().thread) << i;
            if (i > 0) {
                // Strictly rising times show that none was repeated or overtaken.
                EXPECT_GT(r.time, (*received)[i - 1].time) << i;
            }
        }
    }
    EXPECT_NE(pictures.front().thread, sound.front().thread); // a queue per stream

    // The encoded samples joined end to end form a plain H.264 stream, which ffprobe reads without
    // a container.
    const std::string file = (Vorlane::Testing::CurrentRoot() / "grid.h264").string();
    {
        // The block closes the stream, so that all bytes are in the file before ffprobe opens it.
        std::ofstream out(file, std::ios::binary);
        for (const Received& r : pictures)
            out.write(reinterpret_cast<const char*>(r.data.data()), static_cast<std::streamsize>(r.data.size()));
    }
    std::map<std::string, std::string> probed = Probe(file);
    EXPECT_EQ(probed["codec_name"], "h264");
    EXPECT_EQ(probed["profile"], "Main");
    EXPECT_EQ(probed["width"], std::to_string(kWidth));
    EXPECT_EQ(probed["height"], std::to_string(kHeight));
    EXPECT_EQ(probed["nb_read_frames"], std::to_string(kFrames));

    // These go before the wait: whatever still held a stream sink would keep its queue, and the
    // queue's thread, alive.
    writer.reset();
    sink.Release();
    collector.addedTypes.clear();
    EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(std::chrono::seconds(10)));
}

} // namespace
