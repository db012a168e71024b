#pragma once
// The presentation program's application events: a hand-written dispatch
// object advised on EApplication that hands presentation close, show begin
// and, 10 ms later from a thread timer, show end to a listener.

#include "platform/com/dispatch.h"
#include "platform/ui/ui_types.h"

#include <atomic>

namespace Addin {

class IPowerPointEvent {
public:
    virtual void OnPowerPointEventPresentationClose() = 0;
    virtual void OnPowerPointEventSlideShowBegin() = 0;
    virtual void OnPowerPointEventSlideShowEnd() = 0;

protected:
    ~IPowerPointEvent() = default;
};

class CPowerPointEventsHandler : public IDispatch {
public:
    CPowerPointEventsHandler() = default;
    CPowerPointEventsHandler(const CPowerPointEventsHandler&) = delete;
    CPowerPointEventsHandler& operator=(const CPowerPointEventsHandler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argError) override;

    // Not counted; null makes every event do nothing.
    IPowerPointEvent* listener = nullptr;

private:
    virtual ~CPowerPointEventsHandler();

    std::atomic<LONG> referenceCount{1};
};

// The one-shot timer of a deferred show end.
void SlideShowEndTimerProc(HWND window, UINT message, UINT_PTR timerId, DWORD time);

// The handler a pending end timer reaches; null when none (or it was cleared).
CPowerPointEventsHandler* PendingSlideShowEndTarget();
void ClearPendingSlideShowEndTarget(CPowerPointEventsHandler* handler);

} // namespace Addin
