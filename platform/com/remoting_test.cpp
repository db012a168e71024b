/*
 * Runs the channel against real processes: the fixture enters the multithreaded apartment and
 * registers a test server program, which activation then starts. Tests call the server's object by
 * DISPIDs and compare process ids to learn who answered, while Sink takes the server's events in
 * this process. The server program reads a mode from an environment variable it inherits, so a
 * test sets the mode before a start and clears it afterwards. Threads are kept in step with
 * promises and latches, and other processes with files, pipes and bounded polling. The later tests
 * kill processes, change accounts and write raw bytes to the endpoints.
 */
#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/com/com_channel.h"
#include "platform/com/comptr.h"
#include "platform/com/connection_points.h"
#include "platform/com/dispatch.h"
#include "platform/com/error_info.h"
#include "platform/com/test_server/com_test_kinds.h"
#include "platform/com/typelib.h"
#include "platform/com/local_server.h"
#include "platform/com/object.h"
#include "platform/com/remoting.h"
#include "platform/com/running_object_table.h"
#include "platform/com/runnable_object.h"
#include "platform/com/safearray.h"
#include "platform/com/test_server/com_test_server.h"
#include "platform/win32/regkey.h"
#include "platform/win32/root.h"
#include "platform/win32/sync.h"
#include "platform/win32/thread.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <set>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn, so that the client process sees the mode set just before with setenv.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Registers commandLine as the local server of clsid, replacing what an earlier call set for it. A
// failed ASSERT leaves this helper only; the calling test goes on and fails at its activation.
void SetLocalServer(const std::wstring& commandLine, REFCLSID clsid = CLSID_ComRemoteThing)
{
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    CRegKey server;
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + text + L"\\LocalServer32").c_str()),
              ERROR_SUCCESS);
    ASSERT_EQ(server.SetStringValue(nullptr, commandLine.c_str()), ERROR_SUCCESS);
}

// The macro is the program's path, fixed when the test is built. The environment variable of the
// same name, set in some tests, holds the program's mode instead.
std::wstring ServerProgram() { return Win32::WideFromUtf8(VORLANE_COM_TEST_SERVER); }

// The argument lists the started servers recorded, one per start.
std::vector<std::vector<std::string>> ServerStarts()
{
    std::vector<std::vector<std::string>> starts;
    const fs::path folder = Win32::Root() / "com-test-server";
    std::error_code ec;
    // With the error code overload a folder that does not exist yet gives an empty walk instead of
    // an exception, so no start at all reads as an empty list. The walk has no fixed order, so the
    // tests compare the number of starts and look inside only when there is one.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::ifstream in(entry.path());
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);)
            args.push_back(line);
        starts.push_back(args);
    }
    return starts;
}

// The process id tells servers apart: two proxies with the same answer lead to one process, and an
// answer equal to getpid would mean that no process was crossed.
LONG ServerPid(IDispatch* thing)
{
    CComVariant pid;
    EXPECT_EQ(Com::Invoke(thing, kPid, DISPATCH_METHOD, {}, &pid), S_OK);
    return pid.lVal;
}

// Records the events it receives; answers kOnEvent with a call back into the
// server while depth lasts.
class Sink : public Com::UnknownImpl, public IDispatch {
public:
    explicit Sink(IUnknown* outer) : UnknownImpl(outer) {}
    std::vector<LONG> events;
    std::set<DWORD> threads; // that the events came on
    // Guards events and threads, which calls from the channel may fill on other threads. The two
    // pointers below are not under it, so tests set them while no event is on its way.
    std::mutex mutex;
    // Holds no reference, so the proxy has to outlive its use here; tests put it back to null once
    // the nested calls are done.
    IDispatch* server = nullptr; // for nested calls
    HANDLE called = nullptr;     // set at every event when given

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
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        if (id != kOnEvent || params->cArgs != 1)
            return DISP_E_MEMBERNOTFOUND;
        CComVariant value;
        VariantChangeType(&value, &params->rgvarg[0], 0, VT_I4);
        {
            // The lock ends before the call back into the server. That call brings the next event
            // into this method while this one is still waiting, on the same thread in an
            // apartment, and locking again there would hang.
            std::lock_guard lock(mutex);
            events.push_back(value.lVal);
            threads.insert(GetCurrentThreadId());
        }
        if (called)
            SetEvent(called);
        // An event of 3 calls kNested with 2, whose event calls it with 1, and that one answers
        // without a further call. The events recorded are 3, 2, 1, and the innermost answer
        // travels back out through result.
        if (server && value.lVal > 1) // calls back: the server calls us again with depth - 1
            return Com::Invoke(server, kNested, DISPATCH_METHOD,
                               {CComVariant(static_cast<IDispatch*>(this)), CComVariant(int(value.lVal - 1))}, result);
        if (result) {
            VariantClear(result);
            result->vt = VT_I4;
            // Only an event that makes no nested call gets here. At the end of a nested chain the
            // value is 1, so the outermost caller sees 100.
            result->lVal = value.lVal * 100;
        }
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // A dispatch interface has the methods of IDispatch under an id of its own, so the same
        // pointer serves for both ids.
        if (IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, DIID_ComRemoteEvents))
            return static_cast<IDispatch*>(this);
        return nullptr;
    }
};

class RemotingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_OK and not S_FALSE: a thread still initialised from an earlier test, through a missing
        // CoUninitialize, would show up here.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        SetLocalServer(ServerProgram());
    }
    // Runs after the test body has ended, so the proxies held in its local pointers are released
    // before the apartment goes.
    void TearDown() override { CoUninitialize(); }

    CComPtr<IDispatch> Create()
    {
        // The context allows a local server only, so the object comes from another process or not
        // at all. A failure is recorded and gives a null pointer; callers check it before going
        // on.
        CComPtr<IDispatch> thing;
        EXPECT_EQ(CoCreateInstance(CLSID_ComRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                                   reinterpret_cast<void**>(&thing)),
                  S_OK);
        return thing;
    }
};

TEST_F(RemotingTest, StartsTheServerOnceWithEmbeddingAndFindsItRunning)
{
    CComPtr<IDispatch> first = Create();
    ASSERT_TRUE(first);
    EXPECT_TRUE(Com::Remote::IsProxy(first));
    CComPtr<IDispatch> second;
    // Asks with CLSCTX_ALL this time: the wider choice of contexts has to lead to the server
    // already running and not to a second one.
    ASSERT_EQ(CoCreateInstance(CLSID_ComRemoteThing, nullptr, CLSCTX_ALL, IID_IDispatch,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_EQ(ServerPid(first), ServerPid(second));
    EXPECT_NE(ServerPid(first), ::getpid());
    const auto starts = ServerStarts();
    // One recorded start shows that the second creation reached the first server. The registered
    // command line has no arguments, so the single one found was added by the activation.
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], std::vector<std::string>{"/Embedding"});
}

TEST_F(RemotingTest, ConcurrentActivationsStartOneServer)
{
    // Every client holds its object until all have one, so that the server
    // cannot end between two of them.
    std::latch created(4);
    std::vector<std::future<LONG>> pids;
    for (int i = 0; i < 4; ++i)
        pids.push_back(std::async(std::launch::async, [this, &created] {
            // COM is initialised per thread, so each of these enters the multithreaded apartment
            // itself and leaves it again.
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            CComPtr<IDispatch> thing = Create();
            // A failed creation gives 0 but still goes on to the latch, because a thread that
            // stayed away would leave the other three waiting for good. The 0 then stands beside
            // the real process id in the set and spoils its size.
            const LONG pid = thing ? ServerPid(thing) : 0;
            created.arrive_and_wait();
            // Released by hand: the destructor would run at the end of the lambda, after
            // CoUninitialize.
            thing.Release();
            CoUninitialize();
            return pid;
        }));
    std::set<LONG> distinct;
    for (auto& pid : pids)
        distinct.insert(pid.get());
    EXPECT_EQ(distinct.size(), 1u);
    EXPECT_EQ(ServerStarts().size(), 1u);
}

