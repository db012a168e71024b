// The media splitter: an async reader's bytes through libavformat (only the
// kit's allow-listed demuxers, bounded probing, no nested opens) into one
// output pin per stream kind, "Video" and "Audio". A reader thread fills a
// bounded queue per pin; each pin delivers from its queue on its own thread.

#include "platform/av/demuxer.h"
#include "platform/com/comptr.h"
#include "platform/av/formats.h"
#include "platform/av/timebase.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/seeking.h"
#include "platform/dshow/source.h"

#include <log4cxx/logger.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace DShow {
namespace {

log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("DShow.MediaSplitter"); }

constexpr std::size_t kQueuePackets = 64;

HRESULT VideoTypeOfStream(const AVCodecParameters& p, const Av::StreamInfo& info, CMediaType& type)
{
    if (p.width <= 0 || p.height <= 0 || p.width > Detail::kMaxSide || p.height > Detail::kMaxSide ||
        std::int64_t{p.width} * p.height > Detail::kMaxPixels)
        return VFW_E_UNSUPPORTED_STREAM;
    const REFERENCE_TIME frameTime = info.frameRate.num > 0 ? av_rescale(10000000, info.frameRate.den, info.frameRate.num) : 0;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Video);
    type.SetTemporalCompression(TRUE);
    type.SetVariableSize();
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = p.width;
    header.biHeight = p.height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    const ULONG extra = p.extradata_size > 0 ? static_cast<ULONG>(p.extradata_size) : 0;
    if (p.codec_id == AV_CODEC_ID_H264) {
        type.SetSubtype(&MEDIASUBTYPE_H264);
        type.SetFormatType(&FORMAT_MPEG2Video);
        const ULONG length = static_cast<ULONG>(offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) + extra;
        auto* mpeg2 = reinterpret_cast<MPEG2VIDEOINFO*>(type.AllocFormatBuffer(std::max<ULONG>(length, sizeof(MPEG2VIDEOINFO))));
        if (!mpeg2)
            return E_OUTOFMEMORY;
        header.biCompression = MEDIASUBTYPE_H264.Data1;
        mpeg2->hdr.bmiHeader = header;
        mpeg2->hdr.AvgTimePerFrame = frameTime;
        mpeg2->hdr.dwPictAspectRatioX = static_cast<DWORD>(p.width);
        mpeg2->hdr.dwPictAspectRatioY = static_cast<DWORD>(p.height);
        mpeg2->cbSequenceHeader = extra;
        mpeg2->dwProfile = static_cast<DWORD>(p.profile);
        mpeg2->dwLevel = static_cast<DWORD>(p.level);
        if (extra)
            std::memcpy(mpeg2->dwSequenceHeader, p.extradata, extra);
        if (length < sizeof(MPEG2VIDEOINFO))
            type.ReallocFormatBuffer(length);
        return S_OK;
    }
    const std::optional<GUID> subtype = Av::SubtypeOfVideoCodec(p.codec_id);
    if (!subtype)
        return VFW_E_UNSUPPORTED_STREAM;
    type.SetSubtype(&*subtype);
    type.SetFormatType(&FORMAT_VideoInfo);
    auto* video = reinterpret_cast<VIDEOINFOHEADER*>(type.AllocFormatBuffer(sizeof(VIDEOINFOHEADER) + extra));
    if (!video)
        return E_OUTOFMEMORY;
    header.biCompression = subtype->Data1;
    header.biSize = sizeof header + extra;
    video->bmiHeader = header;
    video->AvgTimePerFrame = frameTime;
    if (extra)
        std::memcpy(reinterpret_cast<BYTE*>(video) + sizeof(VIDEOINFOHEADER), p.extradata, extra);
    return S_OK;
}

