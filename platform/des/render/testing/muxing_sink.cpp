// The two-input sink: pictures and sound encoded through the FFmpeg kit
// into one MP4 file.

#include "platform/des/render/testing/muxing_sink.h"

#include "platform/av/codec.h"
#include "platform/av/convert.h"
#include "platform/av/muxer.h"
#include "platform/dshow/media_type.h"
#include "platform/mmtypes/dshow_guids.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <log4cxx/logger.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace RenderTesting {
namespace {

log4cxx::LoggerPtr MuxingSinkLog() { return log4cxx::Logger::getLogger("RenderTesting.MuxingSink"); }

constexpr long double kUnits = 10'000'000.0L;

// Rounds to the nearest slot because frame times are seldom whole units: at 30 per second, 333,333
// units is 0.999999 of a slot and becomes 1, where truncation would give 0.
std::int64_t OnGrid(REFERENCE_TIME time, int perSecond)
{
    return std::llround(static_cast<long double>(time) * perSecond / kUnits);
}

} // namespace

// State of one open output file. The sink holds it once OpenOutput has succeeded, so a null
// m_encoders means that no file is ready yet. The methods take no lock themselves; their callers
// hold the sink's m_lock. The audio objects stay null when the sound input is unconnected.
struct MuxingSinkEncoders {
    std::unique_ptr<Av::Muxer> muxer;
    std::unique_ptr<Av::Codec> video;
    std::unique_ptr<Av::Scaler> scaler;
    Av::FramePtr picture;
    int videoStream = -1;
    int width = 0, height = 0;
    std::int64_t lastPts = -1;
    long frames = 0;

    std::unique_ptr<Av::Codec> audio;
    std::unique_ptr<Av::Resampler> resampler;
    AVAudioFifo* fifo = nullptr;
    Av::FramePtr sound;
    int audioStream = -1;
    int rate = 0, channels = 0, blockAlign = 0;
    bool soundStarted = false;
    // Position of the next sound frame, counted in samples from time 0, whereas samples counts
    // what was sent. Sound that begins at 1 s and 48,000 Hz starts with 48,000 here and 0 there.
    std::int64_t nextSample = 0;
    long long samples = 0;
    std::vector<std::vector<std::uint8_t>> planes;

    Av::PacketPtr packet;

    ~MuxingSinkEncoders()
    {
        if (fifo)
            av_audio_fifo_free(fifo);
    }

    HRESULT Drain(Av::Codec& codec, int stream)
    {
        for (;;) {
            const HRESULT hr = codec.ReceivePacket(packet.get());
            if (hr != S_OK)
                return hr == E_PENDING || hr == S_FALSE ? S_OK : hr;
            const HRESULT written = muxer->WritePacket(stream, packet.get(), codec.Context()->time_base);
            // Released before the result is checked, so the shared packet is empty for its next
            // use even after a failed write.
            av_packet_unref(packet.get());
            if (FAILED(written))
                return written;
        }
    }

    // Whole encoder frames from the fifo; with all, the rest too.
    HRESULT SendSound(bool all)
    {
        const int frameSize = audio->Context()->frame_size;
        // With a frame size of 1,024 and 2,500 samples waiting, two frames go out and 452 samples
        // stay for the next call; with all set, they follow as a short third frame.
        while (av_audio_fifo_size(fifo) >= frameSize || (all && av_audio_fifo_size(fifo) > 0)) {
            const int count = std::min(frameSize, av_audio_fifo_size(fifo));
            // The frame is reused. Unreferencing drops the old buffer, which the encoder may still
            // hold, and resets the fields, so format, rate and layout are set again before
            // av_frame_get_buffer allocates from them.
            av_frame_unref(sound.get());
            sound->nb_samples = count;
            sound->format = AV_SAMPLE_FMT_FLTP;
            sound->sample_rate = rate;
            av_channel_layout_default(&sound->ch_layout, channels);
            if (av_frame_get_buffer(sound.get(), 0) < 0)
                return E_OUTOFMEMORY;
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), count);
            sound->pts = nextSample;
            nextSample += count;
            samples += count;
            if (const HRESULT hr = audio->SendFrame(sound.get()); FAILED(hr))
                return hr;
            if (const HRESULT hr = Drain(*audio, audioStream); FAILED(hr))
                return hr;
        }
        return S_OK;
    }
};