TEST_F(RemotingTest, ServersThatCannotServeFailTheActivation)
{
    // Shortened for the case that never registers, which otherwise takes the usual wait before it
    // fails.
    Com::SetServerStartTimeout(600);
    // The first two commands name no program that can be run: one path does not exist and the
    // other is relative. The last two start the real server, whose mode makes it end at once or
    // stay without registering its class. A client sees the same code for all four.
    const struct {
        const char* name;
        std::wstring commandLine;
        const char* mode;
        HRESULT expected;
    } cases[] = {
        {"missing program", L"/nonexistent/server", "", CO_E_SERVER_EXEC_FAILURE},
        {"relative program", L"bin/server", "", CO_E_SERVER_EXEC_FAILURE},
        {"exits at once", ServerProgram(), "exit", CO_E_SERVER_EXEC_FAILURE},
        {"never registers", ServerProgram(), "silent", CO_E_SERVER_EXEC_FAILURE},
    };
    for (const auto& c : cases) {
        SetLocalServer(c.commandLine);
        ::setenv("VORLANE_COM_TEST_SERVER", c.mode, 1);
        // Starts out non-null so that the check below shows that a failing activation clears the
        // pointer.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(CLSID_ComRemoteThing, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
                  c.expected)
            << c.name;
        EXPECT_EQ(object, nullptr) << c.name;
    }
    ::unsetenv("VORLANE_COM_TEST_SERVER");
    void* object = nullptr;
    // A class without any registration has to be told apart from one whose server does not start,
    // so this expects a code of its own.
    EXPECT_EQ(CoCreateInstance(Win32::MakeGuid("{5E0C7A21-3F4B-4C8D-9A1E-2B6D8F0C4AFF}"), nullptr,
                               CLSCTX_LOCAL_SERVER, IID_IDispatch, &object),
              REGDB_E_CLASSNOTREG);
}

TEST_F(RemotingTest, EveryValueKindCrossesUnchanged)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    // The zero in the middle would cut the text short if any step measured it by its end mark; the
    // value below is built with an explicit length for the same reason. The character outside the
    // 16-bit range checks the conversion of the text on its way.
    const wchar_t textWithZero[] = L"a\0b\U0001F600c";
    // Each bound is a count and a lower bound: the first dimension runs from 1 to 2 and the second
    // from -1 to 1, six elements together.
    SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, -1}};
    SAFEARRAY* grid = SafeArrayCreate(VT_I4, 2, bounds);
    // Fills the block directly, without going through indexes: 0, 7, 14 up to 35.
    for (LONG i = 0; i < 6; ++i)
        static_cast<LONG*>(grid->pvData)[i] = i * 7;
    CComVariant gridValue;
    gridValue.vt = VT_ARRAY | VT_I4;
    // The variant owns the array from here on and destroys it when it goes, so grid is not
    // destroyed separately. The same holds for mixed below.
    gridValue.parray = grid;
    SAFEARRAY* mixed = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    {
        LONG index = 0;
        CComVariant text(L"inside");
        // The array stores a copy of the variant, so text and number may end with this scope.
        SafeArrayPutElement(mixed, &index, &text);
        index = 1;
        CComVariant number(2.5);
        SafeArrayPutElement(mixed, &index, &number);
    }
    CComVariant mixedValue;
    mixedValue.vt = VT_ARRAY | VT_VARIANT;
    mixedValue.parray = mixed;
    CComVariant error;
    error.vt = VT_ERROR;
    // This code in a VT_ERROR variant is how a caller marks an optional argument as left out, so
    // it has to arrive as a value and not as a failure.
    error.scode = DISP_E_PARAMNOTFOUND;
    CComVariant date;
    date.vt = VT_DATE;
    date.date = 45000.25;
    CComVariant null;
    null.vt = VT_NULL;
    CComVariant i1;
    i1.vt = VT_I1;
    i1.cVal = -5;
    // Values sit where a wrong width or sign would show: 4000000000 does not fit a signed 32-bit
    // integer, -1 shifted by 40 needs more than 32 bits, and 1 shifted by 63 is the top bit of an
    // unsigned 64-bit one. The copies of gridValue and mixedValue have arrays of their own.
    const CComVariant values[] = {CComVariant(),
                                  null,
                                  i1,
                                  CComVariant(BYTE(200)),
                                  CComVariant(SHORT(-300)),
                                  CComVariant(int(-70000)),
                                  CComVariant(UINT(4000000000u)),
                                  CComVariant(LONGLONG(-1) << 40),
                                  CComVariant(ULONGLONG(1) << 63),
                                  CComVariant(1.5f),
                                  CComVariant(-2.25),
                                  CComVariant(true),
                                  error,
                                  date,
                                  CComVariant(CComBSTR(std::wstring_view(textWithZero, 6))),
                                  gridValue,
                                  mixedValue};
    for (const CComVariant& value : values) {
        CComVariant echoed;
        ASSERT_EQ(Com::Invoke(thing, kEcho, DISPATCH_METHOD, {value}, &echoed), S_OK) << value.vt;
        // Asserted, because the branches below read the member of the union that the type selects.
        ASSERT_EQ(echoed.vt, value.vt);
        if (value.vt & VT_ARRAY) {
            SAFEARRAY* a = value.parray;
            SAFEARRAY* b = echoed.parray;
            ASSERT_EQ(SafeArrayGetDim(b), SafeArrayGetDim(a));
            for (UINT d = 0; d < a->cDims; ++d) {
                // Lower bounds are compared too; a transfer that kept just the element counts
                // would turn 1 and -1 into 0 unnoticed.
                EXPECT_EQ(b->rgsabound[d].cElements, a->rgsabound[d].cElements);
                EXPECT_EQ(b->rgsabound[d].lLbound, a->rgsabound[d].lLbound);
            }
            if ((value.vt & VT_TYPEMASK) == VT_I4) {
                // Compares all 2 x 3 numbers at once, which also checks that their order in memory
                // is kept.
                EXPECT_EQ(std::memcmp(a->pvData, b->pvData, 6 * sizeof(LONG)), 0);
            } else {
                auto* items = static_cast<VARIANT*>(b->pvData);
                EXPECT_EQ(CComVariant(items[0]), CComVariant(L"inside"));
                EXPECT_EQ(CComVariant(items[1]), CComVariant(2.5));
            }
        } else {
            EXPECT_TRUE(echoed == value) << value.vt;
        }
    }

    VARIANT currency;
    VariantInit(&currency);
    currency.vt = VT_CY;
    // Built by hand with one argument and no named ones, so the variant goes to the proxy's Invoke
    // just as it is.
    DISPPARAMS params{&currency, nullptr, 1, 0};
    CComVariant echoed;
    EXPECT_EQ(thing->Invoke(kEcho, IID_NULL, 0, DISPATCH_METHOD, &params, &echoed, nullptr, nullptr),
              DISP_E_BADVARTYPE);
    EXPECT_EQ(ServerPid(thing) > 0, true) << "a refused value leaves the connection working";
}