HRESULT AudioTypeOfStream(const AVCodecParameters& p, CMediaType& type)
{
    const int channels = p.ch_layout.nb_channels;
    if (channels <= 0 || channels > 8 || p.sample_rate <= 0 || p.sample_rate > 384000)
        return VFW_E_UNSUPPORTED_STREAM;
    // AAC as raw AAC with its AudioSpecificConfig.
    const WORD tag = p.codec_id == AV_CODEC_ID_AAC ? WORD{0xFF} : Av::WaveTagOfAudioCodec(p.codec_id);
    if (!tag)
        return VFW_E_UNSUPPORTED_STREAM;
    const bool pcm = tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT;
    const ULONG extra = !pcm && p.extradata_size > 0 ? static_cast<ULONG>(p.extradata_size) : 0;
    if (extra > 0xFFFF)
        return VFW_E_UNSUPPORTED_STREAM;
    type.InitMediaType();
    type.SetType(&MEDIATYPE_Audio);
    GUID subtype = MEDIASUBTYPE_PCM;
    subtype.Data1 = tag;
    type.SetSubtype(&subtype);
    type.SetFormatType(&FORMAT_WaveFormatEx);
    auto* wave = reinterpret_cast<WAVEFORMATEX*>(type.AllocFormatBuffer(sizeof(WAVEFORMATEX) + extra));
    if (!wave)
        return E_OUTOFMEMORY;
    wave->wFormatTag = tag;
    wave->nChannels = static_cast<WORD>(channels);
    wave->nSamplesPerSec = static_cast<DWORD>(p.sample_rate);
    wave->wBitsPerSample = static_cast<WORD>(p.bits_per_coded_sample ? p.bits_per_coded_sample : (pcm ? 16 : 0));
    wave->nBlockAlign = static_cast<WORD>(p.block_align ? p.block_align : channels * wave->wBitsPerSample / 8);
    wave->nAvgBytesPerSec = p.bit_rate > 0 ? static_cast<DWORD>(p.bit_rate / 8) : wave->nBlockAlign * wave->nSamplesPerSec;
    wave->cbSize = static_cast<WORD>(extra);
    if (extra)
        std::memcpy(reinterpret_cast<BYTE*>(wave) + sizeof(WAVEFORMATEX), p.extradata, extra);
    if (pcm) {
        type.SetSampleSize(wave->nBlockAlign);
    } else {
        type.SetVariableSize();
    }
    return S_OK;
}

class MediaSplitter;
HRESULT SeekSplitter(MediaSplitter* splitter, const void* from, REFERENCE_TIME target);
REFERENCE_TIME SplitterSegmentStart(MediaSplitter* splitter);

// A pin's seeking: a new start seeks the whole file once.
class SplitterSeeking : public CSourceSeeking {
public:
    SplitterSeeking(LPUNKNOWN outer, HRESULT* hr, CCritSec* lock, MediaSplitter* splitter, REFERENCE_TIME duration)
        : CSourceSeeking(L"Splitter Seeking", outer, hr, lock), m_splitter(splitter)
    {
        if (duration > 0)
            m_rtDuration = m_rtStop = duration;
    }

protected:
    HRESULT ChangeStart() override { return SeekSplitter(m_splitter, this, m_rtStart); }
    HRESULT ChangeStop() override { return S_OK; }
    HRESULT ChangeRate() override { return m_dRateSeeking == 1.0 ? S_OK : E_INVALIDARG; }

private:
    MediaSplitter* m_splitter;
};

// One queued packet, or the end of the stream (no packet).
struct QueuedPacket {
    Av::PacketPtr packet;
    REFERENCE_TIME start = 0, stop = 0;
    bool hasTime = false;
};

class SplitterOutput : public CSourceStream {
public:
    SplitterOutput(HRESULT* hr, CSource* filter, LPCWSTR name, const CMediaType& type, int stream,
                   std::size_t bufferBytes, MediaSplitter* splitter, REFERENCE_TIME duration)
        : CSourceStream(name, hr, filter, name), m_type(type), m_stream(stream), m_bufferBytes(bufferBytes),
          m_splitter(splitter), m_seeking(static_cast<IPin*>(this), hr, &m_seekLock, splitter, duration)
    {
    }

    int Stream() const { return m_stream; }

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override
    {
        if (IsEqualIID(iid, IID_IMediaSeeking))
            return GetInterface(static_cast<IMediaSeeking*>(&m_seeking), object);
        return CSourceStream::NonDelegatingQueryInterface(iid, object);
    }

    // A seek: the thread leaves (a waiting FillBuffer hands on an empty
    // sample, which the flushing downstream refuses), and starts again after.
    void Halt()
    {
        Close();
        if (m_pAllocator)
            m_pAllocator->Decommit();
        StopThread();
    }
    HRESULT Resume()
    {
        Open();
        return Active();
    }

