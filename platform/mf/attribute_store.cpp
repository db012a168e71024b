/*
 * Keeps typed attribute values under GUID keys and copies them in and out. The typed setters wrap
 * their argument in a borrowed PROPVARIANT and pass it to SetItem, which checks the type and
 * stores its own copy; the typed getters go through Typed, which finds the key, demands an exact
 * type and runs a small reader while the lock is held. Work that spans two stores, comparing or
 * copying, runs on snapshots instead of live items. The end of the file exposes a plain store as a
 * COM object through MFCreateAttributes.
 */
#include "platform/mf/attribute_store.h"

#include "platform/com/memory.h"
#include "platform/com/object.h"

#include <cstring>
#include <cwchar>

namespace MediaFoundation {

// Decides what SetItem accepts. VT_EMPTY is not in the list, so a stored item has a real type, and
// removing a value takes DeleteItem.
bool IsAttributeType(VARTYPE type)
{
    switch (type) {
    case VT_UI4:
    case VT_UI8:
    case VT_R8:
    case VT_CLSID:
    case VT_LPWSTR:
    case VT_VECTOR | VT_UI1:
    case VT_UNKNOWN:
        return true;
    default:
        return false;
    }
}

bool PropValuesEqual(const PROPVARIANT& a, const PROPVARIANT& b)
{
    // Nothing is converted between types: a VT_UI4 of 5 and a VT_UI8 of 5 are different values.
    if (a.vt != b.vt)
        return false;
    switch (a.vt) {
    case VT_EMPTY:
        return true;
    case VT_UI4:
        return a.ulVal == b.ulVal;
    case VT_UI8:
        return a.uhVal.QuadPart == b.uhVal.QuadPart;
    // Plain floating-point equality, so a stored NaN does not equal itself, while 0.0 and -0.0
    // match.
    case VT_R8:
        return a.dblVal == b.dblVal;
    case VT_CLSID:
        // If either pointer is null the pointers themselves are compared, which is true only when
        // both are null. The string case works the same way.
        return a.puuid && b.puuid ? IsEqualGUID(*a.puuid, *b.puuid) : a.puuid == b.puuid;
    case VT_LPWSTR:
        return a.pwszVal && b.pwszVal ? std::wcscmp(a.pwszVal, b.pwszVal) == 0 : a.pwszVal == b.pwszVal;
    case VT_VECTOR | VT_UI1:
        // The count is compared first, so memcmp reads the same length from both sides; two empty
        // blobs match without their pointers being looked at.
        return a.caub.cElems == b.caub.cElems &&
               (a.caub.cElems == 0 || std::memcmp(a.caub.pElems, b.caub.pElems, a.caub.cElems) == 0);
    case VT_UNKNOWN:
        return a.punkVal == b.punkVal;
    // Types outside the list count as unequal, even when both sides hold the same content.
    default:
        return false;
    }
}

// Copies another store's items through its interface alone, so it works for any implementation. A
// null store gives an empty list, and an item that cannot be read is left out.
std::vector<AttributeStore::Item> SnapshotOf(IMFAttributes* attributes)
{
    std::vector<AttributeStore::Item> items;
    if (!attributes)
        return items;
    // Held over the count and the reads, so that indexes below count keep meaning the same items
    // until the loop ends.
    attributes->LockStore();
    // Starts at zero so that a failing GetCount leaves the loop with nothing to do.
    UINT32 count = 0;
    attributes->GetCount(&count);
    items.reserve(count);
    for (UINT32 i = 0; i < count; ++i) {
        // A fresh item each round gives GetItemByIndex an empty PROPVARIANT to fill, so no earlier
        // value is overwritten without being freed.
        AttributeStore::Item item{};
        if (SUCCEEDED(attributes->GetItemByIndex(i, &item.first, item.second.get())))
            items.push_back(std::move(item));
    }
    attributes->UnlockStore();
    return items;
}

// Linear search over the items. The pointer leads into m_items, so it holds only while the caller
// keeps the lock and no item is added, replaced or removed.
const PROPVARIANT* AttributeStore::Find(REFGUID key) const
{
    for (const Item& item : m_items)
        if (IsEqualGUID(item.first, key))
            return &item.second.value();
    return nullptr;
}

// Shared path of the typed getters. The reader is called only for an item of exactly the given
// type, and its result becomes the getter's result; a missing key and a wrong type are reported by
// different errors.
template <class F>
HRESULT AttributeStore::Typed(REFGUID key, VARTYPE type, F&& read) const
{
    // Stays locked while the reader runs, because the reader follows pointers owned by the stored
    // value.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const PROPVARIANT* found = Find(key);
    if (!found)
        return MF_E_ATTRIBUTENOTFOUND;
    if (found->vt != type)
        return MF_E_INVALIDTYPE;
    return read(*found);
}

HRESULT AttributeStore::GetItem(REFGUID key, PROPVARIANT* value) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const PROPVARIANT* found = Find(key);
    if (!found)
        return MF_E_ATTRIBUTENOTFOUND;
    // A null value pointer turns the call into a test for the key. Otherwise the caller gets its
    // own copy and must clear it.
    return value ? PropVariantCopy(value, found) : S_OK;
}

