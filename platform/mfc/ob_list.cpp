/*
 * Keeps unowned pointers in a linked list and hands out node addresses as positions. A walk starts
 * with GetHeadPosition and repeats GetNext until the position turns null. List nodes stay where
 * they are, so AddTail leaves earlier positions valid, while RemoveAll ends them.
 */
#include "platform/mfc/ob_list.h"

#include <iterator>

POSITION CObList::AddTail(CObject* element)
{
    m_items.emplace_back();
    m_items.back().element = element;
    return &m_items.back();
}

POSITION CObList::GetHeadPosition() const
{
    return m_items.empty() ? nullptr : const_cast<Node*>(&m_items.front());
}

CObject*& CObList::GetNext(POSITION& position)
{
    Node* node = static_cast<Node*>(position);
    // Nodes never move in a std::list: find the successor by address.
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (&*it == node) {
            auto next = std::next(it);
            position = next == m_items.end() ? nullptr : &*next;
            return node->element;
        }
    }
    // A null position, or one whose node is not in this list, ends up here: the walk stops and the
    // caller reads null.
    static CObject* none = nullptr;
    position = nullptr;
    return none;
}

CObject* CObList::GetNext(POSITION& position) const { return const_cast<CObList*>(this)->GetNext(position); }

void CObList::RemoveAll() { m_items.clear(); }
