/*
 * Implements two kinds of moniker on a shared base, plus the functions that create them and an
 * enumerator over a list of them. The base keeps a fixed name and class and answers naming,
 * equality, hashing and running queries from these. The kinds differ in binding: an item moniker
 * looks itself up in the running object table, while a generic one calls the function it was given
 * and offers its bag as storage. Equality works through the IMoniker interface, so it also accepts
 * monikers implemented elsewhere.
 */
#include "platform/com/moniker.h"

#include "platform/com/comptr.h"
#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/com/property_bag.h"
#include "platform/com/running_object_table.h"
#include "platform/com/snapshot_enumerator.h"

#include <cstring>
#include <cwctype>
#include <mutex>

namespace {

// Folds one character at a time by the C locale's rules, so the length stays the same.
std::wstring Upper(std::wstring text)
{
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// Mixes in whole characters rather than bytes, xor first and then multiply, with the product
// wrapping at 32 bits. An empty text gives the starting value 2166136261.
DWORD HashText(const std::wstring& text)
{
    DWORD hash = 2166136261u; // FNV-1a
    for (wchar_t c : text) {
        hash ^= static_cast<DWORD>(c);
        hash *= 16777619u;
    }
    return hash;
}

// Copies the terminator too: "!a" takes three characters. On failure the out pointer is left
// alone, so the caller must have cleared it first.
HRESULT CopyText(const std::wstring& text, LPOLESTR* out)
{
    const std::size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy)
        return E_OUTOFMEMORY;
    std::memcpy(copy, text.c_str(), bytes);
    *out = copy;
    return S_OK;
}

// The display name and class of any moniker.
bool Describe(IMoniker* moniker, std::wstring& name, CLSID& clsid)
{
    LPOLESTR text = nullptr;
    if (FAILED(moniker->GetClassID(&clsid)) || FAILED(moniker->GetDisplayName(nullptr, nullptr, &text)) || !text)
        return false;
    name = text;
    // The display name belongs to the caller of GetDisplayName, so it is freed once copied.
    CoTaskMemFree(text);
    return true;
}

// What every moniker here shares: a display name, a class, no persistence.
class MonikerBase : public Com::UnknownImpl, public IMoniker {
public:
    MonikerBase(IUnknown* outer, std::wstring name, const CLSID& clsid, bool ignoreCase)
        : UnknownImpl(outer), m_name(std::move(name)), m_clsid(clsid), m_ignoreCase(ignoreCase)
    {
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = m_clsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }

    // Clears both out pointers before refusing, so that a caller who releases them regardless
    // meets null.
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx*, DWORD, IMoniker** toLeft, IMoniker** reduced) override
    {
        if (toLeft)
            *toLeft = nullptr;
        if (reduced)
            *reduced = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker*, BOOL, IMoniker** composite) override
    {
        return Unsupported(composite);
    }
    HRESULT STDMETHODCALLTYPE Enum(BOOL, IEnumMoniker** enumerator) override
    {
        if (!enumerator)
            return E_POINTER;
        *enumerator = nullptr; // not a composite: nothing to enumerate
        return S_OK;
    }

    // Two monikers are equal when class and display name match; the class is compared first. This
    // moniker's own case rule decides: as item monikers "!Graph" and "!GRAPH" are equal, while
    // generic monikers with such names are not. A moniker that cannot be described counts as
    // different, not as an error.
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) override
    {
        if (!other)
            return E_INVALIDARG;
        std::wstring name;
        CLSID clsid{};
        if (!Describe(other, name, clsid) || !IsEqualCLSID(clsid, m_clsid))
            return S_FALSE;
        const bool equal = m_ignoreCase ? Upper(name) == Upper(m_name) : name == m_name;
        return equal ? S_OK : S_FALSE;
    }

    // Must fold case exactly as IsEqual does, or equal monikers would get different hashes.
    HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) override
    {
        if (!hash)
            return E_POINTER;
        *hash = HashText(m_ignoreCase ? Upper(m_name) : m_name);
        return S_OK;
    }

    // A newly running moniker equal to this one settles the question without the table. Otherwise
    // the running object table decides, and failing to get the table reads as not running.
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx*, IMoniker*, IMoniker* newlyRunning) override
    {
        if (newlyRunning && IsEqual(newlyRunning) == S_OK)
            return S_OK;
        CComPtr<IRunningObjectTable> table;
        if (FAILED(GetRunningObjectTable(0, &table)))
            return S_FALSE;
        return table->IsRunning(this);
    }

    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) override { return Unsupported(inverse); }
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker*, IMoniker** prefix) override { return Unsupported(prefix); }
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker*, IMoniker** path) override { return Unsupported(path); }

    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override
    {
        if (!name)
            return E_POINTER;
        *name = nullptr;
        return CopyText(m_name, name);
    }

    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten,
                                               IMoniker** parsed) override
    {
        if (eaten)
            *eaten = 0;
        return Unsupported(parsed);
    }

