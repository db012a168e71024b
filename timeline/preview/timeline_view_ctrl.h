#pragma once
// CTimelineViewCOMCtrl: the child window through which the post-recording
// page shows and drives a timeline preview. It owns one timeline view, gives
// the view's preview window its place inside itself and forwards the page's
// playback requests to the preview.

#include "timeline/preview/timeline_view.h"

class CTimelineViewCOMCtrl : public CWnd {
public:
    CTimelineViewCOMCtrl();
    ~CTimelineViewCOMCtrl() override;

    HRESULT Pause();
    // time in 100 ns units.
    HRESULT SetPosition(LONGLONG time);
    HRESULT GetDuration(LONGLONG* duration);

    // Null when it could not be made.
    CTimelineView* GetView() const { return m_view; }

    // Moves the preview window to (0, 0, width, height); the page calls it
    // directly too.
    void OnSize(UINT type, int width, int height);

protected:
    int OnCreate(LPCREATESTRUCT cs);
    BOOL OnEraseBkgnd(CDC* dc);
    LRESULT OnTimelineLoaded(WPARAM wParam, LPARAM lParam);

private:
    // The preview when it exists with its window, else null.
    CTimelinePreview* Preview() const;

    CTimelineView* m_view = nullptr;

    DECLARE_MESSAGE_MAP()
};
