/*
 * Splits attribute storage into three layers. PropValue ties a PROPVARIANT's lifetime to a C++
 * object, AttributeStore holds a locked vector of key and PropValue pairs, and AttributesImpl puts
 * the COM methods on top by forwarding them to a store it contains. A call on the COM object
 * therefore goes straight to the store method of the same name, which does the pointer checks,
 * locking and copying. A new attribute-based interface derives from AttributesImpl and adds only
 * its own methods and interface lookup.
 */
#pragma once
// The store behind every attribute interface: PROPVARIANT values by GUID key
// in insertion order (a key set again keeps its place), one lock per store,
// values given out as copies.

#include "platform/com/object.h"
#include "platform/mf/mfobjects.h"

#include <mutex>
#include <utility>
#include <vector>

namespace MediaFoundation {

// A PROPVARIANT that owns what it holds.
class PropValue {
public:
    // Starts as VT_EMPTY, which the destructor can clear even if nothing is ever stored.
    PropValue() { PropVariantInit(&m_value); }
    // Delegates to the default constructor first, so m_value is initialised before the copy is
    // attempted. There is no move constructor, so moving an Item also makes a full copy.
    PropValue(const PropValue& other) : PropValue() { PropVariantCopy(&m_value, &other.m_value); }
    PropValue& operator=(const PropValue& other)
    {
        // Without this test, assigning a value to itself would clear the source before it was
        // copied.
        if (this != &other) {
            // PropVariantCopy does not free what the destination held, so the old string, blob or
            // interface has to be released first.
            PropVariantClear(&m_value);
            PropVariantCopy(&m_value, &other.m_value);
        }
        return *this;
    }
    ~PropValue() { PropVariantClear(&m_value); }
    // For calls that fill the value from outside. Use it on an empty PropValue: writing over a
    // held value would lose its memory or reference.
    PROPVARIANT* get() { return &m_value; }
    // A borrowed view, good only as long as this object lives and is not assigned to.
    const PROPVARIANT& value() const { return m_value; }

private:
    PROPVARIANT m_value;
};

// Whether value has one of the attribute types.
bool IsAttributeType(VARTYPE type);
// Same type and equal value (interfaces by identity).
bool PropValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b);

// Can be used without COM, as a plain member of another class. Getters return HRESULTs and report
// a missing key as MF_E_ATTRIBUTENOTFOUND; CompareItem instead answers FALSE.
class AttributeStore {
public:
    using Item = std::pair<GUID, PropValue>;

    // With a null value this only tests whether the key exists.
    HRESULT GetItem(REFGUID key, PROPVARIANT* value) const;
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
    HRESULT CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const;
    // Reads the other store through its interface, so it need not be an AttributeStore.
    HRESULT Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) const;
    HRESULT GetUINT32(REFGUID key, UINT32* value) const;
    HRESULT GetUINT64(REFGUID key, UINT64* value) const;
    HRESULT GetDouble(REFGUID key, double* value) const;
    HRESULT GetGUID(REFGUID key, GUID* value) const;
    HRESULT GetStringLength(REFGUID key, UINT32* length) const;
    // Here size counts characters, terminator included; the length written back leaves the
    // terminator out.
    HRESULT GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) const;
    // The string, like the buffer from GetAllocatedBlob, belongs to the caller and is freed with
    // CoTaskMemFree.
    HRESULT GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const;
    HRESULT GetBlobSize(REFGUID key, UINT32* size) const;
    HRESULT GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) const;
    HRESULT GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const;
    HRESULT GetUnknown(REFGUID key, REFIID iid, void** object) const;
    // Accepts only the types listed in IsAttributeType and copies the value before storing it.
    HRESULT SetItem(REFGUID key, REFPROPVARIANT value);
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();
    HRESULT SetUINT32(REFGUID key, UINT32 value);
    HRESULT SetUINT64(REFGUID key, UINT64 value);
    HRESULT SetDouble(REFGUID key, double value);
    HRESULT SetGUID(REFGUID key, REFGUID value);
    HRESULT SetString(REFGUID key, LPCWSTR value);
    HRESULT SetBlob(REFGUID key, const UINT8* buffer, UINT32 size);
    HRESULT SetUnknown(REFGUID key, IUnknown* value);
    // Must be paired with UnlockStore on the same thread; nested pairs are fine.
    HRESULT LockStore();
    HRESULT UnlockStore();
    HRESULT GetCount(UINT32* count) const;
    HRESULT GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const;
    // Does not check whether the target is the object that owns this store; AttributesImpl does
    // that before calling.
    HRESULT CopyAllItems(IMFAttributes* target) const;

    // A copy of every item, taken under the lock.
    std::vector<Item> Snapshot() const;

