#pragma once
// IObjectWithSite: an object told of the container it lives in, and a
// reusable implementation to derive from (list IObjectWithSite in the
// class's interface table).

#include "platform/com/comptr.h"

#include <mutex>

struct IObjectWithSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** site) = 0;

protected:
    ~IObjectWithSite() = default;
};

COM_DECLARE_IID(IObjectWithSite, "{FC4801A3-2BA9-11CF-A229-00AA003D7352}")
inline constexpr IID IID_IObjectWithSite = Com::IidOf<IObjectWithSite>();

namespace Com {

// Holds a reference to the site until another or null is set. GetSite asks
// the site for iid; E_FAIL when there is none.
class ObjectWithSiteImpl : public IObjectWithSite {
public:
    HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) override
    {
        CComPtr<IUnknown> old;
        {
            std::lock_guard lock(m_siteMutex);
            old = m_site;
            m_site = site;
        }
        return S_OK; // the old site is released outside the lock
    }

    HRESULT STDMETHODCALLTYPE GetSite(REFIID iid, void** site) override
    {
        if (!site)
            return E_POINTER;
        *site = nullptr;
        CComPtr<IUnknown> current = Site();
        if (!current)
            return E_FAIL;
        return current->QueryInterface(iid, site);
    }

protected:
    ~ObjectWithSiteImpl() = default;

    CComPtr<IUnknown> Site()
    {
        std::lock_guard lock(m_siteMutex);
        return m_site;
    }

private:
    std::mutex m_siteMutex;
    CComPtr<IUnknown> m_site;
};

} // namespace Com
