/*
 * Puts the file utilities' messages and the duration format into the program's string table under
 * their IDS_ numbers. A constant at namespace scope triggers this during static initialization,
 * and call_once turns later or simultaneous calls into no-ops.
 */
#include "foundation/util/file_strings.h"

#include "platform/win32/resources.h"

#include <mutex>

namespace QVXUtl {

void RegisterFileStrings()
{
    // Being local to the function, the flag is usable even if another file's static initializer
    // calls first.
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_FILE_PATH_TOO_LONG_SAVE,
             L"The file '%s' cannot be saved because the path is too long.  Please use a shorter path."},
            {IDS_FILE_PATH_TOO_LONG_OPEN,
             L"The file '%s' cannot be opened because the path is too long.  Please use a shorter path."},
            {IDS_FILE_INVALID_EXTENSION,
             L"The file '%1' does not end with a valid extension.  The extension must be one of the following: %2"},
            {IDS_FILE_LONG_NAME_NOTE,
             L"NOTE: When using long file names, the path you supply may be truncated by Windows causing your "
             L"extension to be missing or invalid.  If this is the case, please use a shorter path."},
            {IDS_FILE_UNABLE_TO_WRITE, L"Unable to write to file %s"},
            {IDS_FOLDER_CREATE_QUESTION, L"Folder: %s does not exist.\n\nCreate Folder?"},
            {IDS_FOLDER_CREATE_FAILED, L"Unable to create folder: %s"},
            {IDS_FILE_INVALID_CHARACTER, L"The filename '%s' contains the following invalid character: '%s'"},
            {IDS_DURATION_FORMAT, L"%02.2d:%02.2d:%02.2d"},
        });
    });
}

namespace {
// The comma expression gives the void call a value, so that it can serve as an initializer.
[[maybe_unused]] const bool g_registered = (RegisterFileStrings(), true);
} // namespace

} // namespace QVXUtl
