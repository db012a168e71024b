/*
 * Creates filters from a separately built module through its manifest and checks that the module's
 * unload answer follows live objects and server locks. The helper lays out an application
 * directory and makes its manifest current, which has to happen before the first class lookup. The
 * test then takes a factory, creates two filters, plays them in a graph and lets go step by step,
 * asking DllCanUnloadNow between the steps.
 */
#include "platform/com/com.h"
#include "platform/dshow/test_module/dshow_test_module.h"
#include "platform/dshow/testing/dshow_testing.h"
#include "platform/win32/module.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace DShow::Testing;
namespace fs = std::filesystem;

namespace {

// The built module and its manifest, copied beside an application manifest
// that depends on it.
fs::path InstallModule()
{
    const fs::path app = Vorlane::Testing::CurrentRoot() / "app";
    fs::create_directories(app);
    const fs::path built = VORLANE_DSHOW_TEST_MODULE;
    // copy_file throws if the target exists, so this can run once per test root.
    fs::copy_file(built, app / "DshowTestModule.so");
    fs::copy_file(built.parent_path() / "DshowTestModule.manifest", app / "DshowTestModule.manifest");
    Vorlane::Testing::WriteFile(app / "TestApplication.manifest",
                                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                                "  <assemblyIdentity type=\"win32\" name=\"TestApplication\" version=\"1.0.0.0\"/>\n"
                                "  <dependency><dependentAssembly>\n"
                                "    <assemblyIdentity type=\"win32\" name=\"DshowTestModule\" version=\"1.0.0.0\"/>\n"
                                "  </dependentAssembly></dependency>\n"
                                "</assembly>\n");
    // Process-wide setting from here on; the test clears it again at its end.
    Com::SetApplicationManifest(app / "TestApplication.manifest");
    return app / "DshowTestModule.so";
}

// The caller owns the reference on the returned pin and must release it. The result is null when
// the filter cannot enumerate its pins or has none.
IPin* FirstPin(IBaseFilter* filter)
{
    IEnumPins* pins = nullptr;
    IPin* pin = nullptr;
    if (SUCCEEDED(filter->EnumPins(&pins))) {
        pins->Next(1, &pin, nullptr);
        pins->Release();
    }
    return pin;
}

TEST(DshowModuleTest, CreatesByClsidThroughItsManifestAndStaysLoadedWhileObjectsOrLocksLive)
{
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    const fs::path path = InstallModule();

    IUnknown* wrong = nullptr;
    // Asks the class object for an interface it does not have: the call must fail and leave the
    // pointer null.
    EXPECT_EQ(CoGetClassObject(CLSID_DshowTestSource, CLSCTX_INPROC_SERVER, nullptr, IID_IBaseFilter,
                               reinterpret_cast<void**>(&wrong)),
              E_NOINTERFACE);
    EXPECT_EQ(wrong, nullptr);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_DshowTestSource, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The test's own load, paired with FreeLibrary below, keeps the canUnload pointer valid after
    // the factory and filters are gone.
    HMODULE module = LoadLibraryW(path.wstring().c_str());
    ASSERT_NE(module, nullptr);
    auto canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllCanUnloadNow"));
    ASSERT_NE(canUnload, nullptr);
    EXPECT_EQ(canUnload(), S_OK); // a class factory alone does not hold the module

    IBaseFilter* source = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&source)), S_OK);
    CLSID clsid{};
    source->GetClassID(&clsid);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_DshowTestSource));
    IBaseFilter* renderer = nullptr;
    // The source came from the factory; the renderer goes through CoCreateInstance, so both ways
    // of creating are covered.
    ASSERT_EQ(CoCreateInstance(CLSID_DshowTestRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reinterpret_cast<void**>(&renderer)),
              S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);

    // The module's filters, each on its own copy of the base classes, meet
    // the test's graph through interfaces only.
    {
        // The inner scope ends the graph, and with it the graph's hold on the filters, before the
        // releases below, which must be the last ones for the module to become unloadable.
        Held<TestGraph> graph;
        ASSERT_EQ(graph->AddFilter(source, L"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer, L"renderer"), S_OK);
        IPin* out = FirstPin(source);
        IPin* in = FirstPin(renderer);
        ASSERT_EQ(graph->ConnectDirect(out, in, nullptr), S_OK);
        out->Release();
        in->Release();
        EXPECT_EQ(RunToEndOfStream(graph.get()), S_OK);
    }
    source->Release();
    renderer->Release();
    EXPECT_EQ(canUnload(), S_OK);
    // No filter is alive at this point, so the S_FALSE that follows can come only from the server
    // lock.
    factory->LockServer(TRUE);
    EXPECT_EQ(canUnload(), S_FALSE);
    factory->LockServer(FALSE);
    factory->Release();
    EXPECT_EQ(canUnload(), S_OK);
    FreeLibrary(module);
    // Takes back the manifest set by InstallModule, so later tests in the process do not look
    // classes up through it.
    Com::SetApplicationManifest({});
    CoUninitialize();
}

} // namespace
