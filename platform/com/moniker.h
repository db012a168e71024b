#pragma once
// Monikers: names of objects that bind to them. IMoniker keeps Windows'
// order of operations; the monikers made here answer BindToObject,
// BindToStorage, GetDisplayName, IsEqual, Hash, IsRunning and GetClassID, and
// E_NOTIMPL for the rest. Bind contexts are accepted and not used.

#include "platform/com/persist.h"

#include <functional>
#include <string>
#include <vector>

struct IBindCtx;
struct IEnumMoniker;
struct IMoniker;
using LPBC = IBindCtx*;
using LPMONIKER = IMoniker*;
using LPENUMMONIKER = IEnumMoniker*;

enum MKSYS : DWORD {
    MKSYS_NONE = 0,
    MKSYS_GENERICCOMPOSITE = 1,
    MKSYS_FILEMONIKER = 2,
    MKSYS_ANTIMONIKER = 3,
    MKSYS_ITEMMONIKER = 4,
    MKSYS_POINTERMONIKER = 5,
    MKSYS_CLASSMONIKER = 7,
};

struct IMoniker : IPersistStream {
    virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* context, IMoniker* left, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* context, IMoniker* left, REFIID iid,
                                                    void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* context, DWORD howFar, IMoniker** toLeft,
                                             IMoniker** reduced) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* right, BOOL onlyIfNotGeneric, IMoniker** composite) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enum(BOOL forward, IEnumMoniker** enumerator) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* other) = 0;
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* hash) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* context, IMoniker* left, IMoniker* newlyRunning) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* context, IMoniker* left, FILETIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** inverse) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* other, IMoniker** relativePath) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* context, IMoniker* left, LPOLESTR name,
                                                       ULONG* eaten, IMoniker** parsed) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* kind) = 0;

protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : IUnknown {
    // S_FALSE when fewer than count were left.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** copy) = 0;

protected:
    ~IEnumMoniker() = default;
};

COM_DECLARE_IID(IMoniker, "{0000000F-0000-0000-C000-000000000046}")
COM_DECLARE_IID(IEnumMoniker, "{00000102-0000-0000-C000-000000000046}")
inline constexpr IID IID_IMoniker = Com::IidOf<IMoniker>();
inline constexpr IID IID_IEnumMoniker = Com::IidOf<IEnumMoniker>();
inline constexpr CLSID CLSID_ItemMoniker = Win32::MakeGuid("{00000304-0000-0000-C000-000000000046}");

// An item moniker: its display name is delimiter + item; two compare equal
// when their display names do ignoring case. Binding needs a container on
// the left, which these monikers do not support: MK_E_NOOBJECT.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker);

namespace Com {

// What a generic moniker's BindToObject calls.
using MonikerBindFunction = std::function<HRESULT(REFIID iid, void** object)>;

// A moniker of a display name: BindToObject calls bind (MK_E_NOOBJECT when
// empty), BindToStorage for IPropertyBag answers bag (MK_E_NOSTORAGE when
// null; E_NOINTERFACE for another interface). Equal to another moniker of
// the same class and display name (exact). classId is what GetClassID tells.
HRESULT CreateMoniker(const std::wstring& displayName, IUnknown* bag, MonikerBindFunction bind, REFCLSID classId,
                      IMoniker** moniker);

// An enumerator over monikers (each held with a reference).
HRESULT CreateEnumMoniker(const std::vector<IMoniker*>& monikers, IEnumMoniker** enumerator);

} // namespace Com
