/*
 * Keeps named VARIANTs in a map ordered without regard to case, behind one mutex, and hands the
 * bag out through Com::CreateInstance. Write copies the caller's value before taking the lock.
 * Read copies or converts while holding it, so a stored value cannot be replaced midway.
 */
#include "platform/com/property_bag.h"

#include "platform/com/object.h"

#include <map>
#include <mutex>
#include <string>
#include <cwctype>

namespace {

struct LessIgnoringCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        const std::size_t common = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < common; ++i) {
            const wint_t x = std::towupper(a[i]);
            const wint_t y = std::towupper(b[i]);
            if (x != y)
                return x < y;
        }
        // With no difference in the common part the shorter name sorts first, so "Dev" precedes
        // "DevicePath"; names that differ only in case are equivalent keys.
        return a.size() < b.size();
    }
};

class MemoryPropertyBag : public Com::UnknownImpl, public IPropertyBag {
public:
    explicit MemoryPropertyBag(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override
    {
        if (!name || !value)
            return E_INVALIDARG;
        std::lock_guard lock(m_mutex);
        const auto found = m_values.find(name);
        if (found == m_values.end())
            return E_INVALIDARG;
        if (value->vt == VT_EMPTY)
            return VariantCopy(value, &found->second);
        return VariantChangeType(value, &found->second, 0, value->vt);
    }

    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override
    {
        if (!name || !value)
            return E_INVALIDARG;
        CComVariant copy;
        // Follows a VT_BYREF value to what it points at, so the bag does not keep a pointer into
        // the caller's variables.
        const HRESULT hr = VariantCopyInd(&copy, value);
        if (FAILED(hr))
            return hr;
        std::lock_guard lock(m_mutex);
        // An existing key keeps its first spelling; only its value changes.
        m_values[name] = std::move(copy);
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(MemoryPropertyBag, IPropertyBag), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    std::mutex m_mutex;
    std::map<std::wstring, CComVariant, LessIgnoringCase> m_values;
};

} // namespace

namespace Com {

HRESULT CreatePropertyBag(IPropertyBag** bag) { return CreateInstance<MemoryPropertyBag>(bag); }

} // namespace Com
