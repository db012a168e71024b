// The class object of OvantaRecorder and the registry entries of its local
// server.

#include "recorder/app/program/vorlane_recorder_app.h"

#include "recorder/app/program/recorder_app_log.h"

#include "platform/com/local_server.h"
#include "platform/com/typelib.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <string>

using RecorderApp::Log;

namespace {

// Makes the recorder reachable through COM in two separate ways. One publishes the running
// process's class factory and keeps the cookie in the app object; the other writes the registry
// entries that let COM find and start the program, then has the Tessvar library register itself.
// Both take the executable's own path from the module and report failure as FALSE after logging
// it. Unregistering removes the class's key tree through a recursive delete.
constexpr const wchar_t* kServerName = L"Vorlane Recorder";
constexpr const wchar_t* kProgId = L"Ovanta.Recorder.1";
constexpr const wchar_t* kVersionIndependentProgId = L"Ovanta.Recorder";
constexpr const wchar_t* kInstallKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0";

// The braced text of a GUID takes 38 characters and a terminator, so 40 are enough.
std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

// The program's full path; empty when there is none.
std::wstring ProgramPath()
{
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileName(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size, so a length of
    // MAX_PATH counts as no path rather than yielding a truncated one.
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

} // namespace

BOOL VorlaneRecorderApp::RegisterRecorderClassObject()
{
    // A nonzero cookie means the class object is already registered, so a repeated call changes
    // nothing.
    if (m_classObjectCookie)
        return TRUE;
    const std::wstring program = ProgramPath();
    if (program.empty()) {
        LOG4CXX_ERROR(Log(), "RegisterRecorderClassObject(): The program has no path");
        return FALSE;
    }
    // Registering the program's type library at every start.
    ITypeLib* library = nullptr;
    if (const HRESULT hr = LoadTypeLibEx(program.c_str(), REGKIND_REGISTER, &library); FAILED(hr) || !library) {
        LOG4CXX_ERROR(Log(), "RegisterRecorderClassObject(): The type library could not be registered: 0x"
                                 << std::hex << hr);
        return FALSE;
    }
    // Only the registration was wanted; the loaded library itself is not used further.
    library->Release();
    DWORD cookie = 0;
    // REGCLS_MULTIPLEUSE lets this one registration serve any number of activations. COM keeps a
    // pointer to m_classFactory, so the factory must outlive the registration.
    if (const HRESULT hr = CoRegisterClassObject(CLSID_OvantaRecorder, &m_classFactory, CLSCTX_LOCAL_SERVER,
                                                 REGCLS_MULTIPLEUSE, &cookie);
        FAILED(hr)) {
        LOG4CXX_ERROR(Log(), "RegisterRecorderClassObject(): The class object could not be registered: 0x"
                                 << std::hex << hr);
        return FALSE;
    }
    // Stored only on success, so that a failed attempt can be repeated.
    m_classObjectCookie = cookie;
    return TRUE;
}

BOOL VorlaneRecorderApp::RegisterRecorderServer()
{
    const std::wstring program = ProgramPath();
    const std::wstring clsid = GuidText(CLSID_OvantaRecorder);
    const std::wstring libid = GuidText(LIBID_OvantaRecorderLib);
    const std::wstring clsidKey = L"CLSID\\" + clsid;
    // One value to write under root\key\subkey. A null subkey means the key itself, a null
    // valueName the key's default value: the ProgID row sets the default value of
    // CLSID\{...}\ProgID to Ovanta.Recorder.1.
    struct Entry {
        HKEY root;
        std::wstring key;
        const wchar_t* subkey;
        const wchar_t* valueName;
        std::wstring value;
    } const entries[] = {
        {HKEY_CLASSES_ROOT, clsidKey, nullptr, nullptr, kServerName},
        {HKEY_CLASSES_ROOT, clsidKey, L"LocalServer32", nullptr, program},
        {HKEY_CLASSES_ROOT, clsidKey, L"ProgID", nullptr, kProgId},
        {HKEY_CLASSES_ROOT, clsidKey, L"VersionIndependentProgID", nullptr, kVersionIndependentProgId},
        {HKEY_CLASSES_ROOT, clsidKey, L"TypeLib", nullptr, libid},
        {HKEY_CLASSES_ROOT, kVersionIndependentProgId, nullptr, nullptr, kServerName},
        {HKEY_CLASSES_ROOT, kVersionIndependentProgId, L"CLSID", nullptr, clsid},
        {HKEY_CLASSES_ROOT, kVersionIndependentProgId, L"CurVer", nullptr, kProgId},
        {HKEY_CLASSES_ROOT, kProgId, nullptr, nullptr, kServerName},
        {HKEY_CLASSES_ROOT, kProgId, L"CLSID", nullptr, clsid},
        {HKEY_LOCAL_MACHINE, kInstallKey, nullptr, L"InstallExe", program},
    };
    BOOL written = !program.empty();
    // A failed entry is logged and the rest are still written; one failure is enough to make the
    // result FALSE.
    for (const Entry& entry : entries) {
        if (!WriteRegistryString(entry.root, entry.key.c_str(), entry.subkey, entry.valueName, entry.value.c_str())) {
            LOG4CXX_ERROR(Log(), "RegisterRecorderServer(): Could not write " << Win32::ToUtf8(entry.key)
                                                                             << (entry.subkey ? "\\" : "")
                                                                             << Win32::ToUtf8(entry.subkey ? entry.subkey : L""));
            written = FALSE;
        }
    }

    // The noise filter beside the program registers itself with the recorder.
    if (HMODULE filter = Win32::LoadProgramFolderLibrary(L"Tessvar.dll")) {
        using RegisterServer = HRESULT (*)();
        auto registerServer = reinterpret_cast<RegisterServer>(GetProcAddress(filter, "DllRegisterServer"));
        // A missing export counts as a failure just like a failing result.
        if (!registerServer || FAILED(registerServer())) {
            LOG4CXX_ERROR(Log(), "RegisterRecorderServer(): Tessvar's DllRegisterServer failed");
            written = FALSE;
        }
        // Only after the call, since registerServer points into the library.
        FreeLibrary(filter);
    } else {
        LOG4CXX_ERROR(Log(), "RegisterRecorderServer(): Tessvar could not be loaded");
        written = FALSE;
    }
    return written;
}

BOOL VorlaneRecorderApp::UnregisterRecorderServer()
{
    const std::wstring key = L"CLSID\\" + GuidText(CLSID_OvantaRecorder);
    const LONG result = DeleteRegistryKeyTree(HKEY_CLASSES_ROOT, key.c_str());
    // A key that does not exist counts as removed, so unregistering twice succeeds.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) {
        LOG4CXX_ERROR(Log(), "UnregisterRecorderServer(): Could not delete " << Win32::ToUtf8(key) << ": " << result);
        return FALSE;
    }
    return TRUE;
}

// Opens the key, creating it and its missing parents as needed. A null value leaves it at that and
// sets nothing.
BOOL VorlaneRecorderApp::WriteRegistryString(HKEY root, LPCWSTR key, LPCWSTR subkey, LPCWSTR valueName,
                                             LPCWSTR value)
{
    std::wstring path = key;
    if (subkey)
        path += std::wstring(L"\\") + subkey;
    HKEY opened = nullptr;
    if (RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr) !=
        ERROR_SUCCESS)
        return FALSE;
    LONG result = ERROR_SUCCESS;
    if (value) {
        // REG_SZ data is sized in bytes with its terminator: the 17 characters of
        // Ovanta.Recorder.1 count as 18 wide characters.
        const DWORD bytes = static_cast<DWORD>((std::wcslen(value) + 1) * sizeof(wchar_t));
        result = RegSetValueEx(opened, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    }
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

// Deletes depth first, because RegDeleteKey refuses a key that still has subkeys.
LONG VorlaneRecorderApp::DeleteRegistryKeyTree(HKEY root, LPCWSTR key)
{
    HKEY opened = nullptr;
    if (const LONG result = RegOpenKeyEx(root, key, 0, KEY_ALL_ACCESS, &opened); result != ERROR_SUCCESS)
        return result;
    for (;;) {
        wchar_t name[256] = {};
        // Reset each round, as the call replaces it with the length of the name found.
        DWORD length = 256;
        // Index 0 every time: each deleted child moves the next one to the front, and a rising
        // index would skip some.
        if (RegEnumKeyEx(opened, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        const std::wstring child = std::wstring(key) + L"\\" + name;
        // Must end the loop, or the child that cannot be deleted would come up at index 0 forever.
        if (const LONG result = DeleteRegistryKeyTree(root, child.c_str()); result != ERROR_SUCCESS) {
            RegCloseKey(opened);
            return result;
        }
    }
    RegCloseKey(opened);
    return RegDeleteKey(root, key);
}
