// The application events' sink: its dispatch and interface maps, Connect,
// and the end of a show passed on from a thread timer.

#include "recording/powerpoint/powerpoint_events_handler.h"

#include "platform/ui/timers.h"
#include "recording/powerpoint/powerpoint_application.h"

namespace {

// The handler the pending end-of-show timers tell: the one that saw the
// last end, while it lives. The user-interface thread's alone.
CPowerPointEventsHandler* g_showEndHandler = nullptr;

} // namespace

// An event is found by its number, so the order of the entries is free but the numbers must match
// those the program sends. The parameter list of each entry must agree with its method's
// signature, because the arguments are unpacked by it: VTS_DISPATCH VTS_BOOL stands for an object
// and a flag. 2012 has no entry.
BEGIN_DISPATCH_MAP(CPowerPointEventsHandler, CCmdTarget)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "WindowSelectionChange", 2001, WindowSelectionChange, VT_EMPTY,
                     VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "WindowBeforeRightClick", 2002, WindowBeforeRightClick, VT_EMPTY,
                     VTS_DISPATCH VTS_BOOL)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "WindowBeforeDoubleClick", 2003, WindowBeforeDoubleClick, VT_EMPTY,
                     VTS_DISPATCH VTS_BOOL)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "PresentationClose", 2004, PresentationClose, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "PresentationSave", 2005, PresentationSave, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "PresentationOpen", 2006, PresentationOpen, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "NewPresentation", 2007, NewPresentation, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "PresentationNewSlide", 2008, PresentationNewSlide, VT_EMPTY,
                     VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "WindowActivate", 2009, WindowActivate, VT_EMPTY,
                     VTS_DISPATCH VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "WindowDeactivate", 2010, WindowDeactivate, VT_EMPTY,
                     VTS_DISPATCH VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "SlideShowBegin", 2011, SlideShowBegin, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "SlideShowNextSlide", 2013, SlideShowNextSlide, VT_EMPTY,
                     VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "SlideShowEnd", 2014, SlideShowEnd, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "PresentationPrint", 2015, PresentationPrint, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "SlideSelectionChanged", 2016, SlideSelectionChanged, VT_EMPTY,
                     VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "ColorSchemeChanged", 2017, ColorSchemeChanged, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "PresentationBeforeSave", 2018, PresentationBeforeSave, VT_EMPTY,
                     VTS_DISPATCH VTS_BOOL)
    DISP_FUNCTION_ID(CPowerPointEventsHandler, "SlideShowNextClick", 2019, SlideShowNextClick, VT_EMPTY,
                     VTS_DISPATCH VTS_DISPATCH)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(CPowerPointEventsHandler, CCmdTarget)
    INTERFACE_PART(CPowerPointEventsHandler, PowerPoint::DIID_EApplication, Dispatch)
END_INTERFACE_MAP()

CPowerPointEventsHandler::CPowerPointEventsHandler() { EnableAutomation(); }

// Takes the handler out of reach step by step: first for pending end-of-show timers, then for
// events, then at the connection point. Only after that are the program's objects released.
CPowerPointEventsHandler::~CPowerPointEventsHandler()
{
    // Another handler may have seen a later end; the pointer is then that one's and must stay.
    if (g_showEndHandler == this)
        g_showEndHandler = nullptr;
    // Events arriving while the advice is taken back reach no listener.
    m_listener = nullptr;
    // A cookie other than 0 means that advice is in force. Connect sets it back to 0 when the
    // advice fails, so nothing is taken back twice.
    if (m_cookie && m_connectionPoint) {
        m_connectionPoint->Unadvise(m_cookie); // a failure changes nothing here
        m_cookie = 0;
    }
    m_connectionPoint.Release();
    m_application.Release();
}

// Binds the application, finds its connection point for the application events and registers this
// object there. The listener is not owned and must outlive the handler or its connection. After a
// failure past the binding, the application object stays held until the destructor or another
// Connect releases it.
bool CPowerPointEventsHandler::Connect(IPowerPointEvent* listener)
{
    if (FAILED(BindPowerPointApplication(m_application)))
        return false;
    CComPtr<IConnectionPointContainer> container;
    // Only S_OK together with a pointer counts as success here and below.
    if (m_application->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)) != S_OK ||
        !container)
        return false;
    if (container->FindConnectionPoint(PowerPoint::DIID_EApplication, &m_connectionPoint) != S_OK ||
        !m_connectionPoint) {
        m_connectionPoint.Release();
        return false;
    }
    // Set before the advice, because events can arrive as soon as the point has the sink and would
    // otherwise find no listener.
    m_listener = listener;
    // The pointer from GetInterface carries no reference of its own for this call to release. When
    // the point asks the sink for the event interface, the interface map answers with the dispatch
    // part, which leads calls to the dispatch map above.
    const HRESULT advised = m_connectionPoint->Advise(GetInterface(&IID_IUnknown), &m_cookie);
    if (advised != S_OK) {
        // S_FALSE too: a point that did not say it took the sink.
        if (m_cookie)
            m_connectionPoint->Unadvise(m_cookie);
        m_cookie = 0;
        return false;
    }
    return true;
}

