/*
 * Registers three upload texts under their ids inside a call_once, which also keeps concurrent
 * callers apart, and triggers it from the initialiser of a namespace-scope constant.
 */
#include "recorder/upload/upload_strings.h"

#include "platform/win32/resources.h"

#include <mutex>

void RegisterUploadStrings()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Win32::RegisterStringTable(nullptr, {
            {IDS_UPLOAD_AND_DECIDE_LATER, L"Upload and Decide Later"},
            {IDS_UPLOAD_ERROR, L"Upload Error"},
            {IDS_NO_QUEUE_FOLDER, L"Unable to find the uploader's queue directory."},
        });
    });
}

namespace {
[[maybe_unused]] const bool g_registered = (RegisterUploadStrings(), true);
} // namespace