TEST_F(RemotingTest, NamesByReferenceArgumentsAndFailuresCrossUnchanged)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    DISPID id = 0;
    EXPECT_EQ(Com::GetDispatchId(thing, L"add", &id), S_OK);
    EXPECT_EQ(id, kAdd);
    EXPECT_EQ(Com::GetDispatchId(thing, L"Nothing", &id), DISP_E_UNKNOWNNAME);

    CComVariant sum;
    // The second argument is the text "2"; it is turned into a number on the server's side, and
    // the sum comes back as VT_I4.
    EXPECT_EQ(Com::Invoke(thing, kAdd, DISPATCH_METHOD, {CComVariant(40), CComVariant(L"2")}, &sum), S_OK);
    EXPECT_EQ(sum.vt, VT_I4);
    EXPECT_EQ(sum.lVal, 42);
    UINT argError = 99;
    CComVariant bad(L"not a number");
    CComVariant two(2);
    VARIANT args[2] = {two, bad}; // last first: bad is the first argument
    DISPPARAMS params{args, nullptr, 2, 0};
    EXPECT_EQ(thing->Invoke(kAdd, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, &argError),
              DISP_E_TYPEMISMATCH);
    // The index refers to rgvarg, which runs from the last argument to the first: of two arguments
    // the first sits at index 1. The start value 99 shows that the call wrote it.
    EXPECT_EQ(argError, 1u);
    EXPECT_EQ(Com::Invoke(thing, kAdd, DISPATCH_METHOD, {CComVariant(1)}, nullptr), DISP_E_BADPARAMCOUNT);

    CComBSTR text(L"abc");
    VARIANT ref;
    ref.vt = VT_BYREF | VT_BSTR;
    // Points at the string that text owns. The call replaces the string in place, so text then
    // owns the new one and frees it.
    ref.pbstrVal = &text.m_str;
    DISPPARAMS one{&ref, nullptr, 1, 0};
    EXPECT_EQ(thing->Invoke(kReverse, IID_NULL, 0, DISPATCH_METHOD, &one, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(text, L"cba");

    EXCEPINFO exception{};
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    EXPECT_EQ(thing->Invoke(kFail, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, kFailScode);
    EXPECT_EQ(CComBSTR(exception.bstrDescription), L"it failed");
    // The strings in the structure belong to the caller once the call has returned.
    ClearExceptionInfo(&exception);
    // The server thread's error information comes along with the failure.
    CComPtr<IErrorInfo> info;
    // Reading the error information also takes it away from the thread, so what GetErrorInfo finds
    // further down can only come from a later call.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR source, description;
    DWORD context = 0;
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetHelpContext(&context);
    EXPECT_EQ(source, L"ComTestServer");
    EXPECT_EQ(description, L"it failed");
    EXPECT_EQ(context, 7u);
    // Emptied first, since the pointer's address is passed again below and a reference still in it
    // would be lost.
    info.Release();
    CComVariant pid;
    ASSERT_EQ(Com::Invoke(thing, kPid, DISPATCH_METHOD, {}, &pid), S_OK);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE) << "a success carries none";

    CComPtr<IUnknown> unknown;
    EXPECT_EQ(thing->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    CComPtr<IUnknown> again;
    CComPtr<IDispatch> viaUnknown;
    // Goes from the proxy's IUnknown back to IDispatch; the round trip has to end at the pointer
    // it began with, as COM identity asks.
    EXPECT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&viaUnknown)), S_OK);
    EXPECT_EQ(viaUnknown.p, thing.p) << "one proxy per remote object";
    CComPtr<IClassFactory> notOffered;
    // The channel has a proxy for IClassFactory, but the remote object is asked first and does not
    // offer it.
    EXPECT_EQ(thing->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&notOffered)), E_NOINTERFACE);
    ITypeInfo* typeInfo = nullptr;
    EXPECT_EQ(thing->GetTypeInfo(0, 0, &typeInfo), E_NOTIMPL);
}

