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
#include "platform/com/typelib.h"
#include "platform/outside/powerpoint/test_addin/test_addin.h"
#include "platform/ui/test_api.h"
#include "platform/win32/regkey.h"
#include "platform/win32/root.h"
#include "platform/win32/version_resource.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/powerpoint_host_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// Starts the host, drives it from this client process and checks what comes back as return codes,
// recorded events, files and rendered images. HostClient registers and activates the host;
// fixtures that need registry entries or a monitor list write them before that activation. Open
// writes an XML script to a file and passes it to the host, Run starts a show on the result, and
// Sink collects events under a mutex while the test thread waits for them. Child processes and the
// test add-in report through files under Win32::Root(). The user-start, early-client and
// registration tests manage COM and processes themselves, without HostClient.
extern char** environ;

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

// The file name is fixed, so a later call replaces the script an earlier one wrote.
std::string WriteDeck(const char* xml = kDeck)
{
    const auto path = Win32::Root() / "deck.xml";
    // The stream is a temporary that is flushed and closed at the end of this statement. The file
    // is therefore complete before its path reaches the host, which opens it from another process.
    std::ofstream(path) << xml;
    return path.string();
}

// Takes UTF-8. When used directly as a call argument the result lives until that call's full
// expression ends, so the string outlasts the cross-process call without a named variable.
CComBSTR Bstr(const std::string& text) { return CComBSTR(Win32::WideFromUtf8(text).c_str()); }

// Records the application events; inside each show event it reads the
// window's handle and position through the event's argument.
class Sink : public Com::UnknownImpl, public IDispatch {
public:
    // With answersEvents false the sink refuses the event interface id and offers IDispatch alone,
    // the second kind of sink the host has to serve.
    Sink(IUnknown* outer, bool answersEvents) : UnknownImpl(outer), m_answersEvents(answersEvents) {}
    // hwnd and position stay 0 for events whose argument Invoke does not read and for reads that
    // fail. The expected position 0 of the end event in the show test rests on this.
    struct Event {
        DISPID id;
        LONG hwnd = 0;
        LONG position = 0;
    };
    // Returns a copy made under the lock, because Invoke may append from another thread while the
    // caller walks the list.
    std::vector<Event> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    // Counts matching events since the sink was created, not since this call. Waiting for one more
    // event therefore needs a higher count, for example 2 for the second next-slide. Returns false
    // if the count is not reached in 10 seconds.
    bool WaitFor(DISPID id, std::size_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first sleep and with the mutex held, so an event
        // recorded before the call, or between the test and the sleep, is not missed.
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
    // Names cannot be resolved on this sink, and it has no type information either, so a caller
    // has to know the numeric event ids.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    // Runs while the host is still firing the event. The reads below are nested calls back into
    // the host, which must be able to serve them before this call has returned. Events with other
    // arguments are recorded by id alone.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        Event event{id};
        // The type tag is checked before the union is read, as pdispVal means something only for
        // VT_DISPATCH. The method flag and the argument count are checked first, so rgvarg[0] is
        // known to exist.
        if (flags == DISPATCH_METHOD && (id == kSlideShowBegin || id == kSlideShowNextSlide) && params->cArgs == 1 &&
            params->rgvarg[0].vt == VT_DISPATCH && params->rgvarg[0].pdispVal) {
            CComPtr<SlideShowWindow> window;
            CComPtr<SlideShowView> view;
            // The argument arrives as a plain IDispatch, so the vtable interface has to be asked
            // for. The event's own reference belongs to the caller and is left alone; the CComPtr
            // releases the one gained here.
            if (SUCCEEDED(params->rgvarg[0].pdispVal->QueryInterface(Com::IidOf<SlideShowWindow>(),
                                                                     reinterpret_cast<void**>(&window)))) {
                window->get_HWND(&event.hwnd);
                if (SUCCEEDED(window->get_View(&view)) && view)
                    view->get_CurrentShowPosition(&event.position);
            }
        }
        {
            // The lock is taken after the calls into the host, so a slow cross-process read does
            // not block a test thread in Events or WaitFor. As the event is added last, a waiter
            // that sees it also sees its handle and position.
            std::lock_guard lock(m_mutex);
            m_events.push_back(event);
        }
        // Notifies after the lock's scope has closed, so a woken waiter can take the mutex at
        // once.
        m_changed.notify_all();
        return S_OK;
    }

protected:
    // A dispatch interface has the same vtable as IDispatch, so one pointer answers both ids. Null
    // for the event id means the host can reach this sink through IDispatch alone.
    void* FindInterface(REFIID iid) override
    {
        if (IsEqualIID(iid, IID_IDispatch) || (m_answersEvents && IsEqualIID(iid, DIID_EApplication)))
            return static_cast<IDispatch*>(this);
        return nullptr;
    }

private:
    const bool m_answersEvents;
    // Guards m_events, which Invoke fills while the test thread reads. WaitFor sleeps on m_changed
    // with this mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

// A client of the host started by COM: the host registered, this process
// in the multithreaded apartment, the application and its control.
class HostClient : public ::testing::Test {
protected:
    // A failed ASSERT returns from this function alone and leaves the later members null. Called
    // from SetUp, it also makes googletest skip the test body but still run TearDown, which
    // therefore copes with a partial start.
    void StartHost()
    {
        // Registration has to come before CoCreateInstance, because COM finds the program to start
        // through the class's registry entry.
        ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Set only once CoInitializeEx has returned S_OK, so that TearDown's CoUninitialize stays
        // paired with a successful call.
        m_initialized = true;
        ASSERT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<_Application>(),
                                   reinterpret_cast<void**>(&m_application)),
                  S_OK);
        // The control is queried from the application and not activated separately, so faults,
        // clicks and keys sent through it act on the host under test.
        ASSERT_EQ(m_application->QueryInterface(Com::IidOf<IPowerPointHostControl>(),
                                                reinterpret_cast<void**>(&m_control)),
                  S_OK);
    }
    // Order matters: Quit needs the proxy, and both proxies have to be released before
    // CoUninitialize closes the apartment they belong to. A test that has already released
    // m_application skips Quit.
    void TearDown() override
    {
        if (m_application)
            m_application->Quit();
        m_control.Release();
        m_application.Release();
        if (m_initialized)
            CoUninitialize();
    }

    CComPtr<_Application> m_application;
    CComPtr<IPowerPointHostControl> m_control;
    bool m_initialized = false;
};

class PowerPointHostTest : public HostClient {
protected:
    void SetUp() override { StartHost(); }

