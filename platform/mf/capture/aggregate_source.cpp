// One source over the streams of several capture sources, in the order of
// the collection it was made from. Shutting it down stops its components'
// streams but leaves them open, so that a new aggregate can read them again.

#include "platform/com/object.h"
#include "platform/mf/capture/capture_internal.h"

#include <log4cxx/logger.h>

#include <mutex>
#include <vector>

namespace MediaFoundation::Capture {
namespace {

// Joins several capture sources into one media source whose streams are numbered in a single run.
// The factory at the end refuses empty collections, foreign elements and repeats, then hands the
// components to a new aggregate. Its Initialize must succeed before the object is given out,
// because it builds the stream map, the event queue and the presentation descriptor the other
// methods use. Stream calls are translated through that map and passed to the component owning the
// stream. The mutex guards the shutdown flag and the record of listeners, and is free whenever a
// component is called.
log4cxx::LoggerPtr AggregateSourceLog() { return log4cxx::Logger::getLogger("MediaFoundation.AggregateSource"); }

struct Component {
    CComPtr<IMFMediaSource> media;
    CComPtr<ICaptureSource> capture;
};

class AggregateSource : public CaptureSourceBase<IMFMediaSource>, private LiveObject {
public:
    AggregateSource(IUnknown* outer, std::vector<Component> components)
        : CaptureSourceBase(outer), m_components(std::move(components))
    {
    }

