/*
 * Reduces a list of arguments to three flags: the leading mark is cut off and the rest must equal
 * a known name in full, ignoring case. An argument that matches no name is passed over silently.
 */
#include "recorder/app/program/recorder_switches.h"

#include <cwctype>

namespace {

bool SameText(const std::wstring& a, const wchar_t* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    return i == a.size() && !b[i];
}

bool AnyOf(const std::wstring& name, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* candidate : names)
        if (SameText(name, candidate))
            return true;
    return false;
}

} // namespace

RecorderSwitches ReadRecorderSwitches(const std::vector<std::wstring>& arguments)
{
    RecorderSwitches switches;
    for (const std::wstring& argument : arguments) {
        // The length check comes first, so an empty argument is never indexed and a lone "/" is
        // skipped.
        if (argument.size() < 2 || (argument[0] != L'/' && argument[0] != L'-'))
            continue;
        const std::wstring name = argument.substr(1);
        if (AnyOf(name, {L"Regserver", L"Register", L"RegserverPerUser", L"RegisterPerUser"})) {
            switches.registerServer = true;
            // Clearing the opposite flag keeps both from being set: "/Regserver -Unregserver" ends
            // with only unregisterServer true.
            switches.unregisterServer = false;
        } else if (AnyOf(name, {L"Unregserver", L"Unregister", L"UnregserverPerUser", L"UnregisterPerUser"})) {
            switches.unregisterServer = true;
            switches.registerServer = false;
        } else if (AnyOf(name, {L"Embedding", L"Automation"}))
            switches.automation = true;
    }
    return switches;
}
