// Capture devices as media sources: the machine's present cameras and
// microphones listed as activation objects, opened by link or endpoint id,
// and streamed on the media clock (cameras through their producers, sound in
// 10 ms buffers rendered from the device's signal).

#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/devices/devices.h"
#include "platform/devices/identities.h"
#include "platform/devices/pace.h"
#include "platform/devices/producer.h"
#include "platform/devices/signals.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/mf/attribute_store.h"
#include "platform/mf/capture/capture_internal.h"
#include "platform/mf/video_formats.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <chrono>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace MediaFoundation::Capture {

// Turns the machine's cameras and microphones into media sources that deliver samples to a
// listener. Enumeration hands out activation objects that carry a source type and a link or
// endpoint id; activating one looks the function up again, opens it and builds a source with a
// single stream. Starting that stream runs a producer for video or a thread for sound, and both
// pass their data through MakeSample to the listener's OnStreamEvent. One mutex in the source
// guards its running state, and stopping waits for the worker outside that mutex. The counter here
// is a function's static, so it is initialised on first use.
std::atomic<long>& LiveCount()
{
    static std::atomic<long> count{0};
    return count;
}

namespace {

log4cxx::LoggerPtr DeviceSourceLog() { return log4cxx::Logger::getLogger("MediaFoundation.DeviceSource"); }

constexpr HRESULT kSharingViolation = static_cast<HRESULT>(0x80070020);
// Counted in 100 ns units like the sample times, so 100 buffers make up one second.
constexpr LONGLONG kAudioBuffer = 100000;   // 10 ms

std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

// This name identifies the function throughout: it opens the device, feeds the signal, finds
// stream controls and marks the log lines.
std::string FunctionName(const Devices::Device& device, const Devices::Function& function)
{
    return device.id + ":" + function.mi;
}

GUID SubtypeGuid(const std::string& name)
{
    // A four-letter name is a FOURCC, and its subtype GUID differs from NV12's only in Data1. RGB8
    // also has four letters but is no FOURCC, so it is kept out and ends as GUID_NULL.
    if (name.size() == 4 && name != "RGB8") {
        // The first letter goes into the lowest byte: "NV12" gives 0x3231564E. The casts through
        // unsigned char keep a byte above 0x7F from spreading its sign over the higher bytes.
        const DWORD code = static_cast<DWORD>(static_cast<unsigned char>(name[0])) |
                           static_cast<DWORD>(static_cast<unsigned char>(name[1])) << 8 |
                           static_cast<DWORD>(static_cast<unsigned char>(name[2])) << 16 |
                           static_cast<DWORD>(static_cast<unsigned char>(name[3])) << 24;
        GUID guid = MFVideoFormat_NV12;
        guid.Data1 = code;
        return guid;
    }
    if (name == "RGB32")
        return MFVideoFormat_RGB32;
    if (name == "RGB24")
        return MFVideoFormat_RGB24;
    if (name == "ARGB32")
        return MFVideoFormat_ARGB32;
    return GUID_NULL;
}

std::string SubtypeName(REFGUID subtype)
{
    // RGB32 and RGB24 share the rest of their GUID with the FOURCC subtypes but hold a plain
    // number in Data1, so they must be matched before the letters are decoded below.
    if (IsEqualGUID(subtype, MFVideoFormat_RGB32))
        return "RGB32";
    if (IsEqualGUID(subtype, MFVideoFormat_RGB24))
        return "RGB24";
    GUID base = subtype;
    // With Data1 made equal, the comparison looks at the remaining fields alone; a subtype outside
    // that family gives an empty name.
    base.Data1 = MFVideoFormat_NV12.Data1;
    if (!IsEqualGUID(base, MFVideoFormat_NV12))
        return "";
    std::string name;
    for (int i = 0; i < 4; ++i)
        name += static_cast<char>((subtype.Data1 >> (8 * i)) & 0xFF);
    return name;
}

HRESULT VideoType(const Devices::VideoFormat& format, int fps, CComPtr<IMFMediaType>& type)
{
    const GUID subtype = SubtypeGuid(format.subtype);
    // Unknown subtypes and rates of zero or less are refused before a type is created;
    // MakeDescriptor then leaves that format out.
    if (IsEqualGUID(subtype, GUID_NULL) || fps <= 0)
        return E_INVALIDARG;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr))
        hr = type->SetGUID(MF_MT_SUBTYPE, subtype);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeSize(type, MF_MT_FRAME_SIZE, format.width, format.height);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type, MF_MT_FRAME_RATE, fps, 1);
    if (SUCCEEDED(hr))
        hr = MFSetAttributeRatio(type, MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    if (SUCCEEDED(hr))
        hr = type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE);
    // Stride and sample size are set only for subtypes that FindVideoFormat knows and for which
    // both values can be worked out. Otherwise the type is still valid, just without a fixed
    // sample size.
    if (const VideoFormatInfo* info = FindVideoFormat(subtype); info && SUCCEEDED(hr)) {
        const auto stride = FormatStride(*info, format.width);
        const auto size = FormatImageSize(*info, format.width, format.height);
        if (stride && size) {
            // The attribute is a UINT32 that readers take as signed, so the cast keeps the bit
            // pattern of a negative stride.
            hr = type->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(*stride));
            if (SUCCEEDED(hr))
                hr = type->SetUINT32(MF_MT_SAMPLE_SIZE, *size);
            if (SUCCEEDED(hr))
                hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, TRUE);
        }
    }
    return hr;
}

