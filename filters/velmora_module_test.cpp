/*
 * Checks the built filter module from outside, the way a host uses it. Two tests read the file
 * itself: its export list, manifest and version resource. The fixture tests copy module and
 * manifest into a folder of their own, point COM at an application manifest there, and reach the
 * classes through CoCreateInstance or through exports looked up by path. That manifest setting
 * would outlast a test, so the fixture clears it afterwards. Objects made by the module must be
 * released before FreeLibrary, because their code is unmapped with it.
 */
#include "filters/filter_test_support.h"
#include "filters/velmora_classes.h"
#include "platform/com/com.h"
#include "platform/com/comptr.h"
#include "platform/dshow/interfaces.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/module.h"
#include "platform/win32/version_resource.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

using DShow::Testing::Held;
using DShow::Testing::TestGraph;
using GetFilterGuid = HRESULT (*)(LPCWSTR, GUID*);
using SetBkColor = HRESULT (*)(COLORREF);
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT (*)();

// The build passes this path in; Velmora.manifest is expected in the same directory.
const fs::path kBuilt = VORLANE_VELMORA_MODULE;

// The version goes into the dependency on the Velmora assembly, not into the application's own
// identity, so a caller can ask for an assembly that the folder does not hold.
void WriteApplicationManifest(const fs::path& app, const char* version)
{
    Vorlane::Testing::WriteFile(app / "TestApplication.manifest",
                                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                            "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                                            "  <assemblyIdentity type=\"win32\" name=\"TestApplication\" version=\"1.0.0.0\"/>\n"
                                            "  <dependency><dependentAssembly>\n"
                                            "    <assemblyIdentity type=\"win32\" name=\"Velmora\" version=\"") +
                                    version +
                                    "\"/>\n"
                                    "  </dependentAssembly></dependency>\n"
                                    "</assembly>\n");
    // Takes effect beyond this function: class lookup uses this manifest until TearDown sets an
    // empty path.
    Com::SetApplicationManifest(app / "TestApplication.manifest");
}

// The module and its manifest in a program folder of the test's own.
fs::path InstallModule(const char* dependsOn = "6.0.0.0")
{
    const fs::path app = Vorlane::Testing::CurrentRoot() / "app";
    fs::create_directories(app);
    fs::copy_file(kBuilt, app / "Velmora.so", fs::copy_options::overwrite_existing);
    fs::copy_file(kBuilt.parent_path() / "Velmora.manifest", app / "Velmora.manifest",
                  fs::copy_options::overwrite_existing);
    WriteApplicationManifest(app, dependsOn);
    return app;
}

// Initialises COM on the test's thread. A thread that a test starts has to initialise it again for
// itself.
class VelmoraModule : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override
    {
        // Cleared while COM is still up, so that the next test does not look classes up in this
        // test's folder.
        Com::SetApplicationManifest({});
        CoUninitialize();
    }
};

TEST(VelmoraFiles, ExportsExactlyTheFourEntryPoints)
{
    // With --defined-only, nm prints an address, a kind letter and a name per symbol. Undefined
    // symbols have no address and would throw the three-field reads below out of step.
    std::istringstream lines(Velmora::Testing::Output("nm -D --defined-only '" + kBuilt.string() + "'"));
    std::set<std::string> exported;
    std::string address, kind, name;
    while (lines >> address >> kind >> name)
        exported.insert(name);
    // Comparing whole sets makes an extra export fail as surely as a missing one.
    EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllGetFilterGUID",
                                               "DllSetSmoothScaleBkColor"}));
}

