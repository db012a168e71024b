// Advising the command bar's button sinks and the application-event sink,
// and withdrawing the latter.

#include "addin/powerpoint_addin.h"

#include "addin/addin_com_error.h"

#include "platform/com/connection_points.h"
#include "platform/ui/message_box.h"

namespace Addin {

// hr carries the first failure past all later steps: the buttons, then the application's
// connection point, then the handler. The user sees that code in the message box, while the caller
// gets E_FAIL for every cause.
HRESULT CPowerPointAddin::AttachEvents()
{
    HRESULT hr = S_OK;
    const auto advise = [&](auto& sink, Office::_CommandBarButton* button) {
        if (SUCCEEDED(hr))
            hr = button ? sink.DispEventAdvise(button) : E_POINTER;
    };
    // The cast names the base sink whose DispEventAdvise is meant, as this class derives from
    // several of them.
    advise(static_cast<RecordClickSink&>(*this), recordButton);
    advise(static_cast<StopClickSink&>(*this), stopButton);
    advise(static_cast<SettingsClickSink&>(*this), settingsButton);
    advise(static_cast<LoginClickSink&>(*this), loginButton);
    advise(static_cast<LogoutClickSink&>(*this), logoutButton);
    if (SUCCEEDED(hr)) {
        CComPtr<IConnectionPointContainer> container;
        hr = powerPoint->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
        if (SUCCEEDED(hr))
            hr = container->FindConnectionPoint(PowerPoint::DIID_EApplication, &powerPointEvents);
        if (SUCCEEDED(hr) && !powerPointEvents)
            hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        auto* handler = new CPowerPointEventsHandler();
        // Set before Advise, since events may arrive as soon as the connection stands.
        handler->listener = this;
        CComPtr<IUnknown> unknown;
        hr = handler->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
        if (SUCCEEDED(hr))
            hr = powerPointEvents->Advise(unknown, &powerPointEventsCookie);
        if (SUCCEEDED(hr)) {
            powerPointEventsHandler = handler;
            // new, QueryInterface and this call make three references; the two releases below
            // leave the one that the member owns, next to any the event source holds.
            handler->AddRef();
        } else
            powerPointEvents.Release();
        unknown.Release();
        handler->Release();
    }
    if (FAILED(hr)) {
        const CString text = FormatMessageText(L"%1!s! (0x%2!08X!)", LoadAddinString(IDS_ADVISE_FAILED),
                                               static_cast<DWORD>(hr));
        AddinMessageBoxText(GetPowerPointMainWindow(), text, MB_OK);
        return E_FAIL;
    }
    return S_OK;
}

// Both pointers are cleared when done, so a second call finds nothing to do.
void CPowerPointAddin::DetachPowerPointEvents()
{
    // A pending show end must find nobody once the add-in is gone.
    if (powerPointEventsHandler) {
        powerPointEventsHandler->listener = nullptr;
        ClearPendingSlideShowEndTarget(powerPointEventsHandler);
        powerPointEventsHandler->Release();
        powerPointEventsHandler = nullptr;
    }
    if (!powerPointEvents)
        return;
    try {
        // A failed Unadvise is traced and no more, so the connection point and the cookie are
        // still given up.
        Com::CheckResult(powerPointEvents->Unadvise(powerPointEventsCookie));
    } catch (const _com_error& error) {
        ADDIN_TRACE_COM_ERROR(error);
    }
    powerPointEvents.Release();
    powerPointEventsCookie = 0;
}

} // namespace Addin
