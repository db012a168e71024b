/*
 * Picks the folder for the emulated Windows state from environment variables, then the user's
 * home, and creates sub-folders below it on request.
 */
#include "platform/win32/root.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace Win32 {

std::filesystem::path Root()
{
    if (const char* root = std::getenv("VORLANE_ROOT"); root && *root)
        return root;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::filesystem::path(data) / "vorlane";
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (const passwd* pw = ::getpwuid(::getuid()))
            home = pw->pw_dir;
    }
    return std::filesystem::path(home ? home : "/tmp") / ".local" / "share" / "vorlane";
}

std::filesystem::path RootSubdir(const std::filesystem::path& relative)
{
    std::filesystem::path dir = Root() / relative;
    std::error_code ec;
    // The path is returned even when creation fails, so callers notice only when they use the
    // folder.
    std::filesystem::create_directories(dir, ec);
    return dir;
}

} // namespace Win32
