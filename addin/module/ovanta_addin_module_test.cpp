// The add-in module as the setup program, a registration tool and the
// presentation program use it: its exports called from the program folder,
// each test in a fresh root.

#include "addin/module/connect.h"
#include "addin/registry_test_support.h"

#include "foundation/settings/app_locations.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/local_server.h"
#include "platform/com/registration.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/outside/powerpoint/test_addin/test_addin.h"
#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/module.h"
#include "platform/win32/regkey.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "platform/win32/thread_locale.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/golden.h"
#include "testing/scripted_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Defined by the C library but not declared by every header. Launch hands it to posix_spawn, so
// the host process starts with the environment this test process has at that moment.
extern char** environ;

namespace {

using namespace AddinTest;
using AddInDesignerObjects::_IDTExtensibility2;

constexpr wchar_t kClassesKey[] = L"Software\\Classes";
// The default value of this key holds the presentation program's path; the CanInstall test seeds
// it in many shapes.
constexpr wchar_t kAppPaths[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PowerPnt.exe";
constexpr wchar_t kAddinsKey[] = L"SOFTWARE\\Microsoft\\Office\\PowerPoint\\Addins";
constexpr wchar_t kOfficeAddinKey[] = L"SOFTWARE\\Microsoft\\Office\\PowerPoint\\Addins\\OvantaPowerPointAddin.Connect";
constexpr char kProgId[] = "OvantaPowerPointAddin.Connect";

// Builds the key below one Office version: "16.0" gives
// SOFTWARE\Microsoft\Office\16.0\PowerPoint\Resiliency\DisabledItems.
std::wstring DisabledItems(const std::wstring& version)
{
    return L"SOFTWARE\\Microsoft\\Office\\" + version + L"\\PowerPoint\\Resiliency\\DisabledItems";
}

// Data as the presentation program writes a resiliency value: some header
// bytes, then the module's path in UTF-16LE.
std::string ResiliencyData(const std::u16string& path, std::size_t header)
{
    // The header length decides where the text begins. With 7 the first UTF-16 unit starts at byte
    // 7, so a search that steps only through even offsets would miss it.
    std::string bytes(header, '\x01');
    for (char16_t c : path) {
        // Low byte first: 'P' (0x50) becomes the bytes 50 00.
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    // Two UTF-16 terminators.
    bytes.append(4, '\0');
    return bytes;
}

const std::string kModuleUtf8 = VORLANE_ADDIN_MODULE;
// Initialized after kModuleUtf8 because objects of one source file are set up from top to bottom;
// moving it above would convert a string that is not yet constructed.
const std::wstring kModule = Win32::WideFromUtf8(kModuleUtf8);

// The module's entry points as typed pointers. The members are null until Bind fills them, and
// their types are what Bind casts to, so a changed export signature has to be changed here by
// hand.
struct Exports {
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*canInstall)(int) = nullptr;
    HRESULT (*isInstalled)(int) = nullptr;
    HRESULT (*isDisabled)(int) = nullptr;
    HRESULT (*setup)(int) = nullptr;
    HRESULT (*uninstall)(int) = nullptr;
};

// Function is deduced from the member passed in, so the cast follows the declaration in Exports.
// The ASSERT leaves only Bind: after a missing name SetUp goes on to the other names, and the test
// body is then skipped because of the fatal failure.
template <class Function>
void Bind(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(GetProcAddress(module, name));
    ASSERT_NE(function, nullptr) << name;
}

class AddinModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Loaded by its full path, so no search order decides which file is tested.
        m_module = LoadLibraryW(kModule.c_str());
        ASSERT_NE(m_module, nullptr) << kModuleUtf8;
        Bind(m_module, "DllGetClassObject", m_exports.getClassObject);
        Bind(m_module, "DllCanUnloadNow", m_exports.canUnloadNow);
        Bind(m_module, "DllRegisterServer", m_exports.registerServer);
        Bind(m_module, "DllUnregisterServer", m_exports.unregisterServer);
        Bind(m_module, "DllCanInstall", m_exports.canInstall);
        Bind(m_module, "DllIsInstalled", m_exports.isInstalled);
        Bind(m_module, "DllIsDisabled", m_exports.isDisabled);
        Bind(m_module, "DllSetup", m_exports.setup);
        Bind(m_module, "DllUninstall", m_exports.uninstall);
    }
    void TearDown() override
    {
        // Runs even when a failed ASSERT ended the test early, so that the next test can write the
        // machine hive again.
        Win32::SetMachineHiveReadOnly(false);
        if (m_initialized)
            CoUninitialize();
    }
    // Called by the tests that activate objects through COM. The expected S_OK means that the
    // thread was not initialized before; m_initialized then makes TearDown balance the call.
    void InitializeCom()
    {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        m_initialized = true;
    }

    HMODULE m_module = nullptr;
    Exports m_exports;
    bool m_initialized = false;
};

// --- exports and registration ----------------------------------------------

TEST_F(AddinModuleTest, ExportsExactlyTheNineEntryPoints)
{
    // -D lists the dynamic symbols and --defined-only leaves out those the module imports. The
    // single quotes keep a path with blanks together in the shell.
    const std::string command = "nm -D --defined-only '" + kModuleUtf8 + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // nm prints address, type and name separated by blanks, so "0000000000001a30 T DllSetup"
        // yields "DllSetup". A line without a blank is kept whole, which makes the comparison fail
        // visibly instead of losing it.
        const std::size_t blank = text.rfind(' ');
        names.insert(blank == std::string::npos ? text : text.substr(blank + 1));
    }
    // Without this check a failing nm would show up only as a confusing list of missing names.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected = {"DllCanInstall",   "DllCanUnloadNow",     "DllGetClassObject",
                                            "DllIsDisabled",   "DllIsInstalled",      "DllRegisterServer",
                                            "DllSetup",        "DllUninstall",        "DllUnregisterServer"};
    // Whole sets are compared, so an additional export fails the test just as a missing one does.
    EXPECT_EQ(names, expected);
}

std::vector<std::string> ClassesListing() { return Listing(HKEY_LOCAL_MACHINE, kClassesKey); }
// Lists the keys as well, because ClassesListing shows values and a key without values does not
// appear there.
std::vector<std::string> ClassesKeys() { return KeyListing(HKEY_LOCAL_MACHINE, kClassesKey); }

