/*
 * Encodes video frames and audio blocks on a thread of its own and hands the packets to an MP4
 * file or to the stream sinks of a media sink. The caller chooses one target and adds streams, in
 * either order, then calls Prepare, StartWriting, the Write methods and Finish. Every Write method
 * ends in Queue, which bounds what may wait; Run takes the items in order, Encode passes them to
 * their stream's encoder, and Deliver receives the packets. One lock guards the queue, the counts
 * and the first failure, while encoding runs outside it.
 */
#include "platform/outside/scrivan/scrivan.h"

#include "platform/av/muxer.h"
#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/outside/scrivan/stream_encoders.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Vorlane::Scrivan {
namespace {

log4cxx::LoggerPtr EncoderWriterLog() { return log4cxx::Logger::getLogger("Scrivan.EncoderWriter"); }

// For each video stream, counting frames still being converted; the one being encoded no longer
// counts.
constexpr std::size_t kMaxQueuedFrames = 8;
// Held against a byte count: 48 kHz 16-bit stereo is 192000 bytes a second, so at most 1920000
// bytes wait.
constexpr LONGLONG kMaxQueuedAudioSeconds = 10;
constexpr auto kMarkerWait = std::chrono::seconds(10);
// Both the pause between looks for a marker and the longest an idle thread goes without looking at
// the sinks' events.
constexpr auto kEventPoll = std::chrono::milliseconds(5);

class EncoderWriter final : public IEncoderWriter {
public:
    ~EncoderWriter() override;

    HRESULT SetMediaSink(IMFMediaSink* sink) override;
    bool AddVideoStream(int* stream, IMFMediaType* input, IMFMediaType* output, int quality) override;
    bool AddAudioStream(int* stream, IMFMediaType* input, IMFMediaType* output) override;
    HRESULT ReservedSlot4() override { return E_NOTIMPL; }
    HRESULT WriteVideoSample(int stream, IMFSample* sample) override { return WriteSample(stream, sample, true); }
    HRESULT WriteVideoData(int stream, const BYTE* data, DWORD length, LONGLONG time) override;
    HRESULT WriteAudioSample(int stream, IMFSample* sample) override { return WriteSample(stream, sample, false); }
    HRESULT WriteAudioData(int stream, const BYTE* data, DWORD length, LONGLONG time, LONGLONG duration) override;
    HRESULT Prepare() override;
    HRESULT StartWriting() override;
    HRESULT Finish() override;
    HRESULT ReservedSlot12() override { return E_NOTIMPL; }
    bool SetOutputFile(const wchar_t* path, int flags) override;

private:
    // A target is chosen once; only a failed SetMediaSink puts the mode back to None. State moves
    // forward only.
    enum class Mode { None, File, Sink };
    enum class State { Adding, Prepared, Writing, Finished };

    // Either video or audio is set, and which one tells the stream's kind throughout. sink is used
    // only with a media sink, and muxerIndex is valid only for a file once Prepare has run.
    struct Stream {
        std::unique_ptr<VideoEncoder> video;
        std::unique_ptr<AudioEncoder> audio;
        CComPtr<IMFMediaType> output;
        CComPtr<IMFStreamSink> sink;
        int muxerIndex = -1;
        std::size_t queued = 0; // frames (video) or bytes (audio)
        bool markerSeen = false;
        const Av::Codec& Codec() const { return video ? video->Codec() : audio->Codec(); }
    };
    struct Item {
        int stream;
        std::vector<BYTE> data; // audio
        Av::FramePtr picture;   // video, converted as it was queued
        LONGLONG time;
    };

    bool AddStream(int* stream, Stream made, const char* what);
    HRESULT AddStreamSink(int index, Stream& stream);
    HRESULT WriteSample(int stream, IMFSample* sample, bool video);
    HRESULT Queue(int stream, bool video, const BYTE* data, DWORD length, LONGLONG time);
    // Called with the lock held. The first sample accepted from any stream fixes the origin for
    // all of them, which keeps their offsets: in a file begun by video at 50000000, audio at
    // 50100000 lies 10 ms in.
    void SetOrigin(LONGLONG time)
    {
        if (!m_originSet)
            m_origin = m_mode == Mode::File ? time : 0;
        m_originSet = true;
    }

