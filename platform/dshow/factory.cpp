/*
 * Turns a table of CFactoryTemplate entries into COM class objects. GetClassObject finds the entry
 * for a class id and wraps a pointer to it in a CClassFactory, whose CreateInstance goes back to
 * that entry to build the object. EntryPoint runs the init functions of the table when the process
 * attaches or detaches.
 */
#include "platform/dshow/factory.h"

#include <new>

namespace {

class CClassFactory final : public IClassFactory {
public:
    explicit CClassFactory(const CFactoryTemplate* entry) : m_template(entry) {}
    virtual ~CClassFactory() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
    STDMETHODIMP_(ULONG) Release() override
    {
        const LONG left = --m_refs;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        return m_template->CreateInstance(outer, iid, object);
    }
    STDMETHODIMP LockServer(BOOL lock) override
    {
        if (lock)
            Com::LockModule();
        else
            Com::UnlockModule();
        return S_OK;
    }

private:
    const CFactoryTemplate* m_template;
    // Starts at zero; the QueryInterface call in GetClassObject takes the first reference for the
    // caller.
    std::atomic<LONG> m_refs{0};
};

} // namespace

HRESULT CFactoryTemplate::CreateInstance(LPUNKNOWN outer, REFIID iid, void** object) const
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An outer object has to ask for IUnknown, since it needs the inner object's own one to
    // control its lifetime.
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* created = m_lpfnNew ? m_lpfnNew(outer, &hr) : nullptr;
    if (!created)
        return FAILED(hr) ? hr : E_OUTOFMEMORY;
    // The object exists but reported a failure through hr. It has no references yet, so it is
    // deleted directly.
    if (FAILED(hr)) {
        delete created;
        return hr;
    }
    // A temporary reference around the query: if the interface is missing, the release destroys
    // the object, otherwise the caller's reference keeps it alive.
    created->NonDelegatingAddRef();
    hr = created->NonDelegatingQueryInterface(iid, object);
    created->NonDelegatingRelease();
    return hr;
}

namespace DShow {

HRESULT GetClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Checked before a factory is created, so the QueryInterface call below cannot fail and leave
    // one without an owner.
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IClassFactory))
        return E_NOINTERFACE;
    for (int i = 0; i < count; ++i) {
        if (!templates[i].IsClassID(clsid))
            continue;
        auto* factory = new (std::nothrow) CClassFactory(&templates[i]);
        if (!factory)
            return E_OUTOFMEMORY;
        return factory->QueryInterface(iid, object);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CanUnloadNow() { return Com::CanUnloadModule(); }

BOOL EntryPoint(const CFactoryTemplate* templates, int count, ULONG reason)
{
    // Thread notifications are ignored; the init functions get TRUE on attach and FALSE on detach.
    if (reason != DLL_PROCESS_ATTACH && reason != DLL_PROCESS_DETACH)
        return TRUE;
    for (int i = 0; i < count; ++i)
        if (templates[i].m_lpfnInit)
            templates[i].m_lpfnInit(reason == DLL_PROCESS_ATTACH, templates[i].m_ClsID);
    return TRUE;
}

} // namespace DShow