HRESULT AudioType(const Devices::AudioFormat& format, CComPtr<IMFMediaType>& type)
{
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = format.channels;
    wave.nSamplesPerSec = format.rate;
    wave.wBitsPerSample = format.bits;
    // Bytes in one frame over all channels: 2 channels of 16 bits give 4, and at 48000 Hz the next
    // line makes that 192000 bytes a second.
    wave.nBlockAlign = static_cast<WORD>(format.channels * format.bits / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * format.rate;
    HRESULT hr = MFCreateMediaType(&type);
    if (SUCCEEDED(hr))
        hr = MFInitMediaTypeFromWaveFormatEx(type, &wave, sizeof wave);
    return hr;
}

// Copies the data into a buffer of its own, so the caller can reuse its memory as soon as this
// returns. Time and duration are in 100 ns units. The first failing step skips the rest and its
// code is returned.
HRESULT MakeSample(const std::uint8_t* data, std::size_t size, LONGLONG time, LONGLONG duration, bool discontinuity,
                   CComPtr<IMFSample>& sample)
{
    CComPtr<IMFMediaBuffer> buffer;
    HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(size), &buffer);
    BYTE* bytes = nullptr;
    if (SUCCEEDED(hr))
        hr = buffer->Lock(&bytes, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        std::memcpy(bytes, data, size);
        buffer->Unlock();
        // A new memory buffer has a current length of 0 whatever its capacity, so without this
        // call the sample would look empty.
        hr = buffer->SetCurrentLength(static_cast<DWORD>(size));
    }
    if (SUCCEEDED(hr))
        hr = MFCreateSample(&sample);
    if (SUCCEEDED(hr))
        hr = sample->AddBuffer(buffer);
    if (SUCCEEDED(hr))
        hr = sample->SetSampleTime(time);
    if (SUCCEEDED(hr))
        hr = sample->SetSampleDuration(duration);
    // The attribute is written only when true; a reader has to treat its absence as no gap.
    if (SUCCEEDED(hr) && discontinuity)
        hr = sample->SetUINT32(MFSampleExtension_Discontinuity, TRUE);
    return hr;
}

// The PCM or float layout of a sound type.
struct SoundLayout {
    Devices::PcmFormat pcm;   // what the signal renders (8 or 16 bits)
    WORD bits = 0;            // what the type holds
    bool isFloat = false;
};

} // namespace

// Accepts PCM of 8, 16, 24 or 32 bits and 32-bit float, with 1 to 8 channels and at most 384000
// Hz. On failure format may already be partly filled, so use it only after success.
HRESULT ReadSoundFormat(IMFMediaType* type, SoundFormat& format)
{
    GUID major{}, subtype{};
    if (!type || FAILED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) || !IsEqualGUID(major, MFMediaType_Audio) ||
        FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)))
        return MF_E_INVALIDMEDIATYPE;
    format.isFloat = IsEqualGUID(subtype, MFAudioFormat_Float);
    if (!format.isFloat && !IsEqualGUID(subtype, MFAudioFormat_PCM))
        return MF_E_INVALIDMEDIATYPE;
    format.rate = MFGetAttributeUINT32(type, MF_MT_AUDIO_SAMPLES_PER_SECOND, 0);
    format.channels = MFGetAttributeUINT32(type, MF_MT_AUDIO_NUM_CHANNELS, 0);
    // A float type may leave its bit depth out and is taken as 32; a PCM type without one gets 0
    // and fails the check below.
    format.bits = MFGetAttributeUINT32(type, MF_MT_AUDIO_BITS_PER_SAMPLE, format.isFloat ? 32 : 0);
    if (format.rate < 1 || format.rate > 384000 || format.channels < 1 || format.channels > 8)
        return MF_E_INVALIDMEDIATYPE;
    if (format.isFloat ? format.bits != 32
                       : (format.bits != 8 && format.bits != 16 && format.bits != 24 && format.bits != 32))
        return MF_E_INVALIDMEDIATYPE;
    return S_OK;
}