    HRESULT CheckMediaType(const CMediaType* type) override { return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    HRESULT GetMediaType(int position, CMediaType* type) override
    {
        if (position < 0)
            return E_INVALIDARG;
        if (position > 0)
            return VFW_S_NO_MORE_ITEMS;
        return type->Set(m_type);
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override
    {
        return Detail::SetBufferProperties(allocator, request, 4, static_cast<long>(m_bufferBytes));
    }

    // The reader's side: waits while the queue is full; false once closed.
    bool Push(QueuedPacket item)
    {
        std::unique_lock lock(m_lock);
        if (!IsConnected())
            return true; // dropped: nobody takes this stream
        m_space.wait(lock, [&] { return m_closed || m_queue.size() < kQueuePackets; });
        if (m_closed)
            return false;
        m_queue.push_back(std::move(item));
        m_ready.notify_all();
        return true;
    }
    void Open()
    {
        std::lock_guard lock(m_lock);
        m_closed = false;
        m_queue.clear();
    }
    void Close()
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        m_space.notify_all();
        m_ready.notify_all();
    }

    HRESULT Inactive() override
    {
        Close();
        return CSourceStream::Inactive();
    }

    HRESULT FillBuffer(IMediaSample* sample) override
    {
        QueuedPacket item;
        {
            std::unique_lock lock(m_lock);
            m_ready.wait(lock, [&] { return m_closed || !m_queue.empty(); });
            if (m_queue.empty())
                return S_FALSE; // closed: stopping or seeking, downstream is stopped or flushing
            item = std::move(m_queue.front());
            m_queue.pop_front();
            m_space.notify_all();
        }
        if (!item.packet)
            return S_FALSE;
        BYTE* buffer = nullptr;
        sample->GetPointer(&buffer);
        const long size = item.packet->size;
        if (size > sample->GetSize()) {
            LOG4CXX_WARN(Log(), "FillBuffer(): a packet of " << size << " bytes passes the buffer; skipped");
            sample->SetActualDataLength(0);
            return S_OK;
        }
        std::memcpy(buffer, item.packet->data, static_cast<std::size_t>(size));
        sample->SetActualDataLength(size);
        if (item.hasTime)
            sample->SetTime(&item.start, &item.stop);
        else
            sample->SetTime(nullptr, nullptr);
        sample->SetSyncPoint((item.packet->flags & AV_PKT_FLAG_KEY) ? TRUE : FALSE);
        sample->SetDiscontinuity(m_first ? TRUE : FALSE);
        m_first = false;
        return S_OK;
    }
    HRESULT OnThreadStartPlay() override
    {
        m_first = true;
        return DeliverNewSegment(SplitterSegmentStart(m_splitter), 0x7FFFFFFFFFFFFFFFLL, 1.0);
    }

private:
    CMediaType m_type;
    int m_stream;
    std::size_t m_bufferBytes;
    MediaSplitter* m_splitter;
    CCritSec m_seekLock;
    SplitterSeeking m_seeking;
    std::mutex m_lock;
    std::condition_variable m_ready, m_space;
    std::deque<QueuedPacket> m_queue;
    bool m_closed = true;
    bool m_first = true;
};

class SplitterInput : public CBasePin {
public:
    SplitterInput(MediaSplitter* filter, CCritSec* lock, HRESULT* hr);

    HRESULT CheckMediaType(const CMediaType* type) override
    {
        if (!IsEqualGUID(*type->Type(), MEDIATYPE_Stream))
            return VFW_E_TYPE_NOT_ACCEPTED;
        for (const GUID* subtype : {&MEDIASUBTYPE_MP4, &MEDIASUBTYPE_Asf, &MEDIASUBTYPE_WAVE, &GUID_NULL})
            if (IsEqualGUID(*type->Subtype(), *subtype))
                return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    STDMETHODIMP BeginFlush() override { return S_OK; }
    STDMETHODIMP EndFlush() override { return S_OK; }

private:
    MediaSplitter* m_splitter;
};

class MediaSplitter : public CSource {
public:
    MediaSplitter(LPUNKNOWN outer, HRESULT* hr)
        : CSource(L"Media Splitter", outer, CLSID_VorlaneMediaSplitter, hr), m_input(this, &m_cStateLock, hr)
    {
    }
    ~MediaSplitter() override
    {
        StopReader();
        ClosePins();
    }

    int GetPinCount() override { return 1 + CSource::GetPinCount(); }
    CBasePin* GetPin(int index) override { return index == 0 ? &m_input : CSource::GetPin(index - 1); }
    STDMETHODIMP FindPin(LPCWSTR id, IPin** pin) override
    {
        if (id && std::wstring_view(id) == L"Input") {
            if (!pin)
                return E_POINTER;
            *pin = &m_input;
            m_input.AddRef();
            return S_OK;
        }
        return CSource::FindPin(id, pin);
    }

    STDMETHODIMP Pause() override
    {
        CAutoLock lock(&m_cStateLock);
        const bool starting = m_State == State_Stopped;
        if (starting)
            for (CSourceStream* pin : m_paStreams)
                static_cast<SplitterOutput*>(pin)->Open();
        const HRESULT hr = CSource::Pause();
        if (SUCCEEDED(hr) && starting && m_demuxer)
            StartReader();
        return hr;
    }
    STDMETHODIMP Stop() override
    {
        {
            CAutoLock lock(&m_cStateLock);
            m_stopReading = true;
            for (CSourceStream* pin : m_paStreams)
                static_cast<SplitterOutput*>(pin)->Close();
        }
        const HRESULT hr = CSource::Stop();
        StopReader();
        return hr;
    }