// The server's object calls through its type information: by-reference
// values, arrays and failures cross as they are.
TEST_F(RemotingTest, TypeLibraryCallsCrossUnchanged)
{
    // The same program serves this class too, so just the registration for the other class id is
    // added.
    SetLocalServer(ServerProgram(), CLSID_ComTestKinds);
    CComPtr<IDispatch> kinds;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestKinds, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&kinds)),
              S_OK);
    DISPID concat = 0;
    ASSERT_EQ(Com::GetDispatchId(kinds, L"concat", &concat), S_OK);
    CComVariant joined;
    // The number 3 is turned into text by the method's type information, which gives "ab" and "3"
    // joined.
    ASSERT_EQ(Com::Invoke(kinds, concat, DISPATCH_METHOD, {CComVariant(L"ab"), CComVariant(3)}, &joined), S_OK);
    EXPECT_TRUE(joined == CComVariant(L"ab3"));

    CComBSTR text(L"abc");
    VARIANT ref;
    ref.vt = VT_BYREF | VT_BSTR;
    ref.pbstrVal = &text.m_str;
    LONG number = 4;
    VARIANT numberRef;
    numberRef.vt = VT_BYREF | VT_I4;
    numberRef.plVal = &number;
    // Arguments stand last first, so the method takes the text and then the number. Both are
    // references into this test's variables and are written back: "abc" becomes "cba" and 4
    // becomes -4.
    VARIANT swapArgs[2] = {numberRef, ref};
    DISPPARAMS swap{swapArgs, nullptr, 2, 0};
    ASSERT_EQ(kinds->Invoke(kKindsSwap, IID_NULL, 0, DISPATCH_METHOD, &swap, nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(text, L"cba");
    EXPECT_EQ(number, -4);

    CComVariant range;
    ASSERT_EQ(Com::Invoke(kinds, kKindsRange, DISPATCH_METHOD, {CComVariant(2)}, &range), S_OK);
    ASSERT_EQ(range.vt, VT_ARRAY | VT_BSTR);
    // A range of 2 comes back as an array from 0 to 1. The start value -1 fails the check if the
    // bound is not delivered.
    LONG high = -1;
    SafeArrayGetUBound(range.parray, 1, &high);
    EXPECT_EQ(high, 1);

    CComVariant code(static_cast<int>(0x80040779));
    CComVariant description(L"no luck");
    // The code is the method's first argument and so stands last here. It has to come back as
    // scode, while Invoke itself answers DISP_E_EXCEPTION.
    VARIANT failArgs[2] = {description, code};
    DISPPARAMS fail{failArgs, nullptr, 2, 0};
    EXCEPINFO exception{};
    EXPECT_EQ(kinds->Invoke(kKindsFail, IID_NULL, 0, DISPATCH_METHOD, &fail, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, static_cast<SCODE>(0x80040779));
    EXPECT_EQ(CComBSTR(exception.bstrDescription), L"no luck");
    EXPECT_EQ(CComBSTR(exception.bstrSource), L"ComTestKinds");
    ClearExceptionInfo(&exception);

    // Without a registered type library the dual interface has no proxy.
    CComPtr<IUnknown> dual;
    EXPECT_EQ(kinds->QueryInterface(Com::IidOf<IComTestKinds>(), reinterpret_cast<void**>(&dual)), E_NOINTERFACE);
}

CComVariant Text(const wchar_t* text) { return CComVariant(text); }

// With the type library registered the dual interface has a proxy made from
// its description: each method gives through the virtual table what Invoke
// gives by DISPID and by name, failures included.
TEST_F(RemotingTest, DualInterfacesCrossThroughTheirTypeLibrary)
{
    SetLocalServer(ServerProgram(), CLSID_ComTestKinds);
    CComPtr<ITypeLib> library;
    // Has to come before the interface is asked for: the proxy is made from the registered
    // description, and without one the same request gives E_NOINTERFACE, as the test before this
    // shows.
    ASSERT_EQ(LoadTypeLibEx(ServerProgram().c_str(), REGKIND_REGISTER, &library), S_OK);
    CComPtr<IComTestKinds> kinds;
    ASSERT_EQ(CoCreateInstance(CLSID_ComTestKinds, nullptr, CLSCTX_LOCAL_SERVER, Com::IidOf<IComTestKinds>(),
                               reinterpret_cast<void**>(&kinds)),
              S_OK);
    ASSERT_TRUE(Com::Remote::IsProxy(kinds));
    IDispatch* dispatch = kinds;
    // The proxy is a C++ object to the run-time type checks.
    EXPECT_EQ(dynamic_cast<IDispatch*>(kinds.p), dispatch);

    CComVariant array;
    array.vt = VT_ARRAY | VT_I4;
    array.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        // The element is passed by address and copied; i itself serves as the index, since the
        // array has one dimension that starts at 0.
        LONG value = (i + 1) * 10;
        SafeArrayPutElement(array.parray, &i, &value);
    }
    // One method called along two paths: vtable uses the interface's own slot, name and id go
    // through IDispatch. What the vtable call gives is the expected value, so a case compares the
    // two paths and needs no result written down.
    struct Case {
        const char* what;
        const wchar_t* name;
        DISPID id;
        std::vector<CComVariant> args; // the caller's order
        std::function<HRESULT(IComTestKinds*, CComVariant&)> vtable;
    };
    const std::vector<Case> cases = {
        {"numbers", L"Numbers", kKindsNumbers,
         {CComVariant(-3), CComVariant(200), CComVariant(-300), CComVariant(600), CComVariant(100000),
          CComVariant(4000000000u), CComVariant(LONGLONG{1} << 40), CComVariant(0.5f), CComVariant(0.25)},
         [](IComTestKinds* k, CComVariant& r) {
             // The method fills the bare field alone, so the type of the variant has to be set
             // here for the comparison to mean anything.
             r.vt = VT_R8;
             return k->Numbers(-3, 200, -300, 600, 100000, 4000000000u, LONGLONG{1} << 40, 0.5f, 0.25, &r.dblVal);
         }},
        {"texts", L"concat", kKindsConcat, {Text(L"ab\u00e9"), Text(L"cd")},
         [](IComTestKinds* k, CComVariant& r) {
             r.vt = VT_BSTR;
             return k->Concat(CComBSTR(L"ab\u00e9"), CComBSTR(L"cd"), &r.bstrVal);
         }},
        {"a VARIANT", L"Echo", kKindsEcho, {CComVariant(42)},
         [](IComTestKinds* k, CComVariant& r) { return k->Echo(CComVariant(42), &r); }},
        {"an enum", L"NextColour", kKindsNextColour, {CComVariant(2)},
         [](IComTestKinds* k, CComVariant& r) {
             ComTestColour next{};
             const HRESULT hr = k->NextColour(ctcGreen, &next);
             // Wrapped as an int, because the call by DISPID gives the enum back as a plain
             // integer variant.
             r = CComVariant(static_cast<int>(next));
             return hr;
         }},
        {"an array in", L"Sum", kKindsSum, {array},
         [&](IComTestKinds* k, CComVariant& r) {
             r.vt = VT_I4;
             // Uses the array that the variant outside still owns; the vtable call borrows it, and
             // the call by DISPID gets the copy in args.
             return k->Sum(array.parray, &r.lVal);
         }},
        {"left out and default parameters", L"Optional", kKindsOptional, {CComVariant(1)},
         [](IComTestKinds* k, CComVariant& r) {
             // Spells out what the call by DISPID leaves out: that one passes just the 1, and its
             // result must equal this call with a missing variant and the 7.
             CComVariant missing;
             missing.vt = VT_ERROR;
             missing.scode = DISP_E_PARAMNOTFOUND;
             r.vt = VT_I4;
             return k->Optional(1, missing, 7, &r.lVal);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComVariant expected;
        // Asserted first, because the rest of the loop measures the other path against this
        // result.
        ASSERT_EQ(c.vtable(kinds, expected), S_OK);
        DISPID byName = 0;
        // The name is looked up through the proxy and must lead to the DISPID of the case, which
        // ties the third way of naming a method to the other two.
        ASSERT_EQ(Com::GetDispatchId(dispatch, c.name, &byName), S_OK);
        EXPECT_EQ(byName, c.id);
        CComVariant result;
        ASSERT_EQ(Com::Invoke(dispatch, c.id, DISPATCH_METHOD, c.args.data(), static_cast<UINT>(c.args.size()),
                              &result),
                  S_OK);
        EXPECT_TRUE(result == expected) << "vt " << result.vt << " against " << expected.vt;
    }

    // Out and in-out parameters, arrays out, properties.
    VARIANT_BOOL notOn = 0;
    SCODE code = 0;
    DATE next = 0;
    // Every out value follows from an in value: the flag comes back inverted, the code 17
    // unchanged, and the date one day later, 100.0 giving 101.0. The variables start with other
    // values, so one left unwritten fails its check, except the flag, which starts as false.
    EXPECT_EQ(kinds->Flags(VARIANT_TRUE, 17, 100.0, &notOn, &code, &next), S_OK);
    EXPECT_EQ(notOn, VARIANT_FALSE);
    EXPECT_EQ(code, 17);
    EXPECT_EQ(next, 101.0);
    CComBSTR text(L"abc");
    LONG number = 9;
    // The same swap as by DISPID, now with plain pointers: text keeps ownership of whatever string
    // is put in its place.
    EXPECT_EQ(kinds->Swap(&text.m_str, &number), S_OK);
    EXPECT_EQ(text, L"cba");
    EXPECT_EQ(number, -9);
    SAFEARRAY* texts = nullptr;
    ASSERT_EQ(kinds->Range(3, &texts), S_OK);
    LONG high = -1;
    SafeArrayGetUBound(texts, 1, &high);
    EXPECT_EQ(high, 2);
    // An array returned through an out parameter belongs to the caller.
    SafeArrayDestroy(texts);
    EXPECT_EQ(kinds->put_Name(CComBSTR(L"Ada")), S_OK);
    CComBSTR name;
    EXPECT_EQ(kinds->get_Name(&name), S_OK);
    EXPECT_EQ(name, L"Ada");

    // Interfaces both ways keep their identity.
    CComPtr<IComTestKinds> self;
    ASSERT_EQ(kinds->Self(&self), S_OK);
    CComPtr<IUnknown> a, b;
    self->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    kinds->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    // Identity is decided on IUnknown pointers only. The server sent its own object again, and
    // this process has to find the proxy it already holds instead of making a second one.
    EXPECT_EQ(a.p, b.p);
    VARIANT_BOOL same = VARIANT_FALSE;
    // Here a proxy goes back to the process its object lives in. WriteInterface sends it as the
    // object's id, so the server compares real pointers.
    EXPECT_EQ(kinds->Same(self, &same), S_OK);
    EXPECT_EQ(same, VARIANT_TRUE) << "the server gets its own object back";

    // A failure arrives unchanged with its error information; through Invoke
    // it is DISP_E_EXCEPTION with the same code and text.
    EXPECT_EQ(kinds->Fail(static_cast<LONG>(0x80040781), CComBSTR(L"no way")), static_cast<HRESULT>(0x80040781));
    CComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    CComBSTR description;
    info->GetDescription(&description);
    EXPECT_EQ(description, L"no way");
    EXCEPINFO exception{};
    // Last argument first again: the text, then the code, the reverse of the vtable call above.
    CComVariant failArgs[2] = {Text(L"no way"), CComVariant(static_cast<int>(0x80040781))};
    DISPPARAMS fail{failArgs, nullptr, 2, 0};
    EXPECT_EQ(dispatch->Invoke(kKindsFail, IID_NULL, 0, DISPATCH_METHOD, &fail, nullptr, &exception, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, static_cast<SCODE>(0x80040781));
    EXPECT_EQ(CComBSTR(exception.bstrDescription), L"no way");
    ClearExceptionInfo(&exception);
    EXPECT_EQ(kinds->Money(5), DISP_E_BADVARTYPE) << "currency is refused before any call";
    UINT count = 0;
    // One type information is offered here, where the plain IDispatch proxy of the other class
    // refused GetTypeInfo.
    EXPECT_EQ(kinds->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
}

TEST_F(RemotingTest, EventsComeBackWhileTheCallerWaitsAndNestThreeDeep)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    CComPtr<IDispatch> first, second;
    ASSERT_EQ(Com::CreateInstance<Sink>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&first)), S_OK);
    ASSERT_EQ(Com::CreateInstance<Sink>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&second)), S_OK);
    // The cast is sound since both pointers came from CreateInstance in this process and no proxy
    // stands between; it gives the test access to the recorded events.
    auto* firstSink = static_cast<Sink*>(first.p);
    auto* secondSink = static_cast<Sink*>(second.p);
    DWORD firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(Com::Advise(thing, first, DIID_ComRemoteEvents, &firstCookie), S_OK);
    ASSERT_EQ(Com::Advise(thing, second, DIID_ComRemoteEvents, &secondCookie), S_OK);

    // The server's enumerators: its one point, and both connections with our
    // own sinks (not proxies) and their cookies.
    CComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(thing->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    CComPtr<IEnumConnectionPoints> points;
    ASSERT_EQ(container->EnumConnectionPoints(&points), S_OK);
    IConnectionPoint* found[2] = {};
    ULONG fetched = 0;
    // Two are asked for and one exists, so the answer is S_FALSE and fetched tells how many
    // entries may be read.
    EXPECT_EQ(points->Next(2, found, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 1u);
    IID outgoing{};
    EXPECT_EQ(found[0]->GetConnectionInterface(&outgoing), S_OK);
    EXPECT_TRUE(IsEqualIID(outgoing, DIID_ComRemoteEvents));
    CComPtr<IEnumConnections> connections;
    ASSERT_EQ(found[0]->EnumConnections(&connections), S_OK);
    // Next passed a reference along with the pointer, and this array of plain pointers does not
    // release it by itself.
    found[0]->Release();
    CONNECTDATA data[3] = {};
    EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    std::set<IUnknown*> sinks;
    std::set<DWORD> cookies;
    for (ULONG i = 0; i < fetched; ++i) {
        CComPtr<IUnknown> identity;
        // The sinks are compared by identity, as the pointers in the data may be of another
        // interface. The set keeps plain addresses after identity has let go, which holds good
        // because first and second keep the objects alive.
        data[i].pUnk->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
        sinks.insert(identity.p);
        cookies.insert(data[i].dwCookie);
        data[i].pUnk->Release();
    }
    CComPtr<IUnknown> firstIdentity, secondIdentity;
    first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&firstIdentity));
    second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&secondIdentity));
    // Compared as sets, so the order in which the server lists its connections does not matter.
    EXPECT_EQ(sinks, (std::set<IUnknown*>{firstIdentity.p, secondIdentity.p}));
    EXPECT_EQ(cookies, (std::set<DWORD>{firstCookie, secondCookie}));
    EXPECT_EQ(connections->Reset(), S_OK);
    // Leaves the enumerator before the second of two connections. The clone starts at the same
    // place and so still has one to give; with one element asked for, the count pointer may be
    // null.
    EXPECT_EQ(connections->Skip(1), S_OK);
    CComPtr<IEnumConnections> copy;
    ASSERT_EQ(connections->Clone(&copy), S_OK);
    EXPECT_EQ(copy->Next(1, data, nullptr), S_OK);
    data[0].pUnk->Release();

    CComVariant fired;
    EXPECT_EQ(Com::Invoke(thing, kFire, DISPATCH_METHOD, {CComVariant(1)}, &fired), S_OK);
    // The call's HRESULT says that firing ran, while the variant carries what the sinks answered;
    // both have to be good.
    EXPECT_EQ(fired.scode, S_OK);
    EXPECT_EQ(Com::Unadvise(thing, DIID_ComRemoteEvents, secondCookie), S_OK);
    EXPECT_EQ(Com::Invoke(thing, kFire, DISPATCH_METHOD, {CComVariant(1)}, &fired), S_OK);
    // The first sink was there for both firings, the second just for the one before its Unadvise.
    EXPECT_EQ(firstSink->events, (std::vector<LONG>{1, 1}));
    EXPECT_EQ(secondSink->events, (std::vector<LONG>{1}));

    // The sink calls the server, which calls the sink again: three levels.
    firstSink->server = thing;
    CComVariant answer;
    EXPECT_EQ(Com::Invoke(thing, kNested, DISPATCH_METHOD, {CComVariant(first.p), CComVariant(3)}, &answer), S_OK);
    firstSink->server = nullptr;
    // The chain ends at depth 1, whose event answers 1 * 100, and the two levels above pass that
    // on unchanged. The depths 3, 2, 1 follow the two earlier events in the list.
    EXPECT_EQ(answer.lVal, 100);
    EXPECT_EQ(firstSink->events, (std::vector<LONG>{1, 1, 3, 2, 1}));
    EXPECT_EQ(Com::Unadvise(thing, DIID_ComRemoteEvents, firstCookie), S_OK);
}