    HRESULT Initialize()
    {
        std::vector<IMFStreamDescriptor*> raw;
        // Owns a reference to each descriptor while raw lends plain pointers to
        // MFCreatePresentationDescriptor; the loop's own descriptor variable lets go at the end of
        // each pass.
        std::vector<CComPtr<IMFStreamDescriptor>> held;
        for (std::size_t c = 0; c < m_components.size(); ++c)
            for (DWORD i = 0; i < m_components[c].capture->StreamCount(); ++i) {
                CComPtr<IMFStreamDescriptor> descriptor;
                if (const HRESULT hr = m_components[c].capture->GetStream(i, &descriptor); FAILED(hr))
                    return hr;
                // The position in m_map is the aggregate's stream index and equals the position in
                // raw. A camera and then a microphone with one stream each give {0, 0} and {1, 0},
                // so stream 1 is stream 0 of component 1.
                m_map.push_back({c, i});
                held.push_back(descriptor);
                raw.push_back(descriptor);
            }
        if (const HRESULT hr = MFCreateEventQueue(&m_events); FAILED(hr))
            return hr;
        return MFCreatePresentationDescriptor(static_cast<DWORD>(raw.size()), raw.data(), &m_descriptor);
    }

    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override
    {
        if (!characteristics)
            return E_POINTER;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return IsShutDown() ? MF_E_SHUTDOWN : S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override
    {
        if (!descriptor)
            return E_POINTER;
        *descriptor = nullptr;
        // A caller that selects or deselects streams does so on its clone, and m_descriptor keeps
        // its own selection.
        return IsShutDown() ? MF_E_SHUTDOWN : m_descriptor->Clone(descriptor);
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override
    {
        {
            // Of two concurrent calls, one sets the flag and stops the streams while the other
            // gets MF_E_SHUTDOWN. The lock must end before the loop, since Started takes the same
            // non-recursive mutex.
            std::lock_guard lock(m_lock);
            if (m_shutDown)
                return MF_E_SHUTDOWN;
            m_shutDown = true;
        }
        // Only the streams this aggregate started: its components may serve
        // a newer aggregate by now.
        for (DWORD i = 0; i < m_map.size(); ++i)
            if (StreamListener* listener = Started(i, nullptr, false))
                m_components[m_map[i].first].capture->StopStream(m_map[i].second, listener);
        m_events->Shutdown();
        return S_OK;
    }

    DWORD StreamCount() override { return static_cast<DWORD>(m_map.size()); }
    HRESULT GetStream(DWORD index, IMFStreamDescriptor** descriptor) override
    {
        if (index >= m_map.size())
            return MF_E_INVALIDSTREAMNUMBER;
        return m_components[m_map[index].first].capture->GetStream(m_map[index].second, descriptor);
    }
    HRESULT StartStream(DWORD index, IMFMediaType* type, StreamListener* listener) override
    {
        if (index >= m_map.size())
            return MF_E_INVALIDSTREAMNUMBER;
        if (IsShutDown())
            return MF_E_SHUTDOWN;
        const HRESULT hr = m_components[m_map[index].first].capture->StartStream(m_map[index].second, type, listener);
        // Recorded on success alone, so a failed start leaves the earlier record, or null, for
        // Shutdown to find.
        if (SUCCEEDED(hr))
            Started(index, listener, true);
        return hr;
    }
    // The record in m_started stays, so Shutdown may pass the same listener again; ICaptureSource
    // has StopStream act only if that listener still hears the stream.
    void StopStream(DWORD index, StreamListener* listener) override
    {
        if (index < m_map.size())
            m_components[m_map[index].first].capture->StopStream(m_map[index].second, listener);
    }
    bool Contains(ICaptureSource* source) override
    {
        if (source == static_cast<ICaptureSource*>(this))
            return true;
        // A component that is an aggregate searches its own components in turn, so nesting is
        // followed downwards.
        for (const Component& component : m_components)
            if (component.capture->Contains(source))
                return true;
        return false;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(AggregateSource, IMFMediaSource),
                                                        COM_INTERFACE_ENTRY(AggregateSource, IMFMediaEventGenerator),
                                                        COM_INTERFACE_ENTRY(AggregateSource, ICaptureSource),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    // The listener of stream index; with set, records listener instead.
    StreamListener* Started(DWORD index, StreamListener* listener, bool set)
    {
        std::lock_guard lock(m_lock);
        // Sized at the first use, once Initialize has filled m_map. Null marks a stream not
        // started through this aggregate; index must be below m_map.size().
        if (m_started.size() < m_map.size())
            m_started.resize(m_map.size(), nullptr);
        if (set)
            m_started[index] = listener;
        return m_started[index];
    }

    bool IsShutDown()
    {
        std::lock_guard lock(m_lock);
        return m_shutDown;
    }

    const std::vector<Component> m_components;
    std::vector<std::pair<std::size_t, DWORD>> m_map;   // stream -> component, its stream
    std::mutex m_lock;
    bool m_shutDown = false;
    std::vector<StreamListener*> m_started;
    CComPtr<IMFPresentationDescriptor> m_descriptor;
};

} // namespace
} // namespace MediaFoundation::Capture

using namespace MediaFoundation::Capture;

HRESULT MFCreateAggregateSource(IMFCollection* sources, IMFMediaSource** aggregate)
{
    if (!sources || !aggregate)
        return E_POINTER;
    *aggregate = nullptr;
    DWORD count = 0;
    if (FAILED(sources->GetElementCount(&count)) || count == 0) {
        LOG4CXX_WARN(AggregateSourceLog(), "MFCreateAggregateSource(): no sources");
        return E_INVALIDARG;
    }
    std::vector<Component> components;
    for (DWORD i = 0; i < count; ++i) {
        CComPtr<IUnknown> element;
        Component component;
        if (FAILED(sources->GetElement(i, &element)) || !element ||
            FAILED(element->QueryInterface(IID_PPV_ARGS(&component.media))) ||
            FAILED(element->QueryInterface(IID_PPV_ARGS(&component.capture)))) {
            LOG4CXX_WARN(AggregateSourceLog(), "MFCreateAggregateSource(): element " << i << " is no capture source");
            return E_INVALIDARG;
        }
        // Asked both ways because either one may be the aggregate: for {aggregate of camera,
        // camera} the earlier element contains the new one, for {camera, aggregate of camera} the
        // new one contains the earlier.
        for (const Component& earlier : components)
            if (earlier.capture->Contains(component.capture) || component.capture->Contains(earlier.capture)) {
                LOG4CXX_WARN(AggregateSourceLog(), "MFCreateAggregateSource(): element " << i << " repeats a source");
                return E_INVALIDARG;
            }
        components.push_back(std::move(component));
    }
    CComPtr<IMFMediaSource> result;
    Com::Object<AggregateSource>* made = nullptr;
    try {
        made = new Com::Object<AggregateSource>(nullptr, std::move(components));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The smart pointer takes hold before Initialize runs, so a failure there releases the object
    // and leaves *aggregate null.
    result = static_cast<IMFMediaSource*>(made);
    if (const HRESULT hr = made->Initialize(); FAILED(hr))
        return hr;
    *aggregate = result.Detach();
    return S_OK;
}
