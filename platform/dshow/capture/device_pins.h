#pragma once
// The pins of device filters: output pins that deliver a device's samples
// (a camera's without waiting for a buffer), the configurable capture pin, and the analog
// inputs a crossbar connects to.

#include "platform/dshow/capture/capture_internal.h"
#include "platform/dshow/filters.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace DShow::Capture {

// IKsPropertySet answering a pin's category (AMPROPSETID_Pin) and nothing else.
class PinCategoryProperties : public IKsPropertySet {
public:
    explicit PinCategoryProperties(REFGUID category) : m_category(category) {}
    STDMETHODIMP Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data,
                     DWORD dataLength) override;
    STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength, LPVOID data, DWORD dataLength,
                     DWORD* returned) override;
    STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

protected:
    ~PinCategoryProperties() = default;

private:
    GUID m_category;
};

// An output pin of a device: a pin category, fixed offered types, four
// buffers, and delivery that drops a sample when no buffer is free.
class StreamPin : public CBaseOutputPin, public PinCategoryProperties {
public:
    StreamPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, REFGUID category,
              std::vector<CMediaType> types);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

    // From the streaming thread: copies bytes into a free buffer and delivers
    // it; false when the sample was dropped (no free buffer). While none is
    // free, keepWaiting (when given) may wait a moment and tells whether to
    // look again: a live sound's pin holds its sound while the device can.
    bool DeliverBytes(const void* data, std::size_t size, REFERENCE_TIME start, REFERENCE_TIME stop,
                      const std::function<bool()>& keepWaiting = {});
    // The next delivered sample carries a discontinuity.
    void MarkDiscontinuity() { m_discontinuity = true; }

protected:
    std::vector<CMediaType> m_types;
    std::atomic<bool> m_discontinuity{true};
};

// An output with IAMStreamConfig: one caps entry per device format; after
// SetFormat (while stopped) it offers only that type, reconnecting through
// the graph when connected.
class ConfigurablePin : public StreamPin, public IAMStreamConfig {
public:
    ConfigurablePin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, std::vector<CMediaType> capsTypes,
                    std::vector<std::vector<BYTE>> caps);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    STDMETHODIMP SetFormat(AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetFormat(AM_MEDIA_TYPE** type) override;
    STDMETHODIMP GetNumberOfCapabilities(int* count, int* size) override;
    STDMETHODIMP GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;

protected:
    // The device's own type for one asked (defaults filled in);
    // VFW_E_INVALIDMEDIATYPE when no caps entry holds it.
    virtual HRESULT Normalize(const CMediaType& asked, CMediaType& type) const = 0;

    std::vector<CMediaType> m_capsTypes;
    std::vector<std::vector<BYTE>> m_caps;
    std::unique_ptr<CMediaType> m_configured;
};

// An analog input ("Analog Video In", "Analog Audio In"): lists its type
// while unconnected and takes a crossbar output of that major type.
class AnalogInputPin : public CBaseInputPin, public PinCategoryProperties {
public:
    AnalogInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, REFGUID major,
                   REFGUID category);

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;

private:
    GUID m_major;
};

// The one type an analog pin carries, as GetMediaType gives it.
HRESULT AnalogType(REFGUID major, int position, CMediaType* type);

} // namespace DShow::Capture