// A sink exported from a single-threaded apartment is called on that
// apartment's thread: while the thread waits for its own call (nesting
// three deep), and while it waits in CoWaitForMultipleHandles. Its proxies
// answer only that thread; the apartment's end disconnects the sink.
// An apartment's waits read the connection while they last and hand it back
// to its reader after; calls of this thread, in the MTA, on the same
// connection are answered all along, and after the apartment has gone.
TEST_F(RemotingTest, CallsOfAnotherThreadGoOnWhileAnApartmentCallsInAndOut)
{
    CComPtr<IDispatch> started = Create();
    ASSERT_TRUE(started);
    const LONG pid = ServerPid(started);
    constexpr int kCalls = 500;
    std::atomic<int> apartmentCalls{0};
    std::thread apartment([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            // The scope releases both proxies on this thread before CoUninitialize ends its
            // apartment.
            CComPtr<IUnknown> unknown;
            CComPtr<IDispatch> thing;
            // The thread fetches a proxy of its own through the active object, since the one in
            // started answers only the multithreaded apartment.
            EXPECT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &unknown), S_OK);
            if (unknown)
                unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&thing));
            // Ends at the first wrong answer, so a broken connection shows as a count below kCalls
            // and not as hundreds of failures.
            for (int i = 0; thing && i < kCalls && ServerPid(thing) == pid; ++i)
                ++apartmentCalls;
        }
        CoUninitialize();
    });
    int calls = 0;
    // Runs at the same time as the apartment's loop. Both threads expect the same process id, so
    // an answer delivered to the wrong caller matters less here than one that never arrives.
    while (calls < kCalls && ServerPid(started) == pid)
        ++calls;
    apartment.join();
    EXPECT_EQ(calls, kCalls);
    EXPECT_EQ(apartmentCalls.load(), kCalls);
    // The apartment has ended by now; these calls show that the connection still has someone
    // reading its answers.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(ServerPid(started), pid) << i;
}