class MuxingSinkInput : public CBaseInputPin {
public:
    MuxingSinkInput(MuxingSink* sink, CCritSec* lock, HRESULT* hr, const wchar_t* name, const GUID& major)
        : CBaseInputPin(L"muxing sink input", sink, lock, hr, name), m_sink(sink), m_major(major)
    {
    }

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        if (!type || !IsEqualGUID(type->majortype, m_major))
            return VFW_E_TYPE_NOT_ACCEPTED;
        if (IsEqualGUID(m_major, MEDIATYPE_Video)) {
            const VIDEOINFOHEADER* info = type->VideoInfo();
            // Width and height must be even because YUV420P, the encoder's input, halves the
            // colour planes in both directions. The height is tested by size, since a negative one
            // marks top-down rows.
            const bool usable = info && IsEqualGUID(type->subtype, MEDIASUBTYPE_RGB32) &&
                                info->bmiHeader.biBitCount == 32 && info->bmiHeader.biWidth > 0 &&
                                info->bmiHeader.biWidth % 2 == 0 && std::abs(info->bmiHeader.biHeight) % 2 == 0 &&
                                info->bmiHeader.biHeight != 0;
            return usable ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        const WAVEFORMATEX* wave = type->WaveFormat();
        // 16 bits match the AV_SAMPLE_FMT_S16 source that OpenOutput gives the resampler, and 8
        // channels match the fixed arrays of plane pointers in WriteSound and FinishLocked.
        return wave && wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 && wave->nChannels > 0 &&
                       wave->nChannels <= 8 && wave->nSamplesPerSec > 0
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }

    STDMETHODIMP Receive(IMediaSample* sample) override
    {
        HRESULT hr = CBaseInputPin::Receive(sample);
        if (hr != S_OK)
            return hr;
        if (m_ended)
            return S_FALSE;
        const CMediaType type(CurrentMediaType());
        hr = IsEqualGUID(m_major, MEDIATYPE_Video) ? m_sink->WritePicture(type, sample, CurrentStartTime())
                                                    : m_sink->WriteSound(type, sample, CurrentStartTime());
        // S_FALSE asks the upstream filter to send no more. An error recorded by Fail() stays
        // available through Result().
        return FAILED(hr) ? S_FALSE : S_OK;
    }

    STDMETHODIMP EndOfStream() override
    {
        // The exchange lets through the first end of stream alone. A repeat would be counted as
        // the other input's end and close the file too early.
        if (!m_ended.exchange(true))
            m_sink->InputEnded();
        return S_OK;
    }
    STDMETHODIMP BeginFlush() override { return CBaseInputPin::BeginFlush(); }
    STDMETHODIMP EndFlush() override { return CBaseInputPin::EndFlush(); }

    bool Ended() const { return m_ended; }

private:
    MuxingSink* m_sink;
    GUID m_major;
    std::atomic<bool> m_ended{false};
};

MuxingSink::MuxingSink(const std::filesystem::path& path, int frameRate)
    : CBaseFilter(L"muxing sink", nullptr, &m_filterLock, GUID_NULL), m_path(path), m_frameRate(frameRate)
{
    HRESULT hr = S_OK;
    m_video = std::make_unique<MuxingSinkInput>(this, &m_filterLock, &hr, L"Video", MEDIATYPE_Video);
    m_audio = std::make_unique<MuxingSinkInput>(this, &m_filterLock, &hr, L"Audio", MEDIATYPE_Audio);
    // Seeking is forwarded upstream through the video input, so m_video has to exist first.
    m_seeking = std::make_unique<CPosPassThru>(L"muxing sink seeking", static_cast<IBaseFilter*>(this), &hr,
                                               static_cast<IPin*>(m_video.get()));
}

MuxingSink::~MuxingSink()
{
    std::lock_guard lock(m_lock);
    FinishLocked();
}

