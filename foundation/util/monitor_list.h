#pragma once
// The display monitors with their rectangles and the rectangle that bounds
// them all (which always contains the origin).

#include "platform/mfc/ob_list.h"
#include "platform/ui/ui_types.h"

namespace QVXUtl {

class CMonitorInfo : public CObject {
public:
    CMonitorInfo(const RECT& rect, HMONITOR monitor) : m_rect(rect), m_monitor(monitor) {}

    RECT m_rect;
    HMONITOR m_monitor;
};

class CMonitorList : public CObList {
public:
    CMonitorList() : CObList(10) {}
    ~CMonitorList() override;

    // Appends every monitor in EnumDisplayMonitors' order (the list is not
    // emptied first) and returns how many were found.
    int Refresh();

    RECT m_union{};
    int m_monitorCount = 0;
};

} // namespace QVXUtl
