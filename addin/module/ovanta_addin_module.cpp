// The add-in module's exports: the in-process server's four entry points and
// the five the setup program calls.

#include "addin/addin_setup.h"
#include "addin/module/connect.h"

#include "platform/com/com_error.h"
#include "platform/com/registrar.h"
#include "platform/com/typelib.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "platform/win32/thread_locale.h"

#include <string>

namespace {

constexpr WORD kConnectScript = 101;
constexpr WORD kOfficeAddinScript = 103;

// The empty entry ends the table. CLSID_PPTEvents has no entry, so a request for its class object
// is refused.
constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(Addin::CLSID_Connect, Addin::CConnect), {}};

// Any address inside this module.
const int kModuleMarker = 0;

// A "REGISTRY" script of this module's own resource table; empty when absent.
std::wstring Script(WORD id)
{
    const HMODULE module = Win32::ModuleFromAddress(&kModuleMarker);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCE(id), L"REGISTRY");
    if (!resource)
        return {};
    const void* bytes = LockResource(LoadResource(module, resource));
    const DWORD size = SizeofResource(module, resource);
    if (!bytes || size == 0)
        return {};
    // The resource is bounded by its size, not by a terminator.
    return Win32::WideFromUtf8(std::string_view(static_cast<const char*>(bytes), size));
}

HRESULT RunConnectScript(bool registering)
{
    const std::wstring script = Script(kConnectScript);
    // A missing script counts as an error, so a registration that wrote nothing cannot pass for a
    // success.
    if (script.empty())
        return E_UNEXPECTED;
    return Com::UpdateRegistryFromScript(script, registering, &kModuleMarker);
}

HRESULT RegisterTypeLibrary(bool registering)
{
    const std::wstring path = Com::ModulePathOf(&kModuleMarker);
    CComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, which lets registration and removal
    // share this call.
    if (const HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &library); FAILED(hr))
        return hr;
    if (registering)
        return RegisterTypeLib(library, path.c_str(), nullptr);
    TLIBATTR* attributes = nullptr;
    if (const HRESULT hr = library->GetLibAttr(&attributes); FAILED(hr))
        return hr;
    // The library's own attributes name the registration to remove. The result is kept in hr
    // because the attributes must go back to the library before returning.
    const HRESULT hr = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                                         attributes->lcid, attributes->syskind);
    library->ReleaseTLibAttr(attributes);
    return hr;
}

// The class and its type library, under the system's default thread locale.
HRESULT UpdateServerRegistration(bool registering)
{
    // Stays in force for both steps; its destructor gives the caller's locale back on success and
    // failure alike.
    Win32::ScopedThreadLocale locale(LOCALE_SYSTEM_DEFAULT);
    return Com::ExceptionBoundary([&] {
        // Removal runs in the same order as registration: when the script fails, the type library
        // is not touched.
        const HRESULT hr = RunConnectScript(registering);
        if (FAILED(hr))
            return hr;
        return RegisterTypeLibrary(registering);
    });
}

HRESULT OfficeAddinKey(bool install)
{
    return Com::ExceptionBoundary([&] {
        const std::wstring script = Script(kOfficeAddinScript);
        if (script.empty())
            return E_UNEXPECTED;
        return Addin::InstallOfficeAddinKey(install, script);
    });
}

} // namespace

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return Com::ExceptionBoundary([&] { return Com::GetClassObject(kClasses, clsid, iid, object); });
}

STDAPI DllCanUnloadNow() { return Com::CanUnloadModule(); }

STDAPI DllRegisterServer() { return UpdateServerRegistration(true); }

STDAPI DllUnregisterServer() { return UpdateServerRegistration(false); }

STDAPI DllCanInstall(int what)
{
    return Com::ExceptionBoundary([&] {
        int major = 0;
        // major is compared only after the lookup succeeded. Version 8.5 gives 8 and is refused,
        // 9.0 gives 9 and is accepted.
        return what == 1 && Addin::GetPowerPointProductMajorVersion(major) && major > 8 ? S_OK : E_FAIL;
    });
}

STDAPI DllIsInstalled(int what)
{
    return Com::ExceptionBoundary([&] {
        if (what != 1)
            return E_FAIL;
        // The key in either root is enough; its values are not looked at.
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(root, Addin::kOfficeAddinKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
                RegCloseKey(key);
                return S_OK;
            }
        }
        return E_FAIL;
    });
}

STDAPI DllIsDisabled(int)
{
    return Com::ExceptionBoundary([&] {
        HKEY key = nullptr;
        // The key comes back open when an entry is found, so it has to be closed here.
        if (!Addin::FindDisabledAddinEntry(&key, nullptr))
            return E_FAIL;
        RegCloseKey(key);
        return S_OK;
    });
}

STDAPI DllSetup(int) { return OfficeAddinKey(true); }

STDAPI DllUninstall(int)
{
    const HRESULT hr = OfficeAddinKey(false);
    // A failure code passes through unchanged, and a completed removal answers E_FAIL, so callers
    // never get S_OK from this export.
    return FAILED(hr) ? hr : E_FAIL;
}
