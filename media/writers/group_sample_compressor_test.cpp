// The group compressor with the real encoder-writer behind the callback
// media sink: encoded samples reach the output samplers on one time base,
// streams are bound to stream sinks by type, feeding threads survive a stop,
// and an encoder whose finish failed is ended by the next one.

#include "media/writers/group_sample_compressor.h"
#include "media/writers/mp4_file_writer.h"
#include "media/writers/writers_test_support.h"

#include "media/capture/compression_config.h"
#include "platform/mf/file/media_test_support.h"
#include "platform/mf/work_queue_internal.h"
#include "platform/win32/system_info.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace WritersTest;
using namespace std::chrono_literals;
using Vorlane::Testing::CurrentRoot;

// What is kept of a delivered sample. The bytes are a copy, so a test can examine them after the
// encoder's buffer is gone.
struct Encoded {
    LONGLONG time;
    DWORD kind;
    std::vector<BYTE> bytes;
};

// The caller's listener for compressed samples of one stream.
class Collector : public IMediaSampleListenerMF {
public:
    HRESULT OnMediaSampleData(const BYTE*, DWORD, LONGLONG, LONGLONG, IMFMediaType*, DWORD, INT_PTR) override
    {
        return S_OK;
    }
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType*, DWORD kind, INT_PTR) override
    {
        Encoded encoded{-1, kind, {}};
        sample->GetSampleTime(&encoded.time);
        CComPtr<IMFMediaBuffer> buffer;
        // If the buffer cannot be had or locked, the entry is still added, with no bytes, so the
        // number of deliveries stays right.
        if (SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer))) {
            BYTE* data = nullptr;
            DWORD length = 0;
            if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
                encoded.bytes.assign(data, data + length);
                buffer->Unlock();
            }
        }
        // Taken only for the push, after the copying, because deliveries and the test's own thread
        // meet on this list.
        std::lock_guard guard(lock);
        samples.push_back(std::move(encoded));
        arrived.notify_all();
        return S_OK;
    }
    void ErrorNotification(HRESULT, _ErrSeverityMF) override {}

    bool WaitFor(std::size_t count, std::chrono::seconds limit)
    {
        std::unique_lock guard(lock);
        // The condition looks at the count, not at the signal, so samples that came before the
        // call count too and a wake-up without enough samples goes back to waiting. The result is
        // false when the limit passes first.
        return arrived.wait_for(guard, limit, [&] { return samples.size() >= count; });
    }
    std::vector<Encoded> Samples()
    {
        // Returns a copy, since deliveries may go on adding to the list while the test reads.
        std::lock_guard guard(lock);
        return samples;
    }

    std::mutex lock;
    std::condition_variable arrived;
    std::vector<Encoded> samples;
};

// A stream of the compressor: its output sampler (owned by the compressor
// once added) and the types.
struct StreamPlan {
    // After a successful Add the pointer serves as the key for EncodeSample and for reading the
    // time offset. It is good for as long as the compressor lives.
    CMediaSamplerMF* sampler = nullptr;
    CComPtr<IMFMediaType> input, output;
    bool audio = false;
};

// The collector is held by address in the sampler's listener list, so tests declare it before the
// compressor and it outlives the samplers that the compressor deletes.
StreamPlan VideoPlan(Collector& collector, UINT32 width = 320, UINT32 height = 240, UINT32 fps = 15)
{
    StreamPlan plan;
    plan.input = VideoType(MFVideoFormat_NV12, width, height, fps);
    CVideoCompressionConfig config;
    EXPECT_EQ(config.CreateOutputType(plan.input, &plan.output), S_OK);
    plan.sampler = new CVideoSamplerMF(nullptr, true, 2, {7}, {&collector});
    return plan;
}

StreamPlan AudioPlan(Collector& collector)
{
    StreamPlan plan;
    plan.input = PcmType(44100, 2);
    CAudioCompressionConfig config;
    EXPECT_EQ(config.CreateOutputType(plan.input, &plan.output), S_OK);
    plan.sampler = new CAudioSamplerMF(nullptr, 2, {8}, {&collector});
    plan.audio = true;
    return plan;
}

// The quality of 75 goes to pictures alone, as AddAudioStream takes none.
bool Add(CGroupSampleCompressor& compressor, const StreamPlan& plan)
{
    return plan.audio ? compressor.AddAudioStream(plan.sampler, plan.input, plan.output)
                      : compressor.AddVideoStream(plan.sampler, plan.input, plan.output, 75);
}

