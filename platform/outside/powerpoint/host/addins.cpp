/*
 * Runs COM add-ins inside the host process and keeps what became of each in one list, Loaded().
 * LoadAddIns takes the ProgIDs that StartupProgIds picks from the registry, has Connect turn each
 * into a live object, stores the outcome, and then makes a second pass to announce that startup is
 * complete. UnloadAddIns walks the same list twice, first to warn and then to disconnect and
 * release. A null extension pointer marks an entry that must not be called, and the passes over
 * the list test it first. Calls into add-in code go through CallAddIn, so one failing add-in does
 * not stop the others.
 */
#include "platform/outside/powerpoint/host/addins.h"

#include "platform/outside/powerpoint/host/model_base.h"

#include "platform/com/activation.h"
#include "platform/com/registration.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cwctype>
#include <filesystem>
#include <map>

namespace PowerPointHost {

using AddInDesignerObjects::_IDTExtensibility2;

namespace {

log4cxx::LoggerPtr AddinsLog() { return log4cxx::Logger::getLogger("PowerPointHost.AddIns"); }

// Both the buffer size in IsDisabled and the upper limit in DisabledItemNames, so whatever the
// buffer can hold is also accepted by the search.
constexpr DWORD kMaxDisabledItemData = 4096;

// An add-in that failed to connect is kept too, with its record filled in and both pointers null.
struct LoadedAddIn {
    AddInRecord record;
    CComPtr<_IDTExtensibility2> extension;
    CComPtr<IDispatch> comAddIn;
};

std::vector<LoadedAddIn>& Loaded()
{
    static std::vector<LoadedAddIn> addIns;
    return addIns;
}

// Holds only the ProgID and looks the add-in up in Loaded() on each call. It therefore owns no
// reference to the add-in, and its answers follow the current state, even after UnloadAddIns has
// run.
class ComAddInObject : public Dual<Office::COMAddIn> {
public:
    ComAddInObject(IUnknown* outer, std::wstring progId) : Dual(outer), m_progId(std::move(progId)) {}
    HRESULT STDMETHODCALLTYPE get_ProgId(BSTR* out) override { return GetText(nullptr, L"COMAddIn", L"ProgId", out, m_progId); }
    HRESULT STDMETHODCALLTYPE get_Connect(VARIANT_BOOL* out) override
    {
        bool connected = false;
        for (const LoadedAddIn& addIn : Loaded())
            connected = connected || (addIn.record.progId == m_progId && addIn.record.state == PowerPoint::kAddInLoaded);
        return GetValue<VARIANT_BOOL>(nullptr, L"COMAddIn", L"Connect", out, connected ? VARIANT_TRUE : VARIANT_FALSE);
    }
    HRESULT STDMETHODCALLTYPE put_Connect(VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Object(IDispatch** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The reference that QueryInterface adds belongs to the caller. After the add-in is
        // released its extension is null, so the lookup falls through to E_FAIL.
        for (const LoadedAddIn& addIn : Loaded())
            if (addIn.record.progId == m_progId && addIn.extension)
                return addIn.extension->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override
    {
        return GetText(nullptr, L"COMAddIn", L"Description", out, m_progId);
    }

private:
    std::wstring m_progId;
};

// One call into an add-in: its exceptions stay here.
template <class F>
HRESULT CallAddIn(const LoadedAddIn& addIn, const char* what, F call)
{
    HRESULT hr = E_UNEXPECTED;
    try {
        hr = call();
    } catch (const std::exception& error) {
        LOG4CXX_ERROR(AddinsLog(), what << "(): " << Win32::ToUtf8(addIn.record.progId) << " threw: " << error.what());
        hr = E_UNEXPECTED;
    } catch (...) {
        LOG4CXX_ERROR(AddinsLog(), what << "(): " << Win32::ToUtf8(addIn.record.progId) << " threw");
        hr = E_UNEXPECTED;
    }
    // Reached after a throw as well, because both handlers set E_UNEXPECTED; a throwing add-in
    // thus leaves an error line and then this warning.
    if (FAILED(hr))
        LOG4CXX_WARN(AddinsLog(), what << "(): " << Win32::ToUtf8(addIn.record.progId) << " failed, 0x" << std::hex << hr);
    return hr;
}

// An empty array of VARIANTs for the custom arguments.
struct CustomArray {
    // SafeArrayCreateVector returns null when it fails, hence the test in the destructor. The
    // add-in gets the address of the pointer, so the object has to outlive the call.
    CustomArray() : array(SafeArrayCreateVector(VT_VARIANT, 0, 0)) {}
    ~CustomArray()
    {
        if (array)
            SafeArrayDestroy(array);
    }
    SAFEARRAY* array;
};

// The ProgIDs of the add-ins key with LoadBehavior 3; HKCU's entry wins over HKLM's.
std::vector<std::wstring> StartupProgIds()
{
    // Holds a verdict for refused add-ins as well as accepted ones. With LoadBehavior 2 under HKCU
    // and 3 under HKLM, the first pass stores false and the second skips the name, so the add-in
    // stays off.
    std::map<std::wstring, bool> decided;
    // Kept beside the map because the map sorts by name, while add-ins load in the order the
    // registry lists them.
    std::vector<std::wstring> order;
    for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        CRegKey addIns;
        if (addIns.Open(root, kAddInsKey, KEY_READ) != ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            // EnumKey overwrites length with the size of the name found, so it must be reset to
            // the full buffer on each turn.
            DWORD length = 256;
            if (addIns.EnumKey(i, name, &length) != ERROR_SUCCESS)
                break;
            const std::wstring progId(name, length);
            if (decided.count(progId))
                continue;
            CRegKey entry;
            DWORD behaviour = 0;
            DWORD type = 0;
            ULONG bytes = 0;
            const bool opened = entry.Open(addIns, progId.c_str(), KEY_READ) == ERROR_SUCCESS;
            // With a null data pointer the query yields only type and size, so a value of the
            // wrong type is told apart from a missing one before it is read as a DWORD.
            if (opened && entry.QueryValue(L"LoadBehavior", &type, nullptr, &bytes) == ERROR_SUCCESS && type != REG_DWORD) {
                LOG4CXX_WARN(AddinsLog(), "StartupProgIds(): " << Win32::ToUtf8(progId)
                                                            << ": LoadBehavior is no DWORD, skipped");
                decided[progId] = false;
                continue;
            }
            // A key that cannot be opened or has no LoadBehavior gives false here, and that
            // verdict also shuts out the same name under HKLM.
            const bool load = opened && entry.QueryDWORDValue(L"LoadBehavior", behaviour) == ERROR_SUCCESS &&
                              behaviour == 3;
            decided[progId] = load;
            if (load)
                order.push_back(progId);
        }
    }
    return order;
}

// Compares by file name alone, without the directory: for C:\A\tool.dll the search is for
// "tool.dll". One hit under either root is enough, so the order of the roots does not matter.
bool IsDisabled(const std::wstring& module)
{
    const std::wstring file = std::filesystem::path(module).filename().wstring();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        CRegKey items;
        if (items.Open(root, kDisabledItemsKey, KEY_READ) != ERROR_SUCCESS)
            continue;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256;
            BYTE data[kMaxDisabledItemData];
            // RegEnumValue takes the buffer sizes in and writes the used sizes back, so nameLength
            // and bytes start afresh for each value.
            DWORD bytes = sizeof data;
            DWORD type = 0;
            if (RegEnumValue(items, i, name, &nameLength, nullptr, &type, data, &bytes) != ERROR_SUCCESS)
                break;
            if (DisabledItemNames(data, bytes, file))
                return true;
        }
    }
    return false;
}

// The registry checks come before CoCreateInstance because creating the object loads the module
// and runs its code. Each failing return leaves addIn.extension null, which the later passes rely
// on.
HRESULT Connect(LoadedAddIn& addIn, IDispatch* application)
{
    CLSID clsid{};
    if (const HRESULT hr = Com::ReadProgIdClass(addIn.record.progId, clsid); FAILED(hr))
        return hr;
    Com::ClassRegistration registration;
    if (const HRESULT hr = Com::ReadClassRegistration(clsid, registration); FAILED(hr))
        return hr;
    // Only the module the registry names, by its full path: never a library search.
    if (registration.inprocServer.empty() || !std::filesystem::path(registration.inprocServer).is_absolute()) {
        LOG4CXX_WARN(AddinsLog(), "Connect(): " << Win32::ToUtf8(addIn.record.progId)
                                             << " names no module by a full path");
        return REGDB_E_CLASSNOTREG;
    }
    if (IsDisabled(registration.inprocServer)) {
        LOG4CXX_INFO(AddinsLog(), "Connect(): " << Win32::ToUtf8(addIn.record.progId)
                                             << " is on the resiliency list, not loaded");
        return E_ACCESSDENIED;
    }
    CComPtr<IUnknown> object;
    // Creation is wrapped like any other call, since the module's class factory and constructor
    // run inside it.
    HRESULT hr = CallAddIn(addIn, "Connect", [&] {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object));
    });
    if (FAILED(hr))
        return hr;
    hr = CallAddIn(addIn, "Connect", [&] {
        return object->QueryInterface(Com::IidOf<_IDTExtensibility2>(), reinterpret_cast<void**>(&addIn.extension));
    });
    // A successful QueryInterface that hands back no pointer counts as a failure too, and is
    // reported as E_NOINTERFACE.
    if (FAILED(hr) || !addIn.extension) {
        addIn.extension.Release();
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    Com::CreateInstance<ComAddInObject>(nullptr, IID_IDispatch, reinterpret_cast<void**>(&addIn.comAddIn),
                                        addIn.record.progId);
    CustomArray custom;
    hr = CallAddIn(addIn, "OnConnection", [&] {
        return addIn.extension->OnConnection(application, AddInDesignerObjects::ext_cm_Startup, addIn.comAddIn,
                                             &custom.array);
    });
    if (FAILED(hr)) {
        addIn.extension.Release(); // never called again
        addIn.comAddIn.Release();
    }
    return hr;
}

} // namespace

