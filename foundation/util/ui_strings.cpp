/*
 * Registers two strings once, whether the static initialiser below or an explicit call comes
 * first.
 */
#include "foundation/util/ui_strings.h"

#include "platform/win32/resources.h"

#include <mutex>

namespace QVXUtl {

void RegisterUiStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_UNABLE_TO_LAUNCH_BROWSER, L"Unable to launch browser: %d"},
            {IDS_CANT_OPEN_LINK, L"Can't open link (%d)"},
        });
    });
}

namespace {
// The comma expression gives the void call a value, so it can run as an initialiser.
[[maybe_unused]] const bool g_registered = (RegisterUiStrings(), true);
} // namespace

} // namespace QVXUtl