TEST_F(AddinModuleTest, RegistersTheClassAndTypeLibraryAndRemovesThemAgain)
{
    // Made before the first listing, so that the later comparison starts from an existing key.
    MakeKey(HKEY_LOCAL_MACHINE, kClassesKey);
    const std::vector<std::string> keysBefore = ClassesKeys();
    ASSERT_EQ(m_exports.registerServer(), S_OK);

    const std::string clsid = "CLSID\\{85804426-4EF2-4fd0-A32A-9F77371C1D62}";
    const std::string typeLib = "TypeLib\\{858096FC-8EBC-4645-9CA1-8B050291B880}";
    std::vector<std::string> expected = {
        StringLine("OvantaPowerPointAddin.Connect.1", "", L"Connect Class"),
        StringLine("OvantaPowerPointAddin.Connect.1\\CLSID", "", L"{85804426-4EF2-4fd0-A32A-9F77371C1D62}"),
        StringLine("OvantaPowerPointAddin.Connect", "", L"Connect Class"),
        StringLine("OvantaPowerPointAddin.Connect\\CLSID", "", L"{85804426-4EF2-4fd0-A32A-9F77371C1D62}"),
        StringLine("OvantaPowerPointAddin.Connect\\CurVer", "", L"OvantaPowerPointAddin.Connect.1"),
        StringLine(clsid, "", L"Connect Class"),
        StringLine(clsid + "\\ProgID", "", L"OvantaPowerPointAddin.Connect.1"),
        StringLine(clsid + "\\VersionIndependentProgID", "", L"OvantaPowerPointAddin.Connect"),
        StringLine(clsid + "\\InprocServer32", "", kModule),
        StringLine(clsid + "\\InprocServer32", "ThreadingModel", L"Apartment"),
        StringLine(clsid + "\\TypeLib", "", L"{858096FC-8EBC-4645-9CA1-8B050291B880}"),
        StringLine(typeLib + "\\1.0", "", L"Vorlane Ovanta Addin 1.0 Type Library"),
        StringLine(typeLib + "\\1.0\\0\\win32", "", kModule),
        StringLine(typeLib + "\\1.0\\FLAGS", "", L"0"),
        StringLine(typeLib + "\\1.0\\HELPDIR", "", std::filesystem::path(kModule).parent_path().wstring()),
        StringLine("Interface\\{3B5E05B4-4280-474D-ABD5-1DC25524463C}", "", L"IPPTEvents"),
        StringLine("Interface\\{3B5E05B4-4280-474D-ABD5-1DC25524463C}\\ProxyStubClsid32", "",
                   L"{00020424-0000-0000-C000-000000000046}"),
        StringLine("Interface\\{3B5E05B4-4280-474D-ABD5-1DC25524463C}\\TypeLib", "",
                   L"{858096FC-8EBC-4645-9CA1-8B050291B880}"),
        StringLine("Interface\\{3B5E05B4-4280-474D-ABD5-1DC25524463C}\\TypeLib", "Version", L"1.0"),
    };
    // The listing comes sorted, while the lines above stand in the order of the registration
    // script and the type library.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ClassesListing(), expected);
    // Programmable carries no value, so it can be found only among the keys.
    const std::vector<std::string> keys = ClassesKeys();
    EXPECT_NE(std::find(keys.begin(), keys.end(), clsid + "\\Programmable"), keys.end());

    InitializeCom();
    // The version-independent name and the versioned one must both lead to the same class.
    for (const char* progId : {"OvantaPowerPointAddin.Connect", "OvantaPowerPointAddin.Connect.1"}) {
        CLSID found{};
        ASSERT_EQ(CLSIDFromProgID(Win32::WideFromUtf8(progId).c_str(), &found), S_OK) << progId;
        EXPECT_TRUE(IsEqualCLSID(found, Addin::CLSID_Connect)) << progId;
    }

    ASSERT_EQ(m_exports.unregisterServer(), S_OK);
    // The never-removed parents stay, empty: CLSID, and the type library's Interface and TypeLib.
    EXPECT_EQ(ClassesListing(), std::vector<std::string>{});
    std::vector<std::string> keysAfter = ClassesKeys();
    // What was there before plus the three parents is all that may remain; a leftover subkey such
    // as CLSID\{...}\ProgID would make the lists differ.
    std::vector<std::string> expectedKeys = keysBefore;
    expectedKeys.insert(expectedKeys.end(), {"CLSID", "Interface", "TypeLib"});
    std::sort(expectedKeys.begin(), expectedKeys.end());
    std::sort(keysAfter.begin(), keysAfter.end());
    EXPECT_EQ(keysAfter, expectedKeys);
    CComPtr<IUnknown> object;
    // The module is still loaded at this point, so the refusal shows that activation goes by the
    // registry and that the class entry is really gone.
    EXPECT_EQ(CoCreateInstance(Addin::CLSID_Connect, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              REGDB_E_CLASSNOTREG);
}

TEST_F(AddinModuleTest, RegistrationWithoutMachineWriteAccessFailsWritingNothing)
{
    MakeKey(HKEY_LOCAL_MACHINE, kClassesKey);
    const std::vector<std::string> keysBefore = ClassesKeys();
    // German, which differs from the 0x0409 set at the end, so a locale that was not given back
    // would be noticed.
    ASSERT_EQ(SetThreadLocale(0x0407), TRUE);
    Win32::SetMachineHiveReadOnly(true);
    // The script runs first and fails, and the type library step is then skipped.
    EXPECT_EQ(m_exports.registerServer(), E_ACCESSDENIED);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // Nothing of the script is there to remove; the type library was never registered.
    EXPECT_EQ(m_exports.unregisterServer(), TYPE_E_REGISTRYACCESS);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // Writable again for the second half, which needs a registration that succeeds.
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_EQ(ClassesListing(), std::vector<std::string>{});
    // The key lists are equal, so the refused registration did not leave even an empty key behind.
    EXPECT_EQ(ClassesKeys(), keysBefore);

    // The caller's locale also comes back after success.
    EXPECT_EQ(m_exports.registerServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    EXPECT_EQ(m_exports.unregisterServer(), S_OK);
    EXPECT_EQ(GetThreadLocale(), 0x0407u);
    // The thread is shared with the tests that follow, so it gets a neutral locale back.
    SetThreadLocale(0x0409);
}

// An IDispatch that counts its references, to see what the connect object keeps.
class CountedDispatch : public IDispatch {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        // Other interfaces are refused, so a caller that wants the real application object finds
        // none here and only the plain IDispatch pointers are kept.
        if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_IDispatch)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
    // Does not delete at zero: the objects live on the stack, and a test reads the count after the
    // last release.
    ULONG STDMETHODCALLTYPE Release() override { return --references; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // Starts at 0 instead of the usual 1, so the number is exactly the references that others
    // hold.
    ULONG references = 0;
};

TEST_F(AddinModuleTest, ConnectObjectIsCreatedInProcessByEitherProgIdAndAnswersByName)
{
    // The host's registration gives _IDTExtensibility2's type information.
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    // The host's registration comes first and the module's second; CreateInstance below finds the
    // class through the latter.
    ASSERT_EQ(m_exports.registerServer(), S_OK);
    InitializeCom();

    for (const char* progId : {"OvantaPowerPointAddin.Connect", "OvantaPowerPointAddin.Connect.1"}) {
        SCOPED_TRACE(progId);
        CountedDispatch host, instance; // outlive the connect object
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(Win32::WideFromUtf8(progId).c_str(), &clsid), S_OK);
        CComPtr<IUnknown> object;
        // Asked for as IUnknown first, so that the two interfaces after it are reached through the
        // object's own QueryInterface.
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        CComPtr<_IDTExtensibility2> extension;
        CComPtr<IDispatch> dispatch;
        ASSERT_EQ(object->QueryInterface(Com::IidOf<_IDTExtensibility2>(), reinterpret_cast<void**>(&extension)), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
        // In process: the module's own object, not a proxy.
        EXPECT_EQ(Win32::ModuleFromAddress(*reinterpret_cast<void**>(extension.p)), m_module);

        // The application and the add-in instance are kept; disconnection lets the application go.
        SAFEARRAY* custom = nullptr;
        EXPECT_EQ(extension->OnConnection(&host, AddInDesignerObjects::ext_cm_Startup, &instance, &custom), S_OK);
        // One reference each: the temporary ones taken during the call have been given back.
        EXPECT_EQ(host.references, 1u);
        EXPECT_EQ(instance.references, 1u);
        // Null arguments replace the kept pointers with nothing, so both counts fall back to 0
        // although no disconnection took place.
        EXPECT_EQ(extension->OnConnection(nullptr, AddInDesignerObjects::ext_cm_AfterStartup, nullptr, &custom), S_OK);
        EXPECT_EQ(host.references + instance.references, 0u);
        // Connected again, because the calls that follow are made in the order in which a host
        // drives an add-in from start to shutdown.
        EXPECT_EQ(extension->OnConnection(&host, AddInDesignerObjects::ext_cm_Startup, &instance, &custom), S_OK);
        EXPECT_EQ(extension->OnStartupComplete(&custom), S_OK);
        EXPECT_EQ(extension->OnAddInsUpdate(&custom), S_OK);
        EXPECT_EQ(extension->OnBeginShutdown(&custom), S_OK);
        EXPECT_EQ(extension->OnDisconnection(AddInDesignerObjects::ext_dm_HostShutdown, &custom), S_OK);
        EXPECT_EQ(host.references, 0u);
        // The add-in instance is not released by the disconnection. It goes with the connect
        // object itself, as the check after the three releases shows.
        EXPECT_EQ(instance.references, 1u);
        extension.Release();
        dispatch.Release();
        object.Release();
        EXPECT_EQ(instance.references, 0u);
        // A second, fresh object for the calls by name, so that nothing of the direct calls above
        // carries over into them.
        ASSERT_EQ(object.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_EQ(object->QueryInterface(Com::IidOf<_IDTExtensibility2>(), reinterpret_cast<void**>(&extension)), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);

        UINT count = 0;
        ASSERT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
        // 1 means that type information is available. With 0 the names below could not be
        // resolved, which is why the host's library had to be registered at the start.
        EXPECT_EQ(count, 1u);
        // One call by name: the id the name must resolve to and the arguments as a caller would
        // write them.
        struct Call {
            const wchar_t* name;
            DISPID id;
            std::vector<CComVariant> arguments; // in call order
        };
        CComVariant customArgument;
        // The interface takes a SAFEARRAY**, which in a VARIANT is an array passed by reference.
        // The variant only points at custom, so clearing it frees nothing.
        customArgument.vt = VT_BYREF | VT_ARRAY | VT_VARIANT;
        customArgument.pparray = &custom;
        const Call calls[] = {
            {L"OnConnection", 1, {CComVariant(static_cast<IDispatch*>(&host)), CComVariant(1L),
                                  CComVariant(static_cast<IDispatch*>(&instance)), customArgument}},
            {L"OnStartupComplete", 4, {customArgument}},
            {L"OnBeginShutdown", 5, {customArgument}},
            {L"OnDisconnection", 2, {CComVariant(0L), customArgument}},
        };
        // The table runs from connection to disconnection, so each call finds the object in the
        // state it would have in a host.
        for (const Call& call : calls) {
            DISPID id = DISPID_UNKNOWN;
            LPOLESTR name = const_cast<LPOLESTR>(call.name);
            ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
            EXPECT_EQ(id, call.id);
            // DISPPARAMS holds arguments last to first: for OnConnection the custom array stands
            // at index 0 and the application at index 3. These are shallow copies; call.arguments
            // still owns the values and must outlive the Invoke.
            std::vector<VARIANT> reversed(call.arguments.rbegin(), call.arguments.rend());
            // The fields are the arguments, the named-argument ids, the argument count and the
            // named count; nothing is passed by name.
            DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
            CComVariant result;
            EXPECT_EQ(dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result, nullptr,
                                       nullptr),
                      S_OK);
        }
    }
}

TEST_F(AddinModuleTest, CanUnloadOnlyWithoutObjectsOrServerLocks)
{
    // The starting point: no object, no factory and no lock, so later answers are due to what this
    // test does.
    EXPECT_EQ(m_exports.canUnloadNow(), S_OK);
    CComPtr<IClassFactory> factory;
    ASSERT_EQ(m_exports.getClassObject(Addin::CLSID_Connect, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    CComPtr<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    // With the factory gone, the object alone must keep the module from being unloaded.
    factory.Release();
    EXPECT_EQ(m_exports.canUnloadNow(), S_FALSE);
    object.Release();
    EXPECT_EQ(m_exports.canUnloadNow(), S_OK);

    ASSERT_EQ(m_exports.getClassObject(Addin::CLSID_Connect, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock has to hold by itself, so the factory that took it is released before the answer is
    // read.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Release();
    EXPECT_EQ(m_exports.canUnloadNow(), S_FALSE);
    // A new factory undoes the lock of the earlier one: the lock belongs to the module and not to
    // a single factory.
    ASSERT_EQ(m_exports.getClassObject(Addin::CLSID_Connect, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Release();
    EXPECT_EQ(m_exports.canUnloadNow(), S_OK);

    // Only the connect class: the declared events class and any other are refused.
    for (const CLSID& clsid : {Addin::CLSID_PPTEvents, Addin::LIBID_OvantaAddinLib}) {
        // Starts non-null, so that the check for null proves that a refusal clears the out
        // pointer.
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(m_exports.getClassObject(clsid, IID_IClassFactory, &other), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(other, nullptr);
    }
}

// The module's registration script as its resource table gives it.
std::string ConnectScript(HMODULE module)
{
    // 101 is the id under which the module's own registration code finds its script. The lookup
    // goes through the module handle, so it reads what the module registered and not a resource of
    // this test program.
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCE(101), L"REGISTRY");
    if (!resource)
        return {};
    const void* bytes = LockResource(LoadResource(module, resource));
    // Copied by size because the resource need not end with a terminator; the copy stays valid
    // whatever happens to the module.
    return bytes ? std::string(static_cast<const char*>(bytes), SizeofResource(module, resource)) : std::string();
}

// As a setup program and the presentation program use it, over and over:
// each round loads the module, registers it, connects an object on an
// apartment thread that outlives the unload, unregisters and unloads it.
// The resource tables it registers at load point into its own data, so it
// stays mapped; run in the sanitizer tree this shows nothing else of it runs
// after an unload.
TEST(AddinModuleRounds, LoadsServesAndUnloadsOverAndOver)
{
    // This test uses no fixture, so it prepares the classes key and the host's registration
    // itself.
    MakeKey(HKEY_LOCAL_MACHINE, kClassesKey);
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    HMODULE first = nullptr;
    std::string script;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        HMODULE module = LoadLibraryW(kModule.c_str());
        ASSERT_NE(module, nullptr);
        Exports exports;
        Bind(module, "DllGetClassObject", exports.getClassObject);
        Bind(module, "DllCanUnloadNow", exports.canUnloadNow);
        Bind(module, "DllRegisterServer", exports.registerServer);
        Bind(module, "DllUnregisterServer", exports.unregisterServer);
        // The first round records the mapping and the script that the later rounds are compared
        // with.
        if (round == 0) {
            first = module;
            script = ConnectScript(module);
            // Keeps the comparison after the unload meaningful: two empty strings would be equal
            // too.
            ASSERT_NE(script.find("OvantaPowerPointAddin.Connect"), std::string::npos);
        }
        EXPECT_EQ(module, first) << "the one mapping, loaded again";
        ASSERT_EQ(exports.registerServer(), S_OK);

        // used tells this thread that the apartment is finished with the module; unloaded tells
        // the apartment that the module is gone and it may end.
        std::promise<void> used;
        std::promise<void> unloaded;
        // An ASSERT in a lambda leaves only the lambda, so the thread below still uninitializes
        // COM and sets its promise after a failure.
        const auto use = [&] {
            CComPtr<IClassFactory> factory;
            ASSERT_EQ(exports.getClassObject(Addin::CLSID_Connect, IID_IClassFactory,
                                             reinterpret_cast<void**>(&factory)),
                      S_OK);
            CComPtr<_IDTExtensibility2> extension;
            ASSERT_EQ(factory->CreateInstance(nullptr, Com::IidOf<_IDTExtensibility2>(),
                                              reinterpret_cast<void**>(&extension)),
                      S_OK);
            CountedDispatch host, instance;
            SAFEARRAY* custom = nullptr;
            EXPECT_EQ(extension->OnConnection(&host, AddInDesignerObjects::ext_cm_Startup, &instance, &custom), S_OK);
            // Asks the object for IDispatch, so the type information of the host's library is
            // loaded and used in every round too.
            CComQIPtr<IDispatch> dispatch(extension.p);
            ASSERT_TRUE(dispatch);
            DISPID id = DISPID_UNKNOWN;
            LPOLESTR name = const_cast<LPOLESTR>(L"OnDisconnection");
            EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
            EXPECT_EQ(extension->OnDisconnection(AddInDesignerObjects::ext_dm_HostShutdown, &custom), S_OK);
        };
        std::thread apartment([&] {
            const bool com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) == S_OK;
            EXPECT_TRUE(com);
            if (com) {
                // The work is in a call of its own, so its smart pointers have released their
                // objects before CoUninitialize.
                use();
                CoUninitialize();
            }
            // Set even when COM could not be initialized; otherwise the main thread would wait
            // forever.
            used.set_value();
            // Keeps the thread alive across FreeLibrary, so that whatever the module left for the
            // end of a thread runs only after the unload.
            unloaded.get_future().wait();
        });
        used.get_future().wait();
        EXPECT_EQ(exports.unregisterServer(), S_OK);
        // The factory and the object were released on the other thread, so nothing may hold the
        // module now. Asked before FreeLibrary, as a host would do it.
        EXPECT_EQ(exports.canUnloadNow(), S_OK);
        FreeLibrary(module);
        // What the module registered with the window layer still reads.
        EXPECT_EQ(ConnectScript(module), script);
        // Must come before the join, since the thread waits for it and would otherwise never
        // finish.
        unloaded.set_value();
        apartment.join();
    }
}

// --- the setup exports ------------------------------------------------------

TEST_F(AddinModuleTest, CanInstallWithAPresentationProgramOfVersionNineOrLater)
{
    const std::wstring v85 = Win32::WideFromUtf8(VORLANE_VERSIONED_8_5);
    const std::wstring v90 = Win32::WideFromUtf8(VORLANE_VERSIONED_9_0);
    const std::wstring host = Win32::WideFromUtf8(VORLANE_POWERPNT);
    // A readable file that is no program, for the case where the path is valid and the content is
    // not.
    const std::filesystem::path text = Win32::Root() / "not-a-program.exe";
    std::ofstream(text) << "plain text\n";
    // One value of the App Paths key, the argument for the export and the answer expected.
    struct Case {
        const char* what;
        int argument;
        std::function<void()> seed; // null: no value at all
        HRESULT expected;
    };
    // Returns a function that writes the path as the key's default string. It keeps its own copy
    // of the path because it runs only later, in the loop over all cases.
    const auto value = [](std::wstring path) { return [path] { SetString(HKEY_LOCAL_MACHINE, kAppPaths, L"", path); }; };
    const Case cases[] = {
        {"no App Paths value", 1, nullptr, E_FAIL},
        {"9.0 unquoted", 1, value(v90), S_OK},
        {"9.0 quoted", 1, value(L"\"" + v90 + L"\""), S_OK},
        {"9.0 quoted, asked for another kind", 0, value(L"\"" + v90 + L"\""), E_FAIL},
        {"8.5 quoted", 1, value(L"\"" + v85 + L"\""), E_FAIL},
        {"8.5 unquoted", 1, value(v85), E_FAIL},
        {"the host, 16.0", 1, value(host), S_OK},
        {"an ELF file without version information", 1, value(L"/bin/true"), E_FAIL},
        {"a file that is not ELF", 1, value(text.wstring()), E_FAIL},
        {"a missing file", 1, value(L"/no/such/POWERPNT"), E_FAIL},
        {"empty", 1, value(L""), E_FAIL},
        {"only quotes", 1, value(L"\"\""), E_FAIL},
        {"one quote", 1, value(L"\""), E_FAIL},
        {"over 259 characters", 1, value(L"/" + std::wstring(300, L'a') + L"/" + v90), E_FAIL},
        {"not a string", 1, [] { SetDword(HKEY_LOCAL_MACHINE, kAppPaths, L"", 9); }, E_FAIL},
        {"a multi-string of a path", 1,
         [v90] {
             // The length includes the terminator (+ 1), so the stored text is complete and only
             // its registry type can be the cause of the refusal.
             std::string bytes(reinterpret_cast<const char*>(v90.c_str()), (v90.size() + 1) * sizeof(wchar_t));
             // A multi-string ends with a second terminator after that of its last string.
             bytes.append(sizeof(wchar_t), '\0');
             SetBytes(HKEY_LOCAL_MACHINE, kAppPaths, L"", REG_MULTI_SZ, bytes);
         },
         E_FAIL},
        {"binary text of a path", 1,
         [v90] {
             std::string bytes(reinterpret_cast<const char*>(v90.c_str()), (v90.size() + 1) * sizeof(wchar_t));
             SetBytes(HKEY_LOCAL_MACHINE, kAppPaths, L"", REG_BINARY, bytes);
         },
         E_FAIL},
    };
    // A path of exactly 259 characters fits the 260 with its terminator; one
    // more does not, nor does text that fills the buffer without one.
    const auto copyAt = [&](std::size_t length) {
        const std::filesystem::path folder = Win32::Root() / "p";
        // Everything but the filler: the folder, two separators and the eight letters of the file
        // name. With a folder of 20 characters that is 30, so a length of 259 needs 229 letters
        // 'd'.
        const std::size_t fixed = folder.string().size() + 2 + std::string("POWERPNT").size();
        std::filesystem::path padded = folder / std::string(length - fixed, 'd');
        // Also creates the folder p on the first call.
        std::filesystem::create_directories(padded);
        padded /= "POWERPNT";
        // The copy is a real program of version 9.0, so only the length of its path can decide the
        // answer.
        std::filesystem::copy_file(VORLANE_VERSIONED_9_0, padded, std::filesystem::copy_options::overwrite_existing);
        // Guards the arithmetic above; a path one character off would test the wrong side of the
        // limit.
        EXPECT_EQ(padded.wstring().size(), length);
        return padded.wstring();
    };
    const std::wstring fits = copyAt(259);
    const std::wstring over = copyAt(260);
    // 259 characters and one more give 260, which fills the buffer to its last place and leaves no
    // room for a terminator.
    const std::wstring unterminated = fits + L"x";
    // size() without + 1, so the stored bytes end with the 'x'.
    const std::string unterminatedBytes(reinterpret_cast<const char*>(unterminated.c_str()),
                                        unterminated.size() * sizeof(wchar_t));
    const Case bounds[] = {
        {"259 characters", 1, value(fits), S_OK},
        {"260 characters", 1, value(over), E_FAIL},
        {"260 characters without a terminator", 1,
         [&] { SetBytes(HKEY_LOCAL_MACHINE, kAppPaths, L"", REG_SZ, unterminatedBytes); }, E_FAIL},
    };
    // Pointers into the two tables, which outlive the loop; the cases themselves are not copied.
    std::vector<const Case*> all;
    for (const Case& c : cases)
        all.push_back(&c);
    for (const Case& c : bounds)
        all.push_back(&c);
    for (const Case* each : all) {
        const Case& c = *each;
        // Removes what the case before left. A case with a null seed therefore runs with no key at
        // all.
        DeleteKey(HKEY_LOCAL_MACHINE, kAppPaths);
        if (c.seed)
            c.seed();
        EXPECT_EQ(m_exports.canInstall(c.argument), c.expected) << c.what;
    }
}

TEST_F(AddinModuleTest, IsInstalledWhenEitherRootHasTheAddinKey)
{
    // The last two rows have both keys and still fail: the argument must be 1 before the registry
    // counts.
    const struct {
        bool machine;
        bool user;
        int argument;
        HRESULT expected;
    } cases[] = {
        {true, false, 1, S_OK}, {false, true, 1, S_OK}, {true, true, 1, S_OK},
        {false, false, 1, E_FAIL}, {true, true, 2, E_FAIL}, {true, true, 0, E_FAIL},
    };
    for (const auto& c : cases) {
        // Both roots are cleared first, so each row starts from nothing and creates just the keys
        // it names.
        DeleteKey(HKEY_LOCAL_MACHINE, kOfficeAddinKey);
        DeleteKey(HKEY_CURRENT_USER, kOfficeAddinKey);
        if (c.machine)
            MakeKey(HKEY_LOCAL_MACHINE, kOfficeAddinKey);
        if (c.user)
            MakeKey(HKEY_CURRENT_USER, kOfficeAddinKey);
        EXPECT_EQ(m_exports.isInstalled(c.argument), c.expected)
            << "machine " << c.machine << ", user " << c.user << ", argument " << c.argument;
    }
}

// One resiliency value to seed.
struct Item {
    HKEY root;
    const wchar_t* version;
    const wchar_t* name;
    DWORD type;
    std::string data;
};

// Writes each value below the key of its version. The machine hive has to be writable at this
// time, so callers set it read-only only afterwards.
void Seed(const std::vector<Item>& items)
{
    for (const Item& item : items)
        SetBytes(item.root, DisabledItems(item.version), item.name, item.type, item.data);
}

bool ValueExists(HKEY root, const std::wstring& key, const wchar_t* name)
{
    CRegKey opened;
    DWORD type = 0;
    ULONG bytes = 0;
    // Passing no buffer asks for type and size alone, so a value of any type and length counts. A
    // key that cannot be opened counts as a missing value.
    return opened.Open(root, key.c_str(), KEY_READ) == ERROR_SUCCESS &&
           opened.QueryValue(name, &type, nullptr, &bytes) == ERROR_SUCCESS;
}

TEST_F(AddinModuleTest, IsDisabledWhenAResiliencyValueNamesTheModule)
{
    // The file name with the ending used on this platform; the directory in front of it plays no
    // part.
    const std::string soPath = ResiliencyData(u"/opt/vorlane/bin/OvantaPowerPointAddin.so", 12);
    // All capitals and, through the header of 7 bytes, at an odd offset: the search must neither
    // mind case nor assume alignment.
    const std::string upperOdd = ResiliencyData(u"C:\\PROGRAM FILES\\OVANTAPOWERPOINTADDIN.DLL", 7);
    // This name stops before "Addin", and the next one lacks an 'e'. Both come close and neither
    // may match.
    const std::string shorter = ResiliencyData(u"C:\\OvantaPowerPoint.dll", 8);
    const std::string misspelt = ResiliencyData(u"C:\\OvantaPowrPointAddin.dll", 8);
    // 4096 filler bytes, then the name, whose 25 characters and terminators take 54 bytes, which
    // makes 4150; the rest up to 5000 is padding. The name is there, but only behind the first
    // 4096 bytes.
    std::string oversized = std::string(4096, 'x') + ResiliencyData(u"OvantaPowerPointAddin.dll", 0);
    oversized.resize(5000, 'y');
    const std::wstring wide = L"D:\\OvantaPowerPointAddin.dll";
    // Stored with wchar_t units as a registry string is, unlike ResiliencyData, which writes two
    // bytes per character. Both layouts have to be recognized.
    const std::string wideString(reinterpret_cast<const char*>(wide.c_str()), (wide.size() + 1) * sizeof(wchar_t));
    const std::wstring longName(255, L'n');
    // One registry state: the values to seed, whether the machine hive is then closed for writing,
    // and the answer expected.
    const struct {
        const char* what;
        std::vector<Item> items;
        bool readOnlyMachine;
        HRESULT expected;
    } cases[] = {
        {"nothing", {}, false, E_FAIL},
        {"capitals at an odd offset, 16.0", {{HKEY_CURRENT_USER, L"16.0", L"a", REG_BINARY, upperOdd}}, false, S_OK},
        {"this platform's name, 15.0", {{HKEY_LOCAL_MACHINE, L"15.0", L"a", REG_BINARY, soPath}}, false, S_OK},
        {"a wide string value", {{HKEY_CURRENT_USER, L"16.0", L"a", REG_SZ, wideString}}, false, S_OK},
        {"shorter and misspelt names",
         {{HKEY_LOCAL_MACHINE, L"16.0", L"a", REG_BINARY, shorter}, {HKEY_CURRENT_USER, L"16.0", L"b", REG_BINARY, misspelt}},
         false, E_FAIL},
        {"empty and short data",
         {{HKEY_CURRENT_USER, L"16.0", L"a", REG_BINARY, ""}, {HKEY_CURRENT_USER, L"16.0", L"b", REG_BINARY, "xy"}},
         false, E_FAIL},
        {"a 5000-byte value ends the key's scan",
         {{HKEY_CURRENT_USER, L"16.0", L"a", REG_BINARY, oversized}, {HKEY_CURRENT_USER, L"16.0", L"b", REG_BINARY, soPath}},
         false, E_FAIL},
        {"an oversized value ends only its own key",
         {{HKEY_CURRENT_USER, L"15.0", L"a", REG_BINARY, oversized}, {HKEY_CURRENT_USER, L"16.0", L"b", REG_BINARY, soPath}},
         false, S_OK},
        {"a name of 255 characters ends the key's scan",
         {{HKEY_CURRENT_USER, L"16.0", longName.c_str(), REG_BINARY, soPath}}, false, E_FAIL},
        {"a read-only machine hive hides its values", {{HKEY_LOCAL_MACHINE, L"16.0", L"a", REG_BINARY, soPath}}, true,
         E_FAIL},
        {"a read-only machine hive leaves the user's",
         {{HKEY_LOCAL_MACHINE, L"16.0", L"a", REG_BINARY, soPath}, {HKEY_CURRENT_USER, L"16.0", L"b", REG_BINARY, soPath}},
         true, S_OK},
    };
    for (const auto& c : cases) {
        // Clears every version below Office in both roots, so no value of an earlier case can be
        // found.
        DeleteKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Office");
        DeleteKey(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Office");
        // A version without a resiliency key comes first in both roots.
        MakeKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Office\\11.0\\PowerPoint");
        // Here not even the PowerPoint key exists, while the machine root has that key without a
        // resiliency key. The search must pass over both and go on to the next version.
        MakeKey(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Office\\11.0");
        Seed(c.items);
        // Set after seeding, because the seeds for the machine root need write access themselves.
        Win32::SetMachineHiveReadOnly(c.readOnlyMachine);
        EXPECT_EQ(m_exports.isDisabled(0), c.expected) << c.what;
        // Writable again before the next round deletes and seeds keys.
        Win32::SetMachineHiveReadOnly(false);
        for (const Item& item : c.items) // only looked at
            EXPECT_TRUE(ValueExists(item.root, DisabledItems(item.version), item.name)) << c.what;
    }
}

TEST_F(AddinModuleTest, SetupWritesTheAddinKeyAndClearsOnlyTheFirstResiliencyValue)
{
    const std::string named = ResiliencyData(u"C:\\Office\\OvantaPowerPointAddin.dll", 5);
    // Three values that all name the module, two in one key and one in the other root, so that it
    // shows which of them a single setup removes.
    Seed({{HKEY_LOCAL_MACHINE, L"16.0", L"first", REG_BINARY, named},
          {HKEY_LOCAL_MACHINE, L"16.0", L"second", REG_BINARY, named},
          {HKEY_CURRENT_USER, L"16.0", L"user", REG_BINARY, named}});
    ASSERT_EQ(m_exports.setup(0), S_OK);
    // The complete contents of the key. LoadBehavior 3 is the value with which Office loads an
    // add-in at startup.
    const std::vector<std::string> expected = {
        StringLine(".", "Description", L"Add Vorlane Ovanta Recorder recording to PowerPoint."),
        StringLine(".", "FriendlyName", L"Vorlane Ovanta Recorder Add-in"),
        DwordLine(".", "LoadBehavior", 3),
    };
    EXPECT_EQ(Listing(HKEY_LOCAL_MACHINE, kOfficeAddinKey), expected);
    // Setup writes the machine root only.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOfficeAddinKey));
    // Of the three matches only the first one found is gone: the machine root is searched before
    // the user's, and its values in order.
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, DisabledItems(L"16.0"), L"first"));
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, DisabledItems(L"16.0"), L"second"));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, DisabledItems(L"16.0"), L"user"));

    // Again: the key is written anew, the next value goes; the result stays S_OK.
    SetString(HKEY_LOCAL_MACHINE, kOfficeAddinKey, L"Stale", L"x");
    ASSERT_EQ(m_exports.setup(0), S_OK);
    // The listing equals the first one, so the stale value disappeared with the old key.
    EXPECT_EQ(Listing(HKEY_LOCAL_MACHINE, kOfficeAddinKey), expected);
    // Each setup clears one value, so the second call reaches the second one; the user's is left
    // for a third.
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, DisabledItems(L"16.0"), L"second"));
    EXPECT_TRUE(ValueExists(HKEY_CURRENT_USER, DisabledItems(L"16.0"), L"user"));
    EXPECT_EQ(m_exports.isInstalled(1), S_OK);
}

