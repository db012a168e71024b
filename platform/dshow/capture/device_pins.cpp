// Output pins of devices and the analog inputs.

#include "platform/dshow/capture/device_pins.h"

#include <log4cxx/logger.h>

#include <cstring>

namespace DShow::Capture {
namespace {

// Output pins copy device bytes into buffers from the allocator agreed at connection and deliver
// them downstream, while analog pins merely settle which connections are possible. Type
// negotiation comes first: CheckMediaType and GetMediaType work from the pin's type list, then
// DecideBufferSize sizes buffers from the connected type in m_mt. After that a streaming thread
// calls DeliverBytes for each sample. ConfigurablePin replaces the fixed list with one entry per
// capability, and SetFormat narrows it to a single type kept in m_configured.
log4cxx::LoggerPtr DevicePinsLog() { return log4cxx::Logger::getLogger("DShow.Capture.Pins"); }

// DeliverBytes takes buffers without blocking, so this request bounds how many samples downstream
// can hold before the next one finds none free.
constexpr LONG kBuffers = 4;

} // namespace

// The category is fixed when the pin is constructed, so every write is refused.
STDMETHODIMP PinCategoryProperties::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return E_PROP_ID_UNSUPPORTED; }

STDMETHODIMP PinCategoryProperties::Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD dataLength,
                                        DWORD* returned)
{
    return GetPinCategory(m_category, set, id, data, dataLength, returned);
}

STDMETHODIMP PinCategoryProperties::QuerySupported(REFGUID set, DWORD id, DWORD* support)
{
    return QueryPinCategorySupport(set, id, support);
}

// The order of types is the order in which GetMediaType offers them. A derived pin that passes an
// empty list has to override both CheckMediaType and GetMediaType, as ConfigurablePin does, or it
// could not connect.
StreamPin::StreamPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, REFGUID category,
                     std::vector<CMediaType> types)
    : CBaseOutputPin(L"Device output", filter, lock, hr, name),
      PinCategoryProperties(category),
      m_types(std::move(types))
{
}

STDMETHODIMP StreamPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IKsPropertySet))
        return GetInterface(static_cast<IKsPropertySet*>(this), object);
    return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT StreamPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // The whole type has to equal a listed one; nothing is filled in or converted here, unlike in
    // ConfigurablePin.
    for (const CMediaType& offered : m_types)
        if (*type == offered)
            return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT StreamPin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    // This is a success code that ends the enumeration. With two types, positions 0 and 1 return
    // them and position 2 lands here.
    if (static_cast<size_t>(position) >= m_types.size())
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_types[static_cast<size_t>(position)]);
}

// Asks for the largest size that the connected type suggests, so it depends on m_mt being set
// already.
HRESULT StreamPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    LONG size = static_cast<LONG>(m_mt.GetSampleSize());
    if (const VIDEOINFOHEADER* info = m_mt.VideoInfo())
        size = std::max<LONG>(size, static_cast<LONG>(info->bmiHeader.biSizeImage));
    // For 48 kHz 16-bit stereo, nAvgBytesPerSec is 192000, giving 19200 bytes where the sample
    // size alone might give 4.
    if (const WAVEFORMATEX* wave = m_mt.WaveFormat())
        size = std::max<LONG>(size, static_cast<LONG>(wave->nAvgBytesPerSec / 10)); // 100 ms
    // A type may state no size at all, and a request for zero bytes would leave no room for data.
    if (size <= 0)
        size = 65536;
    request->cBuffers = kBuffers;
    request->cbBuffer = size;
    // Downstream may leave the alignment at zero when it has no wish; a larger request is kept.
    request->cbAlign = std::max<LONG>(request->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // The allocator may grant other values than those asked. Smaller buffers would make
    // DeliverBytes cut samples, so the connection fails instead.
    return actual.cbBuffer < size ? E_FAIL : S_OK;
}

