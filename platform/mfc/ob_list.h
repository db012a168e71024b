#pragma once
// CObList: a list of CObject pointers (not owned) walked by position.

#include "platform/mfc/object.h"

#include <list>

struct __POSITION {};
using POSITION = __POSITION*;

class CObList : public CObject {
public:
    explicit CObList(INT_PTR blockSize = 10) { static_cast<void>(blockSize); }
    ~CObList() override { RemoveAll(); }
    CObList(const CObList&) = delete;
    CObList& operator=(const CObList&) = delete;

    POSITION AddTail(CObject* element);
    INT_PTR GetCount() const { return static_cast<INT_PTR>(m_items.size()); }
    bool IsEmpty() const { return m_items.empty(); }
    // Null for an empty list.
    POSITION GetHeadPosition() const;
    // The element at position; position moves on (null after the last).
    CObject*& GetNext(POSITION& position);
    CObject* GetNext(POSITION& position) const;
    // Forgets the elements; deleting them is the owner's business.
    void RemoveAll();

private:
    struct Node : __POSITION {
        CObject* element = nullptr;
    };
    std::list<Node> m_items;
};