TEST_F(AddinModuleTest, SetupWithoutMachineWriteAccessFailsButClearsTheUsersValue)
{
    const std::string named = ResiliencyData(u"/opt/OvantaPowerPointAddin.so", 3);
    Seed({{HKEY_LOCAL_MACHINE, L"16.0", L"machine", REG_BINARY, named},
          {HKEY_CURRENT_USER, L"16.0", L"user", REG_BINARY, named}});
    // Closed after seeding, so that both values exist when setup runs.
    Win32::SetMachineHiveReadOnly(true);
    // The failure to write the add-in key is what setup reports, although it still goes on to
    // clear a resiliency value.
    EXPECT_EQ(m_exports.setup(0), E_ACCESSDENIED);
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kOfficeAddinKey));
    // The machine's value cannot be changed and is passed over, so this time the user's value is
    // the first one that can be cleared.
    EXPECT_TRUE(ValueExists(HKEY_LOCAL_MACHINE, DisabledItems(L"16.0"), L"machine"));
    EXPECT_FALSE(ValueExists(HKEY_CURRENT_USER, DisabledItems(L"16.0"), L"user"));
}

TEST_F(AddinModuleTest, UninstallRemovesBothRootsAndAnswersAsTheSetupProgramExpects)
{
    ASSERT_EQ(m_exports.setup(0), S_OK);
    // Setup does not write the user root, so the key there is made by hand to show that removal
    // covers both.
    SetDword(HKEY_CURRENT_USER, kOfficeAddinKey, L"LoadBehavior", 3);
    // Another add-in's key beside ours, which the removal must leave alone.
    SetDword(HKEY_LOCAL_MACHINE, std::wstring(kAddinsKey) + L"\\Other.Connect", L"LoadBehavior", 3);
    EXPECT_EQ(m_exports.uninstall(0), E_FAIL); // a completed removal
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kOfficeAddinKey));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOfficeAddinKey));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kAddinsKey) + L"\\Other.Connect"));
    // Only the add-in's own key is deleted; its parent stays even when nothing is left below it.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kAddinsKey));
    EXPECT_EQ(m_exports.isInstalled(1), E_FAIL);
    // E_FAIL answers both a removal and a second call with nothing to do, so the caller cannot
    // tell the two apart by the result.
    EXPECT_EQ(m_exports.uninstall(0), E_FAIL); // nothing left to remove

    ASSERT_EQ(m_exports.setup(0), S_OK);
    SetDword(HKEY_CURRENT_USER, kOfficeAddinKey, L"LoadBehavior", 3);
    Win32::SetMachineHiveReadOnly(true);
    // A real error keeps its own code, which sets it apart from the E_FAIL of a completed removal.
    EXPECT_EQ(m_exports.uninstall(0), E_ACCESSDENIED);
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kOfficeAddinKey));
    // The refused machine root did not stop the work: the user's key was removed all the same.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kOfficeAddinKey));
}

