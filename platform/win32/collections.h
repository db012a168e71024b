/*
 * Wraps a std::vector in an interface with signed indexes. Element access goes through Checked,
 * which rejects negative indexes, and then through the vector's at(), which rejects those past the
 * end. Insertion and removal test their range themselves, because vector iterators do no checking.
 * Growth can move the elements, so pointers and references taken earlier must not be kept across
 * it.
 */
#pragma once
// The framework's array collections: CArray of any copyable type and
// CStringArray. Indexes are INT_PTR; an index out of range is a programming
// error and throws std::out_of_range rather than touching memory.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <stdexcept>
#include <vector>

template <class TYPE, class ARG_TYPE = const TYPE&>
class CArray {
public:
    CArray() = default;
    virtual ~CArray() = default;

    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    // -1 for an empty array, so a loop up to and including this bound runs zero times.
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    bool IsEmpty() const { return m_items.empty(); }

    // Grows with default elements or shrinks; growBy is accepted and unused.
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1)
    {
        (void)growBy;
        m_items.resize(newSize < 0 ? 0 : static_cast<std::size_t>(newSize));
    }
    // shrink_to_fit is a request the library may ignore. RemoveAll by itself leaves the capacity
    // allocated.
    void FreeExtra() { m_items.shrink_to_fit(); }
    void RemoveAll() { m_items.clear(); }

    const TYPE& GetAt(INT_PTR index) const { return m_items.at(Checked(index)); }
    TYPE& ElementAt(INT_PTR index) { return m_items.at(Checked(index)); }
    void SetAt(INT_PTR index, ARG_TYPE element) { m_items.at(Checked(index)) = element; }
    const TYPE& operator[](INT_PTR index) const { return GetAt(index); }
    TYPE& operator[](INT_PTR index) { return ElementAt(index); }
    const TYPE* GetData() const { return m_items.data(); }
    TYPE* GetData() { return m_items.data(); }

    // The new element's index.
    INT_PTR Add(ARG_TYPE element)
    {
        m_items.push_back(element);
        return GetSize() - 1;
    }
    void InsertAt(INT_PTR index, ARG_TYPE element, INT_PTR count = 1)
    {
        // An index equal to the size is allowed and appends.
        if (index < 0 || index > GetSize() || count < 0)
            throw std::out_of_range("CArray::InsertAt");
        m_items.insert(m_items.begin() + index, static_cast<std::size_t>(count), element);
    }
    void RemoveAt(INT_PTR index, INT_PTR count = 1)
    {
        if (index < 0 || count < 0 || index + count > GetSize())
            throw std::out_of_range("CArray::RemoveAt");
        m_items.erase(m_items.begin() + index, m_items.begin() + index + count);
    }
    void Copy(const CArray& other) { m_items = other.m_items; }
    INT_PTR Append(const CArray& other)
    {
        const INT_PTR first = GetSize();
        m_items.insert(m_items.end(), other.m_items.begin(), other.m_items.end());
        return first;
    }

private:
    // Tests the sign only, before the cast would turn -1 into a huge unsigned value; the upper
    // bound is left to at().
    static std::size_t Checked(INT_PTR index)
    {
        if (index < 0)
            throw std::out_of_range("CArray index");
        return static_cast<std::size_t>(index);
    }

    std::vector<TYPE> m_items;
};

class CStringArray : public CArray<CString> {
public:
    using CArray<CString>::Add;
    // Declaring this overload would hide the inherited Add without the using line above.
    INT_PTR Add(LPCTSTR text) { return CArray<CString>::Add(CString(text)); }
};
