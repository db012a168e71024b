/*
 * Forwards text to the view; a 0 may also mean no view.
 */
#include "foundation/presentation/timeline_view_holder.h"

int CTimelineViewHolder::NotifyListenerWithPath(const CString& text)
{
    return m_view ? m_view->SetTimelineXml(text, 0) : 0;
}