    void Run();
    HRESULT Encode(Item& item);
    HRESULT Deliver(int index, AVPacket& packet, LONGLONG time, LONGLONG duration);
    HRESULT End();
    void DrainEvents();
    HRESULT AwaitMarkers();

    std::mutex m_lock;
    std::condition_variable m_wake;
    Mode m_mode = Mode::None;
    State m_state = State::Adding;
    std::vector<Stream> m_streams; // fixed once prepared
    CComPtr<IMFMediaSink> m_sink;
    std::unique_ptr<Av::Muxer> m_muxer;
    std::deque<Item> m_queue;
    // Emptied audio buffers, passed back by Run for Queue to fill again.
    std::vector<std::vector<BYTE>> m_spare;
    // The first failure on the thread. It is never cleared: Queue returns it from then on, and
    // Finish at the end.
    HRESULT m_failure = S_OK;
    // m_finishing lets the queue run empty before the thread ends; m_stopping ends it at once,
    // with what still waits left unencoded.
    bool m_finishing = false, m_stopping = false, m_refusalLogged = false;
    std::thread m_thread;

    // Set as the first sample is queued: files start at it, a sink gets
    // the input's times.
    bool m_originSet = false;
    LONGLONG m_origin = 0;
};

// After Finish the thread is already joined and this only frees. Otherwise the thread is told to
// stop and joined first, since it uses the members until it returns.
EncoderWriter::~EncoderWriter()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    if (m_muxer && m_state != State::Finished)
        LOG4CXX_WARN(EncoderWriterLog(), "~EncoderWriter(): destroyed without Finish; the file is not complete");
}

HRESULT EncoderWriter::SetMediaSink(IMFMediaSink* sink)
{
    if (!sink)
        return E_POINTER;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_mode != Mode::None || m_state != State::Adding)
        return MF_E_INVALIDREQUEST;
    m_sink = sink;
    m_mode = Mode::Sink;
    // Streams added before the sink was known get their stream sinks now. If one is refused the
    // mode is None again, and Prepare will not accept that.
    for (std::size_t i = 0; i < m_streams.size(); ++i)
        if (const HRESULT hr = AddStreamSink(static_cast<int>(i), m_streams[i]); FAILED(hr)) {
            m_sink.Release();
            m_mode = Mode::None;
            return hr;
        }
    return S_OK;
}

bool EncoderWriter::SetOutputFile(const wchar_t* path, int flags)
{
    if (!path || !*path || flags != 0)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_mode != Mode::None || m_state != State::Adding)
        return false;
    const std::string name = Win32::ToUtf8(path);
    if (name.find("://") != std::string::npos) {
        LOG4CXX_WARN(EncoderWriterLog(), "SetOutputFile(): not a file path");
        return false;
    }
    // A new file is the user's alone (an existing one keeps its mode); the
    // kit opens a plain file of our own (no protocols, no FIFO).
    const int made = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The descriptor served only to create the file with mode 0600; the muxer opens it again by
    // name.
    if (made >= 0)
        ::close(made);
    if (FAILED(Av::Muxer::Create(std::filesystem::path(name), "mp4", m_muxer))) {
        // Only a file made by this call is removed; one that was there before is left in place.
        if (made >= 0)
            ::unlink(name.c_str());
        LOG4CXX_WARN(EncoderWriterLog(), "SetOutputFile(): cannot create the file");
        return false;
    }
    m_mode = Mode::File;
    return true;
}

bool EncoderWriter::AddVideoStream(int* stream, IMFMediaType* input, IMFMediaType* output, int quality)
{
    // The encoder is made before the lock is taken, as it touches nothing shared; AddStream then
    // checks whether streams may still be added.
    Stream made;
    made.video = VideoEncoder::Create(input, output, quality);
    if (!made.video)
        return false;
    made.output = output;
    return AddStream(stream, std::move(made), "AddVideoStream");
}

bool EncoderWriter::AddAudioStream(int* stream, IMFMediaType* input, IMFMediaType* output)
{
    Stream made;
    made.audio = AudioEncoder::Create(input, output);
    if (!made.audio)
        return false;
    made.output = output;
    return AddStream(stream, std::move(made), "AddAudioStream");
}