    // The stream is opened through the reader; pins for its first video and
    // first audio stream the decoders can take.
    HRESULT Open(IAsyncReader* reader)
    {
        LONGLONG total = 0, available = 0;
        HRESULT hr = reader->Length(&total, &available);
        if (FAILED(hr))
            return hr;
        if (total <= 0)
            return VFW_E_INVALID_FILE_FORMAT;
        std::unique_ptr<Av::Io> io;
        CComPtr<IAsyncReader> held(reader);
        hr = Av::Io::OpenPull(
            [held, total](std::int64_t position, std::uint8_t* buffer, int size) -> int {
                if (position >= total)
                    return 0;
                const LONG length = static_cast<LONG>(std::min<std::int64_t>(size, total - position));
                return SUCCEEDED(held->SyncRead(position, length, buffer)) ? length : AVERROR(EIO);
            },
            total, io);
        if (FAILED(hr))
            return hr;
        std::unique_ptr<Av::Demuxer> demuxer;
        hr = Av::Demuxer::Open(std::move(io), demuxer, &m_stopReading);
        if (FAILED(hr)) {
            LOG4CXX_INFO(Log(), "Open(): not a media file it can read: 0x" << std::hex << hr);
            return hr == MF_E_UNSUPPORTED_FORMAT ? VFW_E_UNSUPPORTED_STREAM : VFW_E_INVALID_FILE_FORMAT;
        }
        bool video = false, audio = false;
        for (const Av::StreamInfo& info : demuxer->Streams()) {
            const AVCodecParameters* p = demuxer->Parameters(info.index);
            if (!p)
                continue;
            CMediaType type;
            const bool isVideo = info.type == AVMEDIA_TYPE_VIDEO && !video;
            const bool isAudio = info.type == AVMEDIA_TYPE_AUDIO && !audio;
            if (!isVideo && !isAudio)
                continue;
            if (FAILED(isVideo ? VideoTypeOfStream(*p, info, type) : AudioTypeOfStream(*p, type))) {
                LOG4CXX_INFO(Log(), "Open(): stream " << info.index << " has no type here; left out");
                continue;
            }
            const std::size_t bytes = isVideo ? std::max<std::size_t>(1 << 20, static_cast<std::size_t>(p->width) * p->height * 2)
                                              : std::size_t{1} << 18;
            HRESULT pinHr = S_OK;
            // The pin adds itself to the filter.
            new (std::nothrow) SplitterOutput(&pinHr, this, isVideo ? L"Video" : L"Audio", type, info.index, bytes, this,
                                              demuxer->Duration() == Av::kNoTime ? 0 : demuxer->Duration());
            (isVideo ? video : audio) = true;
        }
        if (!video && !audio)
            return VFW_E_UNSUPPORTED_STREAM;
        m_demuxer = std::move(demuxer);
        IncrementPinVersion();
        return S_OK;
    }

    void ClosePins()
    {
        while (!m_paStreams.empty()) {
            CSourceStream* pin = m_paStreams.back();
            if (IPin* connected = pin->GetConnected()) {
                connected->Disconnect();
                pin->Disconnect();
            }
            // Callers may still hold the pin (its references count on the
            // filter), so it lives on, unlisted, until the filter goes.
            RemovePin(pin);
            m_retired.emplace_back(pin);
        }
        m_demuxer.reset();
        IncrementPinVersion();
    }