TEST(VelmoraFiles, TheManifestAndVersionAreTheModulesOwn)
{
    EXPECT_EQ(Vorlane::Testing::ReadFile(kBuilt.parent_path() / "Velmora.manifest"),
              Vorlane::Testing::ReadFile(fs::path(VORLANE_VELMORA_TESTDATA) / "Velmora.manifest.golden"));

    DWORD handle = 1;
    const DWORD size = GetFileVersionInfoSizeW(kBuilt.wstring().c_str(), &handle);
    // A size of zero means that no version resource was found, and there would be nothing to
    // query.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(kBuilt.wstring().c_str(), 0, size, block.data()));
    // VerQueryValueW hands back pointers into block, so block has to outlive their use.
    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &value, &length));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    // Each half of the version packs two 16-bit numbers: 0x00060000 is 6 and 0, and with the low
    // half 0 it reads 6.0.0.0.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00060000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00060000u);
    // 040904b0 names the string table: language 0409 (US English) and code page 04b0, which is
    // 1200 (Unicode).
    for (const wchar_t* key : {L"\\StringFileInfo\\040904b0\\FileDescription", L"\\StringFileInfo\\040904b0\\ProductName"}) {
        ASSERT_TRUE(VerQueryValueW(block.data(), key, &value, &length));
        EXPECT_STREQ(static_cast<const wchar_t*>(value), L"Vorlane DirectShow Source Filters");
    }
}

TEST_F(VelmoraModule, CreatesTheSourcesByClassThroughItsManifestOnly)
{
    const fs::path app = InstallModule();
    struct Case {
        const CLSID* clsid;
        const wchar_t* name;
        HRESULT expected;
    };
    const Case cases[] = {
        {&CLSID_ColorSource, kColorSourceName, S_OK},
        {&CLSID_SilentSoundSource, kSilentSoundSourceName, S_OK},
        {&CLSID_AsyncFilter, kAsyncFilterName, S_OK},
        {&CLSID_ImageSource, kImageSourceName, S_OK},
        {&CLSID_SmoothScaleFilter, kSmoothScaleName, S_OK},
    };
    // One colour source is kept past the loop: it holds a live object of the module for the
    // address comparison below.
    IBaseFilter* colour = nullptr;
    for (const Case& c : cases) {
        IBaseFilter* filter = nullptr;
        EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   reinterpret_cast<void**>(&filter)),
                  c.expected);
        if (!filter)
            continue;
        // The filter has joined no graph, so the info carries no graph reference that would have
        // to be released.
        FILTER_INFO info{};
        ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
        EXPECT_STREQ(info.achName, c.name);
        CLSID clsid{};
        filter->GetClassID(&clsid);
        EXPECT_TRUE(IsEqualCLSID(clsid, *c.clsid));
        if (!colour && IsEqualCLSID(*c.clsid, CLSID_ColorSource))
            colour = filter;
        else
            filter->Release();
    }
    ASSERT_NE(colour, nullptr);

    // Loaded by path, the module is the instance COM loaded.
    HMODULE module = LoadLibraryW((app / "Velmora.dll").wstring().c_str());
    ASSERT_NE(module, nullptr);
    // The first word of a COM object is its vtable pointer, and the vtable lies inside the module
    // that implements the class. Looking up that address therefore tells which module made the
    // filter.
    EXPECT_EQ(module, Win32::ModuleFromAddress(*reinterpret_cast<void**>(colour)));
    auto setColor = reinterpret_cast<SetBkColor>(GetProcAddress(module, "DllSetSmoothScaleBkColor"));
    ASSERT_NE(setColor, nullptr);
    EXPECT_EQ(setColor(0x00102030), S_OK);
    // Released before FreeLibrary, since Release runs code in the module.
    colour->Release();
    FreeLibrary(module);
}

TEST_F(VelmoraModule, AnotherAssemblyVersionFindsNoClass)
{
    // Only the requested version differs from the installed one, so the failure below comes from
    // the version match and not from an absent file.
    InstallModule("6.0.0.1");
    IBaseFilter* filter = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ColorSource, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&filter)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(filter, nullptr);
}

