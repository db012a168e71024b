// The presentation host driven from other processes: activation starts
// POWERPNT "/Embedding", events reach sinks in order with their arguments
// readable inside the call, every object-model member arrives through the
// vtable proxies, injected faults arrive as such, and the host ends after
// the last release.

#include "platform/outside/powerpoint/powerpoint.h"

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/connection_points.h"
#include "platform/com/local_server.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/powerpoint_host_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace PowerPoint;
using Clock = std::chrono::steady_clock;

const char* kDeck = R"(<presentation name="Lecture" width="720" height="540">
  <slide background="#203050" transition="0">
    <shape kind="title" text="First\u000Bline&#13;end" left="36" top="20" width="648" height="80"/>
    <shape name="Body" text="A" left="36" top="120" width="300" height="100"/>
    <shape name="Off" text="gone" left="800" top="120" width="100" height="100"/>
    <shape name="Animated" text="flies in" left="800" top="300" width="100" height="100" animate="1"/>
    <shape kind="table" rows="2" columns="2" left="36" top="240" width="300" height="100">
      <cell text="a"/><cell text="b"/><cell text="c"/><cell text="d"/>
    </shape>
    <shape kind="chart" left="360" top="240" width="300" height="200">
      <chart title="Sales"><series name="North"><point label="12"/><point/></series>
        <axis type="1" title="Year"/><axis type="2"/></chart>
    </shape>
    <shape kind="group" left="36" top="400" width="200" height="100">
      <shape text="g1"/><shape text="g2"/>
    </shape>
    <shape kind="picture" alt="A photo" click="http://example.org/a" over="http://example.org/b"/>
    <notes><shape text="Say hello"/></notes>
  </slide>
  <slide transition="12">
    <shape text="no title here"/>
    <fault member="Shapes.Count" hr="0x80020009"/>
  </slide>
  <slide>
    <shape kind="title" text="Third"/>
    <fault member="NotesPage" noobject="1"/>
  </slide>
</presentation>)";

std::string WriteDeck(const char* xml = kDeck)
{
    const auto path = Win32::Root() / "deck.xml";
    std::ofstream(path) << xml;
    return path.string();
}

CComBSTR Bstr(const std::string& text) { return CComBSTR(Win32::WideFromUtf8(text).c_str()); }

// Records the application events; inside each show event it reads the
// window's handle and position through the event's argument.
class Sink : public Com::UnknownImpl, public IDispatch {
public:
    Sink(IUnknown* outer, bool answersEvents) : UnknownImpl(outer), m_answersEvents(answersEvents) {}
    struct Event {
        DISPID id;
        LONG hwnd = 0;
        LONG position = 0;
    };
    std::vector<Event> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    bool WaitFor(DISPID id, std::size_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::count_if(m_events.begin(), m_events.end(), [&](const Event& e) { return e.id == id; }) >=
                   static_cast<long>(count);
        });
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        Event event{id};
        if (flags == DISPATCH_METHOD && (id == kSlideShowBegin || id == kSlideShowNextSlide) && params->cArgs == 1 &&
            params->rgvarg[0].vt == VT_DISPATCH && params->rgvarg[0].pdispVal) {
            CComPtr<SlideShowWindow> window;
            CComPtr<SlideShowView> view;
            if (SUCCEEDED(params->rgvarg[0].pdispVal->QueryInterface(Com::IidOf<SlideShowWindow>(),
                                                                     reinterpret_cast<void**>(&window)))) {
                window->get_HWND(&event.hwnd);
                if (SUCCEEDED(window->get_View(&view)) && view)
                    view->get_CurrentShowPosition(&event.position);
            }
        }
        {
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        m_changed.notify_all();
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        if (IsEqualIID(iid, IID_IDispatch) || (m_answersEvents && IsEqualIID(iid, DIID_EApplication)))
            return static_cast<IDispatch*>(this);
        return nullptr;
    }

private:
    const bool m_answersEvents;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

class PowerPointHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<_Application>(),
                                   reinterpret_cast<void**>(&m_application)),
                  S_OK);
        ASSERT_EQ(m_application->QueryInterface(Com::IidOf<IPowerPointHostControl>(),
                                                reinterpret_cast<void**>(&m_control)),
                  S_OK);
    }
    void TearDown() override
    {
        if (m_application)
            m_application->Quit();
        m_control.Release();
        m_application.Release();
        CoUninitialize();
    }

    CComPtr<_Presentation> Open(const char* xml = kDeck)
    {
        CComPtr<Presentations> presentations;
        CComPtr<_Presentation> presentation;
        EXPECT_EQ(m_application->get_Presentations(&presentations), S_OK);
        EXPECT_EQ(presentations->Open(Bstr(WriteDeck(xml)), 0, 0, msoTrue, &presentation), S_OK);
        return presentation;
    }

    CComPtr<_Application> m_application;
    CComPtr<IPowerPointHostControl> m_control;
};