STDMETHODIMP MuxingSink::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualGUID(iid, IID_IMediaSeeking) || IsEqualGUID(iid, IID_IMediaPosition))
        return m_seeking->NonDelegatingQueryInterface(iid, object);
    return CBaseFilter::NonDelegatingQueryInterface(iid, object);
}

CBasePin* MuxingSink::GetPin(int index)
{
    if (index == 0)
        return m_video.get();
    if (index == 1)
        return m_audio.get();
    return nullptr;
}

STDMETHODIMP MuxingSink::Stop()
{
    // The base stops first, so the inputs take no new samples, and it runs outside m_lock so that
    // the filter lock is not requested while m_lock is held. A write in progress finishes before
    // the file is closed.
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard lock(m_lock);
    if (m_encoders)
        FinishLocked();
    return hr;
}

HRESULT MuxingSink::Result()
{
    std::lock_guard lock(m_lock);
    return m_result;
}

bool MuxingSink::Finished()
{
    std::lock_guard lock(m_lock);
    return m_finished;
}

long MuxingSink::FramesWritten()
{
    std::lock_guard lock(m_lock);
    return m_encoders ? m_encoders->frames : 0;
}

long long MuxingSink::SamplesWritten()
{
    std::lock_guard lock(m_lock);
    return m_encoders ? m_encoders->samples : 0;
}

void MuxingSink::Fail(HRESULT hr)
{
    // Keeps the first error, since later ones tend to follow from it. Called with m_lock held.
    if (SUCCEEDED(m_result)) {
        LOG4CXX_ERROR(MuxingSinkLog(), "Fail(): " << m_path.string() << ": 0x" << std::hex << hr);
        m_result = hr;
    }
}

HRESULT MuxingSink::OpenOutput(const AM_MEDIA_TYPE& videoType, const AM_MEDIA_TYPE* audioType)
{
    // Built in a local and moved to m_encoders at the end, so a failure part way leaves the sink
    // without half-open state.
    auto encoders = std::make_unique<MuxingSinkEncoders>();
    encoders->packet = Av::MakePacket();
    HRESULT hr = Av::Muxer::Create(m_path, "mp4", encoders->muxer);
    if (FAILED(hr) || !encoders->packet)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(videoType.pbFormat);
    encoders->width = info->bmiHeader.biWidth;
    encoders->height = std::abs(info->bmiHeader.biHeight);
    Av::Codec::VideoSettings video;
    video.width = encoders->width;
    video.height = encoders->height;
    video.frameRate = AVRational{m_frameRate, 1};
    // RGB32 lies in memory as blue, green, red and an unused byte, hence BGR0 as the scaler's
    // source.
    if (FAILED(hr = Av::Codec::OpenH264Encoder(video, encoders->video)) ||
        FAILED(hr = Av::Scaler::Create({encoders->width, encoders->height, AV_PIX_FMT_BGR0},
                                       {encoders->width, encoders->height, AV_PIX_FMT_YUV420P}, encoders->scaler,
                                       Av::Scaler::Precision::Fast)) ||
        FAILED(hr = encoders->muxer->AddStream(*encoders->video, &encoders->videoStream)))
        return hr;
    encoders->picture = encoders->scaler->MakeTargetFrame();
    if (!encoders->picture)
        return E_OUTOFMEMORY;
    if (audioType) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(audioType->pbFormat);
        encoders->rate = static_cast<int>(wave->nSamplesPerSec);
        encoders->channels = wave->nChannels;
        encoders->blockAlign = wave->nBlockAlign;
        Av::Codec::AudioSettings audio;
        audio.sampleRate = encoders->rate;
        audio.channels = encoders->channels;
        if (FAILED(hr = Av::Codec::OpenAacEncoder(audio, encoders->audio)) ||
            FAILED(hr = Av::Resampler::Create({encoders->rate, encoders->channels, AV_SAMPLE_FMT_S16},
                                              {encoders->rate, encoders->channels, AV_SAMPLE_FMT_FLTP},
                                              encoders->resampler)) ||
            FAILED(hr = encoders->muxer->AddStream(*encoders->audio, &encoders->audioStream)))
            return hr;
        encoders->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, encoders->channels, 4096);
        encoders->sound = Av::MakeFrame();
        encoders->planes.resize(static_cast<std::size_t>(encoders->channels));
        if (!encoders->fifo || !encoders->sound)
            return E_OUTOFMEMORY;
    }
    // Both streams have to be added before the header, which describes them.
    if (FAILED(hr = encoders->muxer->WriteHeader()))
        return hr;
    m_encoders = std::move(encoders);
    return S_OK;
}