// --- in the presentation program's stand-in -----------------------------

// The recorder's install folder is the program folder, which holds the
// resource library; this process serves the recorder's class.
class AddinInHostTest : public AddinModuleTest {
protected:
    void SetUp() override
    {
        // The base part loads the module and binds the exports that the next steps call.
        AddinModuleTest::SetUp();
        ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
        ASSERT_EQ(m_exports.registerServer(), S_OK);
        // Both steps are needed for the host: registerServer makes the class creatable, and setup
        // lists it among the add-ins.
        ASSERT_EQ(m_exports.setup(0), S_OK);
        const std::filesystem::path folder = std::filesystem::path(kModuleUtf8).parent_path();
        // Only the folder of this path matters here: it is where the resource library is looked
        // for.
        SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0", L"InstallExe",
                  Win32::WideFromUtf8((folder / "VorlaneRecorder").string()));
        // Multithreaded, so calls from the host process can be served while the test thread sleeps
        // or waits. InitializeCom is not used because it would enter a single-threaded apartment.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Set by hand so that the base TearDown balances the call above.
        m_initialized = true;
        // Served before any launch, because the add-in looks for the recorder as soon as the host
        // loads it.
        ASSERT_EQ(m_recorder.Serve(), S_OK);
    }
    void TearDown() override
    {
        // The class is withdrawn while COM is still running; the base TearDown ends it.
        m_recorder.Revoke();
        AddinModuleTest::TearDown();
    }

    Vorlane::Testing::ScriptedRecorder m_recorder;

    // Starts the host as its user would and connects to it.
    void Launch()
    {
        // The program name alone, closed by the null that posix_spawn requires.
        char* argv[] = {const_cast<char*>(VORLANE_POWERPNT), nullptr};
        m_host = 0;
        // posix_spawn returns an error number instead of setting errno; 0 means that m_host holds
        // the new process id.
        EXPECT_EQ(posix_spawn(&m_host, VORLANE_POWERPNT, nullptr, nullptr, argv, environ), 0);
        // An upper limit only: the loop ends as soon as the host answers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!m_application && std::chrono::steady_clock::now() < deadline) {
            CComPtr<IUnknown> active;
            // Fails until the host has announced its application object, so a failure means trying
            // again after a short pause.
            if (SUCCEEDED(GetActiveObject(PowerPoint::CLSID_Application, nullptr, &active)))
                active->QueryInterface(Com::IidOf<PowerPoint::_Application>(),
                                       reinterpret_cast<void**>(&m_application));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Does not end the helper; tests check m_control with an ASSERT of their own, and RunHost
        // skips its queries when it is null.
        EXPECT_TRUE(m_application);
        if (m_application)
            m_application->QueryInterface(Com::IidOf<PowerPoint::IPowerPointHostControl>(),
                                          reinterpret_cast<void**>(&m_control));
    }
    // Quits the host, which must end with 0.
    void Quit()
    {
        // References held by this process are dropped around the Quit call, so that none is left
        // when the host is to end.
        m_control.Release();
        if (m_application) {
            EXPECT_EQ(m_application->Quit(), S_OK);
            m_application.Release();
        }
        int status = -1;
        // Blocks until the host has ended and collects its exit status, so no process outlives the
        // test.
        EXPECT_EQ(waitpid(m_host, &status, 0), m_host);
        // The exit code has a meaning only after a normal end, so a host killed by a signal fails
        // at the first condition.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    // Starts the host, reads the add-ins' states and quits it.
    std::map<std::string, std::pair<LONG, HRESULT>> RunHost()
    {
        std::map<std::string, std::pair<LONG, HRESULT>> states;
        Launch();
        if (m_control) {
            LONG count = 0;
            m_control->get_AddInCount(&count);
            // Add-ins are numbered from 1, so the last index is the count itself.
            for (LONG i = 1; i <= count; ++i) {
                BSTR progId = nullptr;
                LONG state = 0, result = 0;
                if (SUCCEEDED(m_control->AddInState(i, &progId, &state, &result)))
                    states[Win32::ToUtf8(std::wstring(progId, SysStringLen(progId)))] = {state, result};
                // Freed in both cases; SysFreeString accepts the null that a failed call leaves.
                SysFreeString(progId);
            }
        }
        // Ends the host before the states are returned, so each RunHost starts a new process that
        // reads the registry afresh.
        Quit();
        return states;
    }

    pid_t m_host = 0;
    CComPtr<PowerPoint::_Application> m_application;
    CComPtr<PowerPoint::IPowerPointHostControl> m_control;
};

