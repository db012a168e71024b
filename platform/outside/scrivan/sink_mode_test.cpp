// The writer's sink mode against a small media sink whose stream sinks take
// samples synchronously and pass markers back as events.

#include "platform/outside/scrivan/scrivan.h"
#include "platform/outside/scrivan/scrivan_test_support.h"

#include "platform/com/object.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/mf_guids.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace ScrivanTest;

namespace {

// A copy of what a stream sink was handed, so a test can look at it after the sample itself is
// gone.
struct Delivered {
    LONGLONG time;
    std::vector<BYTE> data;
    bool cleanPoint;
    // Compared with the test's own thread to show which side called the sink.
    std::thread::id thread;
};

// Stream sink that copies each sample it is given. ProcessSample first takes the gate it shares
// with its media sink, so a test that holds the gate stalls delivery like a busy consumer. Event
// calls are passed on to a Media Foundation event queue, through which markers come back to the
// writer.
class TestStreamSink : public Com::UnknownImpl, public IMFStreamSink {
public:
    TestStreamSink(IUnknown* outer, DWORD identifier, IMFMediaType* type, std::mutex* gate, bool passMarkers)
        : UnknownImpl(outer), m_identifier(identifier), m_gate(gate), m_passMarkers(passMarkers)
    {
        MFCreateEventQueue(&m_events);
        MFCreateSimpleTypeHandler(&m_handler);
        // The writer's output type becomes the current type, which the tests later read back for
        // matching and for the codec records.
        m_handler->SetCurrentMediaType(type);
    }
    // An event queue has to be shut down before its last release; this also ends waits still
    // pending on it.
    ~TestStreamSink() override { m_events->Shutdown(); }

    HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override
    {
        return m_events->GetEvent(flags, event);
    }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) override
    {
        return m_events->BeginGetEvent(callback, state);
    }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) override
    {
        return m_events->EndGetEvent(result, event);
    }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                         const PROPVARIANT* value) override
    {
        return m_events->QueueEventParamVar(type, extended, status, value);
    }
    HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* identifier) override
    {
        *identifier = m_identifier;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override
    {
        return m_handler.CopyTo(handler);
    }
    HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) override
    {
        std::lock_guard<std::mutex> gate(*m_gate); // a consumer's lock, as a group's would be
        Delivered delivered{0, {}, false, std::this_thread::get_id()};
        sample->GetSampleTime(&delivered.time);
        // A sample without the attribute counts as not being a clean point.
        delivered.cleanPoint = MFGetAttributeUINT32(sample, MFSampleExtension_CleanPoint, 0) != 0;
        CComPtr<IMFMediaBuffer> buffer;
        // A sample may hold several buffers; joining them first makes the copy below cover all its
        // bytes.
        sample->ConvertToContiguousBuffer(&buffer);
        BYTE* data = nullptr;
        DWORD length = 0;
        buffer->Lock(&data, nullptr, &length);
        delivered.data.assign(data, data + length);
        buffer->Unlock();
        // Lock order is gate, then m_lock. Taken uses m_lock alone, so it can be called while a
        // test holds the gate.
        std::lock_guard<std::mutex> guard(m_lock);
        m_delivered.push_back(std::move(delivered));
        return S_OK;
    }
    // With m_passMarkers off the call still succeeds but no event follows, which is how a test
    // makes Finish wait in vain. The marker's type and context are ignored, so the event says only
    // that a marker has passed.
    HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE, const PROPVARIANT*, const PROPVARIANT*) override
    {
        // Samples are taken synchronously: everything before the marker is in.
        if (m_passMarkers)
            m_events->QueueEventParamVar(MEStreamSinkMarker, GUID_NULL, S_OK, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }

    // Returns a copy, so the caller can go through it without holding the lock.
    std::vector<Delivered> Taken()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_delivered;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // IMFStreamSink derives from IMFMediaEventGenerator, and the event interface needs an
        // entry of its own to be found by its identifier. The empty entry ends the table.
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(TestStreamSink, IMFStreamSink),
                                                        COM_INTERFACE_ENTRY(TestStreamSink, IMFMediaEventGenerator),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    DWORD m_identifier;
    // Belongs to the media sink, which has to outlive this object's last ProcessSample.
    std::mutex* m_gate;
    bool m_passMarkers;
    CComPtr<IMFMediaEventQueue> m_events;
    CComPtr<IMFMediaTypeHandler> m_handler;
    std::mutex m_lock;
    std::vector<Delivered> m_delivered;
};