    // A sink advised on the application for the rest of the test.
    Sink* AdviseSink(bool answersEvents)
    {
        CComPtr<IDispatch> sink;
        EXPECT_EQ(Com::CreateInstance<Sink>(&sink, answersEvents), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(Com::Advise(m_application, sink, DIID_EApplication, &cookie), S_OK);
        // The fixture holds the reference, so the raw pointer returned below is borrowed and stays
        // valid until the fixture is destroyed.
        m_sinks.push_back(sink);
        // The cast works because the pointer is the object itself, created in this process as a
        // Sink; on a proxy it would be invalid.
        return static_cast<Sink*>(sink.p);
    }

    // Keeps the proxies of one running show together. The settings are kept as well, so that a
    // test can change them and run a second show.
    struct Show {
        CComPtr<SlideShowSettings> settings;
        CComPtr<SlideShowWindow> window;
        CComPtr<SlideShowView> view;
        LONG hwnd = 0;
    };
    static Show Run(_Presentation* presentation)
    {
        // Non-fatal checks are used because the googletest ASSERT macros cannot return from a
        // function that gives back a value. Callers check show.view instead.
        Show show;
        EXPECT_EQ(presentation->get_SlideShowSettings(&show.settings), S_OK);
        EXPECT_EQ(show.settings->Run(&show.window), S_OK);
        EXPECT_EQ(show.window->get_View(&show.view), S_OK);
        EXPECT_EQ(show.window->get_HWND(&show.hwnd), S_OK);
        return show;
    }

    std::vector<CComPtr<IDispatch>> m_sinks;

    // Writes the script, then opens it by path. A failed open is reported here and gives a null
    // pointer, so callers assert on the result before using it.
    CComPtr<_Presentation> Open(const char* xml = kDeck)
    {
        CComPtr<Presentations> presentations;
        CComPtr<_Presentation> presentation;
        EXPECT_EQ(m_application->get_Presentations(&presentations), S_OK);
        EXPECT_EQ(presentations->Open(Bstr(WriteDeck(xml)), 0, 0, msoTrue, &presentation), S_OK);
        return presentation;
    }
};

// Whether the application's registration has gone (its host ended) within limit.
bool HostEndsWithin(std::chrono::seconds limit)
{
    // The caller must have dropped its own references first, since this function only watches. Any
    // failure of GetActiveObject counts as the host having ended.
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        CComPtr<IUnknown> active;
        if (FAILED(GetActiveObject(CLSID_Application, nullptr, &active)))
            return true;
        // Released before the sleep, because the pointer just fetched is itself a reference to the
        // host. Held through the 50 ms pause, it would make the poll a client for nearly the whole
        // wait.
        active.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Runs in a spawned process and reports through its exit code: 2 if COM could not be initialised,
// 3 if the application or its window handle could not be reached, 0 on success.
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
    // The handle is too wide for an exit code, so it goes to a file that the parent reads after
    // this process has ended.
    std::ofstream(Win32::Root() / "active-hwnd") << hwnd;
    // The pointers are released by hand because their destructors would run only after
    // CoUninitialize.
    application.Release();
    active.Release();
    CoUninitialize();
    return 0;
}
// The name must match the one given to RunSpawnedChild in the test below.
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
    // Run already shows slide 1, so three steps go from 1 to 2 to 3 to 4. Position 4 is one past
    // the deck's three slides, and one further Next ends the show.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(view->Next(), S_OK);
    ASSERT_EQ(view->get_CurrentShowPosition(&position), S_OK);
    EXPECT_EQ(position, 4); // the end screen
    ASSERT_EQ(view->Next(), S_OK);
    // The end event is the last of a show, so once both sinks have it their lists hold the
    // complete sequence.
    ASSERT_TRUE(typed->WaitFor(kSlideShowEnd));
    ASSERT_TRUE(plain->WaitFor(kSlideShowEnd));