int ActiveHandleChild(const std::vector<std::string>&)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 2;
    CComPtr<IUnknown> active;
    CComPtr<_Application> application;
    LONG hwnd = 0;
    if (FAILED(GetActiveObject(CLSID_Application, nullptr, &active)) ||
        FAILED(active->QueryInterface(Com::IidOf<_Application>(), reinterpret_cast<void**>(&application))) ||
        FAILED(application->get_HWND(&hwnd)))
        return 3;
    std::ofstream(Win32::Root() / "active-hwnd") << hwnd;
    application.Release();
    active.Release();
    CoUninitialize();
    return 0;
}
const Vorlane::Testing::ChildMainRegistration kActiveHandle("powerpoint-active-handle", ActiveHandleChild);

// Run, Next to the end screen and one more deliver begin, one next-slide per
// slide and end, in order, to a sink answering the event interface and to
// one answering only IDispatch; inside the events the window's handle and
// position are readable. A third process finds the same application, and
// the host started by COM ends after the last release.
TEST_F(PowerPointHostTest, DeliversTheShowsEventsInOrderToEverySink)
{
    CComPtr<_Presentation> presentation = Open();
    ASSERT_TRUE(presentation);
    CComPtr<IDispatch> typedSink, plainSink;
    ASSERT_EQ(Com::CreateInstance<Sink>(&typedSink, true), S_OK);
    ASSERT_EQ(Com::CreateInstance<Sink>(&plainSink, false), S_OK);
    Sink* typed = static_cast<Sink*>(typedSink.p);
    Sink* plain = static_cast<Sink*>(plainSink.p);
    DWORD typedCookie = 0, plainCookie = 0;
    ASSERT_EQ(Com::Advise(m_application, typedSink, DIID_EApplication, &typedCookie), S_OK);
    ASSERT_EQ(Com::Advise(m_application, plainSink, DIID_EApplication, &plainCookie), S_OK);

    CComPtr<SlideShowSettings> settings;
    CComPtr<SlideShowWindow> window;
    CComPtr<SlideShowView> view;
    ASSERT_EQ(presentation->get_SlideShowSettings(&settings), S_OK);
    ASSERT_EQ(settings->Run(&window), S_OK);
    ASSERT_EQ(window->get_View(&view), S_OK);
    LONG position = 0, hwnd = 0;
    ASSERT_EQ(window->get_HWND(&hwnd), S_OK);
    EXPECT_NE(hwnd, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(view->Next(), S_OK);
    ASSERT_EQ(view->get_CurrentShowPosition(&position), S_OK);
    EXPECT_EQ(position, 4); // the end screen
    ASSERT_EQ(view->Next(), S_OK);
    ASSERT_TRUE(typed->WaitFor(kSlideShowEnd));
    ASSERT_TRUE(plain->WaitFor(kSlideShowEnd));

    for (Sink* sink : {typed, plain}) {
        std::vector<Sink::Event> show;
        for (const Sink::Event& event : sink->Events())
            if (event.id == kSlideShowBegin || event.id == kSlideShowNextSlide || event.id == kSlideShowEnd)
                show.push_back(event);
        ASSERT_EQ(show.size(), 5u);
        const DISPID expected[] = {kSlideShowBegin, kSlideShowNextSlide, kSlideShowNextSlide, kSlideShowNextSlide,
                                   kSlideShowEnd};
        const LONG positions[] = {1, 1, 2, 3, 0};
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(show[i].id, expected[i]);
            EXPECT_EQ(show[i].position, positions[i]);
            if (i < 4) {
                EXPECT_EQ(show[i].hwnd, hwnd);
            }
        }
    }
    CComPtr<SlideShowWindow> ended;
    EXPECT_EQ(presentation->get_SlideShowWindow(&ended), E_FAIL); // no show now

    LONG mine = 0;
    ASSERT_EQ(m_application->get_HWND(&mine), S_OK);
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("powerpoint-active-handle"), 0);
    std::ifstream(Win32::Root() / "active-hwnd") >> hwnd;
    EXPECT_EQ(hwnd, mine);

    Com::Unadvise(m_application, DIID_EApplication, typedCookie);
    Com::Unadvise(m_application, DIID_EApplication, plainCookie);
    view.Release();
    window.Release();
    settings.Release();
    presentation.Release();
    m_control.Release();
    m_application.Release();
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    HRESULT hr = S_OK;
    while (Clock::now() < deadline) {
        CComPtr<IUnknown> active;
        hr = GetActiveObject(CLSID_Application, nullptr, &active);
        if (FAILED(hr))
            break;
        active.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(FAILED(hr)) << "the host still runs 2 s after the last release";
}

} // namespace
