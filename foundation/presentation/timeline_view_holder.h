#pragma once
// The post-recording page's hold on its timeline view: forwards a timeline
// text (the production XML as wide text, or empty to clear) to the view.

#include "platform/win32/cstring.h"

// What the timeline view offers the page.
class ITimelineXmlView {
public:
    virtual ~ITimelineXmlView() = default;
    virtual int SetTimelineXml(const CString& text, int flags) = 0;
};

class CTimelineViewHolder {
public:
    // Not owned; null when the page holds no view.
    void SetTimelineView(ITimelineXmlView* view) { m_view = view; }
    ITimelineXmlView* GetTimelineView() const { return m_view; }

    // The view's answer to the text with 0; 0 without a view.
    int NotifyListenerWithPath(const CString& text);

private:
    ITimelineXmlView* m_view = nullptr;
};
