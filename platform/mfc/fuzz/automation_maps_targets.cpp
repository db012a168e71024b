/*
 * Fills the tables through which EventsTarget answers automation calls: an Invoke with one of six
 * ids reaches OnOne, OnWithFlag or OnTwo, ids with the same arguments share a handler, and a query
 * for kApplicationEvents is answered with the dispatch part.
 */
#include "platform/mfc/fuzz/automation_maps_targets.h"

namespace AutomationMapsFuzz {

BEGIN_DISPATCH_MAP(EventsTarget, CCmdTarget)
    DISP_FUNCTION_ID(EventsTarget, "WindowSelectionChange", 2001, OnOne, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(EventsTarget, "WindowBeforeRightClick", 2002, OnWithFlag, VT_EMPTY, VTS_DISPATCH VTS_BOOL)
    DISP_FUNCTION_ID(EventsTarget, "WindowActivate", 2009, OnTwo, VT_EMPTY, VTS_DISPATCH VTS_DISPATCH)
    DISP_FUNCTION_ID(EventsTarget, "SlideShowBegin", 2011, OnOne, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(EventsTarget, "SlideShowEnd", 2014, OnOne, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(EventsTarget, "PresentationBeforeSave", 2018, OnWithFlag, VT_EMPTY, VTS_DISPATCH VTS_BOOL)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(EventsTarget, CCmdTarget)
    INTERFACE_PART(EventsTarget, kApplicationEvents, Dispatch)
END_INTERFACE_MAP()

} // namespace AutomationMapsFuzz