namespace {

HRESULT ReadSoundLayout(IMFMediaType* type, SoundLayout& layout)
{
    SoundFormat format;
    if (const HRESULT hr = ReadSoundFormat(type, format); FAILED(hr))
        return hr;
    layout.isFloat = format.isFloat;
    layout.bits = static_cast<WORD>(format.bits);
    // The signal renders 8 or 16 bits only, so deeper and float types are rendered at 16 and
    // widened later. A 24-bit type gives pcm at 16 bits and layout.bits at 24.
    layout.pcm = {format.rate, static_cast<WORD>(format.channels), static_cast<WORD>(format.bits == 8 ? 8 : 16)};
    return S_OK;
}

// 16-bit samples widened to the type's layout.
void Widen(const std::vector<std::uint8_t>& rendered, const SoundLayout& layout, std::vector<std::uint8_t>& out)
{
    // 8-bit and 16-bit PCM are already in their final layout. Past this point the input is 16-bit,
    // which is why the count divides by 2.
    if (layout.bits == layout.pcm.bits && !layout.isFloat) {
        out = rendered;
        return;
    }
    const std::size_t count = rendered.size() / 2;
    const std::size_t width = layout.bits / 8;
    out.assign(count * width, 0);
    for (std::size_t i = 0; i < count; ++i) {
        std::int16_t value = 0;
        std::memcpy(&value, &rendered[2 * i], 2);
        std::uint8_t* to = &out[i * width];
        if (layout.isFloat) {
            // Maps -32768 to -1.0 and 32767 to just under 1.0.
            const float f = static_cast<float>(value) / 32768.0f;
            std::memcpy(to, &f, 4);
        } else {
            // Moves the sample to the top of the wider range. At 24 bits 0x1234 becomes 0x123400,
            // stored as 00 34 12, and -1 becomes -256, stored as 00 FF FF. The shift is done
            // unsigned because value may be negative.
            const std::int32_t wide = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << (layout.bits - 16));
            std::memcpy(to, &wide, width);   // little-endian: the low bytes
        }
    }
}

// Gives an empty path when the variable is not set.
std::filesystem::path MachineFolder()
{
    const char* root = std::getenv("VORLANE_ROOT");
    return root ? std::filesystem::path(root) : std::filesystem::path();
}

class DeviceSource;

// One stream of a device source while it runs.
struct RunningStream {
    // Not owned: the listener has to outlive the stream, so its owner calls StopStream before it
    // goes away.
    StreamListener* listener = nullptr;
    std::unique_ptr<Devices::VideoProducer> producer;
    // Members are destroyed in reverse order, so the sink goes before the producer that calls it.
    // StopStream therefore stops the producer before it lets this object go.
    std::unique_ptr<Devices::VideoSink> sink;
    std::unique_ptr<Devices::Pace> pace;
    // Must be joined before destruction, as destroying a joinable std::thread ends the process;
    // StopStream does that.
    std::thread thread;
};

class VideoToListener : public Devices::VideoSink {
public:
    VideoToListener(StreamListener* listener, std::size_t frameBytes) : m_listener(listener), m_bytes(frameBytes) {}
    void OnFrame(const Devices::VideoFrame& frame) override
    {
        StreamEvent event;
        event.time = frame.time;
        // m_bytes caps what is copied from a frame, and 0 means no cap. With a cap of 1000 a frame
        // of 1200 bytes is cut to 1000, while one of 800 is passed on whole.
        const std::size_t size = m_bytes ? std::min(m_bytes, frame.size) : frame.size;
        if (const HRESULT hr = MakeSample(frame.data, size, frame.time, frame.duration, frame.discontinuity,
                                          event.sample);
            FAILED(hr)) {
            LOG4CXX_ERROR(DeviceSourceLog(), "OnFrame(): no sample for frame " << frame.number << ": 0x" << std::hex << hr);
            // The frame is dropped with a log line, and the listener hears nothing of it; the
            // stream goes on.
            return;
        }
        m_listener->OnStreamEvent(std::move(event));
    }
    void OnEndOfStream() override { m_listener->OnStreamEvent(StreamEvent(StreamEvent::Kind::End)); }
    void OnFailure(HRESULT status, bool fatal) override
    {
        StreamEvent event(StreamEvent::Kind::Failure);
        event.status = status;
        event.fatal = fatal;
        m_listener->OnStreamEvent(std::move(event));
    }
    // A lost camera reaches the listener as a fatal failure, the same form that
    // DeviceSource::OnLost uses for sound.
    void OnLost() override { OnFailure(kNotConnected, true); }

private:
    StreamListener* m_listener;
    std::size_t m_bytes;
};