bool EncoderWriter::AddStream(int* stream, Stream made, const char* what)
{
    if (!stream)
        return false;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State::Adding) {
        LOG4CXX_WARN(EncoderWriterLog(), what << "(): streams are added before Prepare");
        return false;
    }
    // The number handed to the caller is the position in m_streams. Streams are never removed, so
    // it stays valid.
    const int index = static_cast<int>(m_streams.size());
    // Done before the stream is stored: a refusal leaves the list as it was, and the number goes
    // to the next stream.
    if (m_mode == Mode::Sink && FAILED(AddStreamSink(index, made)))
        return false;
    m_streams.push_back(std::move(made));
    *stream = index;
    return true;
}

HRESULT EncoderWriter::AddStreamSink(int index, Stream& stream)
{
    // The output type as given, with the codec's own record.
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = stream.output->CopyAllItems(type);
    const AVCodecContext* context = stream.Codec().Context();
    // The codec's setup data goes under a different attribute for each kind: the sequence header
    // for video, the user data for audio. Without any, the type is passed on as given.
    if (SUCCEEDED(hr) && context->extradata_size > 0)
        hr = type->SetBlob(stream.video ? MF_MT_MPEG_SEQUENCE_HEADER : MF_MT_USER_DATA, context->extradata,
                           static_cast<UINT32>(context->extradata_size));
    if (SUCCEEDED(hr))
        hr = m_sink->AddStreamSink(static_cast<DWORD>(index), type, &stream.sink);
    if (FAILED(hr))
        LOG4CXX_WARN(EncoderWriterLog(), "AddStreamSink(): stream " << index << " refused, 0x" << std::hex << hr);
    return hr;
}

HRESULT EncoderWriter::Prepare()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State::Adding || m_mode == Mode::None || m_streams.empty())
        return MF_E_INVALIDREQUEST;
    if (m_mode == Mode::File) {
        // The header describes all streams, so each is added to the muxer before it is written.
        for (Stream& stream : m_streams)
            if (const HRESULT hr = m_muxer->AddStream(stream.Codec(), &stream.muxerIndex); FAILED(hr))
                return hr;
        if (const HRESULT hr = m_muxer->WriteHeader(); FAILED(hr))
            return hr;
    }
    // From here on no stream is added, so references into m_streams stay good while the lock is
    // released.
    m_state = State::Prepared;
    return S_OK;
}

HRESULT EncoderWriter::StartWriting()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_state != State::Prepared)
        return MF_E_INVALIDREQUEST;
    // Started with the lock held: Run waits at its first lock until the state is Writing.
    m_thread = std::thread([this] { Run(); });
    m_state = State::Writing;
    return S_OK;
}

HRESULT EncoderWriter::WriteVideoData(int stream, const BYTE* data, DWORD length, LONGLONG time)
{
    return Queue(stream, true, data, length, time);
}

HRESULT EncoderWriter::WriteAudioData(int stream, const BYTE* data, DWORD length, LONGLONG time, LONGLONG)
{
    // The duration follows from the length; times come from the sample count.
    return Queue(stream, false, data, length, time);
}

HRESULT EncoderWriter::WriteSample(int stream, IMFSample* sample, bool video)
{
    if (!sample)
        return E_POINTER;
    LONGLONG time = 0;
    if (FAILED(sample->GetSampleTime(&time))) {
        LOG4CXX_WARN(EncoderWriterLog(), "WriteSample(): a sample without time dropped");
        return E_INVALIDARG;
    }
    // A sample may consist of several buffers; the encoders need one continuous block.
    CComPtr<IMFMediaBuffer> buffer;
    if (const HRESULT hr = sample->ConvertToContiguousBuffer(&buffer); FAILED(hr))
        return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (const HRESULT hr = buffer->Lock(&data, nullptr, &length); FAILED(hr))
        return hr;
    // The buffer stays locked throughout the call, and Queue keeps no pointer to it: video is
    // converted and audio copied before it returns.
    const HRESULT hr = Queue(stream, video, data, length, time);
    buffer->Unlock();
    return hr;
}

