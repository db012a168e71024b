/*
 * Turns a class identifier into a class object, and through its factory into an object, by trying
 * each source of classes in a fixed order. Module paths are normalised, loaded and remembered with
 * their entry point in one table for the process, which also lists the built-in classes and is
 * guarded by one lock. The lock covers lookup and loading but is released before a class object
 * function is called. Exceptions from those functions and from factories become E_UNEXPECTED, and
 * a failed activation leaves the caller's pointer null.
 */
#include "platform/com/activation.h"

#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/com/local_server.h"
#include "platform/com/manifest.h"
#include "platform/com/memory.h"
#include "platform/com/registration.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr ActivationLog() { return log4cxx::Logger::getLogger("Com.Activation"); }

struct Modules {
    std::recursive_mutex mutex; // a module's start-up may activate classes itself
    // Keyed by the resolved file name; only modules with a usable entry point are entered, so a
    // failed load is tried again next time.
    std::map<std::wstring, Com::GetClassObjectFunction> byPath;
    std::vector<std::pair<CLSID, Com::GetClassObjectFunction>> builtIns;
};

Modules& TheModules()
{
    // The heap object is not deleted, so code running during static destruction can still use the
    // table.
    static Modules* modules = new Modules; // modules stay loaded until exit
    return *modules;
}

// Ignores case, so "Other.DLL" counts too; names under four characters are turned away before the
// tail pointer is formed.
bool EndsWithDll(const std::wstring& name)
{
    if (name.size() < 4)
        return false;
    const wchar_t* tail = name.c_str() + name.size() - 4;
    return tail[0] == L'.' && std::towlower(tail[1]) == L'd' && std::towlower(tail[2]) == L'l' &&
           std::towlower(tail[3]) == L'l';
}

// Needs a name that passed EndsWithDll, because size() - 4 would wrap around for a shorter one.
std::wstring AsSo(const std::wstring& name) { return name.substr(0, name.size() - 4) + L".so"; }

std::string Narrow(const std::wstring& text) { return Win32::ToUtf8(text); }

// The DllGetClassObject of the module at path, loading it once.
HRESULT ClassObjectFunction(const std::wstring& path, Com::GetClassObjectFunction& function)
{
    std::wstring file = Com::ResolveModulePath(path);
    std::error_code ec;
    // Different spellings of one path must share a key, or the module would get several entries. A
    // bare name stays as it is, for the loader's own search.
    if (file.find(L'/') != std::wstring::npos) {
        const fs::path canonical = fs::weakly_canonical(fs::path(file), ec);
        if (!ec)
            file = canonical.wstring();
    }
    Modules& modules = TheModules();
    // Held across the load, so two threads asking for the same file cannot both load it.
    std::lock_guard lock(modules.mutex);
    if (auto it = modules.byPath.find(file); it != modules.byPath.end()) {
        function = it->second;
        return S_OK;
    }
    HMODULE module = LoadLibraryW(file.c_str());
    if (!module && EndsWithDll(file)) // a bare name the linker could not find
        module = LoadLibraryW(AsSo(file).c_str());
    if (!module) {
        // Tells apart only a file that is no module; other load errors are reported as a missing
        // module.
        const DWORD error = GetLastError() == ERROR_BAD_EXE_FORMAT ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND;
        LOG4CXX_WARN(ActivationLog(), "ClassObjectFunction(): cannot load " << Narrow(file) << " (error " << error << ")");
        return HRESULT_FROM_WIN32(error);
    }
    FARPROC entry = GetProcAddress(module, "DllGetClassObject");
    if (!entry) {
        LOG4CXX_WARN(ActivationLog(), "ClassObjectFunction(): " << Narrow(file) << " has no DllGetClassObject");
        // Nothing was entered in the table, so this load's reference is given back.
        FreeLibrary(module);
        return CO_E_ERRORINDLL;
    }
    function = reinterpret_cast<Com::GetClassObjectFunction>(entry);
    // The handle is not kept and not freed, which keeps the stored function pointer valid.
    modules.byPath.emplace(file, function);
    return S_OK;
}

HRESULT FromModule(const std::wstring& path, REFCLSID clsid, REFIID iid, void** object)
{
    Com::GetClassObjectFunction function = nullptr;
    if (const HRESULT hr = ClassObjectFunction(path, function); FAILED(hr))
        return hr;
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = function(clsid, iid, object);
    } catch (...) {
        LOG4CXX_ERROR(ActivationLog(), "FromModule(): DllGetClassObject of " << Narrow(path) << " threw");
        hr = E_UNEXPECTED;
    }
    // The module may have written something before it failed; callers are promised null.
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

// Copies the function pointer out under the lock, so the caller can run it unlocked.
Com::GetClassObjectFunction FindBuiltIn(REFCLSID clsid)
{
    Modules& modules = TheModules();
    std::lock_guard lock(modules.mutex);
    for (const auto& [id, function] : modules.builtIns)
        if (IsEqualCLSID(id, clsid))
            return function;
    return nullptr;
}

std::string ClassText(REFCLSID clsid)
{
    // A GUID in braces takes 38 characters, plus the terminating null.
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    return Narrow(text);
}

// The caller owns the copy and frees it with CoTaskMemFree. On failure *out is left alone, so
// callers clear it first.
HRESULT CopyText(const std::wstring& text, LPOLESTR* out)
{
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!copy)
        return E_OUTOFMEMORY;
    std::wmemcpy(copy, text.c_str(), text.size() + 1);
    *out = copy;
    return S_OK;
}

} // namespace