private:
    const PROPVARIANT* Find(REFGUID key) const; // under the lock
    // Defined in the .cpp file, so it can be instantiated only there, where the typed getters are.
    template <class F>
    HRESULT Typed(REFGUID key, VARTYPE type, F&& read) const;

    // Mutable because const getters lock too. Recursive because a thread that holds LockStore goes
    // on to call methods that lock again.
    mutable std::recursive_mutex m_lock;
    // Searched from the front on each lookup, so the cost grows with the number of items. SetItem
    // replaces an existing key instead of adding a second one, so keys are unique.
    std::vector<Item> m_items;
};

// The items of any attribute store, read through its interface.
std::vector<AttributeStore::Item> SnapshotOf(IMFAttributes* attributes);

// Implements IMFAttributes (and the interfaces built on it) over a store.
template <class Interface>
class AttributesImpl : public Com::UnknownImpl, public Interface {
public:
    // The outer object is handed to UnknownImpl, the base that takes care of the COM identity; the
    // store itself starts empty.
    explicit AttributesImpl(IUnknown* outer) : UnknownImpl(outer) {}

    // This and the following methods add no checks or locking of their own. They are not const, as
    // the COM interface declares them, even where the store method is.
    HRESULT STDMETHODCALLTYPE GetItem(REFGUID k, PROPVARIANT* v) override { return m_store.GetItem(k, v); }
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override { return m_store.GetItemType(k, t); }
    HRESULT STDMETHODCALLTYPE CompareItem(REFGUID k, REFPROPVARIANT v, BOOL* r) override
    {
        return m_store.CompareItem(k, v, r);
    }
    HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* a, MF_ATTRIBUTES_MATCH_TYPE t, BOOL* r) override
    {
        return m_store.Compare(a, t, r);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override { return m_store.GetUINT32(k, v); }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override { return m_store.GetUINT64(k, v); }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override { return m_store.GetDouble(k, v); }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override { return m_store.GetGUID(k, v); }
    HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID k, UINT32* l) override { return m_store.GetStringLength(k, l); }
    HRESULT STDMETHODCALLTYPE GetString(REFGUID k, LPWSTR v, UINT32 s, UINT32* l) override
    {
        return m_store.GetString(k, v, s, l);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID k, LPWSTR* v, UINT32* l) override
    {
        return m_store.GetAllocatedString(k, v, l);
    }
    HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID k, UINT32* s) override { return m_store.GetBlobSize(k, s); }
    HRESULT STDMETHODCALLTYPE GetBlob(REFGUID k, UINT8* b, UINT32 s, UINT32* bs) override
    {
        return m_store.GetBlob(k, b, s, bs);
    }
    HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID k, UINT8** b, UINT32* s) override
    {
        return m_store.GetAllocatedBlob(k, b, s);
    }
    HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID k, REFIID i, void** o) override { return m_store.GetUnknown(k, i, o); }
    HRESULT STDMETHODCALLTYPE SetItem(REFGUID k, REFPROPVARIANT v) override { return m_store.SetItem(k, v); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override { return m_store.DeleteItem(k); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return m_store.DeleteAllItems(); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override { return m_store.SetUINT32(k, v); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override { return m_store.SetUINT64(k, v); }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override { return m_store.SetDouble(k, v); }
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override { return m_store.SetGUID(k, v); }
    HRESULT STDMETHODCALLTYPE SetString(REFGUID k, LPCWSTR v) override { return m_store.SetString(k, v); }
    HRESULT STDMETHODCALLTYPE SetBlob(REFGUID k, const UINT8* b, UINT32 s) override { return m_store.SetBlob(k, b, s); }
    HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID k, IUnknown* v) override { return m_store.SetUnknown(k, v); }
    // Locks the same mutex the store methods use, so a client can group several calls into one
    // unit.
    HRESULT STDMETHODCALLTYPE LockStore() override { return m_store.LockStore(); }
    HRESULT STDMETHODCALLTYPE UnlockStore() override { return m_store.UnlockStore(); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* c) override { return m_store.GetCount(c); }
    HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 i, GUID* k, PROPVARIANT* v) override
    {
        return m_store.GetItemByIndex(i, k, v);
    }
    HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* t) override
    {
        // Copying onto itself would empty the store and fill it again with the same items, so it
        // is reported as done at once. The cast gives both sides the same pointer type, since this
        // object has more than one base.
        if (t == static_cast<IMFAttributes*>(this))
            return S_OK;
        return m_store.CopyAllItems(t);
    }

protected:
    // Protected so that derived classes can reach the store directly, without going through the
    // virtual COM methods.
    AttributeStore m_store;
};

} // namespace MediaFoundation