// Media sink that makes a TestStreamSink for each AddStreamSink call and keeps them in call order,
// so streams[0] belongs to the first stream added. Calls these tests have no use for return
// E_NOTIMPL or do nothing.
class TestMediaSink : public Com::UnknownImpl, public IMFMediaSink {
public:
    TestMediaSink(IUnknown* outer, bool passMarkers) : UnknownImpl(outer), m_passMarkers(passMarkers) {}

    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override
    {
        *characteristics = MEDIASINK_RATELESS;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD identifier, IMFMediaType* type, IMFStreamSink** sink) override
    {
        CComPtr<IMFStreamSink> made;
        if (const HRESULT hr = Com::CreateInstance<TestStreamSink>(&made, identifier, type, &gate, m_passMarkers);
            FAILED(hr))
            return hr;
        // The downcast is valid because the object was created as a TestStreamSink just above.
        streams.push_back(static_cast<TestStreamSink*>(made.p));
        // keep holds the reference that makes the raw pointer in streams valid; the two lists must
        // grow together.
        keep.push_back(made);
        // The caller gets a reference of its own beside the one in keep.
        return made.CopyTo(sink);
    }
    HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) override
    {
        *count = static_cast<DWORD>(keep.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD, IMFStreamSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD, IMFStreamSink**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock*) override
    {
        // Only recorded: a test checks that the writer delivers without giving the sink a
        // presentation clock.
        clockSet = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock**) override { return MF_E_NO_CLOCK; }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return S_OK; }

    // Declared before keep and so destroyed after it: when the sink releases its stream sinks, the
    // mutex they point to still exists.
    std::mutex gate;
    std::vector<TestStreamSink*> streams;
    std::vector<CComPtr<IMFStreamSink>> keep;
    bool clockSet = false;

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(TestMediaSink, IMFMediaSink), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    bool m_passMarkers;
};

// One sink and one writer per test. Members are destroyed in reverse order, so the writer goes
// first, while the sink it may still be using is alive.
struct Fixture {
    explicit Fixture(bool passMarkers = true)
    {
        EXPECT_EQ(Com::CreateInstance<TestMediaSink>(&sinkObject, passMarkers), S_OK);
        sink = static_cast<TestMediaSink*>(sinkObject.p);
        Vorlane::Scrivan::EncoderWriterFactory factory;
        writer.reset(factory.CreateEncoderWriter(false, nullptr));
    }
    CComPtr<IMFMediaSink> sinkObject;
    // Plain view of the object owned by sinkObject, for reaching the test members.
    TestMediaSink* sink = nullptr;
    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer;
};

// How the group binds a stream sink to its stream: IsEqual S_OK, or S_FALSE
// with equal major and format types.
bool Matches(IMFMediaType* output, TestStreamSink* stream)
{
    // Reads the type through the handler, as a consumer would, rather than from the object's
    // fields.
    CComPtr<IMFMediaTypeHandler> handler;
    CComPtr<IMFMediaType> current;
    if (FAILED(stream->GetMediaTypeHandler(&handler)) || FAILED(handler->GetCurrentMediaType(&current)))
        return false;
    DWORD flags = 0;
    const HRESULT hr = output->IsEqual(current, &flags);
    // S_FALSE means some part differs. With both flags set, a difference in other attributes, such
    // as an added codec record, is accepted; an AAC type against an H.264 stream fails on the
    // major type already.
    const DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    return hr == S_OK || (hr == S_FALSE && (flags & needed) == needed);
}

// Puts a 7-byte ADTS header without checksum before a raw AAC frame, so that the frames written
// one after another form a file ffmpeg can read.
std::vector<BYTE> Adts(const std::vector<BYTE>& frame, int rateIndex, int channels)
{
    // The length includes the header and is a 13-bit field, so it must stay below 8192. It is
    // spread over three bytes: a frame of 300 bytes gives 307, stored as 0, then 307 >> 3 = 0x26,
    // then (307 & 7) << 5 | 0x1F = 0x7F.
    const std::size_t length = frame.size() + 7;
    // The third byte holds profile, rate index and the top channel bit: AAC-LC with index 3 (48
    // kHz) and two channels gives 0x40 | 0x0C | 0 = 0x4C. The low two channel bits open the fourth
    // byte as 0x80.
    std::vector<BYTE> out = {0xFF, 0xF1, static_cast<BYTE>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
                             static_cast<BYTE>(((channels & 3) << 6) | (length >> 11)),
                             static_cast<BYTE>((length >> 3) & 0xFF), static_cast<BYTE>(((length & 7) << 5) | 0x1F),
                             0xFC};
    out.insert(out.end(), frame.begin(), frame.end());
    return out;
}