// Must be opened once with Open after construction, since the descriptors and the event queue are
// made there. The device and function are borrowed pointers into the machine's device list, which
// has to outlive the source. The one stream has index 0.
class DeviceSource : public CaptureSourceBase<IMFMediaSourceEx>, private LiveObject {
public:
    DeviceSource(IUnknown* outer, const Devices::Device* device, const Devices::Function* function)
        : CaptureSourceBase(outer), m_device(device), m_function(function), m_name(FunctionName(*device, *function))
    {
    }
    // Ends a stream that is still running and frees the device if nobody called Shutdown; after an
    // earlier Shutdown the call returns at once. It also copes with a source whose Open failed
    // halfway.
    ~DeviceSource() override { Shutdown(); }

    HRESULT Open()
    {
        HRESULT hr = MFCreateEventQueue(&m_events);
        if (FAILED(hr))
            return hr;
        hr = MFCreateAttributes(&m_attributes, 4);
        if (FAILED(hr))
            return hr;
        hr = Devices::Open(m_name, m_handle, [this] { OnLost(); });
        if (FAILED(hr)) {
            LOG4CXX_INFO(DeviceSourceLog(), "Open(): " << m_name << " cannot be opened: 0x" << std::hex << hr);
            return hr;
        }
        if (m_function->medium == Devices::Medium::Video) {
            // Only cameras are held here, so a second source for the same camera fails at Open and
            // not at its first StartStream.
            hr = m_handle->Hold();
            if (FAILED(hr)) {
                LOG4CXX_INFO(DeviceSourceLog(), "Open(): " << m_name << " is held elsewhere: 0x" << std::hex << hr);
                // Dropped here so that Shutdown finds no handle and does not release a hold that
                // was never gained.
                m_handle.reset();
                return hr;
            }
        }
        return MakeDescriptor();
    }

    // ---- IMFMediaEventGenerator ----

