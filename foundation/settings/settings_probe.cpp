// A small program for the settings tests: copied to a folder of their choice
// (a portable drive, a folder with defaults files), it answers one question
// per run on its standard output as "name=value" lines.

#include "foundation/settings/app_locations.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/settings/usb_config.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/text_utils.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Print(const char* name, const CString& value)
{
    std::printf("%s=%s\n", name, ToUtf8String(value).c_str());
}

// Takes bool values only. A raw string literal would also land here, because the conversion from
// pointer to bool is preferred to building a CString; wrap such text in a CString first.
void Print(const char* name, bool value)
{
    std::printf("%s=%d\n", name, value ? 1 : 0);
}

} // namespace

// Runs the one command named by the first argument. Returns 0 after a known command and 2 after
// printing the usage text, which is also the result when no argument is given.
int main(int argc, char** argv)
{
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "locations") {
        Print("portable", IsPortableMode());
        Print("version", GetAppVersion());
        Print("short", GetAppShortVersion());
        Print("build", GetAppBuildNumber());
        Print("recorder", GetRecorderFilesDirectory());
        Print("data0", GetDataFolder(0));
        Print("data1", GetDataFolder(1));
        Print("data3", GetDataFolder(3));
        Print("data7", GetDataFolder(7));
        Print("base", GetPresentationBaseFolder());
        Print("usbconfig", GetUsbConfigPath());
        Print("profilecache", GetProfileCachePath());
    } else if (command == "init-config") {
        // Prints nothing, so a caller learns of the result only from what the call leaves behind.
        InitUserConfig();
    } else if (command == "app-settings") {
        Print("basic", GetUseBasicAudioSelection());
        Print("gain", GetShowAutomaticGainControl());
    } else if (command == "reminder-set" && argc == 5) {
        SetLastSkippedVersion(FromUtf8String(argv[2]));
        // Only the exact text "1" means true; anything else sets false.
        SetDontShowReminderUpdate(std::strcmp(argv[3], "1") == 0);
        SetLastDownloadedUpdater(FromUtf8String(argv[4]));
    } else if (command == "reminder-get") {
        CString updater;
        // Called before anything is printed, since it fills updater as well as returning whether
        // there is one.
        const bool hasUpdater = GetLastDownloadedUpdater(updater);
        Print("skipped", GetLastSkippedVersion());
        Print("dontshow", GetDontShowReminderUpdate());
        Print("updater", updater);
        Print("hasupdater", hasUpdater);
    } else if (command == "defaults") {
        // The defaults are applied first, so the values printed below already include them.
        ApplyDefaultMonitorLostAudio();
        ApplyDefaultSendUsageData();
        Print("monitorlostaudio", CUserInfo::GetMonitorLostAudio());
        Print("sendusagedata", CUserInfo::GetSendUsageData());
    } else if (command == "diagnostics") {
        // The dump goes through "%s" so that percent signs in it are not taken as formats.
        std::printf("%s", ToUtf8String(DumpConfigForDiagnostics()).c_str());
    } else {
        // Goes to the error stream, which keeps standard output free for the "name=value" lines
        // that callers parse.
        std::fprintf(stderr, "usage: %s locations | init-config | app-settings | reminder-set <version> <0|1> "
                             "<updater> | reminder-get | defaults | diagnostics\n",
                     argc > 0 ? argv[0] : "probe");
        return 2;
    }
    return 0;
}