bool DisabledItemNames(const BYTE* data, std::size_t bytes, const std::wstring& file)
{
    // Length in bytes of the UTF-16 text without a terminator: "a.dll" has 5 characters and needs
    // 10 bytes.
    const std::size_t need = file.size() * 2;
    if (!data || file.empty() || bytes < need || bytes > kMaxDisabledItemData)
        return false;
    // Steps by one byte, not two, because the text may begin at an odd offset. With 12 bytes of
    // data and 10 needed, offsets 0, 1 and 2 are tried.
    for (std::size_t offset = 0; offset + need <= bytes; ++offset) {
        bool same = true;
        for (std::size_t k = 0; k < file.size() && same; ++k) {
            // Low byte first: the bytes 0x41 0x00 give 0x0041, "A".
            const wchar_t c = static_cast<wchar_t>(data[offset + 2 * k] | (data[offset + 2 * k + 1] << 8));
            same = std::towlower(c) == std::towlower(file[k]);
        }
        if (same)
            return true;
    }
    return false;
}

void LoadAddIns(IDispatch* application)
{
    for (const std::wstring& progId : StartupProgIds()) {
        LoadedAddIn addIn;
        addIn.record.progId = progId;
        addIn.record.result = Connect(addIn, application);
        addIn.record.state = SUCCEEDED(addIn.record.result) ? PowerPoint::kAddInLoaded : PowerPoint::kAddInNotLoaded;
        LOG4CXX_INFO(AddinsLog(), "LoadAddIns(): " << Win32::ToUtf8(progId)
                                                << (addIn.extension ? " loaded" : " not loaded") << ", 0x" << std::hex
                                                << addIn.record.result);
        // Stored only after Connect has returned, so during OnConnection the add-in's own COMAddIn
        // object does not find it yet. Failures are stored too, which lets AddIns() report their
        // result.
        Loaded().push_back(std::move(addIn));
    }
    // A separate pass, so that no add-in hears OnStartupComplete before the others have had their
    // turn to connect.
    for (LoadedAddIn& addIn : Loaded()) {
        if (!addIn.extension)
            continue;
        CustomArray custom;
        CallAddIn(addIn, "OnStartupComplete", [&] { return addIn.extension->OnStartupComplete(&custom.array); });
    }
}

