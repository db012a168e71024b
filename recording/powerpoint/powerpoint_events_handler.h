#pragma once
// CPowerPointEventsHandler: the sink of the presentation program's
// application events. Connect binds the program's application object and
// advises the handler on its EApplication point; every event then goes to
// the one listener. The end of a show reaches the listener 10 ms later from
// a thread timer, after the program's call has returned.
//
// The handler lives on a single-threaded apartment's thread with a message
// loop (the recorder's user-interface thread): events and the timer arrive
// there, in its message waits. Its owner deletes it directly; the
// destruction unadvises it.

#include "platform/com/comptr.h"
#include "platform/com/connection_points.h"
#include "platform/mfc/dispatch_map.h"
#include "platform/mfc/interface_map.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "recording/powerpoint/powerpoint_event.h"

class CPowerPointEventsHandler : public CCmdTarget {
public:
    CPowerPointEventsHandler();
    ~CPowerPointEventsHandler() override;

    // True only when the program accepted the advice.
    bool Connect(IPowerPointEvent* listener);

private:
    void WindowSelectionChange(LPDISPATCH selection);
    void WindowBeforeRightClick(LPDISPATCH selection, BOOL cancel);
    void WindowBeforeDoubleClick(LPDISPATCH selection, BOOL cancel);
    void PresentationClose(LPDISPATCH presentation);
    void PresentationSave(LPDISPATCH presentation);
    void PresentationOpen(LPDISPATCH presentation);
    void NewPresentation(LPDISPATCH presentation);
    void PresentationNewSlide(LPDISPATCH slide);
    void WindowActivate(LPDISPATCH presentation, LPDISPATCH window);
    void WindowDeactivate(LPDISPATCH presentation, LPDISPATCH window);
    void SlideShowBegin(LPDISPATCH window);
    void SlideShowNextSlide(LPDISPATCH window);
    void SlideShowEnd(LPDISPATCH presentation);
    void PresentationPrint(LPDISPATCH presentation);
    void SlideSelectionChanged(LPDISPATCH slideRange);
    void ColorSchemeChanged(LPDISPATCH slideRange);
    void PresentationBeforeSave(LPDISPATCH presentation, BOOL cancel);
    void SlideShowNextClick(LPDISPATCH window, LPDISPATCH effect);

    static void ShowEndTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

    IPowerPointEvent* m_listener = nullptr;
    CComPtr<PowerPoint::_Application> m_application;
    CComPtr<IConnectionPoint> m_connectionPoint;
    DWORD m_cookie = 0;

    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};
