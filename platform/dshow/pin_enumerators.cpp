/*
 * Walks a filter's pins and a pin's media types for callers outside. Each enumerator holds a
 * reference on the object it walks, a position and the version number it saw at the start. Next,
 * Skip and Clone refuse to work once the object's version has moved on, until Reset takes the new
 * version and starts again from 0. A clone takes over both position and version.
 */
#include "platform/dshow/filters.h"

#include "platform/com/memory.h"

#include <cstring>
#include <cwchar>

// --- CEnumPins -------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* filter, CEnumPins* from)
    : m_pFilter(filter), m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : filter->GetPinVersion())
{
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::Next(ULONG count, IPin** pins, ULONG* fetched)
{
    // fetched may be left out for a single item, where S_OK or S_FALSE already tells whether it
    // came.
    if (!pins || (count > 1 && !fetched))
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    const int total = m_pFilter->GetPinCount();
    while (got < count && m_Position < total) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        // A null pin uses up a position but no slot in the caller's array.
        if (!pin)
            continue;
        pins[got] = static_cast<IPin*>(pin);
        // The caller owns this reference and must release it.
        pins[got]->AddRef();
        ++got;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG count)
{
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    const int total = m_pFilter->GetPinCount();
    // Summed in 64 bits, as count may be near the ULONG limit. With 3 pins and position 1, Skip(5)
    // stops at 3 with S_FALSE, while Skip(2) reaches the same end with S_OK.
    if (static_cast<long long>(m_Position) + count > total) {
        m_Position = total;
        return S_FALSE;
    }
    m_Position += static_cast<int>(count);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset()
{
    m_Position = 0;
    m_Version = m_pFilter->GetPinVersion();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** copy)
{
    if (!copy)
        return E_POINTER;
    if (m_Version != m_pFilter->GetPinVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    *copy = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}

// --- CEnumMediaTypes -------------------------------------------------------

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pin, CEnumMediaTypes* from)
    : m_pPin(pin), m_Position(from ? from->m_Position : 0),
      m_Version(from ? from->m_Version : pin->GetMediaTypeVersion())
{
    static_cast<IPin*>(m_pPin)->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { static_cast<IPin*>(m_pPin)->Release(); }

STDMETHODIMP CEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched)
{
    if (!types || (count > 1 && !fetched))
        return E_POINTER;
    if (fetched)
        *fetched = 0;
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < count) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            break;
        ++m_Position;
        // type dies at the end of each pass, so the caller gets a separately allocated copy to
        // free.
        types[got] = CreateMediaType(&type);
        if (!types[got])
            break;
        ++got;
    }
    if (fetched)
        *fetched = got;
    return got == count ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG count)
{
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    // No count of types is asked for here, so skipping fetches them one by one and stops where the
    // pin has no more.
    while (count > 0) {
        CMediaType type;
        if (m_pPin->GetMediaType(m_Position, &type) != S_OK)
            return S_FALSE;
        ++m_Position;
        --count;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset()
{
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** copy)
{
    if (!copy)
        return E_POINTER;
    if (m_Version != m_pPin->GetMediaTypeVersion())
        return VFW_E_ENUM_OUT_OF_SYNC;
    *copy = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *copy ? S_OK : E_OUTOFMEMORY;
}