TEST(SinkMode, DeliversDecodableSamplesInOrderOnItsOwnThreadWithInputTimes)
{
    Fixture f;
    ASSERT_EQ(f.writer->SetMediaSink(f.sinkObject), S_OK);
    CComPtr<IMFMediaType> videoOut = H264Type(160, 120, 30, 1);
    CComPtr<IMFMediaType> audioOut = AacType(48000, 2);
    int video = -1, audio = -1;
    ASSERT_TRUE(f.writer->AddVideoStream(&video, RawVideoType(MFVideoFormat_YUY2, 160, 120, 30, 1), videoOut, 75));
    ASSERT_TRUE(f.writer->AddAudioStream(&audio, PcmType(48000, 2), audioOut));
    // The stream sinks must exist as soon as the streams are added, before Prepare, so that a
    // caller can match them to its output types.
    ASSERT_EQ(f.sink->streams.size(), 2u);
    EXPECT_TRUE(Matches(videoOut, f.sink->streams[0]));
    EXPECT_TRUE(Matches(audioOut, f.sink->streams[1]));
    // The counter-check: Matches must also be able to say no.
    EXPECT_FALSE(Matches(audioOut, f.sink->streams[0]));

    ASSERT_EQ(f.writer->Prepare(), S_OK);
    ASSERT_EQ(f.writer->StartWriting(), S_OK);
    const auto picture = HalfLightPicture(MFVideoFormat_YUY2, 160, 120, 320);
    const auto tone = Tone(48000, 2, 1000, 0.5, 0.5);
    // Five seconds in 100 ns units. Starting away from zero shows that the sink gets the input
    // times and not times counted from the first sample.
    const LONGLONG start = 50'000'000;
    std::vector<LONGLONG> videoTimes;
    for (int i = 0; i < 15; ++i) {
        const LONGLONG time = start + i * 333'333LL;
        videoTimes.push_back(time);
        HRESULT hr;
        // A refused frame is offered again with the same time, so a full queue delays the test but
        // loses nothing.
        while ((hr = f.writer->WriteVideoSample(video, MakeSample(picture.data(), static_cast<DWORD>(picture.size()),
                                                                  time, 333'333))) == E_PENDING)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(hr, S_OK);
        // 1600 audio frames last as long as one picture at 30 fps. With two channels, the last
        // round starts at value 44,800 and reads up to 48,000, exactly the end of the tone.
        const std::size_t from = static_cast<std::size_t>(i) * 1600 * 2;
        ASSERT_EQ(f.writer->WriteAudioData(audio, reinterpret_cast<const BYTE*>(&tone[from]), 1600 * 4,
                                           start + i * 333'333LL, 333'333),
                  S_OK);
    }
    ASSERT_EQ(f.writer->Finish(), S_OK);
    EXPECT_FALSE(f.sink->clockSet);

    const auto frames = f.sink->streams[0]->Taken();
    ASSERT_EQ(frames.size(), videoTimes.size()); // all in before Finish returned
    std::ofstream h264(Vorlane::Testing::CurrentRoot() / "sink.h264", std::ios::binary);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // One sample out for each frame in, in the same order: a reordered or dropped picture
        // would shift the times here.
        EXPECT_EQ(frames[i].time, videoTimes[i]);
        EXPECT_NE(frames[i].thread, std::this_thread::get_id());
        ASSERT_GE(frames[i].data.size(), 4u);
        // The OR is zero only if all three bytes are; the size check before it makes the indexing
        // valid.
        EXPECT_EQ(frames[i].data[0] | frames[i].data[1] | frames[i].data[2], 0) << "Annex B start code";
        h264.write(reinterpret_cast<const char*>(frames[i].data.data()),
                   static_cast<std::streamsize>(frames[i].data.size()));
    }
    // A decoder can start only at a key frame, so the first sample has to be one.
    EXPECT_TRUE(frames[0].cleanPoint);
    // Closing flushes the stream; otherwise ffprobe could find a file that lacks its last bytes.
    h264.close();
    auto probed = Probe(Vorlane::Testing::CurrentRoot() / "sink.h264");
    EXPECT_EQ(probed["streams.stream.0.profile"], "Main");
    EXPECT_EQ(probed["streams.stream.0.width"], "160");
    EXPECT_TRUE(DecodesCleanly(Vorlane::Testing::CurrentRoot() / "sink.h264"));

    const auto sound = f.sink->streams[1]->Taken();
    // 24,000 samples per channel divided by 1024 is 23.4, so at least 23 frames must arrive.
    ASSERT_GE(sound.size(), 23u); // 0.5 s of 1024-sample frames
    std::ofstream aac(Vorlane::Testing::CurrentRoot() / "sink.aac", std::ios::binary);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        if (i > 0) {
            // 1024 samples at 48 kHz last 213,333.3 units of 100 ns; the tolerance of 1 allows for
            // rounding to whole units.
            EXPECT_NEAR(sound[i].time - sound[i - 1].time, 213'333, 1) << i;
        }
        const auto framed = Adts(sound[i].data, 3, 2);
        aac.write(reinterpret_cast<const char*>(framed.data()), static_cast<std::streamsize>(framed.size()));
    }
    // The second frame is compared, as AAC encoders place priming samples ahead of the input. The
    // tolerance is one frame's length, rounded up.
    EXPECT_NEAR(static_cast<double>(sound[1].time), static_cast<double>(start), 213'334.0);
    aac.close();
    auto probedSound = Probe(Vorlane::Testing::CurrentRoot() / "sink.aac");
    EXPECT_EQ(probedSound["streams.stream.0.sample_rate"], "48000");
    EXPECT_EQ(probedSound["streams.stream.0.channels"], "2");
    EXPECT_TRUE(DecodesCleanly(Vorlane::Testing::CurrentRoot() / "sink.aac"));

    // The codec records ride on the stream sinks' types.
    CComPtr<IMFMediaTypeHandler> handler;
    CComPtr<IMFMediaType> current;
    f.sink->streams[1]->GetMediaTypeHandler(&handler);
    handler->GetCurrentMediaType(&current);
    BYTE config[16] = {};
    UINT32 configSize = 0;
    ASSERT_EQ(current->GetBlob(MF_MT_USER_DATA, config, sizeof config, &configSize), S_OK);
    ASSERT_GE(configSize, 2u);
    // The two bytes 0001 0001 1001 0000 split into 00010 (object type 2, AAC-LC), 0011 (rate index
    // 3) and 0010 (two channels), with three zero bits left over.
    EXPECT_EQ(config[0], 0x11); // AudioSpecificConfig: AAC-LC, 48 kHz,
    EXPECT_EQ(config[1], 0x90); // two channels
    CComPtr<IMFMediaTypeHandler> videoHandler;
    CComPtr<IMFMediaType> videoCurrent;
    f.sink->streams[0]->GetMediaTypeHandler(&videoHandler);
    videoHandler->GetCurrentMediaType(&videoCurrent);
    UINT32 headerSize = 0;
    EXPECT_EQ(videoCurrent->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &headerSize), S_OK);
    EXPECT_GT(headerSize, 8u);
}

TEST(SinkMode, WritesNeverWaitForABlockedSink)
{
    Fixture f;
    ASSERT_EQ(f.writer->SetMediaSink(f.sinkObject), S_OK);
    int video = -1;
    ASSERT_TRUE(f.writer->AddVideoStream(&video, RawVideoType(MFVideoFormat_NV12, 64, 48, 30, 1),
                                         H264Type(64, 48, 30, 1), 75));
    ASSERT_EQ(f.writer->Prepare(), S_OK);
    ASSERT_EQ(f.writer->StartWriting(), S_OK);
    // A flat grey NV12 picture of 4608 bytes; the content is irrelevant, the size must fit the
    // type.
    const std::vector<BYTE> frame(64 * 48 * 3 / 2, 100);

    // From here the writer's thread stops inside its first ProcessSample. If a write called the
    // sink on this thread instead, it would block on the mutex held here and the test would hang.
    std::unique_lock<std::mutex> held(f.sink->gate); // the writer's caller holds the consumer's lock
    int taken = 0;
    HRESULT hr = S_OK;
    const auto begin = std::chrono::steady_clock::now();
    // The limit of 200 ends the loop for a queue that does not fill up; the check on hr then
    // fails.
    for (int i = 0; i < 200 && hr != E_PENDING; ++i) {
        hr = f.writer->WriteVideoData(video, frame.data(), static_cast<DWORD>(frame.size()), i * 333'333LL);
        if (hr == S_OK)
            ++taken;
    }
    EXPECT_EQ(hr, E_PENDING);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
    // Eight queued, plus the frames the encoder took before its first delivery blocked.
    EXPECT_GE(taken, 8);
    // 68 lies well below the 200 tries, so a queue that merely has a much larger limit fails too.
    EXPECT_LE(taken, 8 + 60);
    // Has to come before Finish, which waits for the remaining samples and the marker to pass
    // through the blocked sink.
    held.unlock();
    ASSERT_EQ(f.writer->Finish(), S_OK);
    // Each accepted frame is delivered, and the refused one, which taken does not count, does not
    // turn up.
    EXPECT_EQ(f.sink->streams[0]->Taken().size(), static_cast<std::size_t>(taken));
}

TEST(SinkMode, FinishTimesOutWhenNoMarkerComesBack)
{
    // The sink accepts the marker but sends no event for it.
    Fixture f(false);
    ASSERT_EQ(f.writer->SetMediaSink(f.sinkObject), S_OK);
    int audio = -1;
    ASSERT_TRUE(f.writer->AddAudioStream(&audio, PcmType(44100, 1), AacType(44100, 1)));
    // Once a stream exists the output is fixed: neither a sink nor a file can be set any more.
    EXPECT_EQ(f.writer->SetMediaSink(f.sinkObject), MF_E_INVALIDREQUEST);
    EXPECT_FALSE(f.writer->SetOutputFile(L"/tmp/never.mp4", 0));
    ASSERT_EQ(f.writer->Prepare(), S_OK);
    ASSERT_EQ(f.writer->StartWriting(), S_OK);
    // 0.2 s at 44.1 kHz mono is 8820 samples or 17,640 bytes, matching the duration of 2,000,000
    // units passed below.
    const auto tone = Tone(44100, 1, 440, 0.2, 0.3);
    ASSERT_EQ(f.writer->WriteAudioData(audio, reinterpret_cast<const BYTE*>(tone.data()),
                                       static_cast<DWORD>(tone.size() * 2), 0, 2'000'000),
              S_OK);
    // With one stream sink this wait takes about ten seconds, so the test is slow by design.
    EXPECT_EQ(f.writer->Finish(), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    // The timeout concerns the marker alone; the audio itself was drained and delivered.
    EXPECT_FALSE(f.sink->streams[0]->Taken().empty());
}

TEST(SinkMode, RefusesMoreThanTenSecondsOfQueuedAudio)
{
    Fixture f;
    ASSERT_EQ(f.writer->SetMediaSink(f.sinkObject), S_OK);
    int audio = -1;
    ASSERT_TRUE(f.writer->AddAudioStream(&audio, PcmType(8000, 1), AacType(8000, 1)));
    ASSERT_EQ(f.writer->Prepare(), S_OK);
    ASSERT_EQ(f.writer->StartWriting(), S_OK);
    // One second of silence: 8000 mono samples of two bytes each.
    const std::vector<BYTE> second(16000, 0);
    // With delivery blocked, the writer's thread soon stops taking audio and the queue can fill.
    std::unique_lock<std::mutex> held(f.sink->gate);
    HRESULT hr = S_OK;
    int accepted = 0;
    // Stops at the first refusal; 40 seconds of tries are far more than the queue may hold.
    for (int i = 0; i < 40 && hr == S_OK; ++i)
        if ((hr = f.writer->WriteAudioData(audio, second.data(), 16000, i * 10'000'000LL, 10'000'000)) == S_OK)
            ++accepted;
    EXPECT_EQ(hr, MF_E_NOTACCEPTING);
    // A lower bound only: audio the writer's thread had already taken from the queue before it
    // blocked makes room for more than ten writes.
    EXPECT_GE(accepted, 10);
    // The gate must be free before Finish, or the queued audio and the marker could not get
    // through.
    held.unlock();
    EXPECT_EQ(f.writer->Finish(), S_OK);
}

} // namespace