    // Seeks the file once for a request the pins repeat: back to the key
    // frame, with earlier samples before the new segment's start.
    HRESULT Seek(const void* from, REFERENCE_TIME target)
    {
        CAutoLock lock(&m_cStateLock);
        if (!m_demuxer)
            return VFW_E_NOT_CONNECTED;
        if (target == m_segmentStart && from != m_lastSeeker && m_lastSeeker) {
            m_lastSeeker = nullptr; // the same request through another pin
            return S_OK;
        }
        m_lastSeeker = from;
        m_segmentStart = std::max<REFERENCE_TIME>(target, 0);
        if (m_State == State_Stopped)
            return S_OK;
        std::vector<SplitterOutput*> pins;
        for (CSourceStream* pin : m_paStreams)
            if (pin->IsConnected())
                pins.push_back(static_cast<SplitterOutput*>(pin));
        for (SplitterOutput* pin : pins)
            pin->DeliverBeginFlush();
        m_stopReading = true;
        for (SplitterOutput* pin : pins)
            pin->Halt();
        if (m_reader.joinable())
            m_reader.join();
        for (SplitterOutput* pin : pins)
            pin->DeliverEndFlush();
        for (SplitterOutput* pin : pins)
            pin->Resume();
        StartReader();
        return S_OK;
    }
    REFERENCE_TIME SegmentStart() const { return m_segmentStart; }

private:
    // The pins' queues are open (Pause opens them before the pins start).
    void StartReader()
    {
        if (m_reader.joinable())
            m_reader.join();
        m_stopReading = false;
        m_demuxer->Seek(m_segmentStart);
        m_reader = std::thread([this] { ReadLoop(); });
    }
    void StopReader()
    {
        m_stopReading = true;
        for (CSourceStream* pin : m_paStreams)
            static_cast<SplitterOutput*>(pin)->Close();
        if (m_reader.joinable())
            m_reader.join();
    }

    void ReadLoop()
    {
        std::vector<SplitterOutput*> pins;
        for (CSourceStream* pin : m_paStreams)
            pins.push_back(static_cast<SplitterOutput*>(pin));
        const auto& streams = m_demuxer->Streams();
        int failures = 0;
        while (!m_stopReading) {
            Av::PacketPtr packet = Av::MakePacket();
            const HRESULT hr = m_demuxer->ReadPacket(packet.get());
            if (hr == S_FALSE)
                break;
            if (FAILED(hr)) {
                if (m_stopReading)
                    return;
                if (++failures < 8)
                    continue; // a damaged packet; later ones may be good
                LOG4CXX_WARN(Log(), "ReadLoop(): the file cannot be read on: 0x" << std::hex << hr);
                NotifyEvent(EC_ERRORABORT, hr, 0);
                break;
            }
            failures = 0;
            for (SplitterOutput* pin : pins) {
                if (pin->Stream() != packet->stream_index)
                    continue;
                const Av::StreamInfo& info = streams[static_cast<std::size_t>(packet->stream_index)];
                QueuedPacket item;
                if (packet->pts != Av::kNoTime) {
                    item.hasTime = true;
                    item.start = Av::ToReferenceTime(packet->pts, info.timeBase) - m_segmentStart;
                    item.stop = item.start + std::max<std::int64_t>(Av::ToReferenceTime(packet->duration, info.timeBase), 1);
                }
                item.packet = std::move(packet);
                if (!pin->Push(std::move(item)))
                    return;
                break;
            }
        }
        for (SplitterOutput* pin : pins)
            if (!pin->Push(QueuedPacket{}))
                return;
    }

    SplitterInput m_input;
    std::vector<std::unique_ptr<CSourceStream>> m_retired;
    std::unique_ptr<Av::Demuxer> m_demuxer;
    std::atomic<bool> m_stopReading{false};
    std::thread m_reader;
    std::atomic<REFERENCE_TIME> m_segmentStart{0};
    const void* m_lastSeeker = nullptr;
};

HRESULT SeekSplitter(MediaSplitter* splitter, const void* from, REFERENCE_TIME target)
{
    return splitter->Seek(from, target);
}
REFERENCE_TIME SplitterSegmentStart(MediaSplitter* splitter) { return splitter->SegmentStart(); }

SplitterInput::SplitterInput(MediaSplitter* filter, CCritSec* lock, HRESULT* hr)
    : CBasePin(L"Splitter Input", filter, lock, hr, L"Input", PINDIR_INPUT), m_splitter(filter)
{
}

HRESULT SplitterInput::CheckConnect(IPin* pin)
{
    CComPtr<IAsyncReader> reader;
    if (FAILED(pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))))
        return VFW_E_NO_TRANSPORT;
    return CBasePin::CheckConnect(pin);
}

HRESULT SplitterInput::CompleteConnect(IPin* receivePin)
{
    CComPtr<IAsyncReader> reader;
    HRESULT hr = receivePin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
    if (FAILED(hr))
        return VFW_E_NO_TRANSPORT;
    hr = m_splitter->Open(reader);
    if (FAILED(hr))
        return hr;
    return CBasePin::CompleteConnect(receivePin);
}

HRESULT SplitterInput::BreakConnect()
{
    m_splitter->ClosePins();
    return CBasePin::BreakConnect();
}

} // namespace

namespace Detail {
CUnknown* CreateMediaSplitter(LPUNKNOWN outer, HRESULT* hr) { return new (std::nothrow) MediaSplitter(outer, hr); }
} // namespace Detail

} // namespace DShow
