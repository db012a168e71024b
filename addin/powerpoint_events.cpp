/*
 * Receives an application's event calls through IDispatch and hands them to a listener.
 * Presentation close and show begin reach the listener inside Invoke, while show end is parked in
 * a file-wide pointer and delivered by a thread timer, so that thread must keep dispatching
 * messages. The pointer owns no reference, which is why the final Release clears it before the
 * object goes.
 */
#include "addin/powerpoint_events.h"

#include "platform/mfc/module_state.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/ui/timers.h"

namespace Addin {

namespace {

constexpr UINT kSlideShowEndDelayMs = 10;

// The handler whose deferred show end is due; not counted.
CPowerPointEventsHandler* pendingEndTarget = nullptr;

} // namespace

CPowerPointEventsHandler* PendingSlideShowEndTarget() { return pendingEndTarget; }

void ClearPendingSlideShowEndTarget(CPowerPointEventsHandler* handler)
{
    // Null clears whichever handler is pending; otherwise another handler's pending end is left
    // alone.
    if (!handler || pendingEndTarget == handler)
        pendingEndTarget = nullptr;
}

CPowerPointEventsHandler::~CPowerPointEventsHandler() = default;

HRESULT CPowerPointEventsHandler::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CPowerPointEventsHandler::AddRef() { return static_cast<ULONG>(++referenceCount); }

ULONG CPowerPointEventsHandler::Release()
{
    // The result is kept in a local because the member is gone after the delete. The count starts
    // at 1 for the creator.
    const LONG count = --referenceCount;
    if (count == 0) {
        ClearPendingSlideShowEndTarget(this);
        delete this;
    }
    return static_cast<ULONG>(count);
}

HRESULT CPowerPointEventsHandler::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT CPowerPointEventsHandler::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }

HRESULT CPowerPointEventsHandler::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }

HRESULT CPowerPointEventsHandler::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                         UINT*)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (flags != DISPATCH_METHOD)
        return S_OK;
    switch (id) {
    case PowerPoint::kPresentationClose:
        if (listener)
            listener->OnPowerPointEventPresentationClose();
        break;
    case PowerPoint::kSlideShowBegin:
        if (listener)
            listener->OnPowerPointEventSlideShowBegin();
        break;
    case PowerPoint::kSlideShowEnd:
        // With no window, SetTimer ignores the id 0 and makes up its own, which the callback
        // receives as timerId.
        pendingEndTarget = this;
        SetTimer(nullptr, 0, kSlideShowEndDelayMs, &SlideShowEndTimerProc);
        break;
    default:
        break;
    }
    return S_OK;
}

void SlideShowEndTimerProc(HWND, UINT, UINT_PTR timerId, DWORD)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // A timer repeats until killed; killing it first keeps it one-shot even if the listener runs a
    // message loop.
    KillTimer(nullptr, timerId);
    if (pendingEndTarget && pendingEndTarget->listener)
        pendingEndTarget->listener->OnPowerPointEventSlideShowEnd();
}

} // namespace Addin
