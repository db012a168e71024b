/*
 * The initializer of a namespace-scope constant calls the registration at start-up, and a once
 * flag keeps later calls from adding the table again.
 */
#include "timeline/trim/timeline_strings.h"

#include "platform/win32/resources.h"

#include <mutex>

void RegisterTimelineStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_CALCULATING_LENGTH, L"Calculating length..."},
        });
    });
}

namespace {
[[maybe_unused]] const bool g_registered = (RegisterTimelineStrings(), true);
} // namespace