TEST_F(AddinInHostTest, TheHostLoadsTheAddinUnlessDisabledUninstalledOrUnregistered)
{
    using States = std::map<std::string, std::pair<LONG, HRESULT>>;
    const std::pair<LONG, HRESULT> loaded{PowerPoint::kAddInLoaded, S_OK};
    // The whole map is compared, so the host must list this add-in and no other.
    EXPECT_EQ(RunHost(), (States{{kProgId, loaded}}));

    // Disabled after a crash: not loaded until setup clears the mark.
    Seed({{HKEY_CURRENT_USER, L"16.0", L"crash", REG_BINARY, ResiliencyData(u"\\bin\\OvantaPowerPointAddin.so", 9)}});
    // The module's own answer is checked next to the host's, since both must read the same mark
    // alike.
    EXPECT_EQ(m_exports.isDisabled(0), S_OK);
    States states = RunHost();
    // Checked before the lookup, because operator[] would silently add an entry for a missing
    // name.
    ASSERT_EQ(states.count(kProgId), 1u);
    EXPECT_EQ(states[kProgId].first, PowerPoint::kAddInNotLoaded);
    // One mark was seeded, so one setup is enough to clear it.
    ASSERT_EQ(m_exports.setup(0), S_OK);
    EXPECT_EQ(m_exports.isDisabled(0), E_FAIL);
    EXPECT_EQ(RunHost(), (States{{kProgId, loaded}}));

    // Uninstalled: not listed.
    EXPECT_EQ(m_exports.uninstall(0), E_FAIL);
    EXPECT_EQ(RunHost(), States{});

    // Unregistered with the add-ins key left: not loaded, other add-ins still are.
    ASSERT_EQ(m_exports.setup(0), S_OK);
    // Only the class registration goes. The host still lists the add-in by its key but can no
    // longer create it.
    ASSERT_EQ(m_exports.unregisterServer(), S_OK);
    SetString(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Test.AddIn\\CLSID", L"", std::wstring(L"{6A1F0C70-52B4-4E7A-9D31-7C0B5E2A40C1}"));
    const std::wstring other = L"Software\\Classes\\CLSID\\" + std::wstring(L"{6A1F0C70-52B4-4E7A-9D31-7C0B5E2A40C1}") + L"\\InprocServer32";
    // The second add-in is registered by hand, from ProgID to CLSID to module path, because it has
    // no registration step in this test.
    SetString(HKEY_LOCAL_MACHINE, other, L"", Win32::WideFromUtf8(VORLANE_POWERPOINT_TEST_ADDIN));
    SetString(HKEY_LOCAL_MACHINE, other, L"ThreadingModel", L"Apartment");
    SetDword(HKEY_LOCAL_MACHINE, std::wstring(kAddinsKey) + L"\\Test.AddIn", L"LoadBehavior", 3);
    states = RunHost();
    ASSERT_EQ(states.count(kProgId), 1u);
    EXPECT_EQ(states[kProgId].first, PowerPoint::kAddInNotLoaded);
    // A failing add-in must not keep the host from loading the next one.
    EXPECT_EQ(states["Test.AddIn"], loaded);
}

} // namespace