// The cast works because the MF_ATTRIBUTE_TYPE constants have the same numbers as the VARTYPE
// values they stand for.
HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const
{
    if (!type)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const PROPVARIANT* found = Find(key);
    if (!found)
        return MF_E_ATTRIBUTENOTFOUND;
    *type = static_cast<MF_ATTRIBUTE_TYPE>(found->vt);
    return S_OK;
}

// A missing key is not an error here: the call succeeds with a FALSE result, just as for a
// different value.
HRESULT AttributeStore::CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) const
{
    if (!result)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const PROPVARIANT* found = Find(key);
    *result = found && PropValuesEqual(*found, value);
    return S_OK;
}

namespace {

// Whether every item of subset is in superset with an equal value.
bool Contains(const std::vector<AttributeStore::Item>& superset, const std::vector<AttributeStore::Item>& subset)
{
    for (const auto& wanted : subset) {
        // Stays false when the key is absent, so a missing key and a differing value both end the
        // search. An empty subset never enters the loop and counts as contained.
        bool found = false;
        for (const auto& item : superset)
            if (IsEqualGUID(item.first, wanted.first)) {
                found = PropValuesEqual(item.second.value(), wanted.second.value());
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

} // namespace

// Compares two snapshots, so the answer describes the stores as they were when copied; either may
// have changed by the time it is returned. An unknown match type fails without writing the result.
HRESULT AttributeStore::Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) const
{
    if (!theirs || !result)
        return E_POINTER;
    // Their items are read first, under their lock only: no two store locks
    // are ever held together.
    const std::vector<Item> other = SnapshotOf(theirs);
    const std::vector<Item> mine = Snapshot();
    switch (type) {
    case MF_ATTRIBUTES_MATCH_OUR_ITEMS:
        *result = Contains(other, mine);
        break;
    case MF_ATTRIBUTES_MATCH_THEIR_ITEMS:
        *result = Contains(mine, other);
        break;
    // Equal sizes plus one-way containment are enough, because SetItem keeps our keys unique: if
    // each of our n keys is found among their n items, they have no room for an extra one.
    case MF_ATTRIBUTES_MATCH_ALL_ITEMS:
        *result = mine.size() == other.size() && Contains(other, mine);
        break;
    // Only keys present on both sides matter. With ours {A=1, B=2} and theirs {B=2, C=3} the
    // result is TRUE; with B=5 on their side it is FALSE. Stores with no key in common match.
    case MF_ATTRIBUTES_MATCH_INTERSECTION: {
        bool equal = true;
        for (const auto& a : mine)
            for (const auto& b : other)
                if (IsEqualGUID(a.first, b.first) && !PropValuesEqual(a.second.value(), b.second.value()))
                    equal = false;
        *result = equal;
        break;
    }
    // The store with fewer items must be contained in the other; at equal sizes ours is the one
    // looked up in theirs.
    case MF_ATTRIBUTES_MATCH_SMALLER:
        *result = mine.size() <= other.size() ? Contains(other, mine) : Contains(mine, other);
        break;
    default:
        return E_INVALIDARG;
    }
    return S_OK;
}

// As in the other numeric getters, the output is written only on success, so a caller's preset
// default survives a missing key or a wrong type.
HRESULT AttributeStore::GetUINT32(REFGUID key, UINT32* value) const
{
    if (!value)
        return E_POINTER;
    return Typed(key, VT_UI4, [&](const PROPVARIANT& v) { *value = v.ulVal; return S_OK; });
}

HRESULT AttributeStore::GetUINT64(REFGUID key, UINT64* value) const
{
    if (!value)
        return E_POINTER;
    return Typed(key, VT_UI8, [&](const PROPVARIANT& v) { *value = v.uhVal.QuadPart; return S_OK; });
}

HRESULT AttributeStore::GetDouble(REFGUID key, double* value) const
{
    if (!value)
        return E_POINTER;
    return Typed(key, VT_R8, [&](const PROPVARIANT& v) { *value = v.dblVal; return S_OK; });
}

HRESULT AttributeStore::GetGUID(REFGUID key, GUID* value) const
{
    if (!value)
        return E_POINTER;
    // The dereference relies on SetItem refusing a VT_CLSID value with a null pointer.
    return Typed(key, VT_CLSID, [&](const PROPVARIANT& v) { *value = *v.puuid; return S_OK; });
}

// Counts characters without the terminator, so a buffer for GetString needs one more than this.
HRESULT AttributeStore::GetStringLength(REFGUID key, UINT32* length) const
{
    if (!length)
        return E_POINTER;
    return Typed(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        *length = static_cast<UINT32>(std::wcslen(v.pwszVal));
        return S_OK;
    });
}

// The size is in characters and must include the terminator: "abc" needs 4, and with 3 the call
// fails with nothing written to value or length. The length handed back is 3.
HRESULT AttributeStore::GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) const
{
    if (!value)
        return E_POINTER;
    return Typed(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        const size_t chars = std::wcslen(v.pwszVal);
        if (chars + 1 > size)
            return MF_E_BUFFERTOOSMALL;
        std::wmemcpy(value, v.pwszVal, chars + 1);
        if (length)
            *length = static_cast<UINT32>(chars);
        return S_OK;
    });
}

