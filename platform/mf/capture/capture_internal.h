#pragma once
// What capture sources and the reader over them share (internal): the
// streams a source gives and the events they deliver.

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/capture/mfidl.h"

#include <atomic>
#include <cstdint>

namespace MediaFoundation::Capture {

struct StreamEvent {
    enum class Kind { Sample, Failure, End };
    StreamEvent() = default;
    explicit StreamEvent(Kind what) : kind(what) {}
    Kind kind = Kind::Sample;
    CComPtr<IMFSample> sample;
    LONGLONG time = 0;
    HRESULT status = S_OK;
    bool fatal = false;
};

// Hears one started stream; called on the stream's own thread (or the
// device notifier's), never with a lock of the source held.
class StreamListener {
public:
    virtual void OnStreamEvent(StreamEvent event) = 0;

protected:
    ~StreamListener() = default;
};

// The private face of capture sources and their aggregates.
struct ICaptureSource : IUnknown {
    virtual DWORD StreamCount() = 0;
    virtual HRESULT GetStream(DWORD index, IMFStreamDescriptor** descriptor) = 0;
    // Starts stream index in type (one of its native types, or for sound
    // any PCM or float type); events go to listener until StopStream returns.
    virtual HRESULT StartStream(DWORD index, IMFMediaType* type, StreamListener* listener) = 0;
    // Stops the stream if listener still hears it; no event reaches
    // listener once it returns.
    virtual void StopStream(DWORD index, StreamListener* listener) = 0;
    // Whether source is this one or one of its components.
    virtual bool Contains(ICaptureSource* source) = 0;

protected:
    ~ICaptureSource() = default;
};

// A source's event generator over its own event queue (m_events).
template <class Source>
class CaptureSourceBase : public Com::UnknownImpl, public Source, public ICaptureSource {
public:
    explicit CaptureSourceBase(IUnknown* outer) : UnknownImpl(outer) {}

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
    // Start, Stop and Pause belong to the reader over the source.
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }

protected:
    CComPtr<IMFMediaEventQueue> m_events;
};

// A sound type a capture stream can give: PCM of 8, 16, 24 or 32 bits or
// 32-bit float, 1-8 channels, 1-384000 Hz.
struct SoundFormat {
    UINT32 rate = 0;
    UINT32 channels = 0;
    UINT32 bits = 0;
    bool isFloat = false;
};
// MF_E_INVALIDMEDIATYPE for any other type.
HRESULT ReadSoundFormat(IMFMediaType* type, SoundFormat& format);

// Every reader, source and stream alive, for the test API.
std::atomic<long>& LiveCount();

struct LiveObject {
    LiveObject() { LiveCount().fetch_add(1); }
    ~LiveObject() { LiveCount().fetch_sub(1); }
    LiveObject(const LiveObject&) : LiveObject() {}
    LiveObject& operator=(const LiveObject&) = default;
};

// The ERROR_DEVICE_NOT_CONNECTED code of a lost or absent device.
inline constexpr HRESULT kNotConnected = static_cast<HRESULT>(0x8007048F);

// A type handler over a fixed list of types.
HRESULT CreateListTypeHandler(DWORD count, IMFMediaType** types, IMFMediaTypeHandler** handler);

} // namespace MediaFoundation::Capture

COM_DECLARE_IID(MediaFoundation::Capture::ICaptureSource, "{5D3B8E1C-7A2F-4C6B-9E0D-1F2A3B4C5D6E}")