    // ---- IMFMediaSource(Ex) ----
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override
    {
        if (!characteristics)
            return E_POINTER;
        if (IsShutDown())
            return MF_E_SHUTDOWN;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        *descriptor = nullptr;
        if (IsShutDown())
            return MF_E_SHUTDOWN;
        // The caller gets a clone, so the streams it selects or deselects do not alter the
        // source's own descriptor.
        return m_descriptor->Clone(descriptor);
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override
    {
        {
            std::lock_guard lock(m_lock);
            if (m_shutDown)
                return MF_E_SHUTDOWN;
            // Set before the stream is stopped, so that a StartStream that takes the lock later
            // sees it and cannot bring up a new one.
            m_shutDown = true;
        }
        // Called without m_lock, because StopStream takes that lock itself and std::mutex is not
        // recursive.
        StopStream(0, nullptr);
        Devices::DeviceHandlePtr handle;
        {
            std::lock_guard lock(m_lock);
            handle = std::move(m_handle);
        }
        // The handle was moved out first so that Release runs without m_lock, which the OnLost
        // callback also takes.
        if (handle)
            handle->Release();
        if (m_events)
            m_events->Shutdown();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) override
    {
        if (!attributes)
            return E_POINTER;
        *attributes = CComPtr<IMFAttributes>(m_attributes).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD identifier, IMFAttributes** attributes) override
    {
        if (!attributes)
            return E_POINTER;
        *attributes = nullptr;
        if (identifier != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        // The stream's attributes are those of its descriptor, which exposes IMFAttributes itself.
        return m_stream->QueryInterface(IID_PPV_ARGS(attributes));
    }
    HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* manager) override
    {
        std::lock_guard lock(m_lock);
        m_d3dManager = manager;   // recorded only: samples stay in host memory
        return S_OK;
    }

    // ---- ICaptureSource ----
    DWORD StreamCount() override { return 1; }
    HRESULT GetStream(DWORD index, IMFStreamDescriptor** descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        if (index != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        *descriptor = CComPtr<IMFStreamDescriptor>(m_stream).Detach();
        return S_OK;
    }
    HRESULT StartStream(DWORD index, IMFMediaType* type, StreamListener* listener) override
    {
        if (index != 0)
            return MF_E_INVALIDSTREAMNUMBER;
        if (!type || !listener)
            return E_POINTER;
        // A new reader takes the stream over from the previous one. This comes before the lock
        // because StopStream locks for itself and may wait for a thread.
        StopStream(0, nullptr);
        std::lock_guard lock(m_lock);
        if (m_shutDown)
            return MF_E_SHUTDOWN;
        // The handle is gone after Shutdown, and IsLost covers a device unplugged since Open.
        if (!m_handle || m_handle->IsLost())
            return kNotConnected;
        return m_function->medium == Devices::Medium::Video ? StartVideo(type, listener) : StartAudio(type, listener);
    }
    // A null listener stops whoever listens.
    void StopStream(DWORD index, StreamListener* listener) override
    {
        if (index != 0)
            return;
        std::unique_ptr<RunningStream> running;
        {
            std::lock_guard lock(m_lock);
            // The listener acts as a ticket: a reader that was replaced by a later StartStream
            // cannot stop its successor.
            if (m_running && listener && m_running->listener != listener)
                return;   // a later reader's stream
            // Taking the stream out under the lock gives it to one caller, so two concurrent stops
            // do not join the same thread twice.
            running = std::move(m_running);
        }
        if (!running)
            return;
        if (running->producer)
            running->producer->Stop();
        if (running->pace)
            running->pace->Stop();
        // Waits until the sound thread has left its loop, after which it sends the listener
        // nothing more. StopStream must therefore not be called from OnStreamEvent on that thread,
        // as a thread cannot join itself.
        if (running->thread.joinable())
            running->thread.join();
    }
    bool Contains(ICaptureSource* source) override { return source == static_cast<ICaptureSource*>(this); }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(DeviceSource, IMFMediaSourceEx),
                                                        COM_INTERFACE_ENTRY(DeviceSource, IMFMediaSource),
                                                        COM_INTERFACE_ENTRY(DeviceSource, IMFMediaEventGenerator),
                                                        COM_INTERFACE_ENTRY(DeviceSource, ICaptureSource),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    bool IsShutDown()
    {
        std::lock_guard lock(m_lock);
        return m_shutDown;
    }

    // Offers one type for each pair of video format and frame rate, so a format with rates 30 and
    // 15 gives two. A type that cannot be built is left out, and only an empty list is an error.
    // The first entry becomes the handler's current type.
    HRESULT MakeDescriptor()
    {
        std::vector<CComPtr<IMFMediaType>> types;
        if (m_function->medium == Devices::Medium::Video) {
            for (const Devices::VideoFormat& format : m_function->videoFormats)
                for (int fps : format.fps) {
                    CComPtr<IMFMediaType> type;
                    if (SUCCEEDED(VideoType(format, fps, type)))
                        types.push_back(type);
                    else
                        LOG4CXX_WARN(DeviceSourceLog(), "MakeDescriptor(): " << m_name << ": format " << format.subtype
                                                                    << " is not offered");
                }
        } else {
            for (const Devices::AudioFormat& format : m_function->audioFormats) {
                CComPtr<IMFMediaType> type;
                if (SUCCEEDED(AudioType(format, type)))
                    types.push_back(type);
            }
        }
        if (types.empty()) {
            LOG4CXX_WARN(DeviceSourceLog(), "MakeDescriptor(): " << m_name << " offers no format");
            return MF_E_INVALIDMEDIATYPE;
        }
        // Borrowed pointers for the call below; types keeps the references alive until the
        // descriptor has taken its own.
        std::vector<IMFMediaType*> raw;
        for (auto& type : types)
            raw.push_back(type);
        HRESULT hr = MFCreateStreamDescriptor(0, static_cast<DWORD>(raw.size()), raw.data(), &m_stream);
        IMFStreamDescriptor* streams[] = {m_stream};
        if (SUCCEEDED(hr))
            hr = MFCreatePresentationDescriptor(1, streams, &m_descriptor);
        return hr;
    }

    // Under m_lock.
    HRESULT StartVideo(IMFMediaType* type, StreamListener* listener)
    {
        GUID subtype{};
        UINT32 width = 0, height = 0, num = 0, den = 0;
        // A zero numerator or denominator is refused here, before the rate is turned into a frame
        // time.
        if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) ||
            FAILED(MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &width, &height)) ||
            FAILED(MFGetAttributeRatio(type, MF_MT_FRAME_RATE, &num, &den)) || num == 0 || den == 0)
            return MF_E_INVALIDMEDIATYPE;
        Devices::StreamFormat format{SubtypeName(subtype), static_cast<int>(width), static_cast<int>(height),
                                     static_cast<std::int64_t>(FrameRateToTime(num, den)), false};
        auto running = std::make_unique<RunningStream>();
        running->listener = listener;
        running->sink = std::make_unique<VideoToListener>(listener, Devices::FrameBytes(format));
        // The producer keeps a plain pointer to the sink. The sink sits on the heap, so its
        // address stays the same when running is moved into m_running.
        const HRESULT hr = Devices::VideoProducer::Start(m_handle, format, running->sink.get(), running->producer);
        if (FAILED(hr)) {
            LOG4CXX_WARN(DeviceSourceLog(), "StartVideo(): " << m_name << " cannot stream " << format.subtype << ": 0x"
                                                    << std::hex << hr);
            return hr;
        }
        // Stored only after a successful start; on failure m_running stays empty and a later
        // StopStream has nothing to do.
        m_running = std::move(running);
        return S_OK;
    }

    // Under m_lock.
    HRESULT StartAudio(IMFMediaType* type, StreamListener* listener)
    {
        SoundLayout layout;
        if (const HRESULT hr = ReadSoundLayout(type, layout); FAILED(hr))
            return hr;
        std::unique_ptr<Devices::SignalSource> signal;
        if (const HRESULT hr = Devices::SignalSource::Create(Devices::CurrentSignal(*m_device, m_function), m_name,
                                                             layout.pcm, MachineFolder(), signal);
            FAILED(hr))
            return hr;
        auto running = std::make_unique<RunningStream>();
        running->listener = listener;
        running->pace = std::make_unique<Devices::Pace>("sound " + m_name);
        Devices::Pace* pace = running->pace.get();
        const LONGLONG t0 = Win32::MediaClockNow();
        // The thread works on copies and on its own signal, not on this source, so it needs no
        // m_lock. Its pace pointer stays valid because StopStream joins the thread before
        // RunningStream is destroyed.
        running->thread = std::thread([pace, listener, layout, t0, name = m_name, source = std::move(signal)] {
            std::vector<std::uint8_t> rendered, widened;
            const std::size_t frameBytes = static_cast<std::size_t>(layout.pcm.channels) * layout.pcm.bits / 8;
            for (std::int64_t k = 0;; ++k) {
                // Times are worked out from t0 and not from the previous buffer, so late wake-ups
                // do not add up. Buffer 3 covers t0 + 300000 to t0 + 400000.
                const LONGLONG start = t0 + k * kAudioBuffer;
                // Waits for the end of the buffer's span, as sound can be delivered only once it
                // has been heard: the first buffer comes 10 ms after the start. A result other
                // than Due, as after a stop, ends the thread.
                if (pace->WaitUntil(start + kAudioBuffer) != Devices::Pace::Wait::Due)
                    break;
                // A test's end or failed read takes this buffer's place.
                if (const auto control = Devices::Detail::TakeStreamControl(name)) {
                    StreamEvent event(control->end ? StreamEvent::Kind::End : StreamEvent::Kind::Failure);
                    event.status = control->status;
                    event.fatal = control->fatal;
                    listener->OnStreamEvent(std::move(event));
                    if (control->end || control->fatal)
                        break;
                    // A failure that is not fatal costs this one buffer; k still advances, so the
                    // next buffer keeps its place in time.
                    continue;
                }
                const std::int64_t first = source->SampleAt(start);
                // The frame count is the difference of two positions, so the end of one buffer is
                // the start of the next and no frame is lost or doubled. At 22050 Hz, where 10 ms
                // holds 220.5 frames, buffer lengths vary instead of drifting.
                const std::int64_t frames = source->SampleAt(start + kAudioBuffer) - first;
                rendered.resize(static_cast<std::size_t>(frames) * frameBytes);
                source->Render(first, static_cast<std::size_t>(frames), rendered.data());
                // For 441 stereo frames, 1764 rendered bytes become 2646 in a 24-bit type.
                Widen(rendered, layout, widened);
                StreamEvent event;
                event.time = start;
                if (FAILED(MakeSample(widened.data(), widened.size(), start, kAudioBuffer, false, event.sample)))
                    continue;
                listener->OnStreamEvent(std::move(event));
            }
            pace->Finish();
        });
        m_running = std::move(running);
        return S_OK;
    }

    // On the notifier thread: the device was unplugged.
    void OnLost()
    {
        std::unique_lock lock(m_lock);
        // Nothing is running before StartStream or after StopStream, so a loss at such a time is
        // not reported here; StartStream finds it through IsLost.
        if (!m_running || m_function->medium != Devices::Medium::Audio)
            return;   // a camera's producer reports the loss itself
        StreamListener* listener = m_running->listener;
        // Makes the sound thread end its loop. m_running stays set, so that StopStream can still
        // join the thread.
        m_running->pace->Stop();
        // The listener is called without the lock, since StopStream and other methods it may call
        // take m_lock themselves.
        lock.unlock();
        StreamEvent event(StreamEvent::Kind::Failure);
        event.status = kNotConnected;
        event.fatal = true;
        listener->OnStreamEvent(std::move(event));
    }

    const Devices::Device* m_device;
    const Devices::Function* m_function;
    const std::string m_name;
    // Guards m_shutDown, m_handle, m_d3dManager and m_running. The event queue, the attributes and
    // both descriptors are set in Open and then only read.
    std::mutex m_lock;
    bool m_shutDown = false;
    Devices::DeviceHandlePtr m_handle;
    CComPtr<IMFAttributes> m_attributes;
    CComPtr<IMFStreamDescriptor> m_stream;
    CComPtr<IMFPresentationDescriptor> m_descriptor;
    CComPtr<IUnknown> m_d3dManager;
    // Null while no stream runs.
    std::unique_ptr<RunningStream> m_running;
};