// Each test runs between its own MFStartup and MFShutdown. The reported Windows version is reset
// in TearDown, which also runs after a failed assertion, so a version set by one test cannot reach
// the next.
class CompressorTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override
    {
        Win32::ResetReportedWindowsVersion();
        MFShutdown();
    }
};

TEST_F(CompressorTest, EncodedSamplesReachTheOutputSamplersOnTheTimeBaseOfTheFirstSample)
{
    Collector videoOut, audioOut;
    CGroupSampleCompressor compressor;
    const StreamPlan video = VideoPlan(videoOut), audio = AudioPlan(audioOut);
    ASSERT_TRUE(Add(compressor, video));
    ASSERT_TRUE(Add(compressor, audio));
    ASSERT_TRUE(compressor.CreateEncoder(nullptr));
    ASSERT_TRUE(compressor.Start());

    // Starting at 50 seconds instead of zero makes the base differ from the clock itself: it must
    // be the system time less 50 seconds, which the bounds below check.
    const LONGLONG origin = 50 * kSecond;
    const std::vector<BYTE> frame = GridFrame(MFVideoFormat_NV12, 320, 240);
    const LONGLONG before = MFGetSystemTime();
    int frames = 0, chunks = 0;
    LONGLONG after = 0;
    // Both streams last five seconds: 75 frames at 15 a second and 50 chunks of a tenth of a
    // second. They are fed in time order. At time 0 the picture goes first, then chunk 0, then the
    // picture at 0.067 s, then chunk 1 at 0.1 s, so the very first sample is a picture with the
    // time origin.
    while (frames < 75 || chunks < 50) {
        const LONGLONG videoTime = frames * kSecond / 15, audioTime = chunks * kSecond / 10;
        if (frames < 75 && (chunks >= 50 || videoTime <= audioTime)) {
            compressor.EncodeSample(video.sampler, MakeSample(frame, origin + videoTime, kSecond / 15));
            ++frames;
        } else {
            // A tenth of a second at 44100 Hz is 4410 frames, so chunk 3 continues the tone at
            // frame 13230 and the sound has no breaks.
            compressor.EncodeSample(audio.sampler, MakeSample(Tone(44100, 2, chunks * 4410, 4410),
                                                              origin + audioTime, kSecond / 10));
            ++chunks;
        }
        // Read right after the first call, which is the one that fixes the base. Together with the
        // reading before the loop it brackets the clock value used.
        if (after == 0)
            after = MFGetSystemTime();
    }
    ASSERT_TRUE(compressor.Stop());

    // Read while the compressor still exists, since it owns the sampler.
    const LONGLONG base = video.sampler->m_rtTimeOffset;
    EXPECT_GE(base, before - origin);
    EXPECT_LE(base, after - origin);
    EXPECT_EQ(audio.sampler->m_rtTimeOffset.load(), base) << "one time base for all streams";

    const std::vector<Encoded> pictures = videoOut.Samples(), sound = audioOut.Samples();
    ASSERT_FALSE(pictures.empty());
    ASSERT_FALSE(sound.empty());
    for (const std::vector<Encoded>* list : {&pictures, &sound})
        for (const Encoded& e : *list)
            EXPECT_EQ(e.kind, kCompressedDelivery);
    EXPECT_EQ(pictures.front().time, origin + base) << "the sampler adds the time base";
    // An AAC frame holds 1024 samples: 5 × 44100 / 1024 is about 215.3, so 213 to 218 packets
    // pass. The margin leaves room for the encoder's lead-in and the last partly filled frame.
    EXPECT_NEAR(static_cast<double>(sound.size()), 5.0 * 44100 / 1024, 3.0);

    // The payloads are written one after another with no container. That the result can be probed
    // and decoded shows they form a complete H.264 stream, and the equal counts show that each
    // delivered sample holds one picture.
    const std::filesystem::path file = CurrentRoot() / "video.h264";
    std::ofstream out(file, std::ios::binary);
    for (const Encoded& e : pictures)
        out.write(reinterpret_cast<const char*>(e.bytes.data()), static_cast<std::streamsize>(e.bytes.size()));
    out.close();
    std::map<std::string, std::string> probe = MediaTesting::Probe(file);
    EXPECT_EQ(probe["streams.stream.0.codec_name"], "h264");
    EXPECT_EQ(probe["streams.stream.0.width"], "320");
    EXPECT_EQ(probe["streams.stream.0.height"], "240");
    EXPECT_EQ(MediaTesting::DecodeFrames(file, 320, 240).size(), pictures.size());
}

