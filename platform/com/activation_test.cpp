/*
 * Drives activation from end to end with a real test module: its registration in the registry,
 * creation by class and ProgID, each failure code, unload counts, apartments and concurrent use.
 * Most tests begin by letting the module register itself, then create objects through the public
 * COM calls and ask the module's exports for its state. The module and the test binary keep
 * separate object counts, which shows where an object lives. A built-in class with a different
 * answer shows which source served a request, and the last test checks path resolution without
 * COM.
 */
#include "platform/com/test_module/com_test_support.h"

#include "platform/win32/module.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <future>
#include <thread>

using namespace ComTesting;
using Vorlane::Testing::CurrentRoot;

namespace {

class ActivationTest : public ComTest {};

// Registers clsid with the InprocServer32 path (and LocalServer32 when given).
void RegisterClass(REFCLSID clsid, const std::wstring& inproc, const std::wstring& local = L"")
{
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    const std::wstring key = std::wstring(L"CLSID\\") + text;
    CRegKey server;
    // An empty path writes no key at all, which is how a class with only a local server is made.
    if (!inproc.empty()) {
        ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, (key + L"\\InprocServer32").c_str()), ERROR_SUCCESS);
        ASSERT_EQ(server.SetStringValue(nullptr, inproc.c_str()), ERROR_SUCCESS);
    }
    if (!local.empty()) {
        ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, (key + L"\\LocalServer32").c_str()), ERROR_SUCCESS);
        ASSERT_EQ(server.SetStringValue(nullptr, local.c_str()), ERROR_SUCCESS);
    }
}

TEST_F(ActivationTest, RegisterServerWritesTheGoldenListing)
{
    RegisterModule();
    const std::string module = Win32::ToUtf8(ModulePath());
    // Compared as one text, so an extra, missing or reordered key fails as surely as a wrong
    // value. The loner has no ProgID entry, which a later test relies on.
    EXPECT_EQ(Listing(HKEY_LOCAL_MACHINE, L"Software\\Classes"),
              "Software\\Classes\n"
              "Software\\Classes\\VorlaneComTest.Thing.1\n"
              "  @ = s 'ComTest Thing'\n"
              "Software\\Classes\\VorlaneComTest.Thing.1\\CLSID\n"
              "  @ = s '{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}'\n"
              "Software\\Classes\\VorlaneComTest.Thing\n"
              "  @ = s 'ComTest Thing'\n"
              "Software\\Classes\\VorlaneComTest.Thing\\CLSID\n"
              "  @ = s '{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}'\n"
              "Software\\Classes\\VorlaneComTest.Thing\\CurVer\n"
              "  @ = s 'VorlaneComTest.Thing.1'\n"
              "Software\\Classes\\CLSID\n"
              "Software\\Classes\\CLSID\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}\n"
              "  @ = s 'ComTest Thing'\n"
              "Software\\Classes\\CLSID\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}\\ProgID\n"
              "  @ = s 'VorlaneComTest.Thing.1'\n"
              "Software\\Classes\\CLSID\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}\\VersionIndependentProgID\n"
              "  @ = s 'VorlaneComTest.Thing'\n"
              "Software\\Classes\\CLSID\\{6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F1}\\InprocServer32\n"
              "  @ = s '" + module + "'\n"
              "  ThreadingModel = s 'Both'\n"
              "Software\\Classes\\CLSID\\{7A2B3C4D-5E6F-4081-92A3-B4C5D6E7F809}\n"
              "  @ = s 'ComTest Loner'\n"
              "Software\\Classes\\CLSID\\{7A2B3C4D-5E6F-4081-92A3-B4C5D6E7F809}\\InprocServer32\n"
              "  @ = s '" + module + "'\n"
              "  ThreadingModel = s 'Apartment'\n");

    // Reads the same entries back through the function that activation uses, so writer and reader
    // are known to agree.
    Com::ClassRegistration registration;
    ASSERT_EQ(Com::ReadClassRegistration(CLSID_ComTestThing, registration), S_OK);
    EXPECT_EQ(registration.inprocServer, ModulePath());
    EXPECT_EQ(registration.threadingModel, L"Both");
    EXPECT_EQ(registration.progId, kComTestThingProgId);
    EXPECT_EQ(registration.versionIndependentProgId, kComTestThingIndependentProgId);
}