namespace {

std::string ReadTraceLog()
{
    // Searches the whole root, so the test does not depend on the folder in which the log is kept.
    // Without a log the result is empty and a search in it finds nothing.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Win32::Root()))
        if (entry.path().filename() == "OvantaPptAddin.log") {
            std::ifstream file(entry.path());
            return std::string(std::istreambuf_iterator<char>(file), {});
        }
    return {};
}

CComPtr<Office::_CommandBarButton> BarButton(PowerPoint::_Application* application, LONG index)
{
    CComPtr<Office::CommandBars> bars;
    CComPtr<Office::CommandBar> bar;
    CComPtr<Office::CommandBarControls> controls;
    CComPtr<Office::CommandBarControl> control;
    CComPtr<Office::_CommandBarButton> button;
    // Goes from the bars to the bar by its name, then to the control by its index from 1. Each
    // step runs only if the one before succeeded; bar and control are also tested for null. Any
    // failure returns an empty pointer, which callers must check.
    if (SUCCEEDED(application->get_CommandBars(&bars)) &&
        SUCCEEDED(bars->Item(CComVariant(L"Vorlane Ovanta Recorder"), &bar)) && bar &&
        SUCCEEDED(bar->get_Controls(&controls)) && SUCCEEDED(controls->Item(CComVariant(index), &control)) && control)
        control->QueryInterface(Com::IidOf<Office::_CommandBarButton>(), reinterpret_cast<void**>(&button));
    return button;
}

} // namespace

