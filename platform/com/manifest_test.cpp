/*
 * Checks that COM classes can be created from a side-by-side manifest alone, that the manifest
 * beats the registry, and that a mismatched, missing or broken manifest gives "class not
 * registered" instead of a crash. The tests build an application folder under the current test
 * root, name its manifest with Com::SetApplicationManifest and then create classes through the
 * ordinary COM calls. To learn which copy of the module served a request, they ask the created
 * object for its own file and compare that with the path Install returned.
 */
#include "platform/com/test_module/com_test_support.h"

#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <filesystem>

using namespace ComTesting;
using Vorlane::Testing::CurrentRoot;

namespace fs = std::filesystem;

namespace {

class ManifestTest : public ComTest {
protected:
    // A copy of the module beside an application manifest depending on it.
    std::wstring Install(const std::string& version, bool inSubfolder = false)
    {
        // The dependency is named ComTestModule, so a copy in app/ComTestModule is found by the
        // "N/N.manifest" rule and a copy in app itself by "N.manifest". The application manifest
        // must be written before it is named, and naming it also discards what an earlier manifest
        // had supplied.
        const fs::path app = CurrentRoot() / "app";
        const std::wstring module = CopyModuleTo(inSubfolder ? app / "ComTestModule" : app);
        WriteApplicationManifest(app / "TestApplication.manifest", "ComTestModule", version);
        Com::SetApplicationManifest(app / "TestApplication.manifest");
        WatchModule(module);
        return module;
    }

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros need a function that returns
    // void.
    static std::wstring ModuleFileOf(IDispatch* thing)
    {
        CComVariant file;
        EXPECT_EQ(Com::GetProperty(thing, DISPID_ComTestModuleFile, &file), S_OK);
        return std::wstring(CComBSTR(file.bstrVal).View());
    }
};

TEST_F(ManifestTest, CreatesFromTheManifestWithAnEmptyRegistry)
{
    for (bool inSubfolder : {false, true}) {
        const std::wstring module = Install("1.0.0.0", inSubfolder);
        CComPtr<IDispatch> thing;
        // The streamed flag tells which of the two folder layouts failed.
        ASSERT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), S_OK) << inSubfolder;
        EXPECT_EQ(ModuleFileOf(thing), module);
        CComPtr<IComTestLoner> loner;
        ASSERT_EQ(loner.CoCreateInstance(CLSID_ComTestLoner, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        EXPECT_EQ(loner->Answer(), 42);

        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kComTestThingProgId, &clsid), S_OK);
        EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ComTestThing));
        LPOLESTR progId = nullptr;
        ASSERT_EQ(ProgIDFromCLSID(CLSID_ComTestThing, &progId), S_OK);
        EXPECT_STREQ(progId, kComTestThingProgId);
        CoTaskMemFree(progId);
        // Without this the second pass would still find the first pass's copy beside the
        // application manifest, since that place is tried before the subfolder.
        fs::remove_all(CurrentRoot() / "app");
    }
}

TEST_F(ManifestTest, AnotherVersionBindsNothing)
{
    Install("1.0.0.1");
    CComPtr<IDispatch> thing;
    EXPECT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), REGDB_E_CLASSNOTREG);

    WriteApplicationManifest(CurrentRoot() / "app" / "Missing.manifest", "NoSuchAssembly", "1.0.0.0");
    Com::SetApplicationManifest(CurrentRoot() / "app" / "Missing.manifest");
    EXPECT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), REGDB_E_CLASSNOTREG);

    // Unclosed, and cut inside a UTF-8 sequence (platform_com_memcheck sees any read past the file's bytes).
    for (const std::string& broken : {std::string("<assembly><dependency>"), "<assembly name=\"" + std::string(25, 'x') + "\xC6"}) {
        // The same file is rewritten for both broken texts, so the call that follows is also what
        // makes the new content be read.
        Vorlane::Testing::WriteFile(CurrentRoot() / "app" / "Broken.manifest", broken);
        Com::SetApplicationManifest(CurrentRoot() / "app" / "Broken.manifest");
        EXPECT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), REGDB_E_CLASSNOTREG);
    }
}

// A file name no path can be made of (bytes that are no UTF-8) leaves its
// classes out, with a log line, instead of ending the program.
TEST_F(ManifestTest, AFileNameThatIsNoPathBindsNothing)
{
    // The registry form needs 39 characters with its terminator, so 64 leaves room; a result of 0
    // would mean that it did not fit.
    wchar_t clsidText[64];
    ASSERT_GT(StringFromGUID2(CLSID_ComTestThing, clsidText, 64), 0);
    const fs::path manifest = CurrentRoot() / "app" / "Odd.manifest";
    // The letter g is no hex digit, so the escape ends after FC and the g is a character of its
    // own. The rest of the manifest is well formed, which leaves the file name as the reason for
    // the refusal.
    Vorlane::Testing::WriteFile(manifest,
                                "<assembly manifestVersion=\"1.0\">\n"
                                "  <assemblyIdentity type=\"win32\" name=\"Odd\" version=\"1.0.0.0\"/>\n"
                                "  <file name=\"Thin\xFCg.dll\">\n"
                                "    <comClass clsid=\"" + Win32::ToUtf8(clsidText) +
                                    "\" progid=\"Odd.Thing\"/>\n"
                                "  </file>\n"
                                "</assembly>\n");
    Com::SetApplicationManifest(manifest);
    CComPtr<IDispatch> thing;
    EXPECT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), REGDB_E_CLASSNOTREG);
    CLSID clsid{};
    // Asks the manifest lookup directly, so the answer does not depend on the registry.
    EXPECT_FALSE(Com::FindManifestProgId(L"Odd.Thing", clsid));
}

TEST_F(ManifestTest, TheManifestWinsOverTheRegistry)
{
    RegisterModule();
    const std::wstring copy = Install("1.0.0.0");
    // If both paths were the same, the comparisons below could not tell the manifest's module from
    // the registered one.
    ASSERT_NE(copy, ModulePath());
    CComPtr<IDispatch> thing;
    ASSERT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), S_OK);
    EXPECT_EQ(ModuleFileOf(thing), copy);

    // With the test's manifest gone, the same CLSID must now lead to the registered module.
    Com::SetApplicationManifest({});
    CComPtr<IDispatch> registered;
    ASSERT_EQ(registered.CoCreateInstance(CLSID_ComTestThing), S_OK);
    EXPECT_EQ(ModuleFileOf(registered), ModulePath());
}

// Sets a value through an export of the module loaded by path and reads it back through a COM
// object. Had COM loaded a second copy with its own data, the 1234 would not show up.
TEST_F(ManifestTest, TheModuleLoadedByPathIsTheOneComUses)
{
    const std::wstring module = Install("1.0.0.0");
    HMODULE byPath = LoadLibraryW(module.c_str());
    ASSERT_NE(byPath, nullptr);
    auto setShared = reinterpret_cast<ComTestSetSharedFunction>(GetProcAddress(byPath, "ComTestSetShared"));
    ASSERT_NE(setShared, nullptr);
    ASSERT_EQ(setShared(1234), S_OK);

    CComPtr<IDispatch> thing;
    ASSERT_EQ(thing.CoCreateInstance(CLSID_ComTestThing), S_OK);
    CComVariant shared;
    ASSERT_EQ(Com::GetProperty(thing, DISPID_ComTestShared, &shared), S_OK);
    EXPECT_EQ(shared, CComVariant(1234));
    FreeLibrary(byPath);
}

} // namespace
