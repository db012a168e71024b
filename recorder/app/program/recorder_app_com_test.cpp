// The application object as a COM object: its identity, the reference count
// that decides whether the recorder stays, the class object, the connection
// point with its enumerators, and late binding with and without type
// information.

#include "recorder/app/program/recorder_app_test_support.h"

#include "platform/com/bstr.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "platform/mfc/afx_ole.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"

#include <filesystem>
#include <thread>

using namespace RecorderAppTest;

namespace {

class RecorderObject : public AppFixture {};

TEST_F(RecorderObject, AnswersItsThreeInterfacesAsOneObject)
{
    struct Case {
        const char* name;
        IID iid;
        HRESULT result;
        bool container;
    } const cases[] = {
        {"IUnknown", IID_IUnknown, S_OK, false},
        {"IDispatch", IID_IDispatch, S_OK, false},
        {"IOvantaRecorder", IID_IOvantaRecorder, S_OK, false},
        {"IConnectionPointContainer", IID_IConnectionPointContainer, S_OK, true},
        {"IClassFactory", IID_IClassFactory, E_NOINTERFACE, false},
        {"_IRecorderEvents", DIID__IRecorderEvents, E_NOINTERFACE, false},
    };
    IOvantaRecorder* recorder = app.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pointer that is not null, so that a refused interface must be seen to overwrite it
        // with null.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(recorder->QueryInterface(c.iid, &object), c.result);
        if (FAILED(c.result)) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        // The container interface is another base of the object, so its pointer is compared with
        // that base's address; the other interfaces answered share the IOvantaRecorder pointer.
        EXPECT_EQ(object, c.container ? static_cast<void*>(static_cast<IConnectionPointContainer*>(app.get()))
                                      : static_cast<void*>(recorder));
        // Every interface answers IUnknown with the same pointer.
        CComPtr<IUnknown> identity;
        ASSERT_EQ(static_cast<IUnknown*>(object)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)),
                  S_OK);
        EXPECT_EQ(identity.p, static_cast<IUnknown*>(recorder));
        // Gives back the reference QueryInterface took; identity drops its own when the round
        // ends. The count of 0 after the loop depends on both.
        static_cast<IUnknown*>(object)->Release();
    }
    EXPECT_EQ(app->AutomationReferences(), 0);
}

TEST_F(RecorderObject, TheFirstReferenceLocksTheApplicationOnceAndMarksItHeld)
{
    ASSERT_TRUE(AfxOleCanExitApp());
    EXPECT_FALSE(app->IsStillRunningAsCom());
    EXPECT_EQ(app->AddRef(), 1u);
    EXPECT_TRUE(app->IsStillRunningAsCom());
    EXPECT_FALSE(AfxOleCanExitApp());
    EXPECT_EQ(app->AddRef(), 2u);
    EXPECT_EQ(app->Release(), 1u);
    EXPECT_EQ(app->Release(), 0u);
    EXPECT_FALSE(app->IsStillRunningAsCom());
    EXPECT_EQ(app->AddRef(), 1u);
    // One unlock is enough although the count rose from 0 twice and once reached 2, so the
    // references do not each add a lock.
    AfxOleUnlockApp();
    EXPECT_TRUE(AfxOleCanExitApp()) << "one lock for every reference the process takes";
    EXPECT_EQ(app->Release(), 0u);
    // An unpaired release leaves the count at 0.
    EXPECT_EQ(app->Release(), 0u);
    EXPECT_EQ(app->AutomationReferences(), 0);
}