// Finds the present function the attributes name.
HRESULT FindFunction(IMFAttributes* attributes, Devices::FunctionRef& found)
{
    GUID type{};
    if (FAILED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type)))
        return E_INVALIDARG;
    const bool video = IsEqualGUID(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (!video && !IsEqualGUID(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID))
        return E_INVALIDARG;
    // Cameras are named by symbolic link and microphones by endpoint id, so the source type
    // decides which attribute must be present.
    const GUID& key =
        video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID;
    LPWSTR text = nullptr;
    UINT32 length = 0;
    if (FAILED(attributes->GetAllocatedString(key, &text, &length)))
        return E_INVALIDARG;
    const std::wstring name(text, length);
    // GetAllocatedString leaves the string to the caller to free; name already holds a copy.
    CoTaskMemFree(text);
    Devices::Sync();
    const Devices::Machine& machine = Devices::CurrentMachine();
    for (const Devices::Device& device : machine.devices)
        for (const Devices::Function& function : device.functions) {
            if ((function.medium == Devices::Medium::Video) != video)
                continue;
            // A camera matches by its link or its device path, ignoring case, and one without a
            // link is passed over. An endpoint id has to match exactly.
            const bool match = video ? (!Devices::MediaFoundationLink(device, function).empty() &&
                                        (Lower(name) == Lower(Devices::MediaFoundationLink(device, function)) ||
                                         Lower(name) == Lower(Devices::DevicePath(device, function))))
                                     : name == Devices::EndpointId(device, function);
            if (match) {
                // The first match decides, even when the device is absent. An unplugged device and
                // an unknown name both give kNotConnected; only the unknown one is logged.
                if (!Devices::IsFunctionPresent(device, function))
                    return kNotConnected;
                found = {&device, &function};
                return S_OK;
            }
        }
    LOG4CXX_INFO(DeviceSourceLog(), "FindFunction(): no device " << Win32::ToUtf8(name));
    return kNotConnected;
}