bool StreamPin::DeliverBytes(const void* data, std::size_t size, REFERENCE_TIME start, REFERENCE_TIME stop,
                             const std::function<bool()>& keepWaiting)
{
    IMemAllocator* allocator = m_pAllocator;
    // Without a connection there is nothing to deliver, and true is returned because no buffer was
    // lacking.
    if (!IsConnected() || !allocator)
        return true;
    IMediaSample* sample = nullptr;
    // AM_GBF_NOWAIT makes GetBuffer return VFW_E_TIMEOUT at once when all buffers are out. That is
    // the one result worth retrying, and keepWaiting has to do the pausing, or this loop would
    // spin.
    for (;;) {
        const HRESULT got = allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT);
        if (SUCCEEDED(got) && sample)
            break;
        // Decommitted (stopping), or no buffer came back in time.
        if (got != VFW_E_TIMEOUT || !keepWaiting || !keepWaiting())
            return false;
    }
    BYTE* buffer = nullptr;
    sample->GetPointer(&buffer);
    // A negative size has to become zero before the cast, since it would otherwise turn into a
    // huge unsigned room.
    const std::size_t room = static_cast<std::size_t>(std::max<LONG>(0, sample->GetSize()));
    if (size > room)
        LOG4CXX_WARN(DevicePinsLog(), "DeliverBytes(): a sample of " << size << " bytes is cut to " << room);
    const std::size_t length = std::min(size, room);
    // An empty sample skips the copy, so data may be null when size is zero.
    if (length)
        std::memcpy(buffer, data, length);
    sample->SetActualDataLength(static_cast<LONG>(length));
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    // Reading and clearing in one atomic step keeps a mark set meanwhile by another thread for the
    // next sample. A sample dropped above returns before this point, so its pending mark survives
    // too.
    sample->SetDiscontinuity(m_discontinuity.exchange(false) ? TRUE : FALSE);
    const HRESULT hr = Deliver(sample);
    // Gives up the reference from GetBuffer; the buffer becomes free again once downstream has
    // released its own references.
    sample->Release();
    // A refusal is logged and still reported as true, because false is reserved for a missing
    // buffer.
    if (FAILED(hr))
        LOG4CXX_DEBUG(DevicePinsLog(), "DeliverBytes(): downstream refused a sample, 0x" << std::hex
                                                                                  << static_cast<unsigned>(hr));
    return true;
}

// The two lists run in parallel: entry i of caps describes entry i of capsTypes, and GetStreamCaps
// indexes both with one bounds check.
ConfigurablePin::ConfigurablePin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, std::vector<CMediaType> capsTypes,
                                 std::vector<std::vector<BYTE>> caps)
    : StreamPin(filter, lock, hr, L"Capture", PIN_CATEGORY_CAPTURE, {}),
      m_capsTypes(std::move(capsTypes)),
      m_caps(std::move(caps))
{
}

STDMETHODIMP ConfigurablePin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IAMStreamConfig))
        return GetInterface(static_cast<IAMStreamConfig*>(this), object);
    return StreamPin::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP ConfigurablePin::SetFormat(AM_MEDIA_TYPE* type)
{
    IFilterGraph* graph = nullptr;
    {
        CAutoLock lock(m_pLock);
        if (!IsStopped())
            return VFW_E_NOT_STOPPED;
        // Null drops the chosen type, so the pin offers all capability types again.
        if (!type) {
            m_configured.reset();
        } else {
            HRESULT hr = S_OK;
            const CMediaType asked(*type, &hr);
            if (FAILED(hr))
                return hr;
            // Normalize fills a separate object, so a refused type leaves the earlier choice
            // untouched.
            auto configured = std::make_unique<CMediaType>();
            hr = Normalize(asked, *configured);
            if (FAILED(hr))
                return hr;
            m_configured = std::move(configured);
        }
        // Type enumerators handed out earlier become out of date and have to be reset before they
        // list the new choice.
        IncrementTypeVersion();
        if (!IsConnected())
            return S_OK;
        graph = m_pFilter->GetFilterGraph();
    }
    // Outside the filter lock: the graph takes its own lock, then the filters'.
    return graph ? graph->Reconnect(static_cast<IPin*>(this)) : VFW_E_NOT_CONNECTED;
}