TEST_F(AddinInHostTest, LoadedInTheHostItShowsItsBarWithPicturesAndFollowsTheRecorder)
{
    // Ordinary trace entries too.
    std::ofstream(std::filesystem::path(Win32::ToUtf8(GetUserLocalDataFolder().GetString())) / "OvantaPptAddin.debug")
        << "\n";
    // After the marker file is written, so that it is there when the add-in starts tracing.
    Launch();
    ASSERT_TRUE(m_control);
    LONG count = 0;
    ASSERT_EQ(m_control->get_AddInCount(&count), S_OK);
    ASSERT_EQ(count, 1);
    BSTR progId = nullptr;
    // result starts at -1, so that an untouched variable cannot pass for S_OK.
    LONG state = 0, result = -1;
    ASSERT_EQ(m_control->AddInState(1, &progId, &state, &result), S_OK);
    SysFreeString(progId);
    EXPECT_EQ(state, PowerPoint::kAddInLoaded);
    EXPECT_EQ(result, S_OK);
    EXPECT_EQ(m_recorder.Created(), 1) << "one recorder object, bound once";
    // Shows that the marker file had its effect: the log exists and holds an ordinary entry, not
    // just errors.
    EXPECT_NE(ReadTraceLog().find("recorder started"), std::string::npos);

    // The pictures and masks of the resource library on four buttons;
    // Settings shows its face.
    for (LONG index : {1, 2, 3, 4}) {
        SCOPED_TRACE(index);
        CComPtr<Office::_CommandBarButton> button = BarButton(m_application, index);
        ASSERT_TRUE(button);
        CComPtr<IDispatch> picture, mask;
        // The pictures are fetched across the process boundary; a button without one would leave
        // the pointer empty.
        EXPECT_EQ(button->get_Picture(&picture), S_OK);
        EXPECT_EQ(button->get_Mask(&mask), S_OK);
        EXPECT_TRUE(picture && mask);
    }
    CComPtr<Office::_CommandBarButton> settings = BarButton(m_application, 6);
    ASSERT_TRUE(settings);
    // Starts at 0, so the check also fails if the call leaves the variable alone.
    LONG face = 0;
    settings->get_FaceId(&face);
    EXPECT_EQ(face, 222);

    // The host's window with the bar as the recorder's state changes.
    ASSERT_EQ(m_application->put_Visible(PowerPoint::msoTrue), S_OK);
    LONG window = 0;
    ASSERT_EQ(m_application->get_HWND(&window), S_OK);
    // One picture to take: the name of its file, the recorder's state and the signed-in user,
    // empty for none.
    struct Look {
        const char* name;
        LONG state;
        const wchar_t* user;
    };
    for (const Look& look : {Look{"bar_signed_out", orsStopped, L""}, Look{"bar_signed_in", orsStopped, L"ada"},
                             Look{"bar_recording", orsCapturing, L"ada"}}) {
        SCOPED_TRACE(look.name);
        // State and user are set before the event is fired, since the add-in learns from the event
        // only that something changed and then reads both.
        m_recorder.SetState(look.state);
        m_recorder.SetUser(look.user);
        ASSERT_EQ(m_recorder.FireStatusChanged(), S_OK);
        const std::string path = (Win32::Root() / (std::string(look.name) + ".png")).string();
        // The host draws its window into a file in the test's own root, which this process then
        // loads and compares.
        ASSERT_EQ(m_control->RenderWindow(window, CComBSTR(Win32::WideFromUtf8(path).c_str())), S_OK);
        Vorlane::Testing::ExpectMatchesGoldenFile(Ui::Test::LoadPng(path),
                                                  std::string(VORLANE_ADDIN_GOLDEN_DIR) + "/" + look.name + ".png");
    }
    Quit();
}

