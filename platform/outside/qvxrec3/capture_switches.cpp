/*
 * Looks up three registry values for the running program, once per process, and reports each of
 * them in the log. The key sits under the current user and ends in a name taken from the program's
 * module path. The values are neither returned nor stored, so a switch set to non-zero only
 * changes which line is logged.
 */
#include "platform/outside/qvxrec3/capture_switches.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <filesystem>
#include <log4cxx/logger.h>
#include <mutex>

namespace Qvxrec3 {
namespace {

log4cxx::LoggerPtr CaptureSwitchesLog() { return log4cxx::Logger::getLogger("Qvxrec3.CaptureSwitches"); }

std::wstring ProgramName()
{
    wchar_t path[4096] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, 4096);
    return std::filesystem::path(std::wstring(path, n)).stem().wstring();
}

} // namespace

void ReadCaptureSwitches()
{
    static std::once_flag once;
    // A second caller waits here until the first has finished. A missing key also counts as done,
    // so a key created later is not seen by this process.
    std::call_once(once, [] {
        const std::wstring key = L"Software\\Vorlane\\Features\\" + ProgramName();
        HKEY handle = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
            LOG4CXX_INFO(CaptureSwitchesLog(), "ReadCaptureSwitches(): no switches under " << Win32::ToUtf8(key));
            return;
        }
        for (const wchar_t* name : {L"AllowMfAudioCapture", L"AllowGpuScreenCapture", L"AllowDxgiScreenCapture"}) {
            DWORD type = 0, value = 0, size = sizeof value;
            // size goes in as the room in value and comes back as the size of the data. An
            // eight-byte value therefore ends in ERROR_MORE_DATA with size 8 and is logged as not
            // a DWORD, like a four-byte value of another type.
            const LONG result = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
            const std::string text = Win32::ToUtf8(name);
            if (result == ERROR_FILE_NOT_FOUND)
                LOG4CXX_INFO(CaptureSwitchesLog(), "ReadCaptureSwitches(): " << text << " not set");
            else if ((result != ERROR_SUCCESS && result != ERROR_MORE_DATA) || type != REG_DWORD || size != sizeof value)
                LOG4CXX_WARN(CaptureSwitchesLog(), "ReadCaptureSwitches(): " << text << " is not a DWORD; ignored");
            else if (value != 0)
                LOG4CXX_INFO(CaptureSwitchesLog(), "ReadCaptureSwitches(): " << text << " = " << value << ", unavailable here; not used");
            else
                LOG4CXX_INFO(CaptureSwitchesLog(), "ReadCaptureSwitches(): " << text << " = 0");
        }
        RegCloseKey(handle);
    });
}

} // namespace Qvxrec3
