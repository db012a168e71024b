/*
 * Starts a presentation host over COM and drives it for one test. The session keeps two pointers
 * to it, the application for object model calls and the control interface for scripts, faults and
 * events. Start must succeed before the other calls, which use these pointers unchecked, while End
 * also copes with a start that stopped halfway. The fixture puts the session between AfxOleInit
 * and AfxOleTerm, so COM is ready before the first call and the session's pointers are gone before
 * it closes.
 */
#include "recording/powerpoint/powerpoint_host_test_support.h"

#include "platform/com/activation.h"
#include "platform/com/bstr.h"
#include "platform/com/connection_points.h"
#include "platform/mfc/afx_ole.h"
#include "platform/ui/ui.h"
#include "platform/win32/text.h"
#include "testing/powerpoint_host_fixture.h"

#include <chrono>

namespace PowerPointTesting {

using namespace PowerPoint;

// COM returns the same IUnknown pointer for one object whichever interface is asked, so two
// results can be compared directly. Null gives null.
CComPtr<IUnknown> Identity(IUnknown* object)
{
    CComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    return identity;
}

bool PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The 100 ms limit lets a condition that changes without a message, and the deadline, be
        // noticed.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        // The queue is drained before the next wait, because messages already seen do not wake it
        // again. Timers without a window run their procedure in DispatchMessageW.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

::testing::AssertionResult HostSession::Start()
{
    if (!Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT))
        return ::testing::AssertionFailure() << "the host could not be registered";
    if (const HRESULT hr = CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                            Com::IidOf<_Application>(), reinterpret_cast<void**>(&application));
        FAILED(hr))
        return ::testing::AssertionFailure() << "the host did not start: " << std::hex << hr;
    if (FAILED(application->QueryInterface(Com::IidOf<IPowerPointHostControl>(), reinterpret_cast<void**>(&control))))
        return ::testing::AssertionFailure() << "the host has no control interface";
    return ::testing::AssertionSuccess();
}

// Faults are cleared first so that none of them can hit Quit. The null checks serve a failed
// start, after which the framework still runs TearDown.
void HostSession::End()
{
    if (control)
        control->ClearFaults();
    if (application)
        application->Quit();
    control.Release();
    application.Release();
}

void HostTest::SetUp()
{
    ASSERT_TRUE(AfxOleInit());
    ASSERT_TRUE(Start());
}

void HostTest::TearDown()
{
    End();
    AfxOleTerm();
}

CComPtr<_Presentation> HostSession::Open(const std::string& script)
{
    CComPtr<_Presentation> presentation;
    EXPECT_EQ(control->OpenScript(CComBSTR(Win32::WideFromUtf8(script).c_str()), &presentation), S_OK) << script;
    return presentation;
}

CComPtr<SlideShowView> HostSession::Show(_Presentation* presentation, LONG position)
{
    CComPtr<SlideShowSettings> settings;
    CComPtr<SlideShowWindow> window;
    CComPtr<SlideShowView> view;
    if (!presentation || FAILED(presentation->get_SlideShowSettings(&settings)) || !settings ||
        FAILED(settings->Run(&window)) || !window || FAILED(window->get_View(&view)) || !view) {
        ADD_FAILURE() << "the show did not run";
        return view;
    }
    // GotoSlide is called only for another position than the first.
    if (position != 1) {
        EXPECT_EQ(view->GotoSlide(position, msoFalse), S_OK);
    }
    return view;
}

HRESULT HostSession::Fire(DISPID id, const CComVariant& first, const CComVariant& second)
{
    return control->FireEvent(id, first, second);
}

// Returns -1 when the connections cannot be listed, which keeps that case apart from 0 sinks.
int HostSession::AdvisedSinks()
{
    CComPtr<IConnectionPointContainer> container;
    CComPtr<IConnectionPoint> point;
    CComPtr<IEnumConnections> connections;
    if (FAILED(application->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))) ||
        FAILED(container->FindConnectionPoint(DIID_EApplication, &point)) ||
        FAILED(point->EnumConnections(&connections)))
        return -1;
    int count = 0;
    CONNECTDATA data{};
    ULONG fetched = 0;
    while (connections->Next(1, &data, &fetched) == S_OK && fetched == 1) {
        // Next hands over a reference with each connection, and the caller has to release it.
        if (data.pUnk)
            data.pUnk->Release();
        ++count;
    }
    return count;
}

} // namespace PowerPointTesting