TEST_F(RemotingTest, CallsIntoAnApartmentRunOnItsThread)
{
    // Both threads call the server's active thing, each through its own proxy.
    auto active = [] {
        CComPtr<IUnknown> unknown;
        CComPtr<IDispatch> dispatch;
        EXPECT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &unknown), S_OK);
        if (unknown)
            unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
        return dispatch;
    };
    CComPtr<IDispatch> started = Create();
    ASSERT_TRUE(started);
    CComPtr<IDispatch> other = active(); // this thread's, in the MTA
    ASSERT_TRUE(other);
    // The order is fixed by these: advised when the sink is set up and waiting, fired when the
    // other thread's call has returned, ended when the apartment is gone. Each check therefore
    // meets a known state.
    std::promise<void> advised, fired, ended;
    std::shared_future<void> firedDone = fired.get_future().share();
    std::promise<IDispatch*> proxyOfApartment;
    const DWORD outer = GetCurrentThreadId();
    std::thread apartment([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        const DWORD self = GetCurrentThreadId();
        EXPECT_NE(self, outer);
        {
            CComPtr<IDispatch> thing = active();
            ASSERT_TRUE(thing);
            CComPtr<IDispatch> sinkObject;
            ASSERT_EQ(Com::CreateInstance<Sink>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&sinkObject)), S_OK);
            auto* sink = static_cast<Sink*>(sinkObject.p);
            DWORD cookie = 0;
            ASSERT_EQ(Com::Advise(thing, sinkObject, DIID_ComRemoteEvents, &cookie), S_OK);

            sink->server = thing;
            CComVariant result;
            // The thread is busy with its own outgoing call here, and the events still have to
            // reach it: they run inside that wait, three levels deep.
            EXPECT_EQ(Com::Invoke(thing, kNested, DISPATCH_METHOD, {CComVariant(sinkObject.p), CComVariant(3)},
                                  &result),
                      S_OK);
            sink->server = nullptr;
            EXPECT_EQ(sink->events, (std::vector<LONG>{3, 2, 1}));

            // Another thread fires; this one serves the event in its wait.
            HANDLE called = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            sink->called = called;
            // The other thread gets a reference of its own, which it releases at the end; the
            // local pointer lets go when this scope ends.
            thing.p->AddRef();
            proxyOfApartment.set_value(thing.p);
            advised.set_value();
            DWORD index = 99;
            // This wait serves calls into the apartment. The event arrives during it, the sink
            // sets the handle, and that ends the wait with index 0; the 99 shows that index was
            // written.
            EXPECT_EQ(CoWaitForMultipleHandles(0, 5000, 1, &called, &index), S_OK);
            EXPECT_EQ(index, 0u);
            // Keeps the apartment alive until the firing call has returned, so that it does not
            // end in the middle of that call.
            firedDone.wait();
            sink->called = nullptr;
            CloseHandle(called);
            std::lock_guard lock(sink->mutex);
            // Three events from the nested calls and one from the other thread's firing. The set
            // of threads holding just this one is the point of the test.
            EXPECT_EQ(sink->events.size(), 4u);
            EXPECT_EQ(sink->threads, std::set<DWORD>{self});
        }
        CoUninitialize();
        ended.set_value();
    });
    advised.get_future().wait();
    IDispatch* foreign = proxyOfApartment.get_future().get();
    CComVariant pid;
    // The pointer was passed over as it is, without marshaling, so it is still the apartment's
    // proxy and refuses this thread.
    EXPECT_EQ(Com::Invoke(foreign, kPid, DISPATCH_METHOD, {}, &pid), RPC_E_WRONG_THREAD);
    CComVariant result;
    // The value 7 is above 1, but the sink's server was set back to null, so it records the event
    // and makes no nested call.
    EXPECT_EQ(Com::Invoke(other, kFire, DISPATCH_METHOD, {CComVariant(7)}, &result), S_OK);
    EXPECT_EQ(result.scode, S_OK);
    fired.set_value();
    ended.get_future().wait();
    apartment.join();
    foreign->Release(); // the apartment is gone: no call

    // The ended apartment's sink is disconnected: firing reports it.
    result.Clear();
    EXPECT_EQ(Com::Invoke(other, kFire, DISPATCH_METHOD, {CComVariant(8)}, &result), S_OK);
    // Firing itself succeeds; the failure of the sink is reported inside the result as an error
    // variant.
    EXPECT_EQ(result.vt, VT_ERROR);
    EXPECT_EQ(result.scode, RPC_E_DISCONNECTED);
}

// A call queued for an apartment whose thread ends the apartment without
// serving it is answered as disconnected, not left waiting.
TEST_F(RemotingTest, AnApartmentThatEndsAnswersItsQueuedCalls)
{
    CComPtr<IDispatch> started = Create();
    ASSERT_TRUE(started);
    std::promise<void> advised, fireStarted;
    std::thread apartment([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            CComPtr<IUnknown> unknown;
            CComPtr<IDispatch> thing;
            ASSERT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &unknown), S_OK);
            ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&thing)), S_OK);
            CComPtr<IDispatch> sink;
            ASSERT_EQ(Com::CreateInstance<Sink>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&sink)), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(Com::Advise(thing, sink, DIID_ComRemoteEvents, &cookie), S_OK);
            advised.set_value();
            // Neither this wait nor the sleep after it serves incoming calls, so the event stays
            // in the queue until the apartment ends.
            fireStarted.get_future().wait();
            // The event is queued meanwhile; this thread never waits for messages.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        CoUninitialize();
    });
    advised.get_future().wait();
    CComPtr<IUnknown> unknown;
    CComPtr<IDispatch> active;
    ASSERT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &unknown), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&active)), S_OK);
    // The proxy belongs to the multithreaded apartment, which this new thread joins, so it may
    // call through it. A separate thread lets the test put a limit on the wait for the answer.
    auto firing = std::async(std::launch::async, [&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComVariant result;
        const HRESULT hr = Com::Invoke(active, kFire, DISPATCH_METHOD, {CComVariant(1)}, &result);
        CoUninitialize();
        // Folds the two places a failure can appear into one code: the call's own HRESULT, or the
        // sink's result carried in the variant.
        return SUCCEEDED(hr) ? result.scode : hr;
    });
    fireStarted.set_value();
    // Five seconds is far above the 200 ms sleep, so running out means that the queued call was
    // left without an answer.
    ASSERT_EQ(firing.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(firing.get(), RPC_E_DISCONNECTED);
    apartment.join();
}

LONG ServerLocks(IDispatch* thing)
{
    CComVariant locks;
    EXPECT_EQ(Com::Invoke(thing, kLocks, DISPATCH_METHOD, {}, &locks), S_OK);
    return locks.lVal;
}