    for (Sink* sink : {typed, plain}) {
        std::vector<Sink::Event> show;
        // Events outside the show are dropped, so the comparison does not depend on what else the
        // host fires.
        for (const Sink::Event& event : sink->Events())
            if (event.id == kSlideShowBegin || event.id == kSlideShowNextSlide || event.id == kSlideShowEnd)
                show.push_back(event);
        // One begin, three next-slides and one end. This is a fatal check because the loop below
        // indexes five entries.
        ASSERT_EQ(show.size(), 5u);
        const DISPID expected[] = {kSlideShowBegin, kSlideShowNextSlide, kSlideShowNextSlide, kSlideShowNextSlide,
                                   kSlideShowEnd};
        // Begin and the first next-slide both read 1, as the show opens on slide 1. Slides 2 and 3
        // follow, and the step to the end screen fires no next-slide. The last 0 is the default,
        // since Invoke reads nothing for the end event.
        const LONG positions[] = {1, 1, 2, 3, 0};
        for (std::size_t i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(show[i].id, expected[i]);
            EXPECT_EQ(show[i].position, positions[i]);
            // The end event carries no recorded handle, so it is left out of this comparison.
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
    // Until here hwnd held the show window's handle; it now receives the main window's handle as
    // the child saw it. Equality with mine shows that both processes reached the same application.
    std::ifstream(Win32::Root() / "active-hwnd") >> hwnd;
    EXPECT_EQ(hwnd, mine);

    // Both connections are closed before the releases, so the host is left with no sink of this
    // process.
    Com::Unadvise(m_application, DIID_EApplication, typedCookie);
    Com::Unadvise(m_application, DIID_EApplication, plainCookie);
    view.Release();
    window.Release();
    settings.Release();
    presentation.Release();
    // The fixture's pointers have to go too, or the host would still have a client. Quit is not
    // called, because the test is about the host ending by itself; TearDown then finds
    // m_application null.
    m_control.Release();
    m_application.Release();
    EXPECT_TRUE(HostEndsWithin(std::chrono::seconds(2))) << "the host still runs 2 s after the last release";
}


// Takes over the string and frees it, so it must be called once per BSTR. Null becomes an empty
// string: SysStringLen gives 0 for it, and the literal provides a valid pointer. Using the stored
// length also keeps embedded nulls.
std::wstring Take(BSTR text)
{
    std::wstring value(text ? text : L"", SysStringLen(text));
    SysFreeString(text);
    return value;
}

// Reads out of the show's slides through the vtable proxies: each member
// gives the fixture's value, natural failures and injected faults arrive as
// such.
TEST_F(PowerPointHostTest, GivesEveryMemberOfTheObjectModelAcrossProcesses)
{
    CComPtr<_Presentation> presentation = Open();
    ASSERT_TRUE(presentation);
    const Show show = Run(presentation);
    ASSERT_TRUE(show.view);
    SlideShowView* view = show.view;

    // Moves the running show to the slide and then reads the show's current slide. Every use
    // below, also through shape, therefore changes the show's position.
    auto slide = [&](LONG index) {
        CComPtr<_Slide> shown;
        EXPECT_EQ(view->GotoSlide(index, msoTrue), S_OK);
        EXPECT_EQ(view->get_Slide(&shown), S_OK);
        return shown;
    };
    // Goes to the slide and fetches its shapes anew on each call, so cases share no shape proxies.
    // Both indices start at 1, and the LONG travels as an integer VARIANT.
    auto shape = [&](LONG slideIndex, LONG index) {
        CComPtr<Shapes> shapes;
        CComPtr<Shape> found;
        EXPECT_EQ(slide(slideIndex)->get_Shapes(&shapes), S_OK);
        EXPECT_EQ(shapes->Item(CComVariant(index), &found), S_OK);
        return found;
    };
    // Walks from shape to frame to range to text and returns the first failure. In that case value
    // is still null and the text comes out empty.
    auto frameText = [](Shape* of, std::wstring& text) {
        CComPtr<TextFrame> frame;
        CComPtr<TextRange> range;
        BSTR value = nullptr;
        HRESULT hr = of->get_TextFrame(&frame);
        if (SUCCEEDED(hr))
            hr = frame->get_TextRange(&range);
        if (SUCCEEDED(hr))
            hr = range->get_Text(&value);
        text = Take(value);
        return hr;
    };
    // The string is compared only when the expected result is S_OK, so failure cases leave it
    // empty and may ignore their output argument.
    struct Case {
        const char* what;
        std::function<HRESULT(std::wstring&)> read;
        HRESULT hr;
        std::wstring expected;
    };
    // The lambdas capture by reference the proxies and helpers above, so the table must not
    // outlive this scope. The cases run in order against one running show.
    const std::vector<Case> cases = {
        {"version and build", [&](std::wstring& out) {
             BSTR version = nullptr, build = nullptr;
             HRESULT hr = m_application->get_Version(&version);
             if (SUCCEEDED(hr))
                 hr = m_application->get_Build(&build);
             // The two strings have to agree with the version resource that the registration test
             // reads: product version 16.0, build 10000.
             out = Take(version) + L"/" + Take(build);
             return hr;
         }, S_OK, L"16.0/10000"},
        {"slide size", [&](std::wstring& out) {
             CComPtr<PageSetup> page;
             FLOAT width = 0, height = 0;
             HRESULT hr = presentation->get_PageSetup(&page);
             if (SUCCEEDED(hr))
                 hr = page->get_SlideWidth(&width);
             if (SUCCEEDED(hr))
                 hr = page->get_SlideHeight(&height);
             // The conversion to int drops any fraction, which suits the deck's whole numbers 720
             // and 540 and avoids formatting a float.
             out = std::to_wstring(static_cast<int>(width)) + L"x" + std::to_wstring(static_cast<int>(height));
             return hr;
         }, S_OK, L"720x540"},
        {"a title with a vertical tab and a CR", [&](std::wstring& out) {
             CComPtr<Shapes> shapes;
             CComPtr<Shape> title;
             HRESULT hr = slide(1)->get_Shapes(&shapes);
             if (SUCCEEDED(hr))
                 hr = shapes->get_Title(&title);
             return SUCCEEDED(hr) ? frameText(title, out) : hr;
         }, S_OK, L"First\vline\rend"},
        {"a slide without a title placeholder", [&](std::wstring&) {
             CComPtr<Shapes> shapes;
             CComPtr<Shape> title;
             HRESULT hr = slide(2)->get_Shapes(&shapes);
             // Slide 2 does have a shape, but it is not of kind title. Asking for the title must
             // then fail instead of giving the first shape.
             return SUCCEEDED(hr) ? shapes->get_Title(&title) : hr;
         }, E_FAIL, L""},
        {"a shape off the slide and one animated", [&](std::wstring& out) {
             FLOAT left = 0;
             LONG animate = 0, still = 0;
             CComPtr<AnimationSettings> a, b;
             HRESULT hr = shape(1, 3)->get_Left(&left);
             if (SUCCEEDED(hr))
                 hr = shape(1, 3)->get_AnimationSettings(&a);
             if (SUCCEEDED(hr))
                 hr = a->get_Animate(&still);
             if (SUCCEEDED(hr))
                 hr = shape(1, 4)->get_AnimationSettings(&b);
             if (SUCCEEDED(hr))
                 hr = b->get_Animate(&animate);
             // Gives "800 0 -1": shape 3 starts at 800 on a slide 720 wide and is not animated,
             // while shape 4 is. The object model's true is -1, not 1.
             out = std::to_wstring(static_cast<int>(left)) + L" " + std::to_wstring(still) + L" " + std::to_wstring(animate);
             return hr;
         }, S_OK, L"800 0 -1"},
        {"a 2 x 2 table row by row", [&](std::wstring& out) {
             CComPtr<Shape> table = shape(1, 5);
             LONG has = 0, rows = 0, columns = 0;
             CComPtr<Table> cells;
             CComPtr<Rows> r;
             CComPtr<Columns> c;
             HRESULT hr = table->get_HasTable(&has);
             if (SUCCEEDED(hr))
                 hr = table->get_Table(&cells);
             if (SUCCEEDED(hr))
                 hr = cells->get_Rows(&r);
             if (SUCCEEDED(hr))
                 hr = cells->get_Columns(&c);
             if (SUCCEEDED(hr))
                 hr = r->get_Count(&rows);
             if (SUCCEEDED(hr))
                 hr = c->get_Count(&columns);
             out = std::to_wstring(has);
             // After an earlier failure the loops are skipped and hr keeps that failure. Otherwise
             // they read (1,1), (1,2), (2,1), (2,2), which gives the deck's cell order a b c d
             // after the leading -1 of HasTable.
             for (LONG i = 1; SUCCEEDED(hr) && i <= rows; ++i)
                 for (LONG j = 1; SUCCEEDED(hr) && j <= columns; ++j) {
                     CComPtr<Cell> cell;
                     CComPtr<Shape> inside;
                     std::wstring text;
                     hr = cells->Cell(i, j, &cell);
                     if (SUCCEEDED(hr))
                         hr = cell->get_Shape(&inside);
                     if (SUCCEEDED(hr))
                         hr = frameText(inside, text);
                     out += L" " + text;
                 }
             return hr;
         }, S_OK, L"-1 a b c d"},
        {"a cell outside the table", [&](std::wstring&) {
             CComPtr<Table> cells;
             CComPtr<Cell> cell;
             HRESULT hr = shape(1, 5)->get_Table(&cells);
             // The table has two rows, so row 3 is the first one outside it.
             return SUCCEEDED(hr) ? cells->Cell(3, 1, &cell) : hr;
         }, E_INVALIDARG, L""},
        {"a chart's title, series, labels and axes", [&](std::wstring& out) {
             CComPtr<Chart> chart;
             CComPtr<ChartTitle> title;
             CComPtr<SeriesCollection> all;
             CComPtr<Series> series;
             CComPtr<Points> points;
             CComPtr<Point> first, second;
             CComPtr<DataLabel> label;
             CComPtr<Axis> category, value;
             CComPtr<AxisTitle> axisTitle;
             VARIANT_BOOL hasTitle = 0, hasLabel = 0, noLabel = 0, categoryTitled = 0, valueTitled = 0;
             BSTR text = nullptr, name = nullptr, labelText = nullptr, axisText = nullptr;
             LONG has = 0, count = 0;
             // Each step runs only if the one before succeeded, so no null proxy is used and hr
             // ends as the first failure. The values keep their zero or null defaults from that
             // point on.
             HRESULT hr = shape(1, 6)->get_HasChart(&has);
             if (SUCCEEDED(hr)) hr = shape(1, 6)->get_Chart(&chart);
             if (SUCCEEDED(hr)) hr = chart->get_HasTitle(&hasTitle);
             if (SUCCEEDED(hr)) hr = chart->get_ChartTitle(&title);
             if (SUCCEEDED(hr)) hr = title->get_Text(&text);
             if (SUCCEEDED(hr)) hr = chart->get_SeriesCollection(&all);
             if (SUCCEEDED(hr)) hr = all->get_Count(&count);
             if (SUCCEEDED(hr)) hr = all->Item(CComVariant(1), &series);
             if (SUCCEEDED(hr)) hr = series->get_Name(&name);
             if (SUCCEEDED(hr)) hr = series->get_Points(&points);
             if (SUCCEEDED(hr)) hr = points->Item(1, &first);
             if (SUCCEEDED(hr)) hr = points->Item(2, &second);
             if (SUCCEEDED(hr)) hr = first->get_HasDataLabel(&hasLabel);
             if (SUCCEEDED(hr)) hr = first->get_DataLabel(&label);
             if (SUCCEEDED(hr)) hr = label->get_Text(&labelText);
             if (SUCCEEDED(hr)) hr = second->get_HasDataLabel(&noLabel);
             if (SUCCEEDED(hr)) hr = chart->Axes(xlCategory, &category);
             if (SUCCEEDED(hr)) hr = chart->Axes(xlValue, &value);
             if (SUCCEEDED(hr)) hr = category->get_HasTitle(&categoryTitled);
             if (SUCCEEDED(hr)) hr = category->get_AxisTitle(&axisTitle);
             if (SUCCEEDED(hr)) hr = axisTitle->get_Text(&axisText);
             if (SUCCEEDED(hr)) hr = value->get_HasTitle(&valueTitled);
             // Reads as: has a chart (-1), has a title (-1), Sales, 1 series, North, first point
             // labelled (-1) with 12, second point not (0), category axis titled (-1) Year, value
             // axis not titled (0).
             out = std::to_wstring(has) + L" " + std::to_wstring(hasTitle) + L" " + Take(text) + L" " +
                   std::to_wstring(count) + L" " + Take(name) + L" " + std::to_wstring(hasLabel) + L" " +
                   Take(labelText) + L" " + std::to_wstring(noLabel) + L" " + std::to_wstring(categoryTitled) + L" " +
                   Take(axisText) + L" " + std::to_wstring(valueTitled);
             return hr;
         }, S_OK, L"-1 -1 Sales 1 North -1 12 0 -1 Year 0"},
        {"a group's items", [&](std::wstring& out) {
             CComPtr<GroupShapes> items;
             LONG count = 0;
             HRESULT hr = shape(1, 7)->get_GroupItems(&items);
             if (SUCCEEDED(hr))
                 hr = items->get_Count(&count);
             // The texts are joined without a separator, so "g1g2" checks the number of items and
             // their order together.
             for (LONG i = 1; SUCCEEDED(hr) && i <= count; ++i) {
                 CComPtr<Shape> item;
                 std::wstring text;
                 hr = items->Item(CComVariant(i), &item);
                 if (SUCCEEDED(hr))
                     hr = frameText(item, text);
                 out += text;
             }
             return hr;
         }, S_OK, L"g1g2"},
        {"a shape that is no group", [&](std::wstring&) {
             CComPtr<GroupShapes> items;
             // Shape 2 is the plain Body text shape, so asking for group items must fail and not
             // give an empty collection.
             return shape(1, 2)->get_GroupItems(&items);
         }, E_FAIL, L""},
        {"hyperlinks and alternative text of a picture", [&](std::wstring& out) {
             CComPtr<Shape> picture = shape(1, 8);
             CComPtr<ActionSettings> actions;
             LONG frame = 0;
             BSTR alternative = nullptr;
             HRESULT hr = picture->get_HasTextFrame(&frame);
             if (SUCCEEDED(hr))
                 hr = picture->get_AlternativeText(&alternative);
             if (SUCCEEDED(hr))
                 hr = picture->get_ActionSettings(&actions);
             out = std::to_wstring(frame) + L" " + Take(alternative);
             // Adds the action kind and the link address for the click first and for the
             // mouse-over second. The leading 0 in the expected text says that the picture has no
             // text frame.
             for (LONG i : {ppMouseClick, ppMouseOver}) {
                 CComPtr<ActionSetting> action;
                 CComPtr<Hyperlink> link;
                 LONG kind = 0;
                 BSTR address = nullptr;
                 if (SUCCEEDED(hr)) hr = actions->Item(i, &action);
                 if (SUCCEEDED(hr)) hr = action->get_Action(&kind);
                 if (SUCCEEDED(hr)) hr = action->get_Hyperlink(&link);
                 if (SUCCEEDED(hr)) hr = link->get_Address(&address);
                 out += L" " + std::to_wstring(kind) + L" " + Take(address);
             }
             return hr;
         }, S_OK, L"0 A photo 7 http://example.org/a 7 http://example.org/b"},
        {"notes", [&](std::wstring& out) {
             CComPtr<SlideRange> notes;
             CComPtr<Shapes> shapes;
             CComPtr<Shape> note;
             // The notes page arrives as a slide range with its own shapes collection, so the
             // notes text is read through the same path as text on a slide.
             HRESULT hr = slide(1)->get_NotesPage(&notes);
             if (SUCCEEDED(hr)) hr = notes->get_Shapes(&shapes);
             if (SUCCEEDED(hr)) hr = shapes->Item(CComVariant(1), &note);
             return SUCCEEDED(hr) ? frameText(note, out) : hr;
         }, S_OK, L"Say hello"},
        {"transitions", [&](std::wstring& out) {
             // Both start at -1 so that a read that never took place cannot pass for slide 1's
             // real value 0.
             LONG first = -1, second = -1;
             CComPtr<SlideShowTransition> a, b;
             HRESULT hr = slide(1)->get_SlideShowTransition(&a);
             if (SUCCEEDED(hr)) hr = a->get_EntryEffect(&first);
             if (SUCCEEDED(hr)) hr = slide(2)->get_SlideShowTransition(&b);
             if (SUCCEEDED(hr)) hr = b->get_EntryEffect(&second);
             out = std::to_wstring(first) + L" " + std::to_wstring(second);
             return hr;
         }, S_OK, L"0 12"},
        {"a fault the script injects on a member", [&](std::wstring&) {
             CComPtr<Shapes> shapes;
             LONG count = 0;
             HRESULT hr = slide(2)->get_Shapes(&shapes);
             // The script puts its fault on Shapes.Count, so fetching the collection still
             // succeeds and only the count fails, with the script's code.
             return SUCCEEDED(hr) ? shapes->get_Count(&count) : hr;
         }, static_cast<HRESULT>(0x80020009), L""},
        {"no object where the script says so", [&](std::wstring& out) {
             CComPtr<SlideRange> notes;
             const HRESULT hr = slide(3)->get_NotesPage(&notes);
             // The call succeeds and yet yields no object. The pointer has to be looked at as
             // well, since S_OK alone would hide this case.
             out = notes ? L"an object" : L"null";
             return hr;
         }, S_OK, L"null"},
        {"a fault the control injects", [&](std::wstring&) {
             // Injected and cleared inside the case, so the fault cannot reach cases added after
             // it. Shape.Left was read without a fault in an earlier case, so the failure comes
             // from the injection.
             EXPECT_EQ(m_control->InjectFault(CComBSTR(L"Shape.Left"), E_ACCESSDENIED, 0), S_OK);
             FLOAT left = 0;
             const HRESULT hr = shape(1, 2)->get_Left(&left);
             EXPECT_EQ(m_control->ClearFaults(), S_OK);
             return hr;
         }, E_ACCESSDENIED, L""},
        {"an index outside the collection", [&](std::wstring&) {
             CComPtr<Slides> slides;
             CComPtr<_Slide> none;
             HRESULT hr = presentation->get_Slides(&slides);
             // The deck has three slides, so 4 is the first index past the end.
             return SUCCEEDED(hr) ? slides->Item(CComVariant(4), &none) : hr;
         }, E_INVALIDARG, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring value;
        EXPECT_EQ(c.read(value), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(value, c.expected);
        }
    }

    // Through IDispatch an injected failure is an exception carrying its code.
    CComPtr<Shapes> shapes;
    ASSERT_EQ(slide(2)->get_Shapes(&shapes), S_OK);
    DISPPARAMS none{};
    EXCEPINFO exception{};
    CComVariant count;
    DISPID id = 0;
    ASSERT_EQ(Com::GetDispatchId(shapes, L"Count", &id), S_OK);
    EXPECT_EQ(shapes->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &count, &exception, nullptr),
              DISP_E_EXCEPTION);
    // 0x80020009 is also the numeric value of DISP_E_EXCEPTION, so the return value above would
    // look the same for any exception. The scode shows that the script's code came across.
    EXPECT_EQ(exception.scode, static_cast<SCODE>(0x80020009));
    ASSERT_EQ(view->Exit(), S_OK);
}

// Writes the two keys that lead from a ProgID to a module: the class with its InprocServer32 path,
// and the ProgID with its CLSID. Registering one class under a second ProgID rewrites the class
// key and adds only the new name.
void RegisterAddInClass(REFCLSID clsid, const std::wstring& progId, const std::wstring& module)
{
    // A GUID in braces takes 38 characters, plus the terminating null.
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + text + L"\\InprocServer32").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(nullptr, module.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"ThreadingModel", L"Apartment"), ERROR_SUCCESS);
    CRegKey prog;
    ASSERT_EQ(prog.Create(HKEY_CLASSES_ROOT, (progId + L"\\CLSID").c_str()), ERROR_SUCCESS);
    ASSERT_EQ(prog.SetStringValue(nullptr, text), ERROR_SUCCESS);
}

