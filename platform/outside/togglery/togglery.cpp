/*
 * Answers named feature switches from two layers: registry values, read afresh at each query, and
 * a table of defaults shared by the whole process. isFeatureEnabled asks ReadHive about the user
 * hive, then the machine hive, and turns to the table when both report Absent. A Provider itself
 * holds just one flag, whether the registry counts; the table and the record of warnings already
 * logged sit in one Switches object, each under its own mutex.
 */
#include "platform/outside/togglery/togglery.h"

#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

log4cxx::LoggerPtr ToggleryLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("platform.outside.Togglery");
    return logger;
}

constexpr wchar_t kRegistryProvider[] = L"RegistryProvider";

// Names must pass through here both when stored and when looked up: "AllowX" and "ALLOWX" both
// become "allowx". Null folds to the empty string.
std::wstring Folded(const wchar_t* text)
{
    std::wstring folded = text != nullptr ? text : L"";
    for (wchar_t& c : folded)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return folded;
}

// Process-wide state: the registered defaults and what has been warned about.
struct Switches {
    std::shared_mutex mutex;
    std::map<std::wstring, bool> defaults;

    std::mutex warnedMutex;
    std::set<std::wstring> warned;

    // True the first time key is seen.
    bool FirstWarning(const std::wstring& key)
    {
        std::lock_guard lock(warnedMutex);
        return warned.insert(key).second;
    }
};

Switches& TheSwitches()
{
    static Switches switches;
    return switches;
}

const std::wstring& FeatureKey()
{
    static const std::wstring key = [] {
        std::vector<wchar_t> path(4096);
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        std::wstring program = std::filesystem::path(std::wstring(path.data(), length)).stem().wstring();
        return L"Software\\Vorlane\\Features\\" + program;
    }();
    return key;
}

// Absent is kept apart from False because a stored 0 ends the search, while a missing value lets
// the next source answer.
enum class Lookup { Absent, False, True };

Lookup ReadHive(HKEY hive, const wchar_t* hiveName, const wchar_t* name)
{
    DWORD type = REG_NONE;
    DWORD size = 0;
    // Accepts every type and passes no buffer, so that a value of the wrong type can be told from
    // a missing one and warned about.
    LONG status = RegGetValueW(hive, FeatureKey().c_str(), name, RRF_RT_ANY, &type, nullptr, &size);
    if (status != ERROR_SUCCESS)
        return Lookup::Absent;
    if (type != REG_DWORD || size != sizeof(DWORD)) {
        if (TheSwitches().FirstWarning(std::wstring(hiveName) + L"\\" + Folded(name)))
            LOG4CXX_WARN(ToggleryLog(), "isFeatureEnabled(): " << Win32::ToUtf8(hiveName) << "\\"
                                       << Win32::ToUtf8(FeatureKey()) << " value \"" << Win32::ToUtf8(name)
                                       << "\" has type " << type << ", not REG_DWORD; ignored");
        return Lookup::Absent;
    }
    DWORD value = 0;
    size = sizeof value;
    // The value may have been deleted or retyped since the first call, so a failure here also
    // counts as Absent.
    if (RegGetValueW(hive, FeatureKey().c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return Lookup::Absent;
    return value != 0 ? Lookup::True : Lookup::False;
}

} // namespace

namespace Togglery {

Provider::Provider(const wchar_t* name, bool /*asynchronous*/)
    : m_readsRegistry(name != nullptr && Folded(name) == Folded(kRegistryProvider))
{
    // The "provider:" prefix keeps these entries apart from the hive and value names in the same
    // set.
    if (!m_readsRegistry && TheSwitches().FirstWarning(L"provider:" + Folded(name)))
        LOG4CXX_WARN(ToggleryLog(), "Provider(): unknown provider \"" << Win32::ToUtf8(name != nullptr ? name : L"")
                                   << "\"; switches answer their defaults");
}

Provider::~Provider() = default;

void Provider::registerFeature(const wchar_t* name, bool defaultValue)
{
    if (name == nullptr)
        return;
    Switches& switches = TheSwitches();
    std::unique_lock lock(switches.mutex);
    switches.defaults[Folded(name)] = defaultValue;
}

bool Provider::isFeatureEnabled(const wchar_t* name) const
{
    if (name == nullptr)
        return false;
    if (m_readsRegistry) {
        for (auto [hive, hiveName] : {std::pair{HKEY_CURRENT_USER, L"HKCU"}, std::pair{HKEY_LOCAL_MACHINE, L"HKLM"}}) {
            Lookup found = ReadHive(hive, hiveName, name);
            if (found != Lookup::Absent)
                return found == Lookup::True;
        }
    }
    Switches& switches = TheSwitches();
    // Taken after the registry reads, so a slow read doesn't hold up registerFeature.
    std::shared_lock lock(switches.mutex);
    auto it = switches.defaults.find(Folded(name));
    return it != switches.defaults.end() && it->second;
}

} // namespace Togglery
