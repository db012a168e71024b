// Portavo: the uploader service's program.

#include "foundation/util/log_text.h"
#include "platform/win32/module.h"
#include "platform/win32/process_info.h"
#include "platform/win32/time.h"
#include "uploader/service/service_shell.h"

#include <cerrno>
#include <cstdlib>

namespace {

// VORLANE_UPTIME_OFFSET_MS moves the uptime the program sees by a signed
// number of milliseconds, so that tests can run it as if the machine had
// just started or had long been up.
void ApplyUptimeOffset()
{
    const char* text = std::getenv("VORLANE_UPTIME_OFFSET_MS");
    if (!text || !*text)
        return;
    char* end = nullptr;
    errno = 0;
    const long long offset = std::strtoll(text, &end, 10);
    if (errno != 0 || *end != '\0')
        return;
    const long long uptime = static_cast<long long>(GetTickCount64()) + offset;
    Win32::SetTickCountBase(static_cast<std::uint64_t>(uptime < 0 ? 0 : uptime));
}

} // namespace

int main()
{
    QVXUtl::UseUtf8LogText();
    ApplyUptimeOffset();
    return wWinMain(GetModuleHandleW(nullptr), nullptr, GetCommandLineW(), 1);
}
