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
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    return true;
}

void HostTest::SetUp()
{
    ASSERT_TRUE(AfxOleInit());
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<_Application>(),
                               reinterpret_cast<void**>(&application)),
              S_OK);
    ASSERT_EQ(application->QueryInterface(Com::IidOf<IPowerPointHostControl>(), reinterpret_cast<void**>(&control)),
              S_OK);
}

void HostTest::TearDown()
{
    if (control)
        control->ClearFaults();
    if (application)
        application->Quit();
    control.Release();
    application.Release();
    AfxOleTerm();
}

CComPtr<_Presentation> HostTest::Open(const std::string& script)
{
    CComPtr<_Presentation> presentation;
    EXPECT_EQ(control->OpenScript(CComBSTR(Win32::WideFromUtf8(script).c_str()), &presentation), S_OK) << script;
    return presentation;
}

CComPtr<SlideShowView> HostTest::Show(_Presentation* presentation, LONG position)
{
    CComPtr<SlideShowSettings> settings;
    CComPtr<SlideShowWindow> window;
    CComPtr<SlideShowView> view;
    if (!presentation || FAILED(presentation->get_SlideShowSettings(&settings)) || !settings ||
        FAILED(settings->Run(&window)) || !window || FAILED(window->get_View(&view)) || !view) {
        ADD_FAILURE() << "the show did not run";
        return view;
    }
    if (position != 1) {
        EXPECT_EQ(view->GotoSlide(position, msoFalse), S_OK);
    }
    return view;
}

HRESULT HostTest::Fire(DISPID id, const CComVariant& first, const CComVariant& second)
{
    return control->FireEvent(id, first, second);
}

int HostTest::AdvisedSinks()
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
        if (data.pUnk)
            data.pUnk->Release();
        ++count;
    }
    return count;
}

} // namespace PowerPointTesting
