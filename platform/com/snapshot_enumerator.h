#pragma once
// An enumerator over a copy of a list, taken when it is made: later changes
// to the list do not show, and a clone goes on from the same position.

#include "platform/com/object.h"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <vector>

namespace Com {

// A snapshot enumerator over counted items: interface pointers, or records
// whose pUnk holds the reference (connections). Null pointers are left out.
template <class Interface, class Item>
class SnapshotEnumerator : public UnknownImpl, public Interface {
public:
    SnapshotEnumerator(IUnknown* outer, std::vector<Item> items, std::size_t position = 0)
        : UnknownImpl(outer), m_items(std::move(items)), m_position(position)
    {
        std::erase_if(m_items, [](const Item& item) { return Unknown(item) == nullptr; });
        m_position = std::min(m_position, m_items.size());
        for (Item& item : m_items)
            Unknown(item)->AddRef();
    }
    ~SnapshotEnumerator() override
    {
        for (Item& item : m_items)
            Unknown(item)->Release();
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override
    {
        if (fetched)
            *fetched = 0;
        // Without a count only a single entry may be asked for (or none).
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        ULONG given = 0;
        for (; given < count && m_position < m_items.size(); ++given, ++m_position) {
            out[given] = m_items[m_position];
            Unknown(out[given])->AddRef();
        }
        if (fetched)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        std::lock_guard lock(m_mutex);
        const std::size_t left = m_items.size() - m_position;
        m_position += std::min<std::size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        std::lock_guard lock(m_mutex);
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Interface** copy) override
    {
        if (!copy)
            return E_POINTER;
        std::lock_guard lock(m_mutex);
        return CreateInstance<SnapshotEnumerator>(copy, m_items, m_position);
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IidOf<Interface>()) ? static_cast<Interface*>(this) : nullptr;
    }

private:
    static IUnknown* Unknown(const Item& item)
    {
        if constexpr (std::is_pointer_v<Item>)
            return item;
        else
            return item.pUnk;
    }

    std::mutex m_mutex;
    std::vector<Item> m_items;
    std::size_t m_position;
};

} // namespace Com
