// The simple type handler: one current type, set by its user.

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/mf/mfapi.h"

#include <mutex>

namespace MediaFoundation {

namespace {

// Holds one media type behind a lock and answers every query from it: it is the whole list of
// types, the only one supported and the source of the major type. Until SetCurrentMediaType has
// been called, the queries that need a type return MF_E_NOT_INITIALIZED and the count is 0. The
// methods first take their own reference through Current and then work on it with the lock
// released.
class SimpleTypeHandler : public Com::UnknownImpl, public IMFMediaTypeHandler {
public:
    explicit SimpleTypeHandler(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) override
    {
        if (closest)
            *closest = nullptr;
        if (!type)
            return E_POINTER;
        CComPtr<IMFMediaType> current = Current();
        if (!current)
            return MF_E_NOT_INITIALIZED;
        DWORD flags = 0;
        // IsEqual reports a partial match with S_FALSE, which is a success code too, so the test
        // is for S_OK itself.
        return current->IsEqual(type, &flags) == S_OK ? S_OK : MF_E_INVALIDMEDIATYPE;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) override
    {
        if (!count)
            return E_POINTER;
        *count = Current() ? 1 : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        CComPtr<IMFMediaType> current = Current();
        if (!current)
            return MF_E_NOT_INITIALIZED;
        // The current type is the only entry, so any index but 0 is past the end; a missing type
        // is reported first, whatever the index.
        if (index > 0)
            return MF_E_NO_MORE_TYPES;
        // Hands out the stored object itself with a reference added, not a clone.
        return current.CopyTo(type);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) override
    {
        if (!type)
            return E_POINTER;
        // Declared before the guard so that it is destroyed after it: the previous type is
        // released with m_lock already free. Null is refused above, so a type once set can be
        // replaced but not cleared.
        CComPtr<IMFMediaType> old;
        std::lock_guard<std::mutex> guard(m_lock);
        old = std::move(m_current);
        m_current = type;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) override
    {
        if (!type)
            return E_POINTER;
        *type = nullptr;
        CComPtr<IMFMediaType> current = Current();
        if (!current)
            return MF_E_NOT_INITIALIZED;
        return current.CopyTo(type);
    }
    HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) override
    {
        if (!major)
            return E_POINTER;
        CComPtr<IMFMediaType> current = Current();
        if (!current)
            return MF_E_NOT_INITIALIZED;
        return current->GetGUID(MF_MT_MAJOR_TYPE, major);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(SimpleTypeHandler, IMFMediaTypeHandler),
                                                        {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    CComPtr<IMFMediaType> Current()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The returned pointer is made while the guard still holds the lock, so a concurrent
        // SetCurrentMediaType can't release the type in between.
        return m_current;
    }

    std::mutex m_lock;
    CComPtr<IMFMediaType> m_current;
};

} // namespace
} // namespace MediaFoundation

HRESULT MFCreateSimpleTypeHandler(IMFMediaTypeHandler** handler)
{
    if (!handler)
        return E_POINTER;
    return Com::CreateInstance<MediaFoundation::SimpleTypeHandler>(handler);
}
