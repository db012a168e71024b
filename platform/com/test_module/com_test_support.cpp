/*
 * Supplies the COM tests with their module, registry listings, a fixture and an event sink. The
 * fixture enters an apartment before each test; afterwards it leaves the apartment and asks the
 * modules whether they can unload, so a leaked object fails the test that leaked it. Listing turns
 * a registry subtree into text that can be compared whole, and EventSink turns incoming events
 * into strings for the same purpose.
 */
#include "platform/com/test_module/com_test_support.h"

#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <sstream>

namespace fs = std::filesystem;

namespace ComTesting {

std::wstring ModulePath() { return Win32::WideFromUtf8(VORLANE_COM_TEST_MODULE); }

fs::path ModuleManifest() { return fs::path(VORLANE_COM_TEST_MODULE).parent_path() / "ComTestModule.manifest"; }

// The module stays loaded until the call is over, as freeing it could unmap the running code. The
// cast is unchecked, so the export must take nothing and return an HRESULT; a missing module or
// export gives E_FAIL.
HRESULT CallExport(const std::wstring& path, const char* name)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module)
        return E_FAIL;
    FARPROC entry = GetProcAddress(module, name);
    const HRESULT hr = entry ? reinterpret_cast<HRESULT (*)()>(entry)() : E_FAIL;
    FreeLibrary(module);
    return hr;
}

std::wstring CopyModuleTo(const fs::path& folder)
{
    fs::create_directories(folder);
    fs::copy_file(fs::path(VORLANE_COM_TEST_MODULE), folder / "ComTestModule.so", fs::copy_options::overwrite_existing);
    fs::copy_file(ModuleManifest(), folder / "ComTestModule.manifest", fs::copy_options::overwrite_existing);
    return (folder / "ComTestModule.so").wstring();
}

// Name and version identify the assembly depended on, not the application. They go into the XML
// unescaped, so they must hold no quotes or markup characters.
void WriteApplicationManifest(const fs::path& path, const std::string& name, const std::string& version)
{
    Vorlane::Testing::WriteFile(path,
                                "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                                "  <assemblyIdentity type=\"win32\" name=\"TestApplication\" version=\"1.0.0.0\"/>\n"
                                "  <dependency>\n"
                                "    <dependentAssembly>\n"
                                "      <assemblyIdentity type=\"win32\" name=\"" +
                                    name + "\" version=\"" + version +
                                    "\"/>\n"
                                    "    </dependentAssembly>\n"
                                    "  </dependency>\n"
                                    "</assembly>\n");
}

namespace {

// Prints the key's path, then its values, then its subkeys by recursion, each under its full path.
void ListKey(HKEY key, const std::wstring& path, std::ostringstream& out)
{
    out << Win32::ToUtf8(path) << "\n";
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        // Both counts are in and out: the call overwrites them with the lengths found, so they
        // start afresh on every pass.
        DWORD chars = 256, type = 0;
        BYTE data[1024];
        DWORD bytes = sizeof data;
        if (RegEnumValueW(key, index, name, &chars, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
            break;
        out << "  " << (chars ? Win32::ToUtf8(name) : std::string("@")) << " = ";
        if (type == REG_SZ)
            out << "s '" << Win32::ToUtf8(reinterpret_cast<const wchar_t*>(data)) << "'";
        else if (type == REG_DWORD)
            out << "d " << *reinterpret_cast<const DWORD*>(data);
        else
            out << "type " << type;
        out << "\n";
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD chars = 256;
        if (RegEnumKeyExW(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS)
            continue;
        ListKey(sub, path.empty() ? name : path + L"\\" + name, out);
        RegCloseKey(sub);
    }
}

} // namespace

std::string Listing(HKEY root, const std::wstring& path)
{
    HKEY key = nullptr;
    // An existing key gives at least its path line, so an empty result means it couldn't be
    // opened.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "";
    std::ostringstream out;
    ListKey(key, path, out);
    RegCloseKey(key);
    return out.str();
}

// S_FALSE would mean that COM was already initialised on this thread, left over from earlier, so
// only S_OK will do.
void ComTest::SetUp() { ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }

void ComTest::TearDown()
{
    Com::SetApplicationManifest({});
    // The unload checks come after this, so that references COM itself held for the apartment
    // don't count against a module.
    CoUninitialize();
    EXPECT_EQ(Com::CurrentApartment(), Com::Apartment::None);
    m_modules.push_back(ModulePath());
    for (const std::wstring& module : m_modules)
        EXPECT_EQ(CallExport(module, "DllCanUnloadNow"), S_OK) << Win32::ToUtf8(module);
}

void ComTest::RegisterModule() { ASSERT_EQ(CallExport(ModulePath(), "DllRegisterServer"), S_OK); }

HRESULT EventSink::GetTypeInfoCount(UINT* count)
{
    *count = 0;
    return S_OK;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                          UINT*)
{
    if (id == DISPID_VALUE && flags == DISPATCH_PROPERTYGET && result) {
        result->vt = VT_I4;
        result->lVal = 41;
        return S_OK;
    }
    if (id != DISPID_ComTestHappened)
        return DISP_E_MEMBERNOTFOUND;
    std::wstring event = flags == DISPATCH_METHOD ? L"Happened(" : L"Other(";
    // Arguments arrive last first, so counting down restores their order. With rgvarg holding 7
    // and "hi", i = 1 adds "hi," and i = 0 adds "7", giving "Happened(hi,7)".
    for (UINT i = params->cArgs; i-- > 0;) {
        CComVariant text;
        text.ChangeType(VT_BSTR, &params->rgvarg[i]);
        event += std::wstring(CComBSTR(text.bstrVal).View()) + (i ? L"," : L"");
    }
    events.push_back(event + L")");
    return m_answer;
}

// With m_answersEvents false the sink refuses the event interface yet still answers to IDispatch.
void* EventSink::FindInterface(REFIID iid)
{
    if (IsEqualIID(iid, IID_IDispatch) || (m_answersEvents && IsEqualIID(iid, DIID_ComTestEvents)))
        return static_cast<IDispatch*>(this);
    return nullptr;
}

// The raw pointer in sink holds no reference; it is good only while the returned pointer or
// another reference keeps the object alive.
CComPtr<IDispatch> MakeSink(EventSink** sink, bool answersEvents, HRESULT answer)
{
    CComPtr<IDispatch> made;
    Com::CreateInstance<EventSink>(&made, answersEvents, answer);
    *sink = static_cast<EventSink*>(made.p);
    return made;
}

} // namespace ComTesting
