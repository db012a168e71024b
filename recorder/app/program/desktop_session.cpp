/*
 * Works out which settings a start on a desktop takes on, then puts them into the environment. The
 * first function changes nothing and gets its lookup and root as arguments; the second feeds it
 * the real ones and applies the result.
 */
#include "recorder/app/program/desktop_session.h"

#include "platform/win32/root.h"

#include <cstdlib>

namespace RecorderDesktop {
namespace {

struct DesktopValue {
    const char* name;
    const char* value;
};
constexpr DesktopValue kDesktopValues[] = {
    {"VORLANE_DISPLAY", "x11"},
    {"VORLANE_DEVICES", "host"},
    {"VORLANE_SCREEN", "x11"},
};

} // namespace

std::vector<std::string> DesktopSettings(const std::function<const char*(const char*)>& lookup,
                                         const std::filesystem::path& root)
{
    std::vector<std::string> settings;
    const char* display = lookup("DISPLAY");
    if (!display || !*display)
        return settings;
    // With an error code the check does not throw: a failure reads as no file.
    std::error_code error;
    if (std::filesystem::exists(root / "devices.xml", error))
        return settings;
    // A variable set to an empty string counts as set and is kept.
    for (const DesktopValue& v : kDesktopValues)
        if (!lookup(v.name))
            settings.push_back(std::string(v.name) + "=" + v.value);
    return settings;
}

void UseTheDesktopStartedOn()
{
    const std::vector<std::string> settings =
        DesktopSettings([](const char* name) { return std::getenv(name); }, Win32::Root());
    for (const std::string& setting : settings) {
        const std::size_t equals = setting.find('=');
        ::setenv(setting.substr(0, equals).c_str(), setting.c_str() + equals + 1, 1);
    }
}

} // namespace RecorderDesktop