// Shared by MFCreateDeviceSource and DeviceActivate. The object is created directly and not
// through Com::CreateInstance because Open has to be called on the concrete class before anyone
// else sees it.
HRESULT CreateSource(IMFAttributes* attributes, REFIID iid, void** object)
{
    Devices::FunctionRef ref;
    if (const HRESULT hr = FindFunction(attributes, ref); FAILED(hr))
        return hr;
    CComPtr<IMFMediaSource> source;
    DeviceSource* created = nullptr;
    {
        Com::Object<DeviceSource>* made = nullptr;
        try {
            made = new Com::Object<DeviceSource>(nullptr, ref.device, ref.function);
        } catch (...) {
            // Exceptions must not cross the COM boundary, so whatever the construction throws
            // becomes a result code.
            return E_OUTOFMEMORY;
        }
        source = static_cast<IMFMediaSourceEx*>(made);
        // A borrowed pointer for the Open call, valid as long as source holds its reference.
        created = made;
    }
    if (const HRESULT hr = created->Open(); FAILED(hr))
        return hr;
    return source->QueryInterface(iid, object);
}

// Carries the attributes that name a device and opens the source on the first ActivateObject.
// Later calls return the same source until ShutdownObject or DetachObject lets go of it.
class DeviceActivate : public AttributesImpl<IMFActivate> {
public:
    explicit DeviceActivate(IUnknown* outer) : AttributesImpl(outer) {}

    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // Held across CreateSource, so two threads that activate at once share one source and do
        // not open the device twice.
        std::lock_guard lock(m_lock);
        if (!m_source) {
            CComPtr<IMFMediaSource> source;
            // The object passes itself as the attributes, so FindFunction reads the type and id
            // that were stored on it by enumeration. A failure is not remembered, and the next
            // call tries again.
            if (const HRESULT hr = CreateSource(this, IID_PPV_ARGS(&source)); FAILED(hr))
                return hr;
            m_source = source;
        }
        return m_source->QueryInterface(iid, object);
    }
    HRESULT STDMETHODCALLTYPE ShutdownObject() override
    {
        CComPtr<IMFMediaSource> source;
        {
            std::lock_guard lock(m_lock);
            // Leaves m_source empty, so Shutdown runs without the lock and a later ActivateObject
            // opens a new source.
            source = std::move(m_source);
        }
        if (source)
            source->Shutdown();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DetachObject() override
    {
        std::lock_guard lock(m_lock);
        // Gives up the reference without shutting the source down; it goes on working for others
        // who hold it.
        m_source.Release();
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(DeviceActivate, IMFActivate),
                                                        COM_INTERFACE_ENTRY(DeviceActivate, IMFAttributes),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_lock;
    CComPtr<IMFMediaSource> m_source;
};

} // namespace
} // namespace MediaFoundation::Capture