// Gives the caller a new string to free with CoTaskMemFree. Unlike in GetString, the length
// pointer is required. Both outputs are cleared before the lookup, so a failure leaves null and
// zero.
HRESULT AttributeStore::GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) const
{
    if (!value || !length)
        return E_POINTER;
    *value = nullptr;
    *length = 0;
    return Typed(key, VT_LPWSTR, [&](const PROPVARIANT& v) {
        const size_t chars = std::wcslen(v.pwszVal);
        auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((chars + 1) * sizeof(wchar_t)));
        if (!copy)
            return E_OUTOFMEMORY;
        std::wmemcpy(copy, v.pwszVal, chars + 1);
        *value = copy;
        *length = static_cast<UINT32>(chars);
        return S_OK;
    });
}

HRESULT AttributeStore::GetBlobSize(REFGUID key, UINT32* size) const
{
    if (!size)
        return E_POINTER;
    return Typed(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) { *size = v.caub.cElems; return S_OK; });
}

// A null buffer is accepted with size 0, which succeeds only for an empty blob. When the buffer is
// too small, blobSize is not written; GetBlobSize gives the needed size.
HRESULT AttributeStore::GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) const
{
    if (!buffer && size)
        return E_POINTER;
    return Typed(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
        if (v.caub.cElems > size)
            return MF_E_BUFFERTOOSMALL;
        if (v.caub.cElems)
            std::memcpy(buffer, v.caub.pElems, v.caub.cElems);
        if (blobSize)
            *blobSize = v.caub.cElems;
        return S_OK;
    });
}

