/*
 * Stands in for a Media Foundation attribute store in which a test places each item, for code that
 * walks a store by count and index. The Add helpers build a PROPVARIANT and pass it to one list,
 * which owns the values until the store is destroyed; reading an item copies its value out. The
 * store is reference counted, and its last Release frees it together with the values. The list has
 * no lock of its own, so fill it before other threads read it.
 */
#pragma once
// For tests and the fuzz target: an attribute store that lists any values,
// including variant types no real store takes, and can fail a read.

#include "platform/com/memory.h"
#include "platform/mf/mfobjects.h"

#include <atomic>
#include <cstring>
#include <cwchar>
#include <utility>
#include <vector>

namespace Vorlane::MFUtils::Testing {

// The private constructor and destructor keep it off the stack: it is made by Create and destroyed
// by Release.
class FakeAttributes final : public IMFAttributes {
public:
    // Has no destructor that frees the value. The vector copies items as it grows, and such a
    // destructor would free the same string or blob twice; the store's destructor clears them
    // instead.
    struct Item {
        GUID key;
        PROPVARIANT value; // owned
        HRESULT failure;   // what reading it answers, S_OK: the value
    };

    // The new object already counts one reference, the caller's. Attach it to a smart pointer; a
    // further AddRef would leak it.
    static FakeAttributes* Create() { return new FakeAttributes; }

    // Takes value over.
    void Add(REFGUID key, const PROPVARIANT& value, HRESULT failure = S_OK) { items.push_back({key, value, failure}); }
    void AddUInt32(REFGUID key, UINT32 number)
    {
        PROPVARIANT v{};
        v.vt = VT_UI4;
        v.ulVal = number;
        Add(key, v);
    }
    void AddString(REFGUID key, const wchar_t* text)
    {
        PROPVARIANT v{};
        v.vt = VT_LPWSTR;
        // Counts the terminating zero: "ab" takes (2 + 1) * sizeof(wchar_t) bytes.
        const size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
        // The value must come from CoTaskMemAlloc because PropVariantClear frees it with the
        // matching call.
        v.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        std::memcpy(v.pwszVal, text, bytes);
        Add(key, v);
    }
    void AddBlob(REFGUID key, const std::vector<UINT8>& bytes)
    {
        PROPVARIANT v{};
        v.vt = VT_VECTOR | VT_UI1;
        v.caub.cElems = static_cast<ULONG>(bytes.size());
        // An empty blob still gets one byte, so it has a real pointer beside a count of 0.
        v.caub.pElems = static_cast<UCHAR*>(CoTaskMemAlloc(bytes.empty() ? 1 : bytes.size()));
        // The data pointer of an empty vector may be null, which memcpy does not allow even for
        // zero bytes.
        if (!bytes.empty())
            std::memcpy(v.caub.pElems, bytes.data(), bytes.size());
        Add(key, v);
    }
    // A type no store holds: its value is nothing but the type.
    void AddOddType(REFGUID key, VARTYPE vt)
    {
        // The zeroed value holds no pointer. GetItemByIndex relies on this when it copies such an
        // item bit by bit.
        PROPVARIANT v{};
        v.vt = vt;
        Add(key, v);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // Just these two interfaces are known. For others COM wants the out pointer set to null
        // along with the error.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, Com::IidOf<IMFAttributes>())) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IMFAttributes*>(this);
        // The pointer handed out carries its own reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Uses the result of the atomic decrement. Reading refs again could see another thread's
        // change, or memory already deleted.
        const ULONG left = --refs;
        if (left == 0)
            delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override
    {
        *count = static_cast<UINT32>(items.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) override
    {
        // Valid indexes run from 0 to the count less one, so an empty store refuses them all.
        if (index >= items.size())
            return E_INVALIDARG;
        const Item& item = items[index];
        // Answered before key and value are written, so both stay as the caller had them. Only
        // failure codes stop here; a success code such as S_FALSE still yields the value and S_OK.
        if (FAILED(item.failure))
            return item.failure;
        *key = item.key;
        // The caller gets a deep copy and clears it without touching the stored one.
        if (FAILED(PropVariantCopy(value, &item.value)))
            *value = item.value; // an odd type: nothing owned to copy
        return S_OK;
    }

    // Nothing else is read.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID, MF_ATTRIBUTE_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID, REFPROPVARIANT, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes*, MF_ATTRIBUTES_MATCH_TYPE, BOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID, UINT64*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID, double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID, LPWSTR, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID, LPWSTR*, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID, UINT8*, UINT32, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID, UINT8**, UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID, UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID, UINT64) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID, double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID, REFGUID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID, const UINT8*, UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID, IUnknown*) override { return E_NOTIMPL; }
    // Locking succeeds though it does nothing, so a reader that locks the store around its walk
    // goes on to the items.
    HRESULT STDMETHODCALLTYPE LockStore() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes*) override { return E_NOTIMPL; }

private:
    FakeAttributes() = default;
    ~FakeAttributes()
    {
        for (Item& item : items)
            PropVariantClear(&item.value);
    }

    // Starts at 1 for the reference Create returns.
    std::atomic<ULONG> refs{1};
    std::vector<Item> items;
};

} // namespace Vorlane::MFUtils::Testing
