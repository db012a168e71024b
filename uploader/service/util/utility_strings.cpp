#include "uploader/service/util/utility_strings.h"

#include "platform/win32/resources.h"

#include <mutex>

namespace QVXUtl {

void RegisterUtilityStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_SIZE_BYTES, L"%1 bytes"},
            {IDS_SIZE_KB, L"%1%2%3 KB"},
            {IDS_SIZE_MB, L"%1%2%3 MB"},
            {IDS_SIZE_GB, L"%1%2%3 GB"},
            {IDS_SIZE_EXACT_BYTES, L" (%s bytes)"},
            // "/" separates the parts of a path here, so only a file name refuses it.
            {IDS_INVALID_PATH_CHARS, L"?*<>|\"\n\r"},
            {IDS_INVALID_FILE_NAME_CHARS, L"?*<>/|\":\\\n\r"},
        });
    });
}

} // namespace QVXUtl