HRESULT MuxingSink::WritePicture(const AM_MEDIA_TYPE& type, IMediaSample* sample, REFERENCE_TIME segmentStart)
{
    std::lock_guard lock(m_lock);
    if (m_finished || FAILED(m_result))
        return E_FAIL;
    if (!m_encoders) {
        // Whichever input delivers first opens the file, so the audio type is taken from the pin
        // rather than from a sample.
        const CMediaType audio(m_audio->CurrentMediaType());
        const HRESULT hr = OpenOutput(type, m_audio->IsConnected() ? &audio : nullptr);
        if (FAILED(hr)) {
            Fail(hr);
            return hr;
        }
    }
    MuxingSinkEncoders& e = *m_encoders;
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* data = nullptr;
    const long bytes = static_cast<long>(e.width) * e.height * 4;
    // A sample that lacks a start or stop time, or holds less than a whole picture, is skipped
    // without failing the sink. For 640x480, bytes is 1,228,800.
    if (sample->GetTime(&start, &stop) != S_OK || FAILED(sample->GetPointer(&data)) || !data ||
        sample->GetActualDataLength() < bytes)
        return S_OK;
    const std::int64_t pts = OnGrid(start + segmentStart, m_frameRate);
    // Encoder timestamps must rise, so a picture on a taken or earlier slot is dropped. At 30 fps,
    // starts of 10,000,000 and 10,100,000 both round to slot 30, and the second is skipped.
    if (pts <= e.lastPts)
        return S_OK;
    const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
    const int stride = e.width * 4;
    // A positive height runs bottom-up: start at the last row.
    const std::uint8_t* source[1] = {info->bmiHeader.biHeight > 0 ? data + static_cast<std::ptrdiff_t>(bytes - stride)
                                                                   : data};
    // A negative stride makes the scaler walk up from the last row, which turns the picture
    // upright. For 640x480 it starts at byte 1,226,240 and steps by -2,560.
    const int sourceStride[1] = {info->bmiHeader.biHeight > 0 ? -stride : stride};
    // The encoder may still hold a reference to the previous picture's buffer. Writing into it
    // would change a frame not yet encoded, so a shared buffer is replaced by a copy first.
    HRESULT hr = av_frame_make_writable(e.picture.get()) < 0 ? E_OUTOFMEMORY : S_OK;
    if (SUCCEEDED(hr))
        hr = e.scaler->Convert(source, sourceStride, e.picture->data, e.picture->linesize);
    if (SUCCEEDED(hr)) {
        e.picture->pts = pts;
        hr = e.video->SendFrame(e.picture.get());
    }
    if (SUCCEEDED(hr))
        hr = e.Drain(*e.video, e.videoStream);
    if (FAILED(hr)) {
        Fail(hr);
        return hr;
    }
    e.lastPts = pts;
    ++e.frames;
    return S_OK;
}