TEST_F(CompressorTest, StreamsAreAddedOncePerSamplerAndOnlyBeforeTheStart)
{
    Collector out;
    CGroupSampleCompressor compressor;
    const StreamPlan video = VideoPlan(out);
    ASSERT_TRUE(Add(compressor, video));
    // Neither way of adding accepts the sampler again, whatever types come with it, because the
    // check goes by the sampler's address.
    EXPECT_FALSE(compressor.AddVideoStream(video.sampler, video.input, video.output, 50));
    EXPECT_FALSE(compressor.AddAudioStream(video.sampler, video.input, video.output));
    EXPECT_FALSE(compressor.Start()) << "no encoder yet";
    EXPECT_FALSE(compressor.Stop());
    ASSERT_TRUE(compressor.CreateEncoder(nullptr));
    ASSERT_TRUE(compressor.Start());
    EXPECT_FALSE(compressor.Start());
    EXPECT_FALSE(compressor.CreateEncoder(nullptr));
    StreamPlan late = AudioPlan(out);
    EXPECT_FALSE(Add(compressor, late));
    // The refused Add left the sampler with the test, which therefore has to delete it.
    delete late.sampler;
    // This sampler was never added, so EncodeSample finds no stream for it and the compressor
    // never owns it. That is why it can live on the stack.
    CAudioSamplerMF stranger(nullptr, 2, {}, {});
    EXPECT_FALSE(compressor.EncodeSample(&stranger, MakeSample(std::vector<BYTE>(16), 0, 10)));
    EXPECT_TRUE(compressor.Stop());
    // The stream still exists after the stop. It is the cleared started flag that refuses the
    // sample.
    EXPECT_FALSE(compressor.EncodeSample(video.sampler, MakeSample(std::vector<BYTE>(16), 0, 10)));
}

TEST_F(CompressorTest, AStreamSinkIsBoundToTheFirstUnboundStreamOfItsType)
{
    Collector videoOut, audioOut;
    CGroupSampleCompressor compressor;
    const StreamPlan video = VideoPlan(videoOut), audio = AudioPlan(audioOut);
    // Set by hand, as no EncodeSample runs here to set it. It makes the delivered time 500 + 1000
    // = 1500 below.
    video.sampler->m_rtTimeOffset = 1000;
    ASSERT_TRUE(Add(compressor, video));
    ASSERT_TRUE(Add(compressor, audio));

    // Stream sinks of a sink of the test's own, offered as the encoder would.
    Collector unused;
    CComPtr<Vorlane::MFUtils::CMediaSinkWithCallback> sink;
    // Without a second callback the compressor hears nothing from this sink by itself, so the
    // bindings come from the test's own calls to OnStreamSinkAdded.
    sink.Attach(new Vorlane::MFUtils::CMediaSinkWithCallback(&compressor, nullptr));
    // Raw NV12 shares the major type with the H.264 output type but not the subtype, so it matches
    // neither the picture stream nor the sound stream.
    CComPtr<IMFMediaType> other = VideoType(MFVideoFormat_NV12, 640, 480, 30);
    CComPtr<IMFStreamSink> foreign, matching;
    ASSERT_EQ(sink->AddStreamSink(7, other, &foreign), S_OK);
    // The ids 7 and 9 are no positions in the list of streams, so a sample can find its way only
    // through the id stored at binding.
    ASSERT_EQ(sink->AddStreamSink(9, video.output, &matching), S_OK);
    EXPECT_EQ(compressor.OnStreamSinkAdded(foreign), S_OK);
    EXPECT_EQ(compressor.OnStreamSinkAdded(matching), S_OK);

    const std::vector<BYTE> bytes(64, 1);
    compressor.OnSinkSample(7, MakeSample(bytes, 500, 10), other, 0);
    compressor.OnSinkSample(9, MakeSample(bytes, 500, 10), video.output, 0);
    EXPECT_TRUE(audioOut.Samples().empty()) << "the stranger is dropped";
    const std::vector<Encoded> got = videoOut.Samples();
    // Exactly one sample also shows that the one for id 7 did not end up with the picture stream.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].time, 1500);
    EXPECT_EQ(got[0].kind, kCompressedDelivery);
    // The compressor never held this sink, so the test itself has to break the cycle between the
    // sink and its stream sinks.
    sink->Shutdown();
}