// --- The events -------------------------------------------------------------

void CPowerPointEventsHandler::WindowSelectionChange(LPDISPATCH selection)
{
    // The listener is null before Connect and once destruction has begun; an event arriving then
    // is dropped. This method and the similar ones below hand their arguments on unchanged and
    // take no reference, so a listener that wants to keep an object must add its own.
    if (m_listener)
        m_listener->OnWindowSelectionChange(selection);
}

void CPowerPointEventsHandler::WindowBeforeRightClick(LPDISPATCH selection, BOOL cancel)
{
    // The flag is a copy, so a change the listener makes to it does not get back to the program.
    if (m_listener)
        m_listener->OnWindowBeforeRightClick(selection, cancel);
}

void CPowerPointEventsHandler::WindowBeforeDoubleClick(LPDISPATCH selection, BOOL cancel)
{
    if (m_listener)
        m_listener->OnWindowBeforeDoubleClick(selection, cancel);
}

void CPowerPointEventsHandler::PresentationClose(LPDISPATCH presentation)
{
    if (m_listener)
        m_listener->OnPresentationClose(presentation);
}

void CPowerPointEventsHandler::PresentationSave(LPDISPATCH presentation)
{
    if (m_listener)
        m_listener->OnPresentationSave(presentation);
}

void CPowerPointEventsHandler::PresentationOpen(LPDISPATCH presentation)
{
    if (m_listener)
        m_listener->OnPresentationOpen(presentation);
}

void CPowerPointEventsHandler::NewPresentation(LPDISPATCH presentation)
{
    if (m_listener)
        m_listener->OnNewPresentation(presentation);
}

void CPowerPointEventsHandler::PresentationNewSlide(LPDISPATCH slide)
{
    if (m_listener)
        m_listener->OnPresentationNewSlide(slide);
}

void CPowerPointEventsHandler::WindowActivate(LPDISPATCH presentation, LPDISPATCH window)
{
    // Both arguments are plain dispatch pointers, so the compiler would not notice a swap: the
    // presentation comes first, then the window, as in OnWindowActivate.
    if (m_listener)
        m_listener->OnWindowActivate(presentation, window);
}

void CPowerPointEventsHandler::WindowDeactivate(LPDISPATCH presentation, LPDISPATCH window)
{
    if (m_listener)
        m_listener->OnWindowDeactivate(presentation, window);
}

void CPowerPointEventsHandler::SlideShowBegin(LPDISPATCH window)
{
    // Passed on at once, within the program's call, unlike the end of the show, which goes through
    // a timer.
    if (m_listener)
        m_listener->OnSlideShowBegin(window);
}

void CPowerPointEventsHandler::SlideShowNextSlide(LPDISPATCH window)
{
    if (m_listener)
        m_listener->OnSlideShowNextSlide(window);
}

// The program's call returns first; the presentation is not kept. Each end
// starts a timer of its own (a fresh id: an id given here would reset a
// pending one of the same id), and each tells the handler that saw the last.
void CPowerPointEventsHandler::SlideShowEnd(LPDISPATCH)
{
    // If one handler sees an end and a second one sees another before the first timer fires, both
    // timers tell the second handler.
    g_showEndHandler = this;
    // With no window this is a thread timer: its procedure runs from this thread's message loop,
    // so the listener hears of the end only while that loop runs.
    SetTimer(nullptr, 0, 10, &CPowerPointEventsHandler::ShowEndTimerProc);
}

void CPowerPointEventsHandler::ShowEndTimerProc(HWND, UINT, UINT_PTR id, DWORD)
{
    // The timer would repeat, so it is killed first. Doing so before the call also keeps it from
    // firing again if the listener runs a message loop of its own.
    KillTimer(nullptr, id);
    // The handler may have been destroyed since the timer was set; its destructor then cleared the
    // pointer and the end is told to nobody.
    if (g_showEndHandler && g_showEndHandler->m_listener)
        g_showEndHandler->m_listener->OnSlideShowEnd(nullptr);
}

void CPowerPointEventsHandler::PresentationPrint(LPDISPATCH presentation)
{
    if (m_listener)
        m_listener->OnPresentationPrint(presentation);
}

void CPowerPointEventsHandler::SlideSelectionChanged(LPDISPATCH slideRange)
{
    if (m_listener)
        m_listener->OnSlideSelectionChanged(slideRange);
}

void CPowerPointEventsHandler::ColorSchemeChanged(LPDISPATCH slideRange)
{
    if (m_listener)
        m_listener->OnColorSchemeChanged(slideRange);
}

void CPowerPointEventsHandler::PresentationBeforeSave(LPDISPATCH presentation, BOOL cancel)
{
    // This has its own number, 2018, apart from PresentationSave with 2005, so a listener can
    // treat the two separately.
    if (m_listener)
        m_listener->OnPresentationBeforeSave(presentation, cancel);
}

void CPowerPointEventsHandler::SlideShowNextClick(LPDISPATCH window, LPDISPATCH effect)
{
    // The window comes first and the effect second, both as bare dispatch pointers; neither is
    // checked for null here.
    if (m_listener)
        m_listener->OnSlideShowNextClick(window, effect);
}
