// The framework's automation maps against the presentation host in its own
// process: a command target advised on the application's events through its
// interface map takes each event shape by its dispatch map, and once
// deleted while the host still holds it, answers as disconnected; a simple
// sink of a button takes the host's real click by its sink map and, when its
// owner goes, leaves nothing the host could reach.

#include "platform/outside/powerpoint/powerpoint.h"

#include "platform/com/apartment_calls.h"
#include "platform/com/connection_points.h"
#include "platform/com/sink_map.h"
#include "platform/mfc/afx_ole.h"
#include "platform/mfc/dispatch_map.h"
#include "platform/mfc/interface_map.h"
#include "platform/win32/root.h"
#include "platform/win32/sync.h"
#include "testing/powerpoint_host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace PowerPoint;

const wchar_t kMapsDeck[] = L"<presentation name=\"Maps\"><slide><shape kind=\"title\" text=\"One\"/></slide></presentation>";

// The identity of an object (its IUnknown), as a process compares them.
CComPtr<IUnknown> Identity(IUnknown* object)
{
    CComPtr<IUnknown> identity;
    if (object)
        object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    return identity;
}

struct MapsEvent {
    std::string member;
    CComPtr<IUnknown> first;
    CComPtr<IUnknown> second;
    BOOL cancel = -1;
};

// The three argument shapes of the application's events.
class EventsTarget : public CCmdTarget {
public:
    explicit EventsTarget(std::vector<MapsEvent>& events) : m_events(events) { EnableAutomation(); }

    void OnSelection(LPDISPATCH selection) { m_events.push_back({"selection", Identity(selection), nullptr, -1}); }
    void OnRightClick(LPDISPATCH selection, BOOL cancel)
    {
        m_events.push_back({"right click", Identity(selection), nullptr, cancel});
    }
    void OnActivate(LPDISPATCH presentation, LPDISPATCH window)
    {
        m_events.push_back({"activate", Identity(presentation), Identity(window), -1});
    }
    void OnShowBegin(LPDISPATCH window) { m_events.push_back({"show begin", Identity(window), nullptr, -1}); }

private:
    std::vector<MapsEvent>& m_events;
    DECLARE_DISPATCH_MAP()
    DECLARE_INTERFACE_MAP()
};

BEGIN_DISPATCH_MAP(EventsTarget, CCmdTarget)
    DISP_FUNCTION_ID(EventsTarget, "WindowSelectionChange", kWindowSelectionChange, OnSelection, VT_EMPTY, VTS_DISPATCH)
    DISP_FUNCTION_ID(EventsTarget, "WindowBeforeRightClick", kWindowBeforeRightClick, OnRightClick, VT_EMPTY,
                     VTS_DISPATCH VTS_BOOL)
    DISP_FUNCTION_ID(EventsTarget, "WindowActivate", kWindowActivate, OnActivate, VT_EMPTY, VTS_DISPATCH VTS_DISPATCH)
    DISP_FUNCTION_ID(EventsTarget, "SlideShowBegin", kSlideShowBegin, OnShowBegin, VT_EMPTY, VTS_DISPATCH)
END_DISPATCH_MAP()

BEGIN_INTERFACE_MAP(EventsTarget, CCmdTarget)
    INTERFACE_PART(EventsTarget, DIID_EApplication, Dispatch)
END_INTERFACE_MAP()

inline constexpr _ATL_FUNC_INFO kButtonClickInfo = {CC_STDCALL, VT_EMPTY, 2, {VT_DISPATCH, VT_BOOL | VT_BYREF}};

// One button's click sink.
class ButtonOwner final : public IDispEventSimpleImpl<7580, ButtonOwner, &Office::DIID__CommandBarButtonEvents> {
public:
    using RecordSink = IDispEventSimpleImpl<7580, ButtonOwner, &Office::DIID__CommandBarButtonEvents>;
    ButtonOwner() : clicked(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}
    ~ButtonOwner() { CloseHandle(clicked); }

    void OnClickRecord(IDispatch* control, VARIANT_BOOL* cancel)
    {
        controls.push_back(Identity(control));
        cancels.push_back(cancel ? *cancel : VARIANT_TRUE);
        SetEvent(clicked);
    }

    HANDLE clicked;
    std::vector<CComPtr<IUnknown>> controls;
    std::vector<VARIANT_BOOL> cancels;

    BEGIN_SINK_MAP(ButtonOwner)
        SINK_ENTRY_INFO(7580, Office::DIID__CommandBarButtonEvents, Office::kClick, OnClickRecord, &kButtonClickInfo)
    END_SINK_MAP()
};