HRESULT AttributeStore::GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) const
{
    if (!buffer || !size)
        return E_POINTER;
    *buffer = nullptr;
    *size = 0;
    return Typed(key, VT_VECTOR | VT_UI1, [&](const PROPVARIANT& v) {
        // At least one byte is requested, so an empty blob also yields a non-null buffer, with
        // size 0, that the caller frees with CoTaskMemFree like any other.
        auto* copy = static_cast<UINT8*>(CoTaskMemAlloc(v.caub.cElems ? v.caub.cElems : 1));
        if (!copy)
            return E_OUTOFMEMORY;
        if (v.caub.cElems)
            std::memcpy(copy, v.caub.pElems, v.caub.cElems);
        *buffer = copy;
        *size = v.caub.cElems;
        return S_OK;
    });
}

// Works in two steps: take a reference under the lock, then query it for the wanted interface. A
// key stored with a null interface gives E_NOINTERFACE, not the missing-key error.
HRESULT AttributeStore::GetUnknown(REFGUID key, REFIID iid, void** object) const
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    IUnknown* held = nullptr;
    const HRESULT hr = Typed(key, VT_UNKNOWN, [&](const PROPVARIANT& v) {
        held = v.punkVal;
        // This reference keeps the object alive if another thread removes or replaces the item
        // once the lock is released.
        if (held)
            held->AddRef();
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    if (!held)
        return E_NOINTERFACE;
    // Asked outside the lock: the object may call back into this store.
    const HRESULT asked = held->QueryInterface(iid, object);
    // Drops the temporary reference whether or not the query succeeded; on success the caller
    // holds the one QueryInterface added.
    held->Release();
    return asked;
}

// The point through which the typed setters store their values. Replacing a key changes the value
// in place, so its index stays; a new key goes to the end.
HRESULT AttributeStore::SetItem(REFGUID key, REFPROPVARIANT value)
{
    if (!IsAttributeType(value.vt))
        return MF_E_INVALIDTYPE;
    // The getters dereference these pointers without a check, so null is turned away here. A null
    // VT_UNKNOWN is allowed, and GetUnknown handles it.
    if ((value.vt == VT_CLSID && !value.puuid) || (value.vt == VT_LPWSTR && !value.pwszVal))
        return E_INVALIDARG;
    PropValue copy;
    // Copied before locking, so if this copy fails the store is left as it was, and the caller's
    // memory is not needed after the call.
    const HRESULT hr = PropVariantCopy(copy.get(), &value);
    if (FAILED(hr))
        return hr;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (Item& item : m_items)
        if (IsEqualGUID(item.first, key)) {
            item.second = copy;
            return S_OK;
        }
    m_items.emplace_back(key, copy);
    return S_OK;
}

// Deleting a key that is not there also succeeds. Later items move down one index.
HRESULT AttributeStore::DeleteItem(REFGUID key)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (IsEqualGUID(it->first, key)) {
            m_items.erase(it);
            break;
        }
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems()
{
    // Declared outside the inner block so that it outlives the guard. Destroying the items may
    // release interfaces, and that can run foreign code that calls back into this store.
    std::vector<Item> old;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        old.swap(m_items);
    }
    return S_OK; // released outside the lock
}

// Like the other typed setters, builds a PROPVARIANT that only borrows its content; it is never
// cleared, since SetItem makes the copy that the store owns.
HRESULT AttributeStore::SetUINT32(REFGUID key, UINT32 value)
{
    PROPVARIANT v{};
    v.vt = VT_UI4;
    v.ulVal = value;
    return SetItem(key, v);
}

HRESULT AttributeStore::SetUINT64(REFGUID key, UINT64 value)
{
    PROPVARIANT v{};
    v.vt = VT_UI8;
    v.uhVal.QuadPart = value;
    return SetItem(key, v);
}

HRESULT AttributeStore::SetDouble(REFGUID key, double value)
{
    PROPVARIANT v{};
    v.vt = VT_R8;
    v.dblVal = value;
    return SetItem(key, v);
}

HRESULT AttributeStore::SetGUID(REFGUID key, REFGUID value)
{
    // PROPVARIANT wants a non-const pointer, so it points at a local copy, which need only last
    // until SetItem returns.
    GUID copy = value;
    PROPVARIANT v{};
    v.vt = VT_CLSID;
    v.puuid = &copy;
    return SetItem(key, v);
}