// Polls until condition holds or the time is up.
bool Within(std::chrono::milliseconds time, const std::function<bool()>& condition)
{
    // The condition is tested before the time, so it is checked at least once even when the limit
    // is zero. A slow condition is not interrupted and may overrun the limit.
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

LONG Answer(IDispatch* thing, DISPID id)
{
    CComVariant answer;
    EXPECT_EQ(Com::Invoke(thing, id, DISPATCH_METHOD, {}, &answer), S_OK);
    return answer.lVal;
}

// A proxy handed to another process goes as its owner's reference: the
// receiver connects to the owner itself, and keeps the object when the
// process that handed it on lets go.
TEST_F(RemotingTest, AThirdProcesssObjectIsHandedOnAsItsOwnersReference)
{
    CComPtr<IDispatch> first = Create();
    ASSERT_TRUE(first);
    // The added switch makes the program serve the other class, so the two objects live in
    // different processes; the check on the process ids below confirms it.
    SetLocalServer(ServerProgram() + L" /second", CLSID_ComRemoteThing2);
    CComPtr<IDispatch> second;
    ASSERT_EQ(CoCreateInstance(CLSID_ComRemoteThing2, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&second)),
              S_OK);
    const LONG firstPid = ServerPid(first);
    ASSERT_NE(firstPid, ServerPid(second));
    EXPECT_EQ(Answer(first, kClients), 1);
    // The argument is a proxy whose owner is neither this process nor the receiver, so
    // WriteInterface asks the owner for a loan and sends the token. The second server redeems it
    // and becomes the first one's second client.
    ASSERT_EQ(Com::Invoke(second, kStore, DISPATCH_METHOD, {CComVariant(first.p)}, nullptr), S_OK);
    EXPECT_EQ(Answer(first, kClients), 2) << "the second server connected to the first itself";
    first.Release(); // the second server's own reference keeps the object
    // Asked after this process dropped its proxy: the answer can come only through the reference
    // the second server holds itself.
    EXPECT_EQ(Answer(second, kStoredPid), firstPid);
}

TEST_F(RemotingTest, AKilledClientsReferencesGoAtOnce)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    // The count before the client starts is the measure for both checks below, so they do not
    // depend on how many locks the test's own object causes.
    const LONG before = ServerLocks(thing);
    // Another client process: the test server program in its client mode.
    ::setenv("VORLANE_COM_TEST_SERVER", "client", 1);
    const std::string program = VORLANE_COM_TEST_SERVER;
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t client = 0;
    ASSERT_EQ(posix_spawn(&client, program.c_str(), nullptr, nullptr, argv, environ), 0);
    ::unsetenv("VORLANE_COM_TEST_SERVER");
    const fs::path ready = Win32::Root() / "com-test-client.ready";
    // The file is the client's sign that it is up; starting two processes' worth of work takes
    // time, hence the generous limit.
    ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return fs::exists(ready); }));
    EXPECT_EQ(ServerLocks(thing), before + 1) << "the client's thing";
    ASSERT_EQ(::kill(client, SIGKILL), 0);
    ::waitpid(client, nullptr, 0);
    // A killed client sends no release. The server has to notice the closed connection and drop
    // what it held, which happens on the server's own time and is therefore polled.
    EXPECT_TRUE(Within(std::chrono::seconds(1), [&] { return ServerLocks(thing) == before; }));
}

// A process of another account is refused by the kernel's credentials on
// both sides of a connection, before any byte; another account's folder is
// never used.
TEST_F(RemotingTest, AnotherAccountIsRefusedBeforeAnyByte)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing to another account needs root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_TRUE(Com::Remote::StartListening());
    const fs::path folder = Com::Channel::Folder();
    const fs::path endpoint = Com::Channel::EndpointPath();
    ASSERT_FALSE(folder.empty());

    // A client of another account reaches our endpoint (the folder opened
    // for it) and is closed before it reads a byte.
    const std::vector<fs::path> path = {Win32::Root(), Win32::Root() / "run", folder};
    // Mode 0711 lets other accounts pass through the folders, and the open mode on the socket lets
    // them connect. What refuses the client is then the check of credentials and not a file
    // permission.
    for (const fs::path& step : path)
        ::chmod(step.c_str(), 0711);
    ::chmod(endpoint.c_str(), 0777);
    const pid_t client = ::fork();
    if (client == 0) {
        // The group has to change first: once the user id is given up, the process may no longer
        // change its group.
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Fork copies the calling thread alone, so the child keeps to system calls and leaves with
        // _exit, which skips the parent's exit handlers and test state.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and one byte is kept back, so the path ends with a zero even if
        // it fills the field.
        std::strncpy(address.sun_path, endpoint.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(11);
        const char request[9] = {1, 0, 0, 0, 5, 0, 0, 0, 0};
        ::send(fd, request, sizeof request, MSG_NOSIGNAL);
        char byte;
        ::_exit(::recv(fd, &byte, 1, 0) <= 0 ? 0 : 12); // closed, or reset over the unread request
    }
    int status = -1;
    ::waitpid(client, &status, 0);
    // The modes go back before the checks, so a failing one does not leave the folders open.
    for (const fs::path& step : path)
        ::chmod(step.c_str(), 0700);
    ::chmod(endpoint.c_str(), 0600);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no account change, 11: no connection, 12: bytes came back";

    // A server of another account: we connect, check and refuse it.
    const fs::path theirs = fs::temp_directory_path() / ("vorlane-com-nobody-" + std::to_string(::getpid()));
    fs::create_directories(theirs);
    ::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid);
    const fs::path theirEndpoint = theirs / "1.sock";
    // The child writes one byte once it listens. Connecting before that would fail as well, but
    // for lack of a server and not because of its account.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t server = ::fork();
    if (server == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, theirEndpoint.c_str(), sizeof address.sun_path - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
            ::_exit(11);
        ::chmod(theirEndpoint.c_str(), 0777);
        ::write(ready[1], "r", 1);
        // The read returns 0 only when the peer closed without sending, so exit code 0 means that
        // a connection came and carried nothing.
        const int peer = ::accept(fd, nullptr, nullptr);
        char byte;
        ::_exit(peer >= 0 && ::recv(peer, &byte, 1, 0) == 0 ? 0 : 12);
    }
    char signal;
    ASSERT_EQ(::read(ready[0], &signal, 1), 1);
    // A non-null start value lets the check at the end show that a refused request clears the
    // pointer.
    IUnknown* object = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(Com::Remote::RequestProcessObject(theirEndpoint, Com::Remote::ProcessObject::ClassObject,
                                                CLSID_ComRemoteThing, {}, IID_IUnknown,
                                                reinterpret_cast<void**>(&object)),
              COM_E_SERVER_UNAVAILABLE)
        << "an endpoint file of another account is not used";
    // The same endpoint made to look like ours: the peer's credentials still tell.
    ::chown(theirEndpoint.c_str(), 0, 0);
    EXPECT_EQ(Com::Remote::RequestProcessObject(theirEndpoint, Com::Remote::ProcessObject::ClassObject,
                                                CLSID_ComRemoteThing, {}, IID_IUnknown,
                                                reinterpret_cast<void**>(&object)),
              E_ACCESSDENIED);
    EXPECT_EQ(object, nullptr);
    ::waitpid(server, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the server got no byte";
    ::close(ready[0]);
    ::close(ready[1]);
    fs::remove_all(theirs);

    // A folder that is not ours is not used.
    ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid);
    EXPECT_TRUE(Com::Channel::Folder().empty());
    ::chown(folder.c_str(), 0, 0);
    // The folder is given back to root, the account this test runs under, and has to be accepted
    // again.
    EXPECT_FALSE(Com::Channel::Folder().empty());
}