TEST_F(ActivationTest, CreatesByClassIdAndByProgIdUntilUnregistered)
{
    RegisterModule();
    CComPtr<IDispatch> thing;
    ASSERT_EQ(thing.CoCreateInstance(CLSID_ComTestThing, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComVariant file;
    ASSERT_EQ(Com::GetProperty(thing, DISPID_ComTestModuleFile, &file), S_OK);
    // The object reports the file it was loaded from, which proves that the registered path was
    // the one used.
    EXPECT_EQ(CComBSTR(file.bstrVal).View(), ModulePath());
    EXPECT_EQ(Com::CanUnloadModule(), S_OK); // the test binary's own count is apart from the module's
    // The live object keeps the module in use.
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_FALSE);
    thing.Release();

    // The last spelling differs only in case and must find the same class.
    for (const wchar_t* progId : {kComTestThingProgId, kComTestThingIndependentProgId, L"vorlanecomtest.thing"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << Win32::ToUtf8(progId);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ComTestThing));
    }
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_ComTestThing, &progId), S_OK);
    EXPECT_STREQ(progId, kComTestThingProgId);
    CoTaskMemFree(progId);
    // ProgIDFromCLSID clears its output before searching, so the pointer freed above does not
    // linger here.
    EXPECT_EQ(ProgIDFromCLSID(CLSID_ComTestLoner, &progId), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(CallExport(ModulePath(), "DllUnregisterServer"), S_OK);
    // Unregistering removes the module's own keys but leaves the CLSID key, which other classes
    // share.
    EXPECT_EQ(Listing(HKEY_CLASSES_ROOT, L""), "\nCLSID\n");
    // The module is still loaded, yet creation fails because the search goes by the registry and
    // not by what is in memory.
    EXPECT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(thing.p, nullptr);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kComTestThingProgId, &clsid), CO_E_CLASSSTRING);
}