// Creates the add-in's per-user key and lets the caller write the load behaviour, so that a test
// can choose the value's type as well as its content.
void ListAddIn(const std::wstring& progId, const std::function<void(CRegKey&)>& behaviour)
{
    CRegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, (std::wstring(L"SOFTWARE\\Microsoft\\Office\\PowerPoint\\Addins\\") + progId).c_str()),
              ERROR_SUCCESS);
    behaviour(key);
}

// Reads the whole log afresh on each call, in the order the lines were written. A file that does
// not exist yet gives an empty list.
std::vector<std::string> AddInEvents()
{
    std::vector<std::string> lines;
    std::ifstream in(Win32::Root() / "addin-events.txt");
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Compares whole lines and counts from the start of the log, so each further wait for the same
// line needs a higher count. The count is a lower bound: surplus events pass here and have to be
// caught by an exact count later.
bool WaitForAddInEvent(const std::string& line, std::size_t count)
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const auto lines = AddInEvents();
        if (static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line)) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Add-ins of the add-ins key load at the start, unless they fail, are on the
// resiliency list, lack the interface or are not set to load; the one that
// loads builds its bar, whose button's Click reaches its IDispatch-only sink
// from Execute in another process and from a real click; at the end it is
// told of the shutdown and disconnected while its bar is still readable.
class PowerPointAddInTest : public HostClient {
protected:
    void SetUp() override
    {
        const std::wstring module = Win32::WideFromUtf8(VORLANE_POWERPOINT_TEST_ADDIN);
        const auto disabledModule = Win32::Root() / "DisabledAddIn.so";
        // The disabled add-in gets its own copy of the module under another name. The resiliency
        // entry names a file, so sharing the module would put the other add-ins under the same
        // entry.
        std::filesystem::copy_file(VORLANE_POWERPOINT_TEST_ADDIN, disabledModule);
        RegisterAddInClass(CLSID_TestAddIn, L"Test.AddIn", module);
        RegisterAddInClass(CLSID_FailingAddIn, L"Test.Failing", module);
        RegisterAddInClass(CLSID_NotAnAddIn, L"Test.NoInterface", module);
        RegisterAddInClass(CLSID_ThrowingAddIn, L"Test.Throwing", module);
        // Registers the bare file name without a directory. The test expects this add-in to end as
        // REGDB_E_CLASSNOTREG and not to load from some search path.
        RegisterAddInClass(CLSID_RelativeAddIn, L"Test.Relative",
                           std::filesystem::path(module).filename().wstring());
        RegisterAddInClass(CLSID_DisabledAddIn, L"Test.Disabled", Win32::WideFromUtf8(disabledModule.string()));
        // Shares the class of Test.AddIn, so its load behaviour is what keeps it from loading, not
        // a faulty registration.
        RegisterAddInClass(CLSID_TestAddIn, L"Test.Manual", module);
        for (const wchar_t* progId : {L"Test.AddIn", L"Test.Failing", L"Test.NoInterface", L"Test.Disabled", L"Test.Throwing",
                                      L"Test.Relative"})
            ListAddIn(progId, [](CRegKey& key) { ASSERT_EQ(key.SetDWORDValue(L"LoadBehavior", 3), ERROR_SUCCESS); });
        // Value 2 lacks the load-at-startup bit that 3 has, so this add-in must not show up in the
        // host's list.
        ListAddIn(L"Test.Manual", [](CRegKey& key) { ASSERT_EQ(key.SetDWORDValue(L"LoadBehavior", 2), ERROR_SUCCESS); });
        // A string "3" in place of a DWORD. This entry is expected to be left out of the host's
        // list as well.
        ListAddIn(L"Test.Text", [](CRegKey& key) { ASSERT_EQ(key.SetStringValue(L"LoadBehavior", L"3"), ERROR_SUCCESS); });
        // The resiliency list names the module's file, in capitals, at an odd offset.
        std::vector<BYTE> data = {0x01, 0x02, 0x03};
        // Writes each character as two bytes, low byte first, so C becomes 43 00 whatever the
        // width of wchar_t. The three bytes before it put the text at offset 3, where a search in
        // two-byte steps from the start would miss it. The directory is not the copy's real one,
        // so the match has to rest on the file name, ignoring case.
        for (wchar_t c : std::wstring(L"C:\\ADDINS\\DISABLEDADDIN.SO")) {
            data.push_back(static_cast<BYTE>(c & 0xFF));
            data.push_back(static_cast<BYTE>(c >> 8));
        }
        CRegKey disabled;
        ASSERT_EQ(disabled.Create(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Office\\16.0\\PowerPoint\\Resiliency\\DisabledItems"),
                  ERROR_SUCCESS);
        ASSERT_EQ(disabled.SetBinaryValue(L"1a2b", data.data(), static_cast<ULONG>(data.size())), ERROR_SUCCESS);
        // Comes last because add-ins load when the host starts; entries written after this would
        // have no effect on it.
        StartHost();
    }
};

TEST_F(PowerPointAddInTest, LoadsTheAddInsThatMayLoadAndDrivesTheirBars)
{
    LONG count = 0;
    ASSERT_EQ(m_control->get_AddInCount(&count), S_OK);
    std::map<std::wstring, std::pair<LONG, HRESULT>> states;
    for (LONG i = 1; i <= count; ++i) {
        BSTR progId = nullptr;
        LONG state = 0, result = 0;
        ASSERT_EQ(m_control->AddInState(i, &progId, &state, &result), S_OK);
        states[Take(progId)] = {state, result};
    }
    // The maps are compared whole, so the host must report exactly these six. Test.Manual and
    // Test.Text have to be absent, not merely not loaded.
    const std::map<std::wstring, std::pair<LONG, HRESULT>> expected = {
        {L"Test.AddIn", {kAddInLoaded, S_OK}},
        {L"Test.Failing", {kAddInNotLoaded, E_FAIL}},
        {L"Test.NoInterface", {kAddInNotLoaded, E_NOINTERFACE}},
        {L"Test.Disabled", {kAddInNotLoaded, E_ACCESSDENIED}},
        {L"Test.Throwing", {kAddInNotLoaded, E_UNEXPECTED}},
        {L"Test.Relative", {kAddInNotLoaded, REGDB_E_CLASSNOTREG}},
    };
    EXPECT_EQ(states, expected);
    // In registry order; the failing and the throwing ones are never called again.
    auto lines = AddInEvents();
    // The three are the add-in that loads and the ones that fail and throw while being connected.
    // The others in the list are turned away before a connection is made.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "OnConnection 1"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ProgId Test.AddIn"), 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "OnStartupComplete");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "OnStartupComplete"), 1);

    CComPtr<Office::CommandBars> bars;
    CComPtr<Office::CommandBar> bar;
    CComPtr<Office::CommandBarControls> controls;
    CComPtr<Office::CommandBarControl> first, second;
    CComPtr<Office::_CommandBarButton> button;
    CComPtr<Office::_CommandBarComboBox> combo;
    ASSERT_EQ(m_application->get_CommandBars(&bars), S_OK);
    // The bar is found by the name the add-in gave it, its controls by their 1-based position.
    ASSERT_EQ(bars->Item(CComVariant(L"Test Bar"), &bar), S_OK);
    ASSERT_EQ(bar->get_Controls(&controls), S_OK);
    ASSERT_EQ(controls->Item(CComVariant(1), &first), S_OK);
    ASSERT_EQ(controls->Item(CComVariant(2), &second), S_OK);
    // The collection gives the common control interface, so the button and the combo box have to
    // be queried for their own members.
    ASSERT_EQ(first->QueryInterface(Com::IidOf<Office::_CommandBarButton>(), reinterpret_cast<void**>(&button)), S_OK);
    ASSERT_EQ(second->QueryInterface(Com::IidOf<Office::_CommandBarComboBox>(), reinterpret_cast<void**>(&combo)), S_OK);
    LONG position = 0, protection = 0, listCount = 0, listIndex = 0, style = 0;
    BSTR item = nullptr, text = nullptr, caption = nullptr;
    CComPtr<IDispatch> picture;
    EXPECT_EQ(bar->get_Position(&position), S_OK);
    EXPECT_EQ(bar->get_Protection(&protection), S_OK);
    EXPECT_EQ(combo->get_ListCount(&listCount), S_OK);
    // List entries count from 1: entry 1 is One, and a ListIndex of 2 goes with the text Two.
    EXPECT_EQ(combo->get_List(1, &item), S_OK);
    EXPECT_EQ(combo->get_ListIndex(&listIndex), S_OK);
    EXPECT_EQ(combo->get_Text(&text), S_OK);
    EXPECT_EQ(button->get_Caption(&caption), S_OK);
    EXPECT_EQ(button->get_Style(&style), S_OK);
    EXPECT_EQ(position, Office::msoBarTop);
    EXPECT_EQ(protection, Office::msoBarNoCustomize);
    EXPECT_EQ(listCount, 2);
    EXPECT_EQ(Take(item), L"One");
    EXPECT_EQ(listIndex, 2);
    EXPECT_EQ(Take(text), L"Two");
    EXPECT_EQ(Take(caption), L"Record");
    EXPECT_EQ(style, Office::msoButtonIconAndCaption);

    // Execute from here and a real click on the main window's strip: one Click each.
    ASSERT_EQ(button->Execute(), S_OK);
    // The log is polled because the click is written by the add-in in another process.
    EXPECT_TRUE(WaitForAddInEvent("Click", 1));
    // The main window is made visible first, as a real click needs a window on the screen.
    ASSERT_EQ(m_application->put_Visible(msoTrue), S_OK);
    ASSERT_EQ(m_control->ClickControl(CComBSTR(L"Test Bar"), 1), S_OK);
    EXPECT_TRUE(WaitForAddInEvent("Click", 2));
    // The bar holds a button and a combo box, so position 3 does not exist.
    EXPECT_EQ(m_control->ClickControl(CComBSTR(L"Test Bar"), 3), E_INVALIDARG);

    // While a modal dialog is open the main window takes no clicks, but calls still arrive.
    ASSERT_EQ(m_control->ShowModalDialog(1), S_OK);
    // The call itself succeeds although the click must have no effect. The Execute that follows
    // reaches the add-in and brings the total to 3.
    ASSERT_EQ(m_control->ClickControl(CComBSTR(L"Test Bar"), 1), S_OK);
    ASSERT_EQ(button->Execute(), S_OK);
    EXPECT_TRUE(WaitForAddInEvent("Click", 3));
    // Gives a click that wrongly got through the dialog time to reach the log. The exact count at
    // the end of the test would then find four.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(m_control->ShowModalDialog(0), S_OK);

    // The strip shows the button's picture, copied when it was set (the add-in released its own).
    LONG main = 0;
    ASSERT_EQ(m_application->get_HWND(&main), S_OK);
    const std::string path = (Win32::Root() / "main.png").string();
    ASSERT_EQ(m_control->RenderWindow(main, Bstr(path)), S_OK);
    const Ui::Test::Image shown = Ui::Test::LoadPng(path);
    // More than 100 pixels of pure red are taken as proof that the picture is drawn on the strip.
    EXPECT_GT(std::count(shown.pixels.begin(), shown.pixels.end(), 0xFF0000u), 100);

    // Drops this process's references to the bar and its controls, so none is held while the host
    // shuts down.
    button.Release();
    combo.Release();
    first.Release();
    second.Release();
    controls.Release();
    bar.Release();
    bars.Release();
    ASSERT_EQ(m_application->Quit(), S_OK);
    // The line contains the bar's name as the add-in read it during disconnection, so it also
    // shows that the bar was still there.
    ASSERT_TRUE(WaitForAddInEvent("OnDisconnection 0 bar Test Bar", 1));
    lines = AddInEvents();
    // The log must have the disconnection directly after the shutdown notice, with nothing in
    // between.
    const auto shutdown = std::find(lines.begin(), lines.end(), "OnBeginShutdown");
    ASSERT_NE(shutdown, lines.end());
    EXPECT_EQ(*(shutdown + 1), "OnDisconnection 0 bar Test Bar");
    // An exact count: two from Execute and one from the real click. The click made under the modal
    // dialog must have left none.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Click"), 3);
}

// A sink in another process that writes "ready" once advised and then waits
// to be killed.
int AdvisedSinkChild(const std::vector<std::string>&)
{
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return 2;
    CComPtr<IUnknown> active;
    CComPtr<IDispatch> sink;
    DWORD cookie = 0;
    if (FAILED(GetActiveObject(CLSID_Application, nullptr, &active)) ||
        FAILED(Com::CreateInstance<Sink>(&sink, true)) ||
        FAILED(Com::Advise(active, sink, DIID_EApplication, &cookie)))
        return 3;
    // Written only after Advise has succeeded, so the parent can take the file's existence as a
    // live connection.
    std::ofstream(Win32::Root() / "sink-ready") << "ready\n";
    // Limits the child's life to a minute in case the parent fails before killing it.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
}
const Vorlane::Testing::ChildMainRegistration kAdvisedSink("powerpoint-advised-sink", AdvisedSinkChild);

// A sink whose process was killed during the show does not hold back the
// events of the others.
TEST_F(PowerPointHostTest, AKilledSinkDoesNotHoldBackTheOthers)
{
    CComPtr<_Presentation> presentation = Open();
    ASSERT_TRUE(presentation);
    const pid_t child = Vorlane::Testing::SpawnChild("powerpoint-advised-sink");
    ASSERT_GT(child, 0);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polls for the child's file for at most 10 seconds. Going on earlier could kill a process the
    // host does not yet know as a sink.
    while (!std::filesystem::exists(Win32::Root() / "sink-ready") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(Win32::Root() / "sink-ready"));
    // Advised after the child's sink, so the host already has the connection that is about to die
    // when it gets this one.
    Sink* sink = AdviseSink(true);
    const Show show = Run(presentation);
    ASSERT_TRUE(show.view);
    // The first event is delivered with both sinks alive, which makes the child's death fall
    // inside the show.
    ASSERT_TRUE(sink->WaitFor(kSlideShowNextSlide, 1));
    ::kill(child, SIGKILL);
    // Waits until the process is really gone before the next event is fired. The helper reports -1
    // because the child was killed and has no exit code.
    EXPECT_EQ(Vorlane::Testing::WaitChild(child), -1);
    const auto before = Clock::now();
    ASSERT_EQ(show.view->Next(), S_OK);
    ASSERT_TRUE(sink->WaitFor(kSlideShowNextSlide, 2));
    // The time limit is the point of the test. WaitFor alone would accept up to 10 seconds, and so
    // would hide a host that waits on the dead sink before serving this one.
    EXPECT_LT(Clock::now() - before, std::chrono::seconds(1));
    ASSERT_EQ(show.view->Exit(), S_OK);
    EXPECT_TRUE(sink->WaitFor(kSlideShowEnd));
}

// The show paints each slide so that a screen grab sees the change, ends in
// a black screen, and follows the usual keys; a show browsed in a window
// has a caption. Any event can be fired through the control interface.
TEST_F(PowerPointHostTest, PaintsEachSlideAndFollowsTheKeys)
{
    CComPtr<_Presentation> presentation = Open();
    ASSERT_TRUE(presentation);
    Sink* sink = AdviseSink(false);
    const Show show = Run(presentation);
    ASSERT_TRUE(show.view);
    SlideShowView* view = show.view;
    SlideShowSettings* settings = show.settings;
    const LONG hwnd = show.hwnd;
    LONG position = 0;

    // The host paints the window into a PNG file and this process loads it, so the images compared
    // are what the host drew.
    auto render = [&](const char* name) {
        const std::string path = (Win32::Root() / name).string();
        EXPECT_EQ(m_control->RenderWindow(hwnd, Bstr(path)), S_OK);
        return Ui::Test::LoadPng(path);
    };
    const Ui::Test::Image first = render("first.png");
    ASSERT_FALSE(first.Empty());
    ASSERT_EQ(m_control->PressKey(0x27 /* VK_RIGHT */), S_OK);
    // Two events, because Run has already fired one for slide 1.
    ASSERT_TRUE(sink->WaitFor(kSlideShowNextSlide, 2));
    ASSERT_EQ(view->get_CurrentShowPosition(&position), S_OK);
    EXPECT_EQ(position, 2);
    const Ui::Test::Image second = render("second.png");
    // More than a quarter of the pixels must differ. Slide 1 sets its own background and slide 2
    // does not, so a real change of slide covers a large area.
    EXPECT_GT(Ui::Test::CountDifferentPixels(first, second, 8), static_cast<long>(first.pixels.size() / 4));
    ASSERT_EQ(view->GotoSlide(3, msoTrue), S_OK);
    ASSERT_EQ(view->Next(), S_OK); // the end screen
    const Ui::Test::Image end = render("end.png");
    // The mask drops the top byte, so that only the colour decides what counts as black.
    long black = 0;
    for (std::uint32_t pixel : end.pixels)
        black += (pixel & 0xFFFFFF) == 0;
    // Nine tenths must be black, not all, so a little content on the end screen does not fail the
    // test.
    EXPECT_GT(black, static_cast<long>(end.pixels.size() * 9 / 10));
    ASSERT_EQ(m_control->PressKey(0x1B /* VK_ESCAPE */), S_OK);
    ASSERT_TRUE(sink->WaitFor(kSlideShowEnd));
    CComPtr<SlideShowWindow> none;
    EXPECT_EQ(presentation->get_SlideShowWindow(&none), E_FAIL);

    // Browsed in a window: a captioned window instead of the topmost popup.
    ASSERT_EQ(settings->put_ShowType(ppShowTypeWindow), S_OK);
    // The settings object of the finished show is used again, with only the show type changed.
    CComPtr<SlideShowWindow> browsed;
    ASSERT_EQ(settings->Run(&browsed), S_OK);
    LONG browsedHwnd = 0;
    ASSERT_EQ(browsed->get_HWND(&browsedHwnd), S_OK);
    const std::string framed = (Win32::Root() / "framed.png").string();
    ASSERT_EQ(m_control->RenderWindow(browsedHwnd, Bstr(framed)), S_OK);
    const Ui::Test::Image withCaption = Ui::Test::LoadPng(framed);
    EXPECT_GT(withCaption.width, 0);
    EXPECT_LT(withCaption.width, first.width); // not the whole monitor
    CComPtr<SlideShowView> browsedView;
    ASSERT_EQ(browsed->get_View(&browsedView), S_OK);
    ASSERT_EQ(browsedView->Exit(), S_OK);

    // The arguments are empty and the sink records the id alone, so this checks delivery of an id
    // the test chose, not its contents.
    ASSERT_EQ(m_control->FireEvent(2012, CComVariant(), CComVariant()), S_OK);
    EXPECT_TRUE(sink->WaitFor(2012));
}

// A host the user started shows its window and stays when its clients have
// gone; Quit ends it.
TEST(PowerPointUserStartTest, StaysAfterTheLastReleaseUntilQuit)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // No embedding switch is passed, which is what makes this a start by the user and not by COM.
    // The casts are needed because posix_spawn takes an array of non-const pointers.
    char* argv[] = {const_cast<char*>(VORLANE_POWERPNT), const_cast<char*>("/noaddins"), nullptr};
    pid_t host = 0;
    ASSERT_EQ(posix_spawn(&host, VORLANE_POWERPNT, nullptr, nullptr, argv, environ), 0);
    CComPtr<_Application> application;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The process is started directly, so nothing reports when it is ready. The loop waits up to
    // 10 seconds for it to appear as the active object.
    while (!application && Clock::now() < deadline) {
        CComPtr<IUnknown> active;
        if (SUCCEEDED(GetActiveObject(CLSID_Application, nullptr, &active)))
            active->QueryInterface(Com::IidOf<_Application>(), reinterpret_cast<void**>(&application));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(application);
    LONG visible = 0;
    EXPECT_EQ(application->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, msoTrue);
    application.Release();
    // Gives the host 800 ms to end wrongly after its last client has gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child is still running. A host that had ended
    // would give its pid here.
    EXPECT_EQ(waitpid(host, &status, WNOHANG), 0) << "the host ended without Quit";
    CComPtr<IUnknown> active;
    ASSERT_EQ(GetActiveObject(CLSID_Application, nullptr, &active), S_OK);
    ASSERT_EQ(active->QueryInterface(Com::IidOf<_Application>(), reinterpret_cast<void**>(&application)), S_OK);
    ASSERT_EQ(application->Quit(), S_OK);
    application.Release();
    active.Release();
    // Blocks until the host has gone, then checks that Quit led to a normal exit with code 0 and
    // not to a crash.
    EXPECT_EQ(waitpid(host, &status, 0), host);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    CoUninitialize();
}

// A client served as soon as the class is registered, before the host
// starts its message loop, is still a client: the host started by COM (an
// add-in holding a reference too) ends soon after the client's release
// rather than waiting out the no-client timeout.
TEST(PowerPointEarlyClientTest, EndsAfterTheReleaseOfAClientServedAtOnce)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    // The class and the add-in list are written before the activation below, because the host
    // reads them when it starts.
    RegisterAddInClass(CLSID_TestAddIn, L"Test.AddIn", Win32::WideFromUtf8(VORLANE_POWERPOINT_TEST_ADDIN));
    ListAddIn(L"Test.AddIn", [](CRegKey& key) { ASSERT_EQ(key.SetDWORDValue(L"LoadBehavior", 3), ERROR_SUCCESS); });
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The host started for this activation inherits the hold.
    const std::filesystem::path hold = Win32::Root() / "hold";
    ASSERT_EQ(setenv("VORLANE_POWERPNT_HOLD", hold.c_str(), 1), 0);
    CComPtr<_Application> application;
    // A non-fatal check, so that a failed activation still reaches the lines that clear the
    // variable and create the file. Otherwise a held host would be left waiting.
    EXPECT_EQ(CoCreateInstance(CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<_Application>(),
                               reinterpret_cast<void**>(&application)),
              S_OK);
    // Cleared at once so that processes started later from this one do not inherit it.
    unsetenv("VORLANE_POWERPNT_HOLD");
    // The file's appearance lets the held host go on. It is created after the activation has
    // returned, so the client was served while the host was still held.
    std::ofstream(hold).close();
    EXPECT_TRUE(WaitForAddInEvent("OnStartupComplete", 1));
    // Released only after the add-in has logged the end of the start-up, so the host is past the
    // hold and has the add-in loaded. Quit is not called: the release alone has to end it.
    application.Release();

