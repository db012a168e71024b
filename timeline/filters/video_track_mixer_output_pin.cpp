/*
 * Connects the mixer to the next filter and answers its questions, mostly by asking the mixer or
 * the first input. Types come from the filter before the first input, so that input has to be
 * connected before the output can be. Quality messages the mixer leaves alone travel up through
 * the same input. Seeking is answered by one helper object, built at the first query for it and
 * kept until the pin is destroyed.
 */
#include "platform/com/memory.h"
#include "timeline/filters/multi_pos_pass_thru.h"
#include "timeline/filters/video_track_mixer_pins.h"

#include <cstring>
#include <new>

// --- CMyTransformOutputPin -------------------------------------------------

CMyTransformOutputPin::CMyTransformOutputPin(LPCWSTR objectName, CVideoTrackMixer* mixer, HRESULT* hr,
                                             LPCWSTR name)
    : CBaseOutputPin(objectName, mixer, &mixer->m_csFilter, hr, name), m_pMixer(mixer)
{
}

STDMETHODIMP CMyTransformOutputPin::QueryId(LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    // sizeof on the array counts the terminating null as well, so the copy needs no length
    // calculation.
    static const wchar_t kId[] = L"Out";
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kId)));
    if (!*id)
        return E_OUTOFMEMORY;
    std::memcpy(*id, kId, sizeof(kId));
    return S_OK;
}

HRESULT CMyTransformOutputPin::CheckConnect(IPin* pin)
{
    CVideoTrackMixerInputPin* first = m_pMixer->Input(0);
    if (!first || !first->IsConnected())
        return E_UNEXPECTED;
    const HRESULT hr = m_pMixer->CheckConnect(PINDIR_OUTPUT, pin);
    return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pin);
}

HRESULT CMyTransformOutputPin::BreakConnect()
{
    m_pMixer->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

// The mixer goes first here, unlike on the input: the base class negotiates the allocator in its
// CompleteConnect and calls DecideBufferSize on the way, and a refusal by the mixer should come
// before that.
HRESULT CMyTransformOutputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT hr = m_pMixer->CompleteConnect(PINDIR_OUTPUT, receivePin);
    return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(receivePin);
}

HRESULT CMyTransformOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    return m_pMixer->DecideBufferSize(allocator, request);
}

HRESULT CMyTransformOutputPin::CheckMediaType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    // Only the subtype is compared; size and format block are not looked at here.
    return IsEqualGUID(*type->Subtype(), MEDIASUBTYPE_RGB32) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CMyTransformOutputPin::SetMediaType(const CMediaType* type)
{
    const HRESULT hr = CBaseOutputPin::SetMediaType(type);
    return FAILED(hr) ? hr : m_pMixer->SetMediaType(PINDIR_OUTPUT, type);
}

HRESULT CMyTransformOutputPin::GetMediaType(int position, CMediaType* type)
{
    return m_pMixer->GetMediaType(position, type);
}

// Some other input being connected is not enough: the list comes from the pin upstream of the
// first input, and without that pin the answer is VFW_E_NOT_CONNECTED. The caller releases the
// enumerator.
STDMETHODIMP CMyTransformOutputPin::EnumMediaTypes(IEnumMediaTypes** types)
{
    if (!types)
        return E_POINTER;
    *types = nullptr;
    bool anyConnected = false;
    for (int i = 0, count = m_pMixer->InputCount(); i < count && !anyConnected; ++i)
        anyConnected = m_pMixer->Input(i)->IsConnected();
    CVideoTrackMixerInputPin* first = m_pMixer->Input(0);
    IPin* upstream = first ? first->GetConnected() : nullptr;
    if (!anyConnected || !upstream)
        return VFW_E_NOT_CONNECTED;
    return upstream->EnumMediaTypes(types);
}

STDMETHODIMP CMyTransformOutputPin::Notify(IBaseFilter*, Quality quality)
{
    const HRESULT hr = m_pMixer->AlterQuality(quality);
    // S_FALSE means the mixer did not deal with the message, so it goes upstream. Other results,
    // errors included, are final.
    if (hr != S_FALSE)
        return hr;
    CVideoTrackMixerInputPin* first = m_pMixer->Input(0);
    return first ? first->PassNotify(quality) : VFW_E_NOT_FOUND;
}

// The pointer must not be null. The new allocator gains its reference before the old one loses its
// own, and naming the present allocator again changes no count.
void CMyTransformOutputPin::UseAllocator(IMemAllocator* allocator)
{
    if (allocator == m_pAllocator)
        return;
    allocator->AddRef();
    if (m_pAllocator)
        m_pAllocator->Release();
    m_pAllocator = allocator;
}

// --- CVideoTrackMixerOutputPin ---------------------------------------------

CVideoTrackMixerOutputPin::CVideoTrackMixerOutputPin(CVideoTrackMixer* mixer, HRESULT* hr)
    : CMyTransformOutputPin(L"Video track mixer output", mixer, hr, L"Output")
{
}

// The pin owns the helper through a plain pointer; deleting null is fine when seeking was never
// asked for.
CVideoTrackMixerOutputPin::~CVideoTrackMixerOutputPin() { delete m_pPosition.load(); }

// Reads the pointer atomically instead of taking m_positionLock. The offset is 0 until a seeking
// query has created the helper.
REFERENCE_TIME CVideoTrackMixerOutputPin::SeekOffset() const
{
    const CMultiPosPassThru* position = m_pPosition.load();
    return position ? position->SeekOffset() : 0;
}

STDMETHODIMP CVideoTrackMixerOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (!IsEqualIID(iid, IID_IMediaSeeking) && !IsEqualIID(iid, IID_IMediaPosition))
        return CMyTransformOutputPin::NonDelegatingQueryInterface(iid, object);
    // Two first queries at once must not build two helpers, since the second would replace the
    // first while its interfaces are in use.
    std::lock_guard<std::mutex> lock(m_positionLock);
    if (!m_pPosition.load()) {
        // The list is fixed at this moment: inputs connected later are not added to an existing
        // helper.
        CArray<IPin*> inputs;
        for (int i = 0, count = m_pMixer->InputCount(); i < count; ++i)
            if (m_pMixer->Input(i)->IsConnected())
                inputs.Add(static_cast<IPin*>(m_pMixer->Input(i)));
        // Without inputs there is nothing to seek; a later query tries again.
        if (inputs.IsEmpty()) {
            *object = nullptr;
            return E_POINTER;
        }
        HRESULT hr = S_OK;
        // The helper gets the address of the mix time and the event itself, both belonging to the
        // mixer.
        auto* position = new (std::nothrow) CMultiPosPassThru(static_cast<IPin*>(this), &hr, inputs,
                                                              &m_pMixer->m_mixTime, m_pMixer->m_newFrameEvent);
        if (!position) {
            *object = nullptr;
            return E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            delete position;
            *object = nullptr;
            return hr;
        }
        // Published only when fully built, as SeekOffset may read it from another thread without
        // the lock.
        m_pPosition.store(position);
    }
    // The non-delegating call is answered by the helper itself, without being handed to an outer
    // object.
    return m_pPosition.load()->NonDelegatingQueryInterface(iid, object);
}