TEST_F(AddinInHostTest, WithoutItsResourceLibraryTheHostShowsOneBoxAndTheAddinIsNotLoaded)
{
    // Redirects the install folder set in SetUp to the root folder, which holds no resource
    // library.
    SetString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0", L"InstallExe",
              Win32::WideFromUtf8((Win32::Root() / "VorlaneRecorder").string()));
    ::setenv("VORLANE_HOST_MESSAGE_BOXES", "1", 1);
    // The host takes over the environment when it is started, so the variable is needed only
    // around this call and is removed for later tests.
    Launch();
    ::unsetenv("VORLANE_HOST_MESSAGE_BOXES");
    ASSERT_TRUE(m_control);
    BSTR progId = nullptr;
    LONG state = 0, result = 0;
    ASSERT_EQ(m_control->AddInState(1, &progId, &state, &result), S_OK);
    SysFreeString(progId);
    EXPECT_EQ(state, PowerPoint::kAddInNotLoaded);
    // The error comes from the add-in's connection call; the host reports it along with the state.
    EXPECT_EQ(result, E_FAIL);
    LONG boxes = 0;
    ASSERT_EQ(m_control->get_MessageBoxCount(&boxes), S_OK);
    // Exactly one: the missing library must not be reported again by later steps.
    ASSERT_EQ(boxes, 1);
    CComBSTR text, caption;
    LONG style = -1;
    ASSERT_EQ(m_control->MessageBoxAt(1, &text, &caption, &style), S_OK);
    EXPECT_EQ(std::wstring(text.m_str), L"OvantaPowerPoint Add-in is unable to load OvantaPowerPointAddinRes.dll");
    // The low four bits of a message box style select its buttons; icon and other flags are masked
    // out.
    EXPECT_EQ(style & 0xF, MB_OK);
    // The resource library is checked first, so a failed load does not start the recorder for
    // nothing.
    EXPECT_EQ(m_recorder.Created(), 0) << "no recorder started";
    // Boxes are numbered from 1, so index 2 lies just past the single one and must be refused.
    EXPECT_EQ(m_control->MessageBoxAt(2, &text, &caption, &style), E_INVALIDARG);
    EXPECT_EQ(m_control->PressDialogButton(IDOK), E_INVALIDARG) << "no dialog open";
    // The host itself is unharmed by the failed add-in and must still end with 0.
    Quit();
}