// Checks and takes over one frame or run of audio. A full queue is refused at once rather than
// waited for, with E_PENDING for video and MF_E_NOTACCEPTING for audio, so the caller decides
// whether to try again.
HRESULT EncoderWriter::Queue(int index, bool video, const BYTE* data, DWORD length, LONGLONG time)
{
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_state != State::Writing)
        return MF_E_INVALIDREQUEST;
    if (index < 0 || static_cast<std::size_t>(index) >= m_streams.size())
        return MF_E_INVALIDSTREAMNUMBER;
    Stream& stream = m_streams[static_cast<std::size_t>(index)];
    // The Write method must fit the stream's kind, or the branches below would use an encoder that
    // is null.
    if (video != static_cast<bool>(stream.video))
        return MF_E_INVALIDSTREAMNUMBER;
    if (FAILED(m_failure))
        return m_failure;
    if (!data && length)
        return E_POINTER;
    if (video) {
        if (length < stream.video->FrameBytes()) {
            LOG4CXX_WARN(EncoderWriterLog(), "Queue(): a short frame of " << length << " bytes dropped, "
                                                                << stream.video->FrameBytes() << " needed");
            return E_INVALIDARG;
        }
        if (stream.queued >= kMaxQueuedFrames) {
            // Logged once in the writer's life, as a slow encoder would otherwise fill the log.
            if (!m_refusalLogged)
                LOG4CXX_WARN(EncoderWriterLog(), "Queue(): the encoder is behind; frames are refused");
            m_refusalLogged = true;
            return E_PENDING;
        }
        // Before Admit, which places the frame relative to the origin.
        SetOrigin(time);
        // A frame landing on a grid point already taken is not converted.
        if (!stream.video->Admit(time, m_origin))
            return S_OK;
        // Counted before the lock is released, so other callers meanwhile see the place as taken.
        stream.queued += 1;
        // Converted here, outside the lock: the caller's frame is read once and
        // no copy of it waits in the queue.
        Av::FramePtr picture = stream.video->TakePicture();
        guard.unlock();
        const HRESULT hr = picture ? stream.video->Convert(data, picture.get()) : E_OUTOFMEMORY;
        guard.lock();
        // Finish may have begun during the conversion, and the thread may already be past its last
        // look at the queue. The picture goes back to the encoder instead of being queued.
        if (FAILED(hr) || m_finishing) {
            stream.queued -= 1;
            stream.video->GiveBack(std::move(picture));
            return FAILED(hr) ? hr : MF_E_INVALIDREQUEST;
        }
        // Frames queue in the order their conversions end, so one thread at a time must feed a
        // video stream if its frames are to stay in order.
        m_queue.push_back(Item{index, {}, std::move(picture), time});
    } else {
        // A block is one sample of every channel: with 16-bit stereo that is 4 bytes, and 1022
        // bytes would be refused.
        if (length % stream.audio->BlockAlign()) {
            LOG4CXX_WARN(EncoderWriterLog(), "Queue(): " << length << " bytes are no whole audio blocks");
            return E_INVALIDARG;
        }
        // Empty audio is accepted but neither queued nor allowed to set the origin.
        if (length == 0)
            return S_OK;
        if (stream.queued + length > stream.audio->BytesPerSecond() * kMaxQueuedAudioSeconds)
            return MF_E_NOTACCEPTING;
        stream.queued += length;
        SetOrigin(time);
        // Buffers are reused: fresh large ones cost a page fault per page.
        std::vector<BYTE> copy;
        if (!m_spare.empty()) {
            copy = std::move(m_spare.back());
            m_spare.pop_back();
        }
        copy.assign(data, data + length);
        m_queue.push_back(Item{index, std::move(copy), nullptr, time});
    }
    // Released first, so the woken thread does not run straight into a held lock.
    guard.unlock();
    m_wake.notify_all();
    return S_OK;
}

HRESULT EncoderWriter::Finish()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state != State::Writing || m_finishing)
            return MF_E_INVALIDREQUEST;
        // Makes a second Finish fail while the first still waits for the thread.
        m_finishing = true;
    }
    m_wake.notify_all();
    // Joined without the lock, which Run needs to empty the queue; holding it here would block
    // both for good.
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_lock);
    m_state = State::Finished;
    // The first failure of encoding, draining or completing the output, or S_OK.
    return m_failure;
}

