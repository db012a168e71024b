/*
 * Keeps one error object per thread and supplies the object that describes an error. A failing
 * method creates an object with CreateErrorInfo, fills it through ICreateErrorInfo, queries it for
 * IErrorInfo and stores that with SetErrorInfo; the caller on the same thread then takes it with
 * GetErrorInfo, which empties the slot. The slot needs no lock as it is thread-local, while the
 * object has its own mutex because references to it may be used from several threads.
 */
#include "platform/com/error_info.h"

#include "platform/com/comptr.h"

#include <atomic>
#include <mutex>

namespace {

// Both bases derive from IUnknown separately, so the object has two IUnknown subobjects. The
// reference count is shared by both, and the object deletes itself when the count reaches zero.
class ErrorObject final : public ICreateErrorInfo, public IErrorInfo {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // IUnknown is answered with the IErrorInfo side whichever interface is asked, because COM
        // identity requires the same pointer each time.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IErrorInfo))
            *object = static_cast<IErrorInfo*>(this);
        else if (IsEqualIID(iid, IID_ICreateErrorInfo))
            *object = static_cast<ICreateErrorInfo*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID guid) override { return Set([&] { m_guid = guid; }); }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Set([&] { m_source = text; }); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override { return Set([&] { m_description = text; }); }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Set([&] { m_helpFile = text; }); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override { return Set([&] { m_context = context; }); }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* guid) override
    {
        if (!guid)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *guid = m_guid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* text) override { return Get(m_source, text); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* text) override { return Get(m_description, text); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* text) override { return Get(m_helpFile, text); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* context) override
    {
        if (!context)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *context = m_context;
        return S_OK;
    }

private:
    // Private, so the object cannot be put on the stack or deleted from outside; Release is the
    // way to end it.
    ~ErrorObject() = default;

    // Runs the setter's assignment under the mutex, so a getter on another thread cannot copy a
    // string while it is being replaced.
    template <class Change>
    HRESULT Set(Change change)
    {
        std::lock_guard lock(m_mutex);
        change();
        return S_OK;
    }
    // Hands out a fresh copy that the caller must free; the stored string stays with the object.
    HRESULT Get(const CComBSTR& value, BSTR* text)
    {
        if (!text)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        *text = value.Copy();
        return S_OK;
    }

    // Starts at 1: that first reference belongs to the caller of CreateErrorInfo, which therefore
    // does not call AddRef.
    std::atomic<ULONG> m_refs{1};
    std::mutex m_mutex;
    GUID m_guid = IID_NULL;
    CComBSTR m_source;
    CComBSTR m_description;
    CComBSTR m_helpFile;
    DWORD m_context = 0;
};

CComPtr<IErrorInfo>& ThreadErrorInfo()
{
    thread_local CComPtr<IErrorInfo> info;
    return info;
}

} // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    *info = new ErrorObject;
    return S_OK;
}

HRESULT SetErrorInfo(ULONG, IErrorInfo* info)
{
    // The smart pointer takes its own reference and releases the object it held before, so the
    // caller keeps and must still release its own.
    ThreadErrorInfo() = info;
    return S_OK;
}

HRESULT GetErrorInfo(ULONG, IErrorInfo** info)
{
    if (!info)
        return E_INVALIDARG;
    *info = ThreadErrorInfo().Detach();
    return *info ? S_OK : S_FALSE;
}
