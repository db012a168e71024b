#pragma once
// CMapStringToPtr: texts to untyped pointers (not owned). Keys compare
// exactly; a walk from GetStartPosition visits the entries in the order they
// were first set.

#include "platform/mfc/ob_list.h"
#include "platform/win32/cstring.h"

#include <cstdint>
#include <utility>
#include <vector>

class CMapStringToPtr {
public:
    explicit CMapStringToPtr(INT_PTR blockSize = 10) { static_cast<void>(blockSize); }

    // Kept for callers; the map needs no table size.
    void InitHashTable(UINT size, BOOL allocNow = TRUE)
    {
        static_cast<void>(size);
        static_cast<void>(allocNow);
    }
    INT_PTR GetCount() const { return static_cast<INT_PTR>(m_entries.size()); }
    bool IsEmpty() const { return m_entries.empty(); }

    BOOL Lookup(LPCTSTR key, void*& value) const
    {
        const std::size_t at = Find(key);
        if (at == m_entries.size())
            return FALSE;
        value = m_entries[at].second;
        return TRUE;
    }
    void SetAt(LPCTSTR key, void* value) { (*this)[key] = value; }
    void*& operator[](LPCTSTR key)
    {
        const std::size_t at = Find(key);
        if (at < m_entries.size())
            return m_entries[at].second;
        m_entries.emplace_back(CString(key), nullptr);
        return m_entries.back().second;
    }
    BOOL RemoveKey(LPCTSTR key)
    {
        const std::size_t at = Find(key);
        if (at == m_entries.size())
            return FALSE;
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(at));
        return TRUE;
    }
    void RemoveAll() { m_entries.clear(); }

    // Null for an empty map.
    POSITION GetStartPosition() const { return m_entries.empty() ? nullptr : PositionOf(0); }
    // The entry at position; position moves on (null after the last).
    void GetNextAssoc(POSITION& position, CString& key, void*& value) const
    {
        const std::size_t at = reinterpret_cast<std::uintptr_t>(position) - 1;
        key = m_entries.at(at).first;
        value = m_entries[at].second;
        position = at + 1 < m_entries.size() ? PositionOf(at + 1) : nullptr;
    }

private:
    static POSITION PositionOf(std::size_t index) { return reinterpret_cast<POSITION>(index + 1); }
    std::size_t Find(LPCTSTR key) const
    {
        const CString wanted(key ? key : L"");
        std::size_t at = 0;
        while (at < m_entries.size() && m_entries[at].first != wanted)
            ++at;
        return at;
    }

    std::vector<std::pair<CString, void*>> m_entries;
};