// The key is written in lower case throughout, while the lookup starts from a binary CLSID and
// builds its own text.
TEST_F(ActivationTest, ClassKeysMatchWithoutCase)
{
    CRegKey server;
    ASSERT_EQ(server.Create(HKEY_CLASSES_ROOT, L"clsid\\{7a2b3c4d-5e6f-4081-92a3-b4c5d6e7f809}\\inprocserver32"),
              ERROR_SUCCESS);
    ASSERT_EQ(server.SetStringValue(nullptr, ModulePath().c_str()), ERROR_SUCCESS);
    CComPtr<IComTestLoner> loner;
    ASSERT_EQ(loner.CoCreateInstance(CLSID_ComTestLoner, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    EXPECT_EQ(loner->Answer(), 42);
}

TEST_F(ActivationTest, FailuresNameTheirCause)
{
    const CLSID missingFile = Win32::MakeGuid("{00000001-1111-4111-8111-111111111111}");
    const CLSID notAModule = Win32::MakeGuid("{00000002-1111-4111-8111-111111111111}");
    const CLSID noEntry = Win32::MakeGuid("{00000003-1111-4111-8111-111111111111}");
    const CLSID unknownToModule = Win32::MakeGuid("{00000004-1111-4111-8111-111111111111}");
    const CLSID localOnly = Win32::MakeGuid("{00000005-1111-4111-8111-111111111111}");
    const CLSID unregistered = Win32::MakeGuid("{00000006-1111-4111-8111-111111111111}");
    // The .so ending keeps the name from being rewritten, so the load meets a file that exists but
    // is no module.
    const std::wstring text = (CurrentRoot() / "not-a-module.so").wstring();
    Vorlane::Testing::WriteFile(text, "plain text\n");
    // Neither Missing.dll nor Missing.so exists, so the error has to survive the fallback to the
    // other ending.
    RegisterClass(missingFile, (CurrentRoot() / "Missing.dll").wstring());
    RegisterClass(notAModule, text);
    RegisterClass(noEntry, Win32::WideFromUtf8(VORLANE_COM_LIBRARY_WITHOUT_ENTRY));
    // The module loads and has its entry point, so the refusal comes from its DllGetClassObject.
    RegisterClass(unknownToModule, ModulePath());
    // Without InprocServer32, CLSCTX_ALL goes on to the local server, whose start fails;
    // CLSCTX_INPROC_SERVER alone stops at "not registered".
    RegisterClass(localOnly, L"", L"/usr/bin/server /Embedding");
    RegisterModule();

    // The context 23 in one case is 0x1 + 0x2 + 0x4 + 0x10, the same bits as CLSCTX_ALL.
    const struct {
        const char* name;
        CLSID clsid;
        IID iid;
        DWORD context;
        HRESULT expected;
    } cases[] = {
        {"no file", missingFile, IID_IUnknown, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"no module", notAModule, IID_IUnknown, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
        {"no DllGetClassObject", noEntry, IID_IUnknown, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"class unknown to its module", unknownToModule, IID_IUnknown, CLSCTX_ALL, CLASS_E_CLASSNOTAVAILABLE},
        {"local server only", localOnly, IID_IUnknown, CLSCTX_ALL, CO_E_SERVER_EXEC_FAILURE},
        {"local server not asked for", localOnly, IID_IUnknown, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"not registered", unregistered, IID_IUnknown, CLSCTX_ALL, REGDB_E_CLASSNOTREG},
        {"interface not supported", CLSID_ComTestLoner, IID_IDispatch, 23, E_NOINTERFACE},
        {"in-process server not asked for", CLSID_ComTestThing, IID_IUnknown, CLSCTX_LOCAL_SERVER,
         REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        // Starts as a non-null value, so the null check below proves that the call cleared it.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, c.iid, &object), c.expected) << c.name;
        EXPECT_EQ(object, nullptr) << c.name;
    }
}

TEST_F(ActivationTest, ClassObjectsCountOnlyWhileLockedOrInUse)
{
    RegisterModule();
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_ComTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Holding the factory alone does not count as use of the module; a lock or a created object
    // does.
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_OK);
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_FALSE);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK); // unpaired: no count below zero
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_OK);

    CComPtr<IUnknown> object;
    // Had the unpaired unlock taken the count to minus one, this object would only bring it back
    // to zero and the module would wrongly report that it can be unloaded.
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_FALSE);
    object.Release();
    EXPECT_EQ(CallExport(ModulePath(), "DllCanUnloadNow"), S_OK);

    void* none = nullptr;
    // Here the class is found, but its class object has no IDispatch.
    EXPECT_EQ(CoGetClassObject(CLSID_ComTestThing, CLSCTX_INPROC_SERVER, nullptr, IID_IDispatch, &none),
              E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(ActivationTest, ThreadsWithoutComNeedTheMultithreadedApartment)
{
    RegisterModule();
    // Apartment membership belongs to a thread, so each attempt gets a new one that has not called
    // CoInitializeEx. Joining before the return makes hr complete when it is read.
    auto createOnNewThread = [] {
        HRESULT hr = E_FAIL;
        std::thread([&] {
            CComPtr<IUnknown> object;
            hr = object.CoCreateInstance(CLSID_ComTestLoner);
        }).join();
        return hr;
    };
    EXPECT_EQ(createOnNewThread(), CO_E_NOTINITIALIZED);

    // Another thread holding the MTA makes it the implicit apartment of all.
    std::promise<void> entered, leave;
    // The two promises fix the order: the main thread waits until the apartment exists, and this
    // thread holds it open until told to leave.
    std::thread mta([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        entered.set_value();
        leave.get_future().wait();
        CoUninitialize();
    });
    entered.get_future().wait();
    EXPECT_EQ(createOnNewThread(), S_OK);
    leave.set_value();
    // Joined before the last attempt, so CoUninitialize has run and the implicit apartment is
    // gone.
    mta.join();
    EXPECT_EQ(createOnNewThread(), CO_E_NOTINITIALIZED);
}

TEST_F(ActivationTest, ConcurrentCreationLoadsTheModuleOnceAndBalances)
{
    RegisterModule();
    // Each thread makes 200 objects and drops both pointers at the end of every pass, so none
    // outlives the CoUninitialize below.
    auto work = [] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        for (int i = 0; i < 200; ++i) {
            CComPtr<IDispatch> thing;
            ASSERT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), S_OK);
            CComQIPtr<IConnectionPointContainer> container(thing.p);
            ASSERT_TRUE(container);
        }
        CoUninitialize();
    };
    std::thread first(work), second(work);
    first.join();
    second.join();
    // Loading the same path yields the instance that activation uses, so its counter can be read
    // directly.
    HMODULE module = LoadLibraryW(ModulePath().c_str());
    ASSERT_NE(module, nullptr);
    auto loads = reinterpret_cast<ComTestLoadCountFunction>(GetProcAddress(module, "ComTestLoadCount"));
    ASSERT_NE(loads, nullptr);
    // One load serves all 400 creations; earlier tests do not raise the number, because activation
    // keeps the module loaded.
    EXPECT_EQ(loads(), 1);
    // Gives back only the reference taken by the LoadLibraryW above.
    FreeLibrary(module);
}