namespace Com {

// "C:\Program Files\x.dll" becomes "C:/Program Files/x.so" when the .dll is not there, without
// checking that the .so is. A bare "x.dll" is returned unchanged, since only the loader knows
// where to look for it.
std::wstring ResolveModulePath(const std::wstring& path)
{
    std::wstring file = path;
    for (wchar_t& c : file)
        if (c == L'\\')
            c = L'/';
    if (file.find(L'/') == std::wstring::npos || !EndsWithDll(file))
        return file;
    std::error_code ec;
    if (fs::exists(fs::path(file), ec))
        return file;
    return AsSo(file);
}

void RegisterBuiltInClass(REFCLSID clsid, GetClassObjectFunction getClassObject)
{
    Modules& modules = TheModules();
    std::lock_guard lock(modules.mutex);
    // Replacing in place keeps one entry per class, so FindBuiltIn does not depend on registration
    // order.
    for (auto& [id, function] : modules.builtIns) {
        if (IsEqualCLSID(id, clsid)) {
            function = getClassObject;
            return;
        }
    }
    modules.builtIns.emplace_back(clsid, getClassObject);
}

// Affects later lookups only; class objects already handed out are not touched, and an unknown
// class is ignored.
void UnregisterBuiltInClass(REFCLSID clsid)
{
    Modules& modules = TheModules();
    std::lock_guard lock(modules.mutex);
    std::erase_if(modules.builtIns, [&](const auto& entry) { return IsEqualCLSID(entry.first, clsid); });
}

} // namespace Com

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, COSERVERINFO* serverInfo, REFIID iid, void** object)
{
    if (!object)
        return E_INVALIDARG;
    *object = nullptr;
    if (serverInfo)
        return E_NOTIMPL;
    if (!Com::CanActivate())
        return CO_E_NOTINITIALIZED;

    if (context & CLSCTX_INPROC_SERVER) {
        Com::ManifestClass manifestClass;
        // A manifest match is final: if its module fails to load, that error is returned and the
        // registry is not tried.
        if (Com::FindManifestClass(clsid, manifestClass)) {
            LOG4CXX_DEBUG(ActivationLog(), "CoGetClassObject(): " << ClassText(clsid) << " from the manifest, module "
                                                           << manifestClass.file.string() << ", threading model "
                                                           << Narrow(manifestClass.threadingModel));
            return FromModule(manifestClass.file.wstring(), clsid, iid, object);
        }
        if (Com::GetClassObjectFunction builtIn = FindBuiltIn(clsid)) {
            HRESULT hr = E_UNEXPECTED;
            try {
                hr = builtIn(clsid, iid, object);
            } catch (...) {
                hr = E_UNEXPECTED;
            }
            if (FAILED(hr))
                *object = nullptr;
            return hr;
        }
    }
    // Read even when only a local server is wanted, because the registration also holds the
    // server's command.
    Com::ClassRegistration registration;
    const bool registered = SUCCEEDED(Com::ReadClassRegistration(clsid, registration));
    // In process wins: a class with both server keys and CLSCTX_ALL is loaded from InprocServer32.
    if ((context & CLSCTX_INPROC_SERVER) && registered && !registration.inprocServer.empty()) {
        LOG4CXX_DEBUG(ActivationLog(), "CoGetClassObject(): " << ClassText(clsid) << " from "
                                                       << Narrow(registration.inprocServer) << ", threading model "
                                                       << Narrow(registration.threadingModel));
        return FromModule(registration.inprocServer, clsid, iid, object);
    }
    // Tried for unregistered classes too, with an empty command, because a running process may
    // serve the class without a registry entry.
    if (context & CLSCTX_LOCAL_SERVER) {
        LOG4CXX_DEBUG(ActivationLog(), "CoGetClassObject(): " << ClassText(clsid) << " out of process");
        return Com::GetLocalServerClassObject(clsid, registered ? registration.localServer : std::wstring(), iid,
                                              object);
    }
    // Also reached when the context names neither handled kind, such as CLSCTX_INPROC_HANDLER
    // alone.
    return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // An aggregating outer object must ask for IUnknown, since it needs the inner object's own
    // IUnknown to control its lifetime.
    if (outer && !IsEqualIID(iid, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    CComPtr<IClassFactory> factory;
    if (const HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        FAILED(hr))
        return hr;
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = factory->CreateInstance(outer, iid, object);
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr))
        *object = nullptr;
    return hr;
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, LPCLSID clsid)
{
    if (!progId || !clsid)
        return E_INVALIDARG;
    if (Com::FindManifestProgId(progId, *clsid))
        return S_OK;
    return Com::ReadProgIdClass(progId, *clsid);
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId)
{
    if (!progId)
        return E_INVALIDARG;
    *progId = nullptr;
    Com::ManifestClass manifestClass;
    // A manifest class without a ProgID does not end the search; the registry may still name one.
    if (Com::FindManifestClass(clsid, manifestClass) && !manifestClass.progId.empty())
        return CopyText(manifestClass.progId, progId);
    Com::ClassRegistration registration;
    if (FAILED(Com::ReadClassRegistration(clsid, registration)) || registration.progId.empty())
        return REGDB_E_CLASSNOTREG;
    return CopyText(registration.progId, progId);
}