    EXPECT_TRUE(HostEndsWithin(std::chrono::seconds(5))) << "the host still runs 5 s after its client's release";
    CoUninitialize();
}

// The show runs on the monitor chosen through the control interface, among
// the machine's monitors in the window layer's order.
class PowerPointMonitorTest : public HostClient {
protected:
    void SetUp() override
    {
        // Two monitors side by side: the first is 1280 wide, the second reaches from 1280 to 2080
        // and so is 800 wide. The different widths let the test tell them apart, and the file has
        // to exist before the host starts.
        std::ofstream(Win32::Root() / "devices.xml")
            << "<devices version=\"1\">\n"
               "  <monitor id=\"m1\" rect=\"0 0 1280 720\" primary=\"1\" dpi=\"96\" adapter=\"0\" picture=\"grid\"/>\n"
               "  <monitor id=\"m2\" rect=\"1280 0 2080 600\" dpi=\"96\" adapter=\"0\" picture=\"grid\"/>\n"
               "</devices>\n";
        StartHost();
    }
};

TEST_F(PowerPointMonitorTest, RunsTheShowOnTheChosenMonitor)
{
    CComPtr<_Presentation> presentation;
    // The script goes over as text, so no file is involved.
    ASSERT_EQ(m_control->OpenScript(CComBSTR(Win32::WideFromUtf8(kDeck).c_str()), &presentation), S_OK);
    // Starts with the second monitor and returns to the first, which shows that the choice can be
    // changed between shows. Each pass ends its show before the next one selects a monitor.
    for (const auto& [monitor, width] : {std::pair<LONG, int>{1, 800}, {0, 1280}}) {
        SCOPED_TRACE(monitor);
        ASSERT_EQ(m_control->SelectShowMonitor(monitor), S_OK);
        CComPtr<SlideShowSettings> settings;
        CComPtr<SlideShowWindow> window;
        CComPtr<SlideShowView> view;
        LONG hwnd = 0;
        ASSERT_EQ(presentation->get_SlideShowSettings(&settings), S_OK);
        ASSERT_EQ(settings->Run(&window), S_OK);
        ASSERT_EQ(window->get_HWND(&hwnd), S_OK);
        const std::string path = (Win32::Root() / "show.png").string();
        ASSERT_EQ(m_control->RenderWindow(hwnd, Bstr(path)), S_OK);
        // The show fills its monitor, so the picture's width names the monitor: 800 for index 1,
        // 1280 for index 0.
        EXPECT_EQ(Ui::Test::LoadPng(path).width, width);
        ASSERT_EQ(window->get_View(&view), S_OK);
        ASSERT_EQ(view->Exit(), S_OK);
    }
    EXPECT_EQ(m_control->SelectShowMonitor(-2), E_INVALIDARG);
}