// A client of the host in a single-threaded apartment made by the framework;
// the host's event point writes its failures to a log in the test's root.
class AutomationMapsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
        m_hostLog = (Win32::Root() / "host-events.log").string();
        const std::string configuration = (Win32::Root() / "host-log.properties").string();
        std::ofstream(configuration) << "log4j.rootLogger=OFF\n"
                                        "log4j.logger.PowerPointHost.EventPoint=WARN, events\n"
                                        "log4j.appender.events=org.apache.log4j.FileAppender\n"
                                        "log4j.appender.events.File="
                                     << m_hostLog
                                     << "\n"
                                        "log4j.appender.events.layout=org.apache.log4j.PatternLayout\n"
                                        "log4j.appender.events.layout.ConversionPattern=%m%n\n";
        ASSERT_TRUE(AfxOleInit());
        // The host started by this activation reads its logging from there.
        ::setenv("LOG4CXX_CONFIGURATION", configuration.c_str(), 1);
        const HRESULT created = CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                                 Com::IidOf<_Application>(), reinterpret_cast<void**>(&m_application));
        ::unsetenv("LOG4CXX_CONFIGURATION");
        ASSERT_EQ(created, S_OK);
        ASSERT_EQ(m_application->QueryInterface(Com::IidOf<IPowerPointHostControl>(),
                                                reinterpret_cast<void**>(&m_control)),
                  S_OK);
        ASSERT_EQ(m_control->OpenScript(CComBSTR(kMapsDeck), &m_presentation), S_OK);
    }
    void TearDown() override
    {
        m_presentation.Release();
        if (m_application)
            m_application->Quit();
        m_control.Release();
        m_application.Release();
        AfxOleTerm();
    }
    HRESULT Fire(DISPID id, const CComVariant& first = CComVariant(), const CComVariant& second = CComVariant())
    {
        return m_control->FireEvent(id, first, second);
    }
    // What the host's event point logged: a line per failed event, as
    // "Fire(): sink N failed event ID, 0xHRESULT" (the number's base may vary).
    std::string HostLog() const
    {
        std::ifstream in(m_hostLog);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string m_hostLog;
    CComPtr<_Application> m_application;
    CComPtr<IPowerPointHostControl> m_control;
    CComPtr<_Presentation> m_presentation;
};