using namespace MediaFoundation::Capture;

HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count)
{
    if (!attributes || !sources || !count)
        return E_POINTER;
    *sources = nullptr;
    *count = 0;
    GUID type{};
    if (FAILED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type)))
        return E_INVALIDARG;
    const bool video = IsEqualGUID(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    if (!video && !IsEqualGUID(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID))
        return E_INVALIDARG;
    Devices::Sync();
    std::vector<CComPtr<IMFActivate>> list;
    for (const Devices::FunctionRef& ref :
         Devices::PresentFunctions(video ? Devices::Medium::Video : Devices::Medium::Audio)) {
        const std::wstring id = video ? Devices::MediaFoundationLink(*ref.device, *ref.function)
                                      : Devices::EndpointId(*ref.device, *ref.function);
        // Without an id the activation object could not find its device again, so such a function
        // is not listed.
        if (id.empty())
            continue;
        CComPtr<IMFActivate> activate;
        HRESULT hr = Com::CreateInstance<DeviceActivate>(&activate);
        if (SUCCEEDED(hr))
            hr = activate->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, ref.function->name.c_str());
        // The source type and the id set next are what FindFunction reads back on activation; the
        // friendly name is only for display.
        if (SUCCEEDED(hr))
            hr = activate->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, type);
        if (SUCCEEDED(hr))
            hr = activate->SetString(video ? MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK
                                           : MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID,
                                     id.c_str());
        if (SUCCEEDED(hr) && video)
            hr = activate->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_CATEGORY, KSCATEGORY_VIDEO_CAMERA);
        // One failure gives up the whole enumeration. The outputs stay null and 0, and list
        // releases the objects made so far.
        if (FAILED(hr))
            return hr;
        list.push_back(activate);
    }
    // No device is a success with a null array and a count of 0.
    if (list.empty())
        return S_OK;
    auto* array = static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * list.size()));
    if (!array)
        return E_OUTOFMEMORY;
    // References are detached only after the allocation has worked, so a failure before this
    // leaves them with list. The caller then releases each object and frees the array with
    // CoTaskMemFree.
    for (std::size_t i = 0; i < list.size(); ++i)
        array[i] = list[i].Detach();
    *sources = array;
    *count = static_cast<UINT32>(list.size());
    return S_OK;
}

HRESULT MFCreateDeviceSource(IMFAttributes* attributes, IMFMediaSource** source)
{
    if (!attributes || !source)
        return E_POINTER;
    *source = nullptr;
    // Opens a new source on each call, with no caching as in DeviceActivate, so for a camera
    // already held by another source the call fails.
    return CreateSource(attributes, IID_PPV_ARGS(source));
}

namespace MediaFoundation::CaptureTest {

long LiveObjects() { return Capture::LiveCount().load(); }

// Polls every 2 ms, because the last references may be dropped on other threads. The count is read
// before the deadline is checked, so a timeout of 0 still succeeds when nothing is alive.
bool WaitNoLiveObjects(int timeoutMs)
{
    // The steady clock keeps the wait unaffected by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (LiveObjects() != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace MediaFoundation::CaptureTest
