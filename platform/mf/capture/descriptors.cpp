// Stream and presentation descriptors, and the type handler over a list of
// types that a capture stream's descriptor carries.

#include "platform/com/object.h"
#include "platform/mf/attribute_store.h"
#include "platform/mf/capture/capture_internal.h"

#include <mutex>
#include <vector>

namespace MediaFoundation::Capture {
namespace {

// Builds the descriptor objects that tell a caller which streams a capture source has and which
// media types they offer. A presentation descriptor holds stream descriptors with a selected flag
// beside each, a stream descriptor holds an identifier and a type handler, and the handler holds a
// fixed list of types plus the current one. The creation functions at the end check the caller's
// arrays and take references to what they hold. Locks cover the parts that change after
// construction, the current type and the selected flags. A cloned presentation shares its stream
// descriptors, and so their current types, with its origin.
class ListTypeHandler : public Com::UnknownImpl, public IMFMediaTypeHandler, private LiveObject {
public:
    ListTypeHandler(IUnknown* outer, std::vector<CComPtr<IMFMediaType>> types)
        : UnknownImpl(outer), m_types(std::move(types))
    {
        // The first type becomes the current one, so the order of the list sets the default. An
        // empty list leaves m_current null, and GetCurrentMediaType then answers
        // MF_E_NOT_INITIALIZED.
        if (!m_types.empty())
            m_current = m_types.front();
    }

    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override
    {
        // closest is optional and is set to null whatever the outcome; no near match is offered
        // through it.
        if (closest)
            *closest = nullptr;
        if (!type)
            return E_POINTER;
        for (const CComPtr<IMFMediaType>& candidate : m_types) {
            DWORD flags = 0;
            // IsEqual answers S_FALSE, which is also a success code, when two types agree only in
            // part, so the test has to be for S_OK and not SUCCEEDED.
            if (candidate->IsEqual(type, &flags) == S_OK)
                return S_OK;
        }
        return MF_E_INVALIDMEDIATYPE;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<DWORD>(m_types.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        if (index >= m_types.size())
            return MF_E_NO_MORE_TYPES;
        *type = CComPtr<IMFMediaType>(m_types[index]).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        // Runs before the lock is taken: m_types is const and needs none, and only the swap of
        // m_current has to be guarded.
        if (const HRESULT hr = IsMediaTypeSupported(type, nullptr); FAILED(hr))
            return hr;
        std::lock_guard lock(m_lock);
        // Keeps the caller's own object and not the equal entry of m_types, so GetCurrentMediaType
        // hands back that same object.
        m_current = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        *type = nullptr;
        if (!m_current)
            return MF_E_NOT_INITIALIZED;
        *type = CComPtr<IMFMediaType>(m_current).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override
    {
        if (!major)
            return E_POINTER;
        if (m_types.empty())
            return MF_E_NOT_INITIALIZED;
        // The first type speaks for the whole list, so a handler's types are expected to share one
        // major type.
        return m_types.front()->GetGUID(MF_MT_MAJOR_TYPE, major);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(ListTypeHandler, IMFMediaTypeHandler),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    const std::vector<CComPtr<IMFMediaType>> m_types;
    std::mutex m_lock;
    CComPtr<IMFMediaType> m_current;
};

// The identifier and the handler are fixed at construction and are read without a lock; the
// attributes live in the base class.
class StreamDescriptor : public AttributesImpl<IMFStreamDescriptor> {
public:
    StreamDescriptor(IUnknown* outer, DWORD identifier, IMFMediaTypeHandler* handler)
        : AttributesImpl(outer), m_identifier(identifier), m_handler(handler)
    {
    }
    HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* identifier) override
    {
        if (!identifier)
            return E_POINTER;
        *identifier = m_identifier;
        return S_OK;
    }
    // Hands out the shared handler, not a copy: a current type set through it is seen by everyone
    // who holds this stream descriptor, including cloned presentations.
    HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) override
    {
        if (!handler)
            return E_POINTER;
        *handler = CComPtr<IMFMediaTypeHandler>(m_handler).Detach();
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(StreamDescriptor, IMFStreamDescriptor),
                                                        COM_INTERFACE_ENTRY(StreamDescriptor, IMFAttributes),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    const DWORD m_identifier;
    const CComPtr<IMFMediaTypeHandler> m_handler;
};

// Entries are neither added nor removed after construction, so the count is read without the lock;
// only the selected flags change and need it.
class PresentationDescriptor : public AttributesImpl<IMFPresentationDescriptor> {
public:
    struct Entry {
        CComPtr<IMFStreamDescriptor> stream;
        bool selected = true;
    };
    PresentationDescriptor(IUnknown* outer, std::vector<Entry> entries)
        : AttributesImpl(outer), m_entries(std::move(entries))
    {
    }
    HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = static_cast<DWORD>(m_entries.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                         IMFStreamDescriptor** descriptor) override
    {
        if (!selected || !descriptor)
            return E_POINTER;
        std::lock_guard lock(m_lock);
        // A bad index returns before either output is written.
        if (index >= m_entries.size())
            return E_INVALIDARG;
        *selected = m_entries[index].selected ? TRUE : FALSE;
        *descriptor = CComPtr<IMFStreamDescriptor>(m_entries[index].stream).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) override { return Select(index, true); }
    HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) override { return Select(index, false); }
    HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) override
    {
        if (!copy)
            return E_POINTER;
        std::vector<Entry> entries;
        {
            // The lock is held just for the copy, so the clone gets one consistent set of flags.
            // The copy is shallow: flags become independent, stream descriptors stay shared.
            std::lock_guard lock(m_lock);
            entries = m_entries;
        }
        CComPtr<IMFPresentationDescriptor> result;
        if (const HRESULT hr = Com::CreateInstance<PresentationDescriptor>(&result, std::move(entries)); FAILED(hr))
            return hr;
        // The new object was built from the entries alone, so the attributes have to be copied
        // too. The result reaches the caller only once this has worked.
        if (const HRESULT hr = CopyAllItems(result); FAILED(hr))
            return hr;
        *copy = result.Detach();
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(PresentationDescriptor, IMFPresentationDescriptor),
            COM_INTERFACE_ENTRY(PresentationDescriptor, IMFAttributes),
            {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    HRESULT Select(DWORD index, bool selected)
    {
        std::lock_guard lock(m_lock);
        if (index >= m_entries.size())
            return E_INVALIDARG;
        m_entries[index].selected = selected;
        return S_OK;
    }

    std::mutex m_lock;
    std::vector<Entry> m_entries;
};

} // namespace

HRESULT CreateListTypeHandler(DWORD count, IMFMediaType** types, IMFMediaTypeHandler** handler)
{
    // A null array is accepted when count is 0, which gives a handler with no types.
    if (!handler || (count && !types))
        return E_POINTER;
    *handler = nullptr;
    std::vector<CComPtr<IMFMediaType>> list;
    for (DWORD i = 0; i < count; ++i) {
        if (!types[i])
            return E_POINTER;
        // The list entry takes its own reference, so the caller may release its array afterwards.
        // On an early return the references gathered so far are dropped with the list.
        list.emplace_back(types[i]);
    }
    return Com::CreateInstance<ListTypeHandler>(handler, std::move(list));
}

} // namespace MediaFoundation::Capture

using namespace MediaFoundation::Capture;

HRESULT MFCreateStreamDescriptor(DWORD identifier, DWORD typeCount, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor)
{
    if (!descriptor)
        return E_POINTER;
    *descriptor = nullptr;
    // CreateListTypeHandler would accept an empty list; refusing it here means a stream descriptor
    // made by this function starts with a current type.
    if (typeCount == 0)
        return E_INVALIDARG;
    CComPtr<IMFMediaTypeHandler> handler;
    if (const HRESULT hr = CreateListTypeHandler(typeCount, types, &handler); FAILED(hr))
        return hr;
    // The raw pointer is only lent: the descriptor's m_handler adds its own reference before the
    // local one goes.
    return Com::CreateInstance<StreamDescriptor>(descriptor, identifier, handler.p);
}

HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** descriptor)
{
    if (!descriptor || (count && !streams))
        return E_POINTER;
    *descriptor = nullptr;
    std::vector<PresentationDescriptor::Entry> entries;
    for (DWORD i = 0; i < count; ++i) {
        if (!streams[i])
            return E_POINTER;
        // Streams start out selected, and their position in the array is the index that
        // SelectStream and DeselectStream take.
        entries.push_back({CComPtr<IMFStreamDescriptor>(streams[i]), true});
    }
    return Com::CreateInstance<PresentationDescriptor>(descriptor, std::move(entries));
}