// The thread's loop: each turn takes one item, or ends the output once Finish was called and
// nothing waits.
void EncoderWriter::Run()
{
    for (;;) {
        std::unique_lock<std::mutex> guard(m_lock);
        const auto ready = [this] { return !m_queue.empty() || m_finishing || m_stopping; };
        // A sink's events must be fetched even when no samples come, so the wait has a limit; a
        // file has no events and waits until woken.
        if (m_mode == Mode::Sink)
            m_wake.wait_for(guard, kEventPoll, ready);
        else
            m_wake.wait(guard, ready);
        if (m_stopping)
            return;
        if (!m_queue.empty()) {
            Item item = std::move(m_queue.front());
            m_queue.pop_front();
            Stream& stream = m_streams[static_cast<std::size_t>(item.stream)];
            // The place is free as soon as the item is taken, so the caller can queue the next
            // frame while this one is encoded.
            stream.queued -= stream.video ? 1 : item.data.size();
            const bool failed = FAILED(m_failure);
            guard.unlock();
            // After a failure the queue is emptied without encoding.
            const HRESULT hr = failed ? S_OK : Encode(item);
            guard.lock();
            // Later failures usually follow from the first, so only that one is logged and kept.
            if (FAILED(hr) && SUCCEEDED(m_failure)) {
                LOG4CXX_ERROR(EncoderWriterLog(), "Run(): stream " << item.stream << " failed, 0x" << std::hex << hr);
                m_failure = hr;
            }
            // Pictures and buffers go back after a failure too. At most 10 audio buffers are kept;
            // further ones are freed.
            if (stream.video)
                stream.video->GiveBack(std::move(item.picture));
            else if (m_spare.size() < kMaxQueuedFrames + 2)
                m_spare.push_back(std::move(item.data));
        } else if (m_finishing) {
            // Draining and the wait for markers can take seconds, so the lock is not held
            // meanwhile.
            guard.unlock();
            const HRESULT hr = End();
            guard.lock();
            if (FAILED(hr) && SUCCEEDED(m_failure))
                m_failure = hr;
            return;
        }
        guard.unlock();
        if (m_mode == Mode::Sink)
            DrainEvents();
    }
}

HRESULT EncoderWriter::Encode(Item& item)
{
    const int index = item.stream;
    Stream& stream = m_streams[static_cast<std::size_t>(index)];
    // The encoder calls this for each packet it has ready, which may be none or several for one
    // item.
    const auto deliver = [this, index](AVPacket& packet, LONGLONG time, LONGLONG duration) {
        return Deliver(index, packet, time, duration);
    };
    if (stream.video)
        return stream.video->Encode(item.picture.get(), item.time, m_origin, deliver);
    return stream.audio->Encode(item.data.data(), static_cast<DWORD>(item.data.size()), item.time, m_origin, deliver);
}

HRESULT EncoderWriter::Deliver(int index, AVPacket& packet, LONGLONG time, LONGLONG duration)
{
    Stream& stream = m_streams[static_cast<std::size_t>(index)];
    // The muxer reads the times from the packet itself, in the codec's time base; time and
    // duration serve only the sink.
    if (m_mode == Mode::File)
        return m_muxer->WritePacket(stream.muxerIndex, &packet, stream.Codec().Context()->time_base);

    // Annex B with the parameter sets before every key frame; AAC raw.
    const AVCodecContext* context = stream.Codec().Context();
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    // Only a video key frame carries the parameter sets: 40 bytes of them before a packet of 1000
    // make a buffer of 1040.
    const DWORD prefix = stream.video && key ? static_cast<DWORD>(context->extradata_size) : 0;
    const DWORD length = prefix + static_cast<DWORD>(packet.size);
    CComPtr<IMFMediaBuffer> buffer;
    CComPtr<IMFSample> sample;
    HRESULT hr = MFCreateMemoryBuffer(length, &buffer);
    if (SUCCEEDED(hr)) {
        BYTE* data = nullptr;
        hr = buffer->Lock(&data, nullptr, nullptr);
        if (SUCCEEDED(hr)) {
            if (prefix)
                std::memcpy(data, context->extradata, prefix);
            std::memcpy(data + prefix, packet.data, static_cast<std::size_t>(packet.size));
            buffer->Unlock();
            // A new memory buffer has a current length of 0, so without this the sink would see it
            // as empty.
            hr = buffer->SetCurrentLength(length);
        }
    }
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr))
        hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr))
        hr = sample->SetSampleTime(time);
    if (SUCCEEDED(hr))
        hr = sample->SetSampleDuration(duration);
    // Each audio packet counts as a point to start decoding from; for video only key frames do.
    if (SUCCEEDED(hr))
        hr = sample->SetUINT32(MFSampleExtension_CleanPoint, key || !stream.video ? 1 : 0);
    if (FAILED(hr))
        return hr;
    if (const HRESULT processed = stream.sink->ProcessSample(sample); FAILED(processed)) {
        LOG4CXX_WARN(EncoderWriterLog(), "Deliver(): the stream sink " << index << " refused a sample, 0x" << std::hex
                                                              << processed);
        return processed;
    }
    return S_OK;
}