HRESULT MuxingSink::WriteSound(const AM_MEDIA_TYPE& type, IMediaSample* sample, REFERENCE_TIME segmentStart)
{
    std::lock_guard lock(m_lock);
    if (m_finished || FAILED(m_result))
        return E_FAIL;
    if (!m_encoders) {
        // The file needs pictures, since OpenOutput takes its dimensions from the video type;
        // sound alone is recorded as a failure.
        if (!m_video->IsConnected()) {
            Fail(VFW_E_NOT_CONNECTED);
            return VFW_E_NOT_CONNECTED;
        }
        const CMediaType video(m_video->CurrentMediaType());
        const HRESULT hr = OpenOutput(video, &type);
        if (FAILED(hr)) {
            Fail(hr);
            return hr;
        }
    }
    MuxingSinkEncoders& e = *m_encoders;
    if (!e.audio)
        return S_OK;
    REFERENCE_TIME start = 0, stop = 0;
    BYTE* data = nullptr;
    const long length = sample->GetActualDataLength();
    if (FAILED(sample->GetPointer(&data)) || !data || length < e.blockAlign)
        return S_OK;
    // Just the first sample's time places the sound; later positions follow from the running
    // sample count. A start before 0 is clamped, and a first sample without a time begins at 0.
    if (!e.soundStarted) {
        e.soundStarted = true;
        if (sample->GetTime(&start, &stop) == S_OK)
            e.nextSample = std::max<std::int64_t>(0, OnGrid(start + segmentStart, e.rate));
    }
    const int count = static_cast<int>(length / e.blockAlign);
    const int capacity = e.resampler->TargetCapacity(count);
    std::uint8_t* targets[8] = {};
    for (int c = 0; c < e.channels; ++c) {
        e.planes[c].resize(static_cast<std::size_t>(capacity) * sizeof(float));
        targets[c] = e.planes[c].data();
    }
    const std::uint8_t* sources[1] = {data};
    int produced = 0;
    HRESULT hr = e.resampler->Convert(sources, count, targets, capacity, &produced);
    // A negative error code is also below produced, so this catches both a failed and a short
    // write.
    if (SUCCEEDED(hr) && produced > 0 && av_audio_fifo_write(e.fifo, reinterpret_cast<void**>(targets), produced) < produced)
        hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr))
        hr = e.SendSound(false);
    if (FAILED(hr))
        Fail(hr);
    return hr;
}

void MuxingSink::InputEnded()
{
    bool complete = false;
    {
        std::lock_guard lock(m_lock);
        ++m_ended;
        // Unconnected inputs are left out, so a sink with pictures alone completes after one end
        // of stream.
        const int connected = (m_video->IsConnected() ? 1 : 0) + (m_audio->IsConnected() ? 1 : 0);
        if (m_ended >= connected && !m_finished) {
            FinishLocked();
            complete = true;
        }
    }
    // Sent after m_lock is released, because whoever handles the event may call Stop() or
    // Result(), which take the same lock. It is sent even if no sample ever opened a file.
    if (complete)
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

void MuxingSink::FinishLocked()
{
    if (m_finished || !m_encoders)
        return;
    // Set before the work so that a later Stop() or the destructor cannot flush and close a second
    // time.
    m_finished = true;
    MuxingSinkEncoders& e = *m_encoders;
    HRESULT hr = S_OK;
    if (SUCCEEDED(hr) && e.audio) {
        int produced = 0;
        std::uint8_t* targets[8] = {};
        const int capacity = e.resampler->TargetCapacity(0) + 64;
        for (int c = 0; c < e.channels; ++c) {
            e.planes[c].resize(static_cast<std::size_t>(capacity) * sizeof(float));
            targets[c] = e.planes[c].data();
        }
        // Null input asks the resampler for the samples it still holds; they must reach the fifo
        // before SendSound(true) empties it.
        hr = e.resampler->Convert(nullptr, 0, targets, capacity, &produced);
        if (SUCCEEDED(hr) && produced > 0)
            av_audio_fifo_write(e.fifo, reinterpret_cast<void**>(targets), produced);
        if (SUCCEEDED(hr))
            hr = e.SendSound(true);
        // A null frame puts the encoder into draining, and Drain then collects the packets it had
        // delayed. It accepts no frames from then on, so this comes after the last sound.
        if (SUCCEEDED(hr))
            hr = e.audio->SendFrame(nullptr);
        if (SUCCEEDED(hr))
            hr = e.Drain(*e.audio, e.audioStream);
    }
    if (SUCCEEDED(hr))
        hr = e.video->SendFrame(nullptr);
    if (SUCCEEDED(hr))
        hr = e.Drain(*e.video, e.videoStream);
    // Runs even when flushing failed, so the container is closed either way; the flush error takes
    // precedence in the report.
    const HRESULT finished = e.muxer->Finish();
    if (FAILED(hr))
        Fail(hr);
    else if (FAILED(finished))
        Fail(finished);
}

} // namespace RenderTesting