TEST_F(RecorderObject, TheLastReleaseClosesTheRecorderOnlyWithoutAUserAndOffTheRecordingPages)
{
    struct Case {
        BOOL gui;
        int page;
        bool closes;
    } const cases[] = {
        {FALSE, kStartPage, true},         {FALSE, kRecordingPage, false}, {FALSE, kPostRecordingPage, false},
        {TRUE, kStartPage, false},         {TRUE, kPostRecordingPage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gui " << c.gui << ", page " << c.page);
        ScriptedFrame& scripted = MakeFrame();
        scripted.page = c.page;
        app->SetStillRunningAsGui(c.gui);
        // Two references, so that the first release goes from 2 to 1 and must leave the frame
        // alone; the second reaches 0 and makes the decision.
        app->AddRef();
        app->AddRef();
        app->Release();
        EXPECT_TRUE(scripted.calls.empty()) << "not the last";
        app->Release();
        // The whole list is compared: a close must come exactly once and with no other call to the
        // frame.
        EXPECT_EQ(scripted.calls, c.closes ? std::vector<std::wstring>{L"CloseRecorder()"} : std::vector<std::wstring>{});
        // The next case gets a new frame, with its own page and an empty call list.
        DestroyFrame();
    }
    // Without a frame the last release has nothing to close.
    app->SetStillRunningAsGui(FALSE);
    app->AddRef();
    EXPECT_EQ(app->Release(), 0u);
}

TEST_F(RecorderObject, TheClassObjectHandsOutTheOneObject)
{
    CRecorderClassFactory classObject(app.get());
    IClassFactory* factory = &classObject;
    void* object = reinterpret_cast<void*>(1);
    // The factory is narrower than the object: QueryInterface on the recorder answers IDispatch
    // and the container, yet creation refuses both.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IConnectionPointContainer, &object), E_NOINTERFACE);
    // Aggregation is asked for with IID_IUnknown, the one interface COM allows there, so the
    // refusal can come from the outer object alone.
    EXPECT_EQ(factory->CreateInstance(static_cast<IOvantaRecorder*>(app.get()), IID_IUnknown, &object),
              CLASS_E_NOAGGREGATION);
    IOvantaRecorder* first = nullptr;
    IUnknown* second = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IOvantaRecorder, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(first, static_cast<IOvantaRecorder*>(app.get()));
    EXPECT_EQ(second, static_cast<IUnknown*>(first));
    // Both creations returned the same object, each with a reference of its own, which the two
    // releases below give back.
    EXPECT_EQ(app->AutomationReferences(), 2);
    first->Release();
    second->Release();
    // The factory counts nothing of its own.
    EXPECT_EQ(factory->AddRef(), 1u);
    // The factory sits on the stack, so Release must not delete it; the count reads 1 before and
    // after.
    EXPECT_EQ(factory->Release(), 1u);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &object), E_NOINTERFACE);
    // Needs no matching release, since the factory's count stays where it is.
    EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, &object), S_OK);
}