// Fetches what the encoders still hold, then completes the output. Every stream is drained even if
// one fails, and the first failure is the one returned.
HRESULT EncoderWriter::End()
{
    HRESULT result = S_OK;
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        Stream& stream = m_streams[i];
        const int index = static_cast<int>(i);
        const auto deliver = [this, index](AVPacket& packet, LONGLONG time, LONGLONG duration) {
            return Deliver(index, packet, time, duration);
        };
        const HRESULT hr = stream.video ? stream.video->Drain(deliver) : stream.audio->Drain(deliver);
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    }
    if (m_mode == Mode::File) {
        // Finished even after a failed drain, so that the packets already written still get their
        // closing records.
        const HRESULT hr = m_muxer->Finish();
        if (FAILED(hr))
            LOG4CXX_ERROR(EncoderWriterLog(), "End(): the file could not be completed, 0x" << std::hex << hr);
        return SUCCEEDED(result) ? hr : result;
    }
    const HRESULT hr = AwaitMarkers();
    return SUCCEEDED(result) ? hr : result;
}

// Runs only on the writer's thread, which is why markerSeen needs no lock. Error events are logged
// but do not become the writer's failure.
void EncoderWriter::DrainEvents()
{
    for (Stream& stream : m_streams) {
        CComPtr<IMFMediaEvent> event;
        while (SUCCEEDED(stream.sink->GetEvent(MF_EVENT_FLAG_NO_WAIT, &event)) && event) {
            MediaEventType type = MEUnknown;
            HRESULT status = S_OK;
            event->GetType(&type);
            event->GetStatus(&status);
            if (type == MEError || FAILED(status))
                LOG4CXX_WARN(EncoderWriterLog(), "DrainEvents(): stream sink event " << type << ", status 0x" << std::hex
                                                                          << status);
            if (type == MEStreamSinkMarker)
                stream.markerSeen = true;
            // Emptied before the next GetEvent, which writes a new pointer into it.
            event.Release();
        }
    }
}

HRESULT EncoderWriter::AwaitMarkers()
{
    // Every sample placed before its marker has reached the sink's consumer
    // when the marker comes back.
    for (Stream& stream : m_streams) {
        // The flag is cleared before the marker is placed, so only a marker that comes back
        // afterwards counts.
        stream.markerSeen = false;
        if (const HRESULT hr = stream.sink->PlaceMarker(MFSTREAMSINK_MARKER_DEFAULT, nullptr, nullptr); FAILED(hr))
            return hr;
    }
    for (std::size_t i = 0; i < m_streams.size(); ++i) {
        // Each stream has its own time limit, so two silent streams would be given 10 s each; in
        // fact the first to run out ends the wait.
        const auto deadline = std::chrono::steady_clock::now() + kMarkerWait;
        for (;;) {
            // Fetches the events of all streams, so a later stream's marker may already be noted
            // when its turn comes. Looking before checking the time lets a marker that came at the
            // last moment count.
            DrainEvents();
            if (m_streams[i].markerSeen)
                break;
            if (std::chrono::steady_clock::now() >= deadline) {
                LOG4CXX_ERROR(EncoderWriterLog(), "AwaitMarkers(): stream sink " << i << " passed no marker in time");
                return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
            }
            std::this_thread::sleep_for(kEventPoll);
        }
    }
    return S_OK;
}

} // namespace

// Neither argument changes the writer; both are only logged. The result is null when memory runs
// out, and otherwise belongs to the caller.
IEncoderWriter* EncoderWriterFactory::CreateEncoderWriter(bool software, MFUtils::IDXGIDeviceManagerProvider* provider)
{
    LOG4CXX_INFO(EncoderWriterLog(), "CreateEncoderWriter(): software " << software << ", device manager provider "
                                                              << (provider ? "given" : "none")
                                                              << "; encoding in software");
    return new (std::nothrow) EncoderWriter;
}

} // namespace Vorlane::Scrivan