void UnloadAddIns()
{
    // All connected add-ins hear of the shutdown while the others are still connected; only then
    // does the second loop start to disconnect. Failures are logged by CallAddIn and do not stop
    // either loop.
    for (LoadedAddIn& addIn : Loaded()) {
        if (!addIn.extension)
            continue;
        CustomArray custom;
        CallAddIn(addIn, "OnBeginShutdown", [&] { return addIn.extension->OnBeginShutdown(&custom.array); });
    }
    for (LoadedAddIn& addIn : Loaded()) {
        if (!addIn.extension)
            continue;
        CustomArray custom;
        CallAddIn(addIn, "OnDisconnection", [&] {
            return addIn.extension->OnDisconnection(AddInDesignerObjects::ext_dm_HostShutdown, &custom.array);
        });
        addIn.record.state = PowerPoint::kAddInDisconnected;
        // Dropping the last reference runs the add-in's own cleanup, so it is guarded as well.
        // Release also nulls the pointer, which makes a second UnloadAddIns pass over this entry.
        CallAddIn(addIn, "Release", [&] {
            addIn.extension.Release();
            return S_OK;
        });
        addIn.comAddIn.Release();
    }
}

// Returns copies of the records without interface pointers, so a caller can keep them across an
// unload.
std::vector<AddInRecord> AddIns()
{
    std::vector<AddInRecord> records;
    for (const LoadedAddIn& addIn : Loaded())
        records.push_back(addIn.record);
    return records;
}

} // namespace PowerPointHost
