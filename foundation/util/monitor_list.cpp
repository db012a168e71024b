/*
 * Collects the monitors through the EnumDisplayMonitors callback, which gets the list through its
 * LPARAM and updates list, count and bounds together.
 */
#include "foundation/util/monitor_list.h"

#include "platform/ui/monitors.h"

#include <algorithm>
#include <new>

namespace QVXUtl {

namespace {

BOOL AddMonitor(HMONITOR monitor, HDC, LPRECT rect, LPARAM data)
{
    auto* list = reinterpret_cast<CMonitorList*>(data);
    auto* info = new (std::nothrow) CMonitorInfo(*rect, monitor);
    // A monitor whose entry can't be allocated is left out of all three, and TRUE keeps the
    // enumeration going.
    if (!info)
        return TRUE;
    list->AddTail(info);
    ++list->m_monitorCount;
    // Starting from 0, monitors spanning -1920 to 0 and 0 to 2560 give left -1920 and right 2560.
    list->m_union.left = std::min(list->m_union.left, rect->left);
    list->m_union.top = std::min(list->m_union.top, rect->top);
    list->m_union.right = std::max(list->m_union.right, rect->right);
    list->m_union.bottom = std::max(list->m_union.bottom, rect->bottom);
    return TRUE;
}

} // namespace

CMonitorList::~CMonitorList()
{
    // The list owns its entries. GetNext moves position on before the entry is deleted.
    for (POSITION position = GetHeadPosition(); position;)
        delete GetNext(position);
    RemoveAll();
}

int CMonitorList::Refresh()
{
    m_monitorCount = 0;
    m_union = RECT{0, 0, 0, 0};
    EnumDisplayMonitors(nullptr, nullptr, &AddMonitor, reinterpret_cast<LPARAM>(this));
    return m_monitorCount;
}

} // namespace QVXUtl
