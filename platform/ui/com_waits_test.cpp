// A single-threaded apartment's thread that waits in COM dispatches its
// window messages: the object it calls (in this process's multithreaded
// apartment, reached over the loopback channel) answers only after the
// caller's window has handled what the object sent it.

#include "platform/ui/ui_test_support.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/com/comptr.h"
#include "platform/com/dispatch.h"
#include "platform/com/local_server.h"
#include "platform/com/object.h"
#include "platform/com/registration.h"
#include "platform/com/variant.h"
#include "platform/win32/guid.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace ComWaitsTest {

constexpr CLSID CLSID_WaitingThing = Win32::MakeGuid("{9B3E21C4-6D0A-4F57-8E12-7C4B5A9D0E31}");
constexpr UINT kPlease = WM_APP + 1;      // posted or sent to the caller's window
constexpr LRESULT kAnswer = 42;           // the window's answer to kPlease
constexpr DWORD kPatience = 5000;         // how long the object waits for the window

// What the object does to the caller while the caller waits for it.
enum Member : DISPID {
    kPostToWindow = 1,   // posts kPlease, waits until the window handled it -> 1
    kSendToWindow = 2,   // sends kPlease -> the window's answer
    kAwaitTimer = 3,     // waits until the caller's timer fired -> 1
    kPostQuit = 4,       // posts WM_QUIT (code 5) to the caller's thread, then as kPostToWindow
    kCallBack = 5,       // (IDispatch* back): back.Invoke(kCallBack) -> the thread it ran on
    kInput = 6,          // clicks the caller's window, waits for its WM_LBUTTONDOWN -> 1
};

struct Target {
    HWND window = nullptr;
    DWORD thread = 0;
    HANDLE handled = nullptr;    // set by the window for kPlease, WM_TIMER, WM_LBUTTONDOWN
};
Target g_target;

// An IDispatch without type information; Invoke is the object's own.
class Dispatcher : public Com::UnknownImpl, public IDispatch {
public:
    explicit Dispatcher(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    }
};

class WaitingThing : public Dispatcher {
public:
    explicit WaitingThing(IUnknown* outer) : Dispatcher(outer) {}

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        LONG answer = 0;
        switch (id) {
        case kPostQuit:
            PostThreadMessage(g_target.thread, WM_QUIT, 5, 0);
            [[fallthrough]];
        case kPostToWindow:
            PostMessage(g_target.window, kPlease, 0, 0);
            answer = WaitForSingleObject(g_target.handled, kPatience) == WAIT_OBJECT_0;
            break;
        case kSendToWindow:
            answer = static_cast<LONG>(SendMessage(g_target.window, kPlease, 0, 0));
            break;
        case kAwaitTimer:
            answer = WaitForSingleObject(g_target.handled, kPatience) == WAIT_OBJECT_0;
            break;
        case kInput:
            Ui::Test::ClickClient(g_target.window, 10, 10);
            answer = WaitForSingleObject(g_target.handled, kPatience) == WAIT_OBJECT_0;
            break;
        case kCallBack: {
            if (params->cArgs != 1 || params->rgvarg[0].vt != VT_DISPATCH)
                return DISP_E_BADPARAMCOUNT;
            CComVariant thread;
            const HRESULT hr = Com::Invoke(params->rgvarg[0].pdispVal, kCallBack, DISPATCH_METHOD, {}, &thread);
            if (FAILED(hr))
                return hr;
            answer = thread.lVal;
            break;
        }
        default:
            return DISP_E_MEMBERNOTFOUND;
        }
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = answer;
        }
        return S_OK;
    }
};

// The caller's object for kCallBack: answers the thread it runs on.
class Back : public Dispatcher {
public:
    explicit Back(IUnknown* outer) : Dispatcher(outer) {}
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            result->lVal = static_cast<LONG>(GetCurrentThreadId());
        }
        return S_OK;
    }
};

class ComWaitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_target.handled = CreateEvent(nullptr, FALSE, FALSE, nullptr);
        g_target.thread = GetCurrentThreadId();
        // The object lives in the multithreaded apartment of a thread of its own.
        std::promise<void> registered;
        m_server = std::thread([this, &registered] {
            EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
            CComPtr<IClassFactory> factory;
            EXPECT_EQ(Com::CreateInstance<Com::ClassFactory>(nullptr, IID_IClassFactory,
                                                              reinterpret_cast<void**>(&factory),
                                                              &Com::CreateFunctionFor<WaitingThing>),
                      S_OK);
            DWORD cookie = 0;
            EXPECT_EQ(CoRegisterClassObject(CLSID_WaitingThing, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                            &cookie),
                      S_OK);
            registered.set_value();
            m_stop.get_future().wait();
            CoRevokeClassObject(cookie);
            factory.Release();
            CoUninitialize();
        });
        registered.get_future().wait();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_WaitingThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&m_thing)),
                  S_OK);
        m_window = m_recorder.Create(WS_POPUP | WS_VISIBLE);
        g_target.window = m_window;
        m_recorder.OnMessage([](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
            if (message == kPlease || message == WM_TIMER || message == WM_LBUTTONDOWN) {
                SetEvent(g_target.handled);
                *result = message == kPlease ? kAnswer : 0;
                return true;
            }
            return false;
        });
    }

    void TearDown() override
    {
        m_thing.Release();
        CoUninitialize();
        m_stop.set_value();
        m_server.join();
        CloseHandle(g_target.handled);
        g_target = {};
    }

    UiTest::Recorder m_recorder;
    HWND m_window = nullptr;
    CComPtr<IDispatch> m_thing;
    std::thread m_server;
    std::promise<void> m_stop;
};