TEST_F(AutomationMapsTest, TheHostsEventsReachTheDispatchMapWithTheHostsObjects)
{
    std::vector<MapsEvent> events;
    auto* target = new EventsTarget(events);
    DWORD cookie = 0;
    ASSERT_EQ(Com::Advise(m_application, target->GetIDispatch(FALSE), DIID_EApplication, &cookie), S_OK);
    const CComPtr<IUnknown> presentation = Identity(m_presentation);
    const CComPtr<IUnknown> application = Identity(m_application);

    const CComVariant presentationArgument(static_cast<IDispatch*>(m_presentation.p));
    const CComVariant applicationArgument(static_cast<IDispatch*>(m_application.p));
    ASSERT_EQ(Fire(kWindowSelectionChange, presentationArgument), S_OK);
    ASSERT_EQ(Fire(kWindowBeforeRightClick, presentationArgument, CComVariant(true)), S_OK);
    ASSERT_EQ(Fire(kWindowBeforeRightClick, applicationArgument, CComVariant(false)), S_OK);
    ASSERT_EQ(Fire(kWindowActivate, presentationArgument, applicationArgument), S_OK);
    ASSERT_EQ(events.size(), 4u) << "each event is taken inside the host's call";
    EXPECT_EQ(events[0].member, "selection");
    EXPECT_EQ(events[0].first, presentation);
    EXPECT_EQ(events[1].member, "right click");
    EXPECT_EQ(events[1].first, presentation);
    EXPECT_EQ(events[1].cancel, TRUE);
    EXPECT_EQ(events[2].first, application);
    EXPECT_EQ(events[2].cancel, FALSE);
    EXPECT_EQ(events[3].member, "activate");
    EXPECT_EQ(events[3].first, presentation);
    EXPECT_EQ(events[3].second, application);

    // The id without an entry, and calls that are no method, reach nothing.
    ASSERT_EQ(Fire(2012, presentationArgument), S_OK);
    ASSERT_EQ(Fire(kWindowSelectionChange), S_OK) << "a missing argument";
    EXPECT_EQ(events.size(), 4u);
    DISPPARAMS one{const_cast<CComVariant*>(&presentationArgument), nullptr, 1, 0};
    EXPECT_EQ(target->GetIDispatch(FALSE)->Invoke(kWindowSelectionChange, IID_NULL, 0, DISPATCH_PROPERTYGET, &one,
                                                   nullptr, nullptr, nullptr),
              DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(events.size(), 4u);
    const std::string log = HostLog();
    EXPECT_NE(log.find("0x80020003"), std::string::npos) << "DISP_E_MEMBERNOTFOUND in the host: " << log;
    EXPECT_EQ(log.find("0x80010108"), std::string::npos) << log;

    // Deleted while the host still holds it (as when an Unadvise failed): the
    // next event is answered as disconnected and reaches no freed memory.
    delete target;
    events.clear();
    ASSERT_EQ(Fire(kSlideShowBegin, presentationArgument), S_OK);
    EXPECT_TRUE(events.empty());
    EXPECT_NE(HostLog().find("0x80010108"), std::string::npos) << "RPC_E_DISCONNECTED in the host: " << HostLog();
}

TEST_F(AutomationMapsTest, AButtonsClickReachesItsSinkOnceAndAGoneOwnerLeavesNothingToCall)
{
    CComPtr<Office::CommandBars> bars;
    CComPtr<Office::CommandBar> bar;
    CComPtr<Office::CommandBarControls> controls;
    CComPtr<Office::CommandBarControl> control;
    CComPtr<Office::_CommandBarButton> button;
    const CComVariant none;
    ASSERT_EQ(m_application->get_CommandBars(&bars), S_OK);
    ASSERT_EQ(bars->Add(CComVariant(L"Maps Bar"), CComVariant(Office::msoBarTop), none, CComVariant(true), &bar), S_OK);
    ASSERT_EQ(bar->get_Controls(&controls), S_OK);
    ASSERT_EQ(controls->Add(CComVariant(Office::msoControlButton), none, none, none, CComVariant(false), &control),
              S_OK);
    ASSERT_EQ(control->QueryInterface(Com::IidOf<Office::_CommandBarButton>(), reinterpret_cast<void**>(&button)),
              S_OK);
    ASSERT_EQ(button->put_Caption(CComBSTR(L"Record")), S_OK);
    ASSERT_EQ(bar->put_Visible(VARIANT_TRUE), S_OK);
    ASSERT_EQ(m_application->put_Visible(msoTrue), S_OK);

    auto* owner = new ButtonOwner;
    ASSERT_EQ(owner->RecordSink::DispEventAdvise(button), S_OK);
    EXPECT_EQ(owner->RecordSink::DispEventAdvise(button), E_FAIL);

    // A real click on the host's window, then Execute: one Click each.
    ASSERT_EQ(m_control->ClickControl(CComBSTR(L"Maps Bar"), 1), S_OK);
    DWORD index = 99;
    ASSERT_EQ(CoWaitForMultipleHandles(0, 10000, 1, &owner->clicked, &index), S_OK);
    ASSERT_EQ(button->Execute(), S_OK);
    ASSERT_EQ(owner->controls.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(owner->controls[i], Identity(button)) << "the button itself";
        EXPECT_EQ(owner->cancels[i], VARIANT_FALSE) << "the cancel flag read through its pointer";
    }

    EXPECT_EQ(owner->RecordSink::DispEventUnadvise(button), S_OK);
    EXPECT_EQ(owner->RecordSink::m_dwEventCookie, kNoEventAdvice);
    ASSERT_EQ(button->Execute(), S_OK);
    EXPECT_EQ(owner->controls.size(), 2u);

    // Advised again, and also held by the application's events (through
    // IDispatch): the owner's end unadvises the first and disconnects both.
    ASSERT_EQ(owner->RecordSink::DispEventAdvise(button), S_OK);
    DWORD applicationCookie = 0;
    ASSERT_EQ(Com::Advise(m_application, static_cast<IDispatch*>(static_cast<ButtonOwner::RecordSink*>(owner)),
                          DIID_EApplication, &applicationCookie),
              S_OK);
    delete owner;
    ASSERT_EQ(button->Execute(), S_OK);
    ASSERT_EQ(Fire(kSlideShowBegin, CComVariant(static_cast<IDispatch*>(m_presentation.p))), S_OK);
    // One failure, the application's event: the button's advice was withdrawn.
    const std::string log = HostLog();
    EXPECT_NE(log.find("0x80010108"), std::string::npos) << "RPC_E_DISCONNECTED in the host: " << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

} // namespace