// Opening and closing fire their events in order; with nothing open the
// active presentation and window are natural failures; a malformed or
// missing script fails Open.
TEST_F(PowerPointHostTest, OpensAndClosesWithTheirEvents)
{
    // Advised before Open, unlike in the show tests, so that the opening events are in the list.
    Sink* sink = AdviseSink(true);
    CComPtr<_Presentation> presentation = Open();
    ASSERT_TRUE(presentation);
    CComPtr<_Presentation> active;
    ASSERT_EQ(m_application->get_ActivePresentation(&active), S_OK);
    // Compares COM identity and not pointer values, because two proxies for one object need not
    // have the same address.
    EXPECT_TRUE(active.IsEqualObject(presentation));
    ASSERT_EQ(presentation->Close(), S_OK);
    ASSERT_TRUE(sink->WaitFor(kPresentationClose));
    std::vector<DISPID> ids;
    for (const Sink::Event& event : sink->Events())
        ids.push_back(event.id);
    // The list is compared whole and unfiltered, so any additional event fails the test. The close
    // event comes last, and waiting for it first means the list is complete.
    const std::vector<DISPID> expected = {kPresentationOpen, kWindowActivate, kWindowDeactivate, kPresentationClose};
    EXPECT_EQ(ids, expected);

    // A script given as text is a new presentation.
    CComPtr<_Presentation> created;
    ASSERT_EQ(m_control->OpenScript(CComBSTR(Win32::WideFromUtf8(kDeck).c_str()), &created), S_OK);
    ASSERT_TRUE(sink->WaitFor(kNewPresentation));
    ASSERT_EQ(created->Close(), S_OK);
    // Count 2, because the first presentation's close event is still in the sink's list.
    ASSERT_TRUE(sink->WaitFor(kPresentationClose, 2));

    // Still holds the closed presentation. It has to be empty before its address is passed again,
    // as CComPtr expects a null pointer there.
    active.Release();
    CComPtr<DocumentWindow> window;
    EXPECT_EQ(m_application->get_ActivePresentation(&active), E_FAIL);
    EXPECT_EQ(m_application->get_ActiveWindow(&window), E_FAIL);
    CComPtr<Presentations> presentations;
    ASSERT_EQ(m_application->get_Presentations(&presentations), S_OK);
    // The first text is not well-formed XML. The second is, but has a shape outside any slide, so
    // the structure is checked as well as the syntax.
    for (const char* bad : {"<presentation><slide>", "<presentation><shape/></presentation>"}) {
        SCOPED_TRACE(bad);
        CComPtr<_Presentation> refused;
        EXPECT_EQ(presentations->Open(Bstr(WriteDeck(bad)), 0, 0, msoTrue, &refused), E_FAIL);
        EXPECT_FALSE(refused);
    }
    CComPtr<_Presentation> missing;
    EXPECT_EQ(presentations->Open(Bstr((Win32::Root() / "none.xml").string()), 0, 0, msoTrue, &missing), E_FAIL);
    // Starts at -1 so that the 0 has to come from the host. None of the refused files may leave an
    // entry in the collection.
    LONG count = -1;
    EXPECT_EQ(presentations->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// A missing key and a missing value both give "(none)", so the same helper checks registration and
// removal. A null name reads the key's default value.
std::wstring StringValue(HKEY root, const std::wstring& key, const wchar_t* name = nullptr)
{
    CRegKey opened;
    CString value;
    if (opened.Open(root, key.c_str(), KEY_READ) != ERROR_SUCCESS || opened.QueryStringValue(name, value) != ERROR_SUCCESS)
        return L"(none)";
    return value.GetString();
}

// "/regserver" writes the class as a local server with its ProgID, the type
// library and App Paths naming a program whose product version is 16.0;
// "/unregserver" removes them.
TEST(PowerPointRegistrationTest, RegistersAndUnregistersTheHost)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    const std::wstring program = Win32::WideFromUtf8(VORLANE_POWERPNT);
    const std::wstring classKey = L"CLSID\\{91493441-5A91-11CF-8700-00AA0060263B}";
    const std::wstring appPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PowerPnt.exe";
    // The server command is quoted, so a path with spaces stays one argument. The App Paths entry
    // holds the bare path.
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, classKey + L"\\LocalServer32"), L"\"" + program + L"\"");
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, classKey + L"\\ProgID"), L"PowerPoint.Application");
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, L"PowerPoint.Application\\CLSID"), L"{91493441-5A91-11CF-8700-00AA0060263B}");
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, appPaths), program);
    CComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_PowerPoint, kTypeLibraryMajor, kTypeLibraryMinor, 0, &library), S_OK);
    // Released here because the pointer is passed again after the unregistration.
    library.Release();

    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSize(program.c_str(), &handle);
    ASSERT_GT(size, 0u);
    // The fixed information returned below points into this block, so the block must live as long
    // as fixed is used.
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfo(program.c_str(), 0, size, block.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValue(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Each DWORD packs two 16-bit parts: major 16 and minor 0 in the first, build 10000 in the
    // upper half of the second. This matches the 16.0 and 10000 that the application reports.
    EXPECT_EQ(fixed->dwProductVersionMS, (16u << 16) | 0u);
    EXPECT_EQ(fixed->dwProductVersionLS, 10000u << 16);

    // Kept in a named string because argv needs a writable, null-terminated buffer that lives
    // until the spawn.
    std::string option = "/unregserver";
    char* argv[] = {const_cast<char*>(VORLANE_POWERPNT), option.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, VORLANE_POWERPNT, nullptr, nullptr, argv, environ), 0);
    int status = 0;
    // The entries are removed by the other process, so the registry is read only after it has
    // ended.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, classKey + L"\\LocalServer32"), L"(none)");
    EXPECT_EQ(StringValue(HKEY_CLASSES_ROOT, L"PowerPoint.Application\\CLSID"), L"(none)");
    EXPECT_EQ(StringValue(HKEY_LOCAL_MACHINE, appPaths), L"(none)");
    EXPECT_NE(LoadRegTypeLib(LIBID_PowerPoint, kTypeLibraryMajor, kTypeLibraryMinor, 0, &library), S_OK);
}