TEST_F(ComWaitsTest, TheCallersWindowMessagesRunWhileItsCallWaits)
{
    struct Case {
        const char* what;
        Member member;
        LONG expected;
        UINT seen; // what the window must have got during the call
    };
    const Case cases[] = {
        {"a posted message", kPostToWindow, 1, kPlease},
        {"a sent message", kSendToWindow, static_cast<LONG>(kAnswer), kPlease},
        {"a timer", kAwaitTimer, 1, WM_TIMER},
        {"input", kInput, 1, WM_LBUTTONDOWN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_recorder.Clear();
        ResetEvent(g_target.handled);
        if (c.member == kAwaitTimer) {
            ASSERT_NE(SetTimer(m_window, 1, 10, nullptr), 0u);
        }
        CComVariant result;
        EXPECT_EQ(Com::Invoke(m_thing, c.member, DISPATCH_METHOD, {}, &result), S_OK);
        EXPECT_EQ(result.vt, VT_I4);
        EXPECT_EQ(result.lVal, c.expected);
        EXPECT_GE(m_recorder.Count(m_window, c.seen), 1);
        KillTimer(m_window, 1);
    }
}

// A WM_QUIT that arrives during the call is left for the thread's own loop.
TEST_F(ComWaitsTest, AQuitDuringACallIsKeptForTheThreadsLoop)
{
    CComVariant result;
    EXPECT_EQ(Com::Invoke(m_thing, kPostQuit, DISPATCH_METHOD, {}, &result), S_OK);
    EXPECT_EQ(result.lVal, 1);
    MSG msg{};
    EXPECT_EQ(GetMessage(&msg, nullptr, 0, 0), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 5u);
}

// Incoming calls still run on the waiting thread, beside its messages.
TEST_F(ComWaitsTest, ACallBackRunsOnTheWaitingThread)
{
    CComPtr<IDispatch> back;
    ASSERT_EQ(Com::CreateInstance<Back>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&back)), S_OK);
    CComVariant result;
    EXPECT_EQ(Com::Invoke(m_thing, kCallBack, DISPATCH_METHOD, {CComVariant(back.p)}, &result), S_OK);
    EXPECT_EQ(static_cast<DWORD>(result.lVal), GetCurrentThreadId());
}

// CoWaitForMultipleHandles dispatches them too.
TEST_F(ComWaitsTest, CoWaitForMultipleHandlesDispatchesMessages)
{
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    PostMessage(m_window, kPlease, 0, 0);
    DWORD index = 99;
    EXPECT_EQ(CoWaitForMultipleHandles(0, 50, 1, &never, &index), RPC_S_CALLPENDING);
    EXPECT_EQ(m_recorder.Count(m_window, kPlease), 1);
    CloseHandle(never);
}

// A wait nested in a handler that runs during a call (a timer that calls out
// while the thread's call waits) may take the wake meant for the call around
// it, whose answer came meanwhile: that call still returns once the handler
// is done, without any further message or wake.
TEST_F(ComWaitsTest, AWaitNestedInAHandlerLeavesTheCallAroundItsWake)
{
    constexpr UINT kNest = WM_APP + 2;
    const auto queue = Com::Detail::CurrentCallQueue();
    ASSERT_TRUE(queue);
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    const struct {
        const char* what;
        std::function<void()> nested;
    } cases[] = {
        {"a call's wait",
         [&] {
             int looks = 0;
             queue->ServeUntil([&] { return ++looks >= 3; });   // waits once
         }},
        {"CoWaitForMultipleHandles",
         [&] {
             DWORD index = 0;
             EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 1, &never, &index), RPC_S_CALLPENDING);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<bool> outerDone{false};
        m_recorder.Clear();
        m_recorder.OnMessage([&](HWND, UINT message, WPARAM, LPARAM, LRESULT* result) {
            if (message != kNest)
                return false;
            outerDone = true;   // the outer call's answer, read during the handler
            queue->Wake();
            c.nested();
            *result = 0;
            return true;
        });
        ASSERT_TRUE(PostMessage(m_window, kNest, 0, 0));
        // Only a failure waits out the patience: then the outer wait is woken
        // from outside, so that the test ends.
        HANDLE returned = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> rescued{false};
        std::thread rescue([&] {
            if (WaitForSingleObject(returned, kPatience) != WAIT_OBJECT_0) {
                rescued = true;
                queue->Wake();
            }
        });
        queue->ServeUntil([&] { return outerDone.load(); });
        SetEvent(returned);
        rescue.join();
        CloseHandle(returned);
        EXPECT_FALSE(rescued) << "the call around the nested wait never looked at its answer";
        EXPECT_EQ(m_recorder.Count(m_window, kNest), 1);
    }
    CloseHandle(never);
}

} // namespace ComWaitsTest