// Runs the body with a file attached to the root logger and returns what was logged, one bare
// message per line.
std::string CapturedLog(const std::function<void()>& body)
{
    const std::filesystem::path log = CurrentRoot() / "software.log";
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n"));
    // The last argument turns appending off. Each call starts with an empty file, so a message of
    // an earlier case cannot satisfy a later search.
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, log.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    body();
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    std::ifstream in(log);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(CompressorTest, SystemsOlderThanWindows8AskForSoftwareEncoding)
{
    struct Case {
        DWORD major, minor;
        bool software;
    };
    // 6.1 is the last version below the limit of 6.2, and 6.2 itself must already be on the other
    // side. 10.0 checks that the major number is compared first.
    for (const Case& c : {Case{6, 1, true}, Case{6, 2, false}, Case{10, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        Win32::SetReportedWindowsVersion(c.major, c.minor, 7601);
        const std::string expected = std::string("CreateEncoderWriter(): software ") + (c.software ? "1" : "0");
        // A failed ASSERT inside the lambda returns from the lambda alone, so CapturedLog still
        // takes its appender off the root logger.
        const std::string compressed = CapturedLog([] {
            Collector out;
            CGroupSampleCompressor compressor;
            ASSERT_TRUE(Add(compressor, VideoPlan(out)));
            ASSERT_TRUE(compressor.CreateEncoder(nullptr));
        });
        EXPECT_NE(compressed.find(expected), std::string::npos) << compressed;
        // The file writer has to make the same choice as the compressor, so it is checked against
        // the same message.
        const std::string filed = CapturedLog([] {
            CMp4FileWriter writer;
            ASSERT_TRUE(writer.SetDeviceManagerProvider(nullptr));
        });
        EXPECT_NE(filed.find(expected), std::string::npos) << filed;
    }
}

TEST_F(CompressorTest, FourFeedingThreadsDoNotHoldUpAStop)
{
    Collector outs[4];
    CGroupSampleCompressor compressor;
    // The two picture streams have equal types, and so do the two sound streams. Each pair can be
    // told apart only by the order in which the stream sinks are offered.
    std::vector<StreamPlan> plans = {VideoPlan(outs[0], 160, 120, 30), VideoPlan(outs[1], 160, 120, 30),
                                     AudioPlan(outs[2]), AudioPlan(outs[3])};
    for (const StreamPlan& plan : plans)
        ASSERT_TRUE(Add(compressor, plan));
    ASSERT_TRUE(compressor.CreateEncoder(nullptr));
    ASSERT_TRUE(compressor.Start());

    std::atomic<bool> done{false};
    std::vector<std::thread> feeders;
    // The plan is captured by value because the loop variable is gone before the thread ends. The
    // compressor and the flag are shared by reference and outlive the join.
    for (const StreamPlan& plan : plans)
        feeders.emplace_back([&compressor, &done, plan] {
            const std::vector<BYTE> bytes =
                plan.audio ? Tone(44100, 2, 0, 441) : GridFrame(MFVideoFormat_NV12, 160, 120);
            // 441 frames at 44100 Hz last a hundredth of a second, which is the step for sound.
            // The same bytes are sent again each time, and only the times move on.
            const LONGLONG step = plan.audio ? kSecond / 100 : kSecond / 30;
            for (LONGLONG n = 0; !done; ++n)
                compressor.EncodeSample(plan.sampler, MakeSample(bytes, n * step, step));
        });
    // Waiting for all four collectors shows that each stream was bound to a sink of its own: if
    // two alike streams shared one, the second would stay empty.
    for (Collector& out : outs)
        EXPECT_TRUE(out.WaitFor(1, 120s)) << "every stream is flowing";
    // Run on another thread so that a Stop that never gets the lock from the busy feeders shows as
    // a timeout.
    auto stopped = std::async(std::launch::async, [&] { return compressor.Stop(); });
    const bool ended = stopped.wait_for(120s) == std::future_status::ready;
    // The feeders are ended and joined before the assertion, since leaving the test with a
    // joinable thread would terminate the program.
    done = true;
    for (std::thread& feeder : feeders)
        feeder.join();
    ASSERT_TRUE(ended) << "Stop hung";
    EXPECT_TRUE(stopped.get());
}

// Keeps the stream sinks it is offered, so the test can flush one.
class WatchedCompressor : public CGroupSampleCompressor {
public:
    // Noted before the base class binds it, so streamSinks has the sinks in the order they were
    // offered, matched or not.
    HRESULT OnStreamSinkAdded(IMFStreamSink* streamSink) override
    {
        streamSinks.push_back(streamSink);
        return CGroupSampleCompressor::OnStreamSinkAdded(streamSink);
    }
    std::vector<CComPtr<IMFStreamSink>> streamSinks;
};

// Takes the next event of a stream sink before the encoder-writer can.
class EventThief : public IMFAsyncCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Com::IidOf<IMFAsyncCallback>())) {
            *object = static_cast<IMFAsyncCallback*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the count is kept for form and reaching zero
    // deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // E_NOTIMPL makes Media Foundation use its default way of calling Invoke.
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override
    {
        CComPtr<IMFMediaEvent> event;
        MediaEventType type = MEUnknown;
        // EndGetEvent takes the event out of the queue, so no other subscriber will see it.
        if (SUCCEEDED(source->EndGetEvent(result, &event)) && event)
            event->GetType(&type);
        std::lock_guard guard(lock);
        taken.push_back(type);
        return S_OK;
    }

    std::atomic<ULONG> refs{1};
    // Not owned, and to be set before BeginGetEvent, because Invoke uses it without a check.
    IMFStreamSink* source = nullptr;
    std::mutex lock;
    std::vector<MediaEventType> taken;
};

TEST_F(CompressorTest, AnEncoderWhoseFinishFailedIsEndedByTheNext)
{
    // Lets queue threads of earlier tests end first, so that the same wait at the end speaks for
    // this test's threads.
    ASSERT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(60s));
    Collector videoOut, audioOut;
    WatchedCompressor compressor;
    const StreamPlan video = VideoPlan(videoOut), audio = AudioPlan(audioOut);
    ASSERT_TRUE(Add(compressor, video));
    ASSERT_TRUE(Add(compressor, audio));
    ASSERT_TRUE(compressor.CreateEncoder(nullptr));
    ASSERT_EQ(compressor.streamSinks.size(), 2u);

    // The sound stream gets no sample, so the marker of the finish is its
    // first event, and another subscriber takes it: the finish waits for it
    // in vain.
    EventThief thief;
    // Streams are offered in the order they were added, so index 1 is the sound stream.
    thief.source = compressor.streamSinks[1];
    // Subscribed before Start, so that this request is ahead of the encoder-writer's and gets the
    // first event.
    ASSERT_EQ(compressor.streamSinks[1]->BeginGetEvent(&thief, nullptr), S_OK);
    ASSERT_TRUE(compressor.Start());
    const std::vector<BYTE> frame = GridFrame(MFVideoFormat_NV12, 320, 240);
    for (int i = 0; i < 10; ++i)
        compressor.EncodeSample(video.sampler, MakeSample(frame, i * kSecond / 15, kSecond / 15));
    CComPtr<IMFMediaSink> oldSink;
    ASSERT_EQ(compressor.streamSinks[0]->GetMediaSink(&oldSink), S_OK);
    EXPECT_FALSE(compressor.Stop());
    {
        std::lock_guard guard(thief.lock);
        // A single marker confirms the setting: nothing came on this stream before it, and it was
        // the finish that was robbed.
        EXPECT_EQ(thief.taken, std::vector<MediaEventType>{MEStreamSinkMarker});
    }

    ASSERT_TRUE(compressor.CreateEncoder(nullptr));
    // Two old stream sinks and two new ones.
    ASSERT_EQ(compressor.streamSinks.size(), 4u);
    // The old stream sinks and their media sink are held by the test alone.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(compressor.streamSinks[i].Detach()->Release(), 0u) << "stream sink " << i;
    EXPECT_EQ(oldSink.Detach()->Release(), 0u) << "the old media sink";

    ASSERT_TRUE(compressor.Start());
    for (int i = 0; i < 10; ++i)
        compressor.EncodeSample(video.sampler, MakeSample(frame, i * kSecond / 15, kSecond / 15));
    EXPECT_TRUE(compressor.Stop());
    // These references would keep the new stream sinks, and with them their queue threads, alive
    // beyond the wait below.
    compressor.streamSinks.clear();
    // Every stream sink is gone with its work queue's thread.
    EXPECT_TRUE(MediaFoundation::WaitUntilNoPrivateQueueThreads(60s));
}

} // namespace