HRESULT AttributeStore::SetString(REFGUID key, LPCWSTR value)
{
    if (!value)
        return E_POINTER;
    PROPVARIANT v{};
    v.vt = VT_LPWSTR;
    // The cast only satisfies the field's type; the string is read for copying, not changed.
    v.pwszVal = const_cast<LPWSTR>(value);
    return SetItem(key, v);
}

HRESULT AttributeStore::SetBlob(REFGUID key, const UINT8* buffer, UINT32 size)
{
    if (!buffer && size)
        return E_POINTER;
    // Stands in as the data pointer of an empty blob, so pElems is not null even when the caller
    // passed null. With a count of 0 the byte itself is not part of the value.
    static UINT8 empty = 0;
    PROPVARIANT v{};
    v.vt = VT_VECTOR | VT_UI1;
    v.caub.cElems = size;
    v.caub.pElems = size ? const_cast<UINT8*>(buffer) : &empty;
    return SetItem(key, v);
}

// The caller keeps its own reference; the store's copy adds another. Null is accepted and stored
// as a null interface.
HRESULT AttributeStore::SetUnknown(REFGUID key, IUnknown* value)
{
    PROPVARIANT v{};
    v.vt = VT_UNKNOWN;
    v.punkVal = value;
    return SetItem(key, v);
}

// Keeps other threads out over several calls, while the holder can go on using the store because
// the mutex is recursive. Each call needs a matching UnlockStore on the same thread.
HRESULT AttributeStore::LockStore()
{
    m_lock.lock();
    return S_OK;
}

HRESULT AttributeStore::UnlockStore()
{
    m_lock.unlock();
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* count) const
{
    if (!count)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    *count = static_cast<UINT32>(m_items.size());
    return S_OK;
}

// Indexes follow insertion order and shift on deletion, so a caller walking the items should hold
// LockStore, as SnapshotOf does. The value pointer may be null to read only the key.
HRESULT AttributeStore::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) const
{
    if (!key)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (index >= m_items.size())
        return E_INVALIDARG;
    // The value is copied before the key is written, so a failed copy leaves the key output
    // untouched.
    if (value) {
        const HRESULT hr = PropVariantCopy(value, &m_items[index].second.value());
        if (FAILED(hr))
            return hr;
    }
    *key = m_items[index].first;
    return S_OK;
}

// Replaces the target's content with ours. The first error stops the copying and is returned, and
// the target then keeps what was set up to that point.
HRESULT AttributeStore::CopyAllItems(IMFAttributes* target) const
{
    if (!target)
        return E_POINTER;
    // Our lock is already released when the target's is taken, so two stores copying into each
    // other at once do not wait on each other's locks.
    const std::vector<Item> items = Snapshot();
    // Held from the delete to the last set, so that other users of the target's lock do not see it
    // half filled.
    target->LockStore();
    HRESULT hr = target->DeleteAllItems();
    for (const Item& item : items) {
        if (FAILED(hr))
            break;
        hr = target->SetItem(item.first, item.second.value());
    }
    target->UnlockStore();
    return hr;
}

std::vector<AttributeStore::Item> AttributeStore::Snapshot() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The copy is made before the guard is destroyed. Strings and blobs are duplicated and
    // interfaces gain a reference, so the result stays usable after the store changes.
    return m_items;
}

// ---- The plain attribute store ----

namespace {

// The base supplies the IMFAttributes methods; this class only adds the interface lookup, whose
// table lists IMFAttributes alone.
class Attributes : public AttributesImpl<IMFAttributes> {
public:
    explicit Attributes(IUnknown* outer) : AttributesImpl(outer) {}

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Attributes, IMFAttributes), {}};
        return Com::FindInTable(this, table, iid);
    }
};

} // namespace
} // namespace MediaFoundation

// The second argument is left unnamed because it is not used: the item vector grows as keys are
// added.
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32)
{
    if (!attributes)
        return E_POINTER;
    return Com::CreateInstance<MediaFoundation::Attributes>(attributes);
}