STDMETHODIMP ConfigurablePin::GetFormat(AM_MEDIA_TYPE** type)
{
    if (!type)
        return E_POINTER;
    CAutoLock lock(m_pLock);
    // A configured type wins even over the connected one. Next comes the connection's type, then
    // the first capability; with no capabilities at all, m_mt is returned as it stands. The caller
    // owns the copy.
    const CMediaType* current = m_configured ? m_configured.get()
                                : IsConnected() || m_capsTypes.empty() ? &m_mt
                                                                        : &m_capsTypes.front();
    *type = CreateMediaType(current);
    return *type ? S_OK : E_OUTOFMEMORY;
}

// The size reported is that of the first caps entry, and callers allocate their GetStreamCaps
// buffer from it, so no later entry may be larger.
STDMETHODIMP ConfigurablePin::GetNumberOfCapabilities(int* count, int* size)
{
    if (!count || !size)
        return E_POINTER;
    *count = static_cast<int>(m_capsTypes.size());
    *size = m_caps.empty() ? 0 : static_cast<int>(m_caps.front().size());
    return S_OK;
}

STDMETHODIMP ConfigurablePin::GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps)
{
    if (!type || !caps)
        return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= m_capsTypes.size())
        return S_FALSE;
    *type = CreateMediaType(&m_capsTypes[static_cast<size_t>(index)]);
    if (!*type)
        return E_OUTOFMEMORY;
    const std::vector<BYTE>& entry = m_caps[static_cast<size_t>(index)];
    std::memcpy(caps, entry.data(), entry.size());
    return S_OK;
}

// Both sides of the comparison are in normalized form, so a type that leaves out defaults still
// matches the configured type it stands for.
HRESULT ConfigurablePin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    CMediaType normalized;
    if (FAILED(Normalize(*type, normalized)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_configured && normalized != *m_configured)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT ConfigurablePin::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    // While a type is configured the list has exactly one item, so a connecting pin cannot be
    // offered another.
    if (m_configured)
        return position == 0 ? type->Set(*m_configured) : VFW_S_NO_MORE_ITEMS;
    if (static_cast<size_t>(position) >= m_capsTypes.size())
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_capsTypes[static_cast<size_t>(position)]);
}

HRESULT AnalogType(REFGUID major, int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    type->InitMediaType();
    type->SetType(&major);
    // Analog video is listed as NTSC_M; other major types carry no subtype.
    type->SetSubtype(IsEqualGUID(major, MEDIATYPE_AnalogVideo) ? &MEDIASUBTYPE_AnalogVideo_NTSC_M : &GUID_NULL);
    type->SetFormatType(&FORMAT_None);
    type->SetSampleSize(1);
    return S_OK;
}

AnalogInputPin::AnalogInputPin(CBaseFilter* filter, CCritSec* lock, HRESULT* hr, LPCWSTR name, REFGUID major,
                               REFGUID category)
    : CBaseInputPin(L"Analog input", filter, lock, hr, name), PinCategoryProperties(category), m_major(major)
{
}

STDMETHODIMP AnalogInputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IKsPropertySet))
        return GetInterface(static_cast<IKsPropertySet*>(this), object);
    return CBaseInputPin::NonDelegatingQueryInterface(iid, object);
}

HRESULT AnalogInputPin::CheckMediaType(const CMediaType* type)
{
    // Just the major type counts, so an analog video type with a subtype other than the listed
    // NTSC_M is accepted as well.
    return type && IsEqualGUID(type->majortype, m_major) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AnalogInputPin::GetMediaType(int position, CMediaType* type) { return AnalogType(m_major, position, type); }

} // namespace DShow::Capture