// A class object function for the built-in class test: the loner's factory
// would live in a module; here a test-local class serves.
class BuiltIn : public Com::UnknownImpl, public IComTestLoner {
public:
    explicit BuiltIn(IUnknown* outer) : UnknownImpl(outer) {}
    // Differs from the 42 of the module's class, so the answer tells which of the two was created.
    LONG STDMETHODCALLTYPE Answer() override { return 7; }

protected:
    void* FindInterface(REFIID iid) override
    {
        // The empty entry ends the table, which is passed without a length.
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(BuiltIn, IComTestLoner), {}};
        return Com::FindInTable(this, table, iid);
    }
};

// Has the shape of a module's DllGetClassObject, so activation can call it in the same way.
HRESULT BuiltInClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    static constexpr Com::ClassEntry table[] = {COM_CLASS_ENTRY(CLSID_ComTestLoner, BuiltIn), {}};
    return Com::GetClassObject(table, clsid, iid, object);
}

TEST_F(ActivationTest, BuiltInClassesComeBeforeTheRegistry)
{
    // The loner is now in the registry as well, so the built-in entry has a rival to come before.
    RegisterModule();
    Com::RegisterBuiltInClass(CLSID_ComTestLoner, &BuiltInClassObject);
    CComPtr<IComTestLoner> loner;
    ASSERT_EQ(loner.CoCreateInstance(CLSID_ComTestLoner), S_OK);
    EXPECT_EQ(loner->Answer(), 7);
    // The object lives in the test binary and raises that binary's own count.
    EXPECT_EQ(Com::CanUnloadModule(), S_FALSE);
    loner.Release();
    Com::UnregisterBuiltInClass(CLSID_ComTestLoner);
    // With the built-in entry gone, the same call falls through to the registry and the module.
    ASSERT_EQ(loner.CoCreateInstance(CLSID_ComTestLoner), S_OK);
    EXPECT_EQ(loner->Answer(), 42);
    // The loner is still alive, but it counts in its module and not here.
    EXPECT_EQ(Com::CanUnloadModule(), S_OK);
}

TEST(ModulePathTest, MissingDllIsTakenAsSo)
{
    const auto folder = CurrentRoot() / "bin";
    Vorlane::Testing::WriteFile(folder / "Present.dll", "x");
    Vorlane::Testing::WriteFile(folder / "Other.so", "x");
    EXPECT_EQ(Com::ResolveModulePath((folder / "Present.dll").wstring()), (folder / "Present.dll").wstring());
    // An upper-case ending is recognised too, and is replaced by a lower-case ".so".
    EXPECT_EQ(Com::ResolveModulePath((folder / "Other.DLL").wstring()), (folder / "Other.so").wstring());
    // Neither file exists here; the .so name is returned all the same, and the load reports the
    // failure.
    EXPECT_EQ(Com::ResolveModulePath(L"C:\\Program Files\\x.dll"), L"C:/Program Files/x.so");
    // A name without a folder is not checked on disk and keeps its ending.
    EXPECT_EQ(Com::ResolveModulePath(L"bare.dll"), L"bare.dll");
}

} // namespace
