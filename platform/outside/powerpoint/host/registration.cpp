/*
 * Adds the host to the registry as a COM local server and takes it out again. RegisterServer
 * writes the class, its command line, the links between ProgID and CLSID and the App Paths entry,
 * then registers the type library found in the program file. UnregisterServer removes the library
 * and those keys. Both log failures and need write access to the machine-wide registry.
 */
#include "platform/outside/powerpoint/host/registration.h"

#include "platform/com/comptr.h"
#include "platform/com/typelib.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

namespace PowerPointHost {

namespace {

log4cxx::LoggerPtr RegistrationLog() { return log4cxx::Logger::getLogger("PowerPointHost.Registration"); }

std::wstring ClassKey()
{
    // A GUID in braces takes 38 characters, plus the terminating null.
    wchar_t text[39];
    StringFromGUID2(PowerPoint::CLSID_Application, text, 39);
    return std::wstring(L"CLSID\\") + text;
}

// A null name sets the key's default value. Create opens a key that already exists, so registering
// again overwrites the old values.
bool Write(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    CRegKey opened;
    LONG error = opened.Create(root, key.c_str());
    if (error == ERROR_SUCCESS)
        error = opened.SetStringValue(name, value.c_str());
    if (error != ERROR_SUCCESS)
        LOG4CXX_ERROR(RegistrationLog(), "Write(): " << Win32::ToUtf8(key) << ": error " << error);
    return error == ERROR_SUCCESS;
}

bool Remove(HKEY root, const std::wstring& key)
{
    const LONG error = RegDeleteTree(root, key.c_str());
    // A key that is already absent counts as removed, so unregistering twice succeeds.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
        LOG4CXX_ERROR(RegistrationLog(), "Remove(): " << Win32::ToUtf8(key) << ": error " << error);
        return false;
    }
    return true;
}

} // namespace

bool RegisterServer(const std::wstring& program)
{
    wchar_t clsid[39];
    StringFromGUID2(PowerPoint::CLSID_Application, clsid, 39);
    // The chain stops at the first failed write, and keys written before it stay. LocalServer32
    // holds a command line, hence the quotes for paths with spaces; App Paths takes the bare path.
    bool ok = Write(HKEY_CLASSES_ROOT, ClassKey(), nullptr, L"Presentation host application") &&
              Write(HKEY_CLASSES_ROOT, ClassKey() + L"\\LocalServer32", nullptr, L"\"" + program + L"\"") &&
              Write(HKEY_CLASSES_ROOT, ClassKey() + L"\\ProgID", nullptr, PowerPoint::kProgId) &&
              Write(HKEY_CLASSES_ROOT, std::wstring(PowerPoint::kProgId) + L"\\CLSID", nullptr, clsid) &&
              Write(HKEY_LOCAL_MACHINE, kAppPathsKey, nullptr, program);
    if (ok) {
        CComPtr<ITypeLib> library;
        if (const HRESULT hr = LoadTypeLibEx(program.c_str(), REGKIND_REGISTER, &library); FAILED(hr)) {
            LOG4CXX_ERROR(RegistrationLog(), "RegisterServer(): the type library was not registered, 0x" << std::hex << hr);
            ok = false;
        }
    }
    if (ok)
        LOG4CXX_INFO(RegistrationLog(), "RegisterServer(): registered " << Win32::ToUtf8(program));
    return ok;
}

bool UnregisterServer()
{
    const HRESULT hr = UnRegisterTypeLib(PowerPoint::LIBID_PowerPoint, PowerPoint::kTypeLibraryMajor,
                                         PowerPoint::kTypeLibraryMinor, 0, SYS_WIN32);
    // Trouble with the type library is at most logged and does not affect the result.
    if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS)
        LOG4CXX_WARN(RegistrationLog(), "UnregisterServer(): the type library, 0x" << std::hex << hr);
    // Both removals run before either result is tested, so one failure does not skip the other.
    // Subkeys such as LocalServer32 go with their parent.
    const bool classRemoved = Remove(HKEY_CLASSES_ROOT, ClassKey());
    const bool progIdRemoved = Remove(HKEY_CLASSES_ROOT, PowerPoint::kProgId);
    return classRemoved && progIdRemoved && Remove(HKEY_LOCAL_MACHINE, kAppPathsKey);
}

} // namespace PowerPointHost