TEST_F(RecorderObject, TheConnectionPointFollowsItsRules)
{
    MakeFrame();
    CComPtr<IConnectionPoint> point;
    IConnectionPoint* none = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(app->FindConnectionPoint(IID_IDispatch, &none), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(app->FindConnectionPoint(DIID__IRecorderEvents, nullptr), E_POINTER);
    ASSERT_EQ(app->FindConnectionPoint(DIID__IRecorderEvents, &point), S_OK);
    IID iid{};
    ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualIID(iid, DIID__IRecorderEvents));
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(point->GetConnectionPointContainer(&container), S_OK);
    EXPECT_EQ(container.p, static_cast<IConnectionPointContainer*>(app.get()));
    // Let go here so that the count checked next comes from the connection point alone.
    container.Release();

    // Holding only the point holds the recorder.
    EXPECT_EQ(app->AutomationReferences(), 1);
    EXPECT_TRUE(app->IsStillRunningAsCom());

    // This sink answers for IDispatch but not for the event interface, so Advise must refuse it.
    EventSink dispatchOnly(true);
    EventSink first;
    EventSink second;
    // Advised between the other two, so that second hearing the event shows that firing goes on
    // past a sink that fails.
    EventSink failing(false, E_UNEXPECTED);
    // Preset to 77 to show that a refused Advise writes 0, which is no valid cookie.
    DWORD cookie = 77;
    EXPECT_EQ(point->Advise(&dispatchOnly, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    DWORD firstCookie = 0, failingCookie = 0, secondCookie = 0;
    ASSERT_EQ(point->Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(point->Advise(&failing, &failingCookie), S_OK);
    ASSERT_EQ(point->Advise(&second, &secondCookie), S_OK);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_NE(firstCookie, failingCookie);

    ASSERT_EQ(app->FireRecorderStatusChanged(), S_OK) << "a sink failing alone";
    EXPECT_EQ(first.heard, 1);
    EXPECT_EQ(failing.heard, 1);
    EXPECT_EQ(second.heard, 1);
    ASSERT_EQ(point->Unadvise(firstCookie), S_OK);
    // A cookie is good for one Unadvise; using it again finds no connection.
    EXPECT_EQ(point->Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
    // Leaves second as the one connection, which the next event and the first enumerator rely on.
    ASSERT_EQ(point->Unadvise(failingCookie), S_OK);
    ASSERT_EQ(app->FireRecorderStatusChanged(), S_OK);
    EXPECT_EQ(first.heard, 1) << "unadvised";
    EXPECT_EQ(second.heard, 2);
    EXPECT_TRUE(first.wellFormed && second.wellFormed);

    // The enumerators over the one connection left and a second one.
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(point->EnumConnections(&connections), S_OK);
    CONNECTDATA data[3] = {};
    ULONG fetched = 0;
    // Three are asked for and one exists, so the answer is S_FALSE with the number fetched; the
    // enumerator now stands at its end.
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, secondCookie);
    // Each sink the enumerator hands out carries a reference that the caller must release, or the
    // counts at the end would not return to 1.
    data[0].pUnk->Release();
    // The fetched count may be left out when asking for one item, as done further down, but not
    // when asking for two.
    EXPECT_EQ(connections->Next(2, data, nullptr), E_POINTER);
    // Asking for nothing succeeds even at the end.
    EXPECT_EQ(connections->Next(0, data, nullptr), S_OK);

    // Advised again, first now comes after second in the list and has a new cookie.
    ASSERT_EQ(point->Advise(&first, &firstCookie), S_OK);
    CComPtr<IEnumConnections> two;
    ASSERT_EQ(point->EnumConnections(&two), S_OK);
    ASSERT_EQ(two->Next(1, data, nullptr), S_OK);
    EXPECT_EQ(data[0].dwCookie, secondCookie);
    data[0].pUnk->Release();
    CComPtr<IEnumConnections> clone;
    // The source has handed out one of two connections, so the clone starts at the second, which
    // is first's.
    ASSERT_EQ(two->Clone(&clone), S_OK);
    ASSERT_EQ(clone->Next(1, data, &fetched), S_OK);
    EXPECT_EQ(data[0].dwCookie, firstCookie) << "a clone goes on from where its source stood";
    data[0].pUnk->Release();
    // The clone has passed both connections, so there is nothing left to skip; after Reset it
    // stands before them again and can skip exactly 2.
    EXPECT_EQ(clone->Skip(1), S_FALSE);
    ASSERT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(clone->Skip(2), S_OK);

    CComPtr<IEnumConnectionPoints> points;
    EXPECT_EQ(app->EnumConnectionPoints(nullptr), E_POINTER);
    ASSERT_EQ(app->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* listed[2] = {};
    // One event interface means one connection point, so asking for two gives S_FALSE and a count
    // of 1.
    ASSERT_EQ(points->Next(2, listed, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.p);
    listed[0]->Release();

    ASSERT_EQ(point->Unadvise(firstCookie), S_OK);
    ASSERT_EQ(point->Unadvise(secondCookie), S_OK);
    // The enumerators may still hold sinks of their own, so they have to go before the reference
    // counts are compared.
    connections.Release();
    two.Release();
    clone.Release();
    points.Release();
    // The 1 left is the reference each sink starts with; the sinks live on the stack and are never
    // deleted by Release.
    EXPECT_EQ(first.references, 1u) << "every enumerated sink released again";
    EXPECT_EQ(second.references, 1u);
    // The point is the last thing holding the recorder, so the count can reach 0 only after this.
    point.Release();
    EXPECT_EQ(app->AutomationReferences(), 0);
}

TEST_F(RecorderObject, WithoutTypeInformationOnlyTheVirtualTableWorks)
{
    MakeFrame();
    // Preset to 7 to show that the method writes 0 rather than leaving the value alone.
    UINT count = 7;
    ASSERT_EQ(app->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    EXPECT_EQ(app->GetTypeInfo(0, 0, &info), E_NOTIMPL);
    EXPECT_EQ(info, nullptr);
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"StopRecording")};
    DISPID id = 0;
    EXPECT_EQ(app->GetIDsOfNames(IID_NULL, names, 1, 0, &id), E_NOTIMPL);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // Even a known dispatch number is refused, since carrying out the call needs the type
    // information as well.
    EXPECT_EQ(app->Invoke(OvantaRecorderDispid(2), IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
              E_NOTIMPL);
    // The direct call needs no type information, and its one entry in the frame's list shows that
    // the refused Invoke did not get through.
    EXPECT_EQ(app->StopRecording(), S_OK);
    EXPECT_EQ(frame->calls, std::vector<std::wstring>{L"StopRecording()"});
}

TEST_F(RecorderObject, WithTheRegisteredTypeLibraryEveryMethodWorksByName)
{
    // The test program carries the type library the recorder carries.
    const std::wstring self = Win32::WideFromUtf8(std::filesystem::read_symlink("/proc/self/exe").string());
    CComPtr<ITypeLib> library;
    // Registers the library as well as loading it, so that LoadTypeLib on the application can find
    // it. This must come first.
    ASSERT_EQ(LoadTypeLibEx(self.c_str(), REGKIND_REGISTER, &library), S_OK);
    ASSERT_EQ(app->LoadTypeLib(), S_OK);
    ASSERT_EQ(app->LoadTypeLib(), S_OK) << "held already";
    ScriptedFrame& scripted = MakeFrame();

    UINT count = 0;
    ASSERT_EQ(app->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = reinterpret_cast<ITypeInfo*>(1);
    // There is a single type description, at index 0, so index 1 is out of range and the pointer
    // is cleared.
    EXPECT_EQ(app->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    EXPECT_EQ(info, nullptr);
    ASSERT_EQ(app->GetTypeInfo(0, 0, &info), S_OK);
    info->Release();

    // Calls a method the way a script does: the name is turned into a number, then the number is
    // invoked. A failed lookup is returned at once, so the method does not run.
    auto call = [&](const wchar_t* name, std::vector<CComVariant> args, VARIANT* result, REFIID iid = IID_NULL) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        const HRESULT found = app->GetIDsOfNames(iid, names, 1, 0, &id);
        if (FAILED(found))
            return found;
        // DISPPARAMS takes the arguments last to first. These are plain copies of the variants;
        // args still owns the strings and must live until Invoke returns.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        return app->Invoke(id, iid, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    };
    CComVariant result;
    // The interface argument is reserved and must be IID_NULL. The call stops at the name lookup,
    // so it adds nothing to the frame's list.
    EXPECT_EQ(call(L"StopRecording", {}, &result, IID_IDispatch), DISP_E_UNKNOWNINTERFACE);
    // Written in lower case on purpose: names are found whatever their case. The call reaches the
    // frame as two, selecting the profile and then starting.
    ASSERT_EQ(call(L"startrecording", {CComVariant(L"Seminars")}, &result), S_OK);
    ASSERT_EQ(call(L"GetUserProfiles", {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_ARRAY | VT_VARIANT);
    // Frees the array the call returned before the variant is used for the next result.
    result.Clear();
    ASSERT_EQ(call(L"GetRecorderState", {}, &result), S_OK);
    EXPECT_EQ(result.lVal, orsStopped);
    result.Clear();
    EXPECT_EQ(call(L"CheckOutOfDate", {CComVariant(LONG(0))}, &result), S_FALSE) << "its own answer passes through";
    // A wrongly typed argument gets the dispatch layer's error.
    UINT argError = 99;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"SelectMonitor")};
    DISPID id = 0;
    ASSERT_EQ(app->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    // A text that cannot be read as a number, so the conversion fails before the method is entered
    // and the frame sees no SelectMonitor call.
    CComVariant wrong(L"second monitor");
    DISPPARAMS params{&wrong, nullptr, 1, 0};
    EXPECT_EQ(app->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr, &argError),
              DISP_E_TYPEMISMATCH);
    // The position of the bad argument within the DISPPARAMS array, here its one entry; the preset
    // 99 shows that it was written.
    EXPECT_EQ(argError, 0u);
    // A failure of the method comes back as an exception.
    scripted.stopped = FALSE;
    EXCEPINFO exception{};
    LPOLESTR stop[] = {const_cast<LPOLESTR>(L"StopRecording")};
    ASSERT_EQ(app->GetIDsOfNames(IID_NULL, stop, 1, 0, &id), S_OK);
    DISPPARAMS nothing{nullptr, nullptr, 0, 0};
    EXPECT_EQ(app->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &nothing, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    // Invoke itself answers DISP_E_EXCEPTION; the method's own result is found in scode.
    EXPECT_EQ(exception.scode, E_FAIL);
    // The caller owns the strings in EXCEPINFO; SysFreeString accepts null for those not filled
    // in.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    // StopRecording appears once, from the call that failed: the frame was asked, and its refusal
    // became the exception.
    EXPECT_EQ(scripted.calls, (std::vector<std::wstring>{L"SelectProfile(Seminars)",
                                                         L"StartRecording(false,Seminars,true)", L"StopRecording()"}));
}

} // namespace

namespace {

TEST_F(RecorderObject, TheFrameworksAboutCommandShowsTheAboutBox)
{
    ScriptedFrame& scripted = MakeFrame();
    std::wstring caption;
    // Has to be set up before the command is sent, because sending it does not return until the
    // box closes. The callback reads the caption, then posts IDOK to end the box.
    Ui::Test::RunInNextModalLoop([&](HWND modal) {
        wchar_t text[256] = {};
        ::GetWindowText(modal, text, 256);
        caption = text;
        ::PostMessage(modal, WM_COMMAND, IDOK, 0);
    });
    // The frame does not handle it; the application does.
    scripted.SendMessage(WM_COMMAND, 57664, 0);
    EXPECT_EQ(caption, L"About Vorlane Ovanta Recorder");
}

} // namespace

namespace {

TEST_F(RecorderObject, ALastReleaseOnAnotherThreadClosesOnTheFramesThread)
{
    ScriptedFrame& scripted = MakeFrame();
    app->SetStillRunningAsGui(FALSE);
    // The thread's loop hands its messages to the application first.
    auto pumpThroughApplication = [&] {
        MSG msg{};
        // Takes what is waiting and then stops, so the test does not block. A message the
        // application takes in PreTranslateMessage is not dispatched any further.
        while (::PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE))
            if (!app->PreTranslateMessage(&msg)) {
                ::TranslateMessage(&msg);
                ::DispatchMessage(&msg);
            }
    };
    struct Case {
        const char* name;
        bool clientReturns;
        std::vector<std::wstring> calls;
    } const cases[] = {
        {"the last client gone", false, {L"CloseRecorder()"}},
        {"another client came meanwhile", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scripted.calls.clear();
        app->AddRef();
        // The last reference is dropped on a second thread. Joining it first means that the
        // release is complete, while no message has been handled here yet.
        std::thread channel([&] { app->Release(); });
        channel.join();
        EXPECT_TRUE(scripted.calls.empty()) << "nothing done to the frame from the other thread";
        // Raises the count from 0 to 1 before the waiting message is handled, so the close must be
        // decided anew at that point and not carried out.
        if (c.clientReturns)
            app->AddRef();
        pumpThroughApplication();
        EXPECT_EQ(scripted.calls, c.calls);
        if (c.clientReturns)
            app->Release();
        // The returning client's release runs on the frame's own thread and may record a close at
        // once, which is not part of the case.
        scripted.calls.clear();
    }
}

} // namespace