// Click steps come before the next slide; Previous and GotoSlide move with a
// next-slide event each; positions outside the show are refused.
TEST_F(PowerPointHostTest, StepsThroughClicksAndMovesBackAndForth)
{
    CComPtr<_Presentation> presentation = Open(R"(<presentation>
  <slide clicks="2"><shape kind="title" text="One"/></slide>
  <slide><shape kind="title" text="Two"/></slide>
  <slide><shape kind="title" text="Three"/></slide>
</presentation>)");
    ASSERT_TRUE(presentation);
    Sink* sink = AdviseSink(true);
    const Show show = Run(presentation);
    ASSERT_TRUE(show.view);
    // Each row starts where the one before left the show, so rows cannot be reordered alone. Slide
    // 1 has two clicks: two steps stay at 1 and the third goes to 2. Refused moves to 4 and 0
    // leave the position at 3, and the step to the end screen changes it to 4 without an event.
    const struct {
        const char* what;
        std::function<HRESULT()> step;
        HRESULT hr;
        LONG position; // after the step
        DISPID event;  // the step's event, 0 for none
    } steps[] = {
        {"a click step", [&] { return show.view->Next(); }, S_OK, 1, kSlideShowNextClick},
        {"the last click step", [&] { return show.view->Next(); }, S_OK, 1, kSlideShowNextClick},
        {"the next slide", [&] { return show.view->Next(); }, S_OK, 2, kSlideShowNextSlide},
        {"back", [&] { return show.view->Previous(); }, S_OK, 1, kSlideShowNextSlide},
        {"back at the first", [&] { return show.view->Previous(); }, S_OK, 1, 0},
        {"to the last", [&] { return show.view->GotoSlide(3, msoTrue); }, S_OK, 3, kSlideShowNextSlide},
        {"past the last", [&] { return show.view->GotoSlide(4, msoTrue); }, E_INVALIDARG, 3, 0},
        {"before the first", [&] { return show.view->GotoSlide(0, msoTrue); }, E_INVALIDARG, 3, 0},
        {"the end screen", [&] { return show.view->Next(); }, S_OK, 4, 0},
        {"back from the end screen", [&] { return show.view->Previous(); }, S_OK, 3, kSlideShowNextSlide},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Taken before the step, so events from starting the show and from earlier rows do not
        // count.
        const std::size_t before = sink->Events().size();
        EXPECT_EQ(step.step(), step.hr);
        LONG position = 0;
        EXPECT_EQ(show.view->get_CurrentShowPosition(&position), S_OK);
        EXPECT_EQ(position, step.position);
        // Calls into the host return after its events: the sink has them now.
        const auto events = sink->Events();
        // Demands exactly one new event or none, which also catches a step that fires twice. It is
        // fatal because back() below needs an entry and later rows build on this one.
        ASSERT_EQ(events.size(), before + (step.event ? 1 : 0));
        if (step.event) {
            EXPECT_EQ(events.back().id, step.event);
        }
    }
    ASSERT_EQ(show.view->Exit(), S_OK);
    ASSERT_TRUE(sink->WaitFor(kSlideShowEnd));
    EXPECT_EQ(show.view->Next(), E_FAIL); // the show has gone
}

} // namespace