TEST_F(VelmoraModule, TheExportsAnswerAsTheirRulesSay)
{
    const fs::path app = InstallModule();
    HMODULE module = LoadLibraryW((app / "Velmora.dll").wstring().c_str());
    ASSERT_NE(module, nullptr);
    auto getGuid = reinterpret_cast<GetFilterGuid>(GetProcAddress(module, "DllGetFilterGUID"));
    auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
    auto canUnload = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getGuid && getClassObject && canUnload);

    struct Case {
        const wchar_t* name;
        HRESULT expected;
        const CLSID* clsid;
    };
    // Names match exactly: a change of case, a trailing space or an empty name gives E_FAIL, and a
    // null name gives E_POINTER. The failing rows also expect the output to be GUID_NULL.
    const Case cases[] = {
        {L"Vorlane Encoder AVI File Source", S_OK, &CLSID_AsyncFilter},
        {L"Vorlane Encoder Color Source", S_OK, &CLSID_ColorSource},
        {L"Vorlane Encoder Image Source", S_OK, &CLSID_ImageSource},
        {L"Vorlane Encoder Silent Sound Source", S_OK, &CLSID_SilentSoundSource},
        {L"Vorlane Encoder Smooth Scale Source", S_OK, &CLSID_SmoothScaleFilter},
        {L"vorlane encoder color source", E_FAIL, &GUID_NULL},
        {L"Vorlane Encoder Color Source ", E_FAIL, &GUID_NULL},
        {L"", E_FAIL, &GUID_NULL},
        {nullptr, E_POINTER, &GUID_NULL},
    };
    for (const Case& c : cases) {
        // Starts as a real class id, so a failing call passes only if it overwrites the output.
        GUID clsid = CLSID_ColorSource;
        EXPECT_EQ(getGuid(c.name, &clsid), c.expected) << (c.name ? "named" : "null");
        EXPECT_TRUE(IsEqualGUID(clsid, *c.clsid));
    }
    EXPECT_EQ(getGuid(L"Vorlane Encoder Color Source", nullptr), E_POINTER);

    // Only IUnknown and IClassFactory; an unknown class fails.
    void* object = nullptr;
    EXPECT_EQ(getClassObject(CLSID_ColorSource, IID_IBaseFilter, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(getClassObject(GUID_NULL, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    IUnknown* unknown = nullptr;
    ASSERT_EQ(getClassObject(CLSID_ColorSource, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    unknown->Release();
    IClassFactory* factory = nullptr;
    // This factory stays held during the checks below, yet canUnload first answers S_OK: a factory
    // reference alone does not keep the module. A host that relies on one has to call LockServer.
    ASSERT_EQ(getClassObject(CLSID_SilentSoundSource, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);

    // The module stays while a filter or a server lock lives.
    EXPECT_EQ(canUnload(), S_OK);
    IBaseFilter* filter = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    filter->Release();
    EXPECT_EQ(canUnload(), S_OK);
    factory->LockServer(TRUE);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    EXPECT_EQ(canUnload(), S_OK);
    // The factory's code also lives in the module, so it goes before the library does.
    factory->Release();
    FreeLibrary(module);
}

// Whether the module at this path is mapped in the process.
bool Mapped(const fs::path& path)
{
    // RTLD_NOLOAD gives a handle only if the file is already mapped, and never maps it. A handle
    // obtained this way adds a reference, which must be closed again or the check itself would
    // keep the module loaded.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        ::dlclose(handle);
    return handle != nullptr;
}

// The module is used from a thread of the host that outlives its unload, as
// the recorder's timeline threads do: each round loads it by path, makes all
// five filters, streams two sources, lets it go and unloads it. Run in the
// sanitizer tree, this also shows that nothing of it runs after the unload.
TEST_F(VelmoraModule, LoadsStreamsAndUnloadsOverAndOver)
{
    const fs::path app = InstallModule();
    const fs::path file = app / "Velmora.so";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        HMODULE module = LoadLibraryW((app / "Velmora.dll").wstring().c_str());
        ASSERT_NE(module, nullptr);
        auto getClassObject = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
        auto canUnload = reinterpret_cast<CanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
        auto setColor = reinterpret_cast<SetBkColor>(GetProcAddress(module, "DllSetSmoothScaleBkColor"));
        ASSERT_TRUE(getClassObject && canUnload && setColor);

        // Two signals order the threads: used says that the host thread is finished with the
        // module, unloaded lets that thread end. Between them this thread unloads the module while
        // the other is still alive.
        std::promise<void> used;
        std::promise<void> unloaded;
        // A failed ASSERT returns from this lambda only, so the host thread still reaches
        // used.set_value() and the waiting test does not hang. Returning also releases the smart
        // pointers before CoUninitialize.
        const auto use = [&] {
            EXPECT_EQ(setColor(0x00203040), S_OK);
            for (const CLSID* clsid : {&CLSID_ImageSource, &CLSID_SmoothScaleFilter, &CLSID_ColorSource,
                                       &CLSID_AsyncFilter, &CLSID_SilentSoundSource}) {
                CComPtr<IClassFactory> factory;
                ASSERT_EQ(getClassObject(*clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
                CComPtr<IBaseFilter> filter;
                ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
                // The other three classes are only created and released; the colour and silent
                // sound sources go on to be streamed.
                if (!IsEqualCLSID(*clsid, CLSID_ColorSource) && !IsEqualCLSID(*clsid, CLSID_SilentSoundSource))
                    continue;
                CComPtr<IEnumPins> pins;
                CComPtr<IPin> output;
                ASSERT_EQ(filter->EnumPins(&pins), S_OK);
                ASSERT_EQ(pins->Next(1, &output, nullptr), S_OK);
                Held<TestGraph> graph;
                Held<Velmora::Testing::AnyRenderer> renderer;
                ASSERT_EQ(graph->AddFilter(filter, L"source"), S_OK);
                ASSERT_EQ(graph->AddFilter(renderer.Filter(), L"renderer"), S_OK);
                ASSERT_EQ(graph->ConnectDirect(output, renderer.Pin(0), nullptr), S_OK);
                ASSERT_EQ(graph->Run(), S_OK);
                // An EXPECT rather than an ASSERT, so that the graph is stopped even when three
                // samples do not arrive.
                EXPECT_TRUE(DShow::Testing::WaitFor([&] { return renderer->Count() >= 3; }));
                graph->Stop();
            }
        };
        std::thread host([&] {
            // COM is initialised per thread, so the fixture's call does not cover this one.
            const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
            EXPECT_TRUE(com);
            if (com) {
                use();
                CoUninitialize();
            }
            // Set on the failure path too, because the test waits for it without a time limit.
            used.set_value();
            unloaded.get_future().wait();
        });
        used.get_future().wait();
        // Asked only after the host thread has dropped its filters and factories, when no object
        // should be counted any more.
        EXPECT_EQ(canUnload(), S_OK);
        FreeLibrary(module);
        // Nothing holds it: the next round loads it afresh.
        EXPECT_FALSE(Mapped(file));
        // Released only after the unload, so the thread's own exit work runs with the module gone;
        // anything the module left behind for thread exit would show up here.
        unloaded.set_value();
        host.join();
    }
}

TEST_F(VelmoraModule, ItsApplicationObjectLeavesTheHostsApplicationInPlace)
{
    // Constructed before the module loads, so there is a current application that the module's own
    // CWinApp object could displace.
    CWinApp host(L"Host");
    const fs::path app = InstallModule();
    HMODULE module = LoadLibraryW((app / "Velmora.dll").wstring().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(AfxGetApp(), &host);
    EXPECT_STREQ(AfxGetAppName(), L"Host");
    FreeLibrary(module);
    // Checked again because the module's application object is destroyed on unload, which must not
    // clear the host's entry either.
    EXPECT_EQ(AfxGetApp(), &host);
}

} // namespace