TEST_F(RemotingTest, AKilledServerFailsCallsAtOnceAndANewActivationStartsAnother)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    const pid_t server = ServerPid(thing);
    auto hanging = std::async(std::launch::async, [&] {
        return Com::Invoke(thing, kHang, DISPATCH_METHOD, {}, nullptr);
    });
    // Gives the call time to reach the server. Killed before that, the server would fail it as
    // unavailable and not as a call cut off.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_EQ(hanging.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The two codes tell the caller different things: this call was under way and may have had
    // effects, while the later one found the server gone and did not run.
    EXPECT_EQ(hanging.get(), COM_E_CALL_FAILED);
    CComVariant pid;
    EXPECT_EQ(Com::Invoke(thing, kPid, DISPATCH_METHOD, {}, &pid), COM_E_SERVER_UNAVAILABLE);
    thing.Release(); // makes no call

    IUnknown* active = nullptr;
    // The killed server had no chance to revoke its entries. Both lookups, by class and by item
    // name, have to report the object as unavailable, and the next activation must not be led to
    // the dead process.
    EXPECT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &active), MK_E_UNAVAILABLE);
    CComPtr<IRunningObjectTable> table;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    CComPtr<IMoniker> name;
    ASSERT_EQ(CreateItemMoniker(L"!", kServerItemName, &name), S_OK);
    CComPtr<IUnknown> running;
    EXPECT_EQ(table->GetObject(name, &running), MK_E_UNAVAILABLE);
    CComPtr<IDispatch> again = Create();
    ASSERT_TRUE(again);
    EXPECT_NE(ServerPid(again), server);
}

TEST_F(RemotingTest, ADisconnectedObjectAnswersDisconnected)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    // The server ends once its objects made for clients are gone; another one keeps it.
    CComPtr<IDispatch> keeper = Create();
    ASSERT_TRUE(keeper);
    // The call that disconnects the object still gets its answer; the next one is the first to
    // meet the cut.
    EXPECT_EQ(Com::Invoke(thing, kDisconnect, DISPATCH_METHOD, {}, nullptr), S_OK);
    CComVariant pid;
    EXPECT_EQ(Com::Invoke(thing, kPid, DISPATCH_METHOD, {}, &pid), RPC_E_DISCONNECTED);
}

TEST_F(RemotingTest, ActiveObjectsAreFoundFromOtherProcesses)
{
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    // Nothing has started the server yet, so nothing is registered, and the out pointer has to be
    // cleared.
    EXPECT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &none), MK_E_UNAVAILABLE);
    EXPECT_EQ(none, nullptr);
    CComPtr<IDispatch> thing = Create(); // its server registers an active object too
    ASSERT_TRUE(thing);
    CComPtr<IUnknown> active;
    ASSERT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &active), S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(active->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    // Two different ways in, activation and active object, lead to the same process.
    EXPECT_EQ(ServerPid(dispatch), ServerPid(thing));

    // Active objects and running object table entries share one table: both
    // names find the server's thing.
    CComPtr<IRunningObjectTable> table;
    ASSERT_EQ(GetRunningObjectTable(0, &table), S_OK);
    wchar_t clsid[39];
    StringFromGUID2(CLSID_ComRemoteThing, clsid, 39);
    // An active object is listed under its class id in braces, so that text works as an item name
    // too. The cast turns the array into a pointer, which gives the list a single element type.
    for (const wchar_t* item : {kServerItemName, static_cast<const wchar_t*>(clsid)}) {
        SCOPED_TRACE(Win32::ToUtf8(item));
        CComPtr<IMoniker> name;
        ASSERT_EQ(CreateItemMoniker(L"!", item, &name), S_OK);
        EXPECT_EQ(table->IsRunning(name), S_OK);
        CComPtr<IUnknown> running;
        ASSERT_EQ(table->GetObject(name, &running), S_OK);
        CComPtr<IDispatch> runningThing;
        ASSERT_EQ(running->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&runningThing)), S_OK);
        EXPECT_EQ(ServerPid(runningThing), ServerPid(thing));
    }
    CComPtr<IMoniker> unknown;
    ASSERT_EQ(CreateItemMoniker(L"!", L"Nobody", &unknown), S_OK);
    // S_FALSE is a success code, so a test with SUCCEEDED would take an absent object for a
    // running one; the exact value is compared.
    EXPECT_EQ(table->IsRunning(unknown), S_FALSE);
    CComPtr<IUnknown> none2;
    EXPECT_EQ(table->GetObject(unknown, &none2), MK_E_UNAVAILABLE);
}

TEST_F(RemotingTest, OleRunRunsARemoteObjectAndPassesOthers)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    CComPtr<IRunnableObject> runnable;
    ASSERT_EQ(thing->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable)), S_OK);
    // The answer comes from the remote object: it is not running until OleRun has reached its Run
    // through the proxy.
    EXPECT_FALSE(runnable->IsRunning());
    EXPECT_EQ(OleRun(thing), S_OK);
    EXPECT_TRUE(runnable->IsRunning());
    CLSID clsid{};
    EXPECT_EQ(runnable->GetRunningClass(&clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, CLSID_ComRemoteThing));

    CComPtr<IDispatch> sink; // answers no IRunnableObject
    ASSERT_EQ(Com::CreateInstance<Sink>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&sink)), S_OK);
    // An object without IRunnableObject counts as running already, so this succeeds and does
    // nothing.
    EXPECT_EQ(OleRun(sink), S_OK);
    EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

TEST_F(RemotingTest, RegistrationsCheckTheirArguments)
{
    CComPtr<IDispatch> sink;
    ASSERT_EQ(Com::CreateInstance<Sink>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&sink)), S_OK);
    DWORD cookie = 7;
    // The first registration is refused for its single use, the second for its in-process context.
    EXPECT_EQ(CoRegisterClassObject(CLSID_ComRemoteThing, sink, CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(CoRegisterClassObject(CLSID_ComRemoteThing, sink, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
              E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(12345), CO_E_OBJNOTREG);
    // A strong registration keeps a reference to the object until it is revoked.
    ASSERT_EQ(RegisterActiveObject(sink, CLSID_ComRemoteThing, ACTIVEOBJECT_STRONG, &cookie), S_OK);
    CComPtr<IUnknown> found;
    EXPECT_EQ(GetActiveObject(CLSID_ComRemoteThing, nullptr, &found), S_OK);
    EXPECT_EQ(found.p, static_cast<IUnknown*>(sink.p)) << "this process's own object, not a proxy";
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), S_OK);
    // The first revocation used the cookie up, so the same number is no longer valid.
    EXPECT_EQ(RevokeActiveObject(cookie, nullptr), E_INVALIDARG);
}

TEST_F(RemotingTest, MalformedFramesCloseOnlyTheirConnection)
{
    CComPtr<IDispatch> thing = Create();
    ASSERT_TRUE(thing);
    // Goes past the proxy layer straight to the server's socket, which is named after its process
    // id.
    const fs::path endpoint = Com::Channel::Folder() / (std::to_string(ServerPid(thing)) + ".sock");
    // The lengths are given because the frames contain zero bytes, where a string made from the
    // bare literal would end.
    const std::string frames[] = {
        std::string("\xff\xff\xff\x7f", 4),                 // over the limit
        std::string("\x03\x00\x00\x00\x01\x02\x03", 7),     // a header cut short
        std::string("\x05\x00\x00\x00\x01\x01\x00\x00\x00", 9), // a request without its object
    };
    for (const std::string& frame : frames) {
        // Each frame needs a fresh connection, since the server closes the one the frame before it
        // came on.
        const int fd = Com::Channel::Connect(endpoint);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
        char byte;
        // A result of 0 is an orderly close; an answer would give 1 and a reset -1.
        EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "the server closes the connection";
        ::close(fd);
    }
    // The proxy has its own connection to the same server, and it still answers after three others
    // were closed.
    EXPECT_GT(ServerPid(thing), 0);
}

} // namespace