protected:
    // IMoniker derives from IPersistStream and that from IPersist, so one implementation answers
    // for the three.
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {
            COM_INTERFACE_ENTRY(MonikerBase, IMoniker),
            COM_INTERFACE_ENTRY(MonikerBase, IPersistStream),
            COM_INTERFACE_ENTRY(MonikerBase, IPersist),
            {}};
        return Com::FindInTable(this, table, iid);
    }

    // The object registered under this name, if any.
    HRESULT FromRunningTable(REFIID iid, void** object)
    {
        CComPtr<IRunningObjectTable> table;
        CComPtr<IUnknown> running;
        if (FAILED(GetRunningObjectTable(0, &table)) || FAILED(table->GetObject(this, &running)))
            return MK_E_NOOBJECT;
        // The local pointer keeps the object alive during the query; the caller receives a
        // reference of its own. An object lacking the interface yields the query's error, not
        // MK_E_NOOBJECT.
        return running->QueryInterface(iid, object);
    }

    static HRESULT Unsupported(IMoniker** out)
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    const std::wstring m_name;

private:
    const CLSID m_clsid;
    // Governs IsEqual and Hash together: true for item monikers, false for generic ones.
    const bool m_ignoreCase;
};

// Holds no object itself. Binding succeeds while an object is registered in the running object
// table under an equal name, and gives MK_E_NOOBJECT otherwise.
class ItemMoniker : public MonikerBase {
public:
    ItemMoniker(IUnknown* outer, std::wstring name) : MonikerBase(outer, std::move(name), CLSID_ItemMoniker, true) {}

    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return FromRunningTable(iid, object);
    }

    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return MK_E_NOSTORAGE;
    }

    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override
    {
        if (!kind)
            return E_POINTER;
        *kind = MKSYS_ITEMMONIKER;
        return S_OK;
    }
};

// Binds by calling the stored function on every BindToObject, with no caching, so whether two
// binds share an object is up to that function. Bag and function may both be empty, and each then
// has its own error code.
class GenericMoniker : public MonikerBase {
public:
    GenericMoniker(IUnknown* outer, std::wstring name, IUnknown* bag, Com::MonikerBindFunction bind,
                   const CLSID& clsid)
        : MonikerBase(outer, std::move(name), clsid, false), m_bag(bag), m_bind(std::move(bind))
    {
    }

    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx*, IMoniker*, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (!m_bind)
            return MK_E_NOOBJECT;
        const HRESULT hr = m_bind(iid, object);
        // Clears whatever a failing function may have written, so a failed bind leaves the caller
        // with null.
        if (FAILED(hr))
            *object = nullptr;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx*, IMoniker*, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // The interface is checked before the bag, so a wrong interface gives E_NOINTERFACE even
        // when there is no bag.
        if (!IsEqualIID(iid, IID_IPropertyBag))
            return E_NOINTERFACE;
        if (!m_bag)
            return MK_E_NOSTORAGE;
        return m_bag->QueryInterface(iid, object);
    }

    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) override
    {
        if (!kind)
            return E_POINTER;
        *kind = MKSYS_NONE;
        // S_FALSE marks this as no system moniker, where the item moniker answers S_OK with its
        // kind.
        return S_FALSE;
    }

private:
    CComPtr<IUnknown> m_bag;
    Com::MonikerBindFunction m_bind;
};


} // namespace

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker)
{
    if (!moniker)
        return E_INVALIDARG;
    *moniker = nullptr;
    if (!item)
        return E_INVALIDARG;
    // A null delimiter counts as empty, so "!" with "a" gives "!a" and null with "a" gives "a". An
    // empty item is allowed; a null one was refused above.
    std::wstring name = delimiter ? delimiter : L"";
    name += item;
    return Com::CreateInstance<ItemMoniker>(moniker, std::move(name));
}

namespace Com {

HRESULT CreateMoniker(const std::wstring& displayName, IUnknown* bag, MonikerBindFunction bind, REFCLSID classId,
                      IMoniker** moniker)
{
    if (!moniker)
        return E_INVALIDARG;
    return CreateInstance<GenericMoniker>(moniker, displayName, bag, std::move(bind), classId);
}

HRESULT CreateEnumMoniker(const std::vector<IMoniker*>& monikers, IEnumMoniker** enumerator)
{
    if (!enumerator)
        return E_INVALIDARG;
    return CreateInstance<SnapshotEnumerator<IEnumMoniker, IMoniker*>>(enumerator, monikers);
}

} // namespace Com
