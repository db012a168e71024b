/*
 * Answers questions about a presentation's files: whether one of a given type is among them, how
 * many bytes they take, and how to word a duration. Sizes are looked up on disk at each call, so
 * the result can change as files come and go.
 */
#include "recorder/upload/presentation_helper.h"

#include "foundation/util/file_utils.h"
#include "platform/win32/text.h"
#include "recorder/upload/upload_list.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr PresentationHelperLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CPresentationHelper");
    return logger;
}

std::int64_t SizeByName(const std::string& utf8Path)
{
    return static_cast<std::int64_t>(QVXUtl::GetFileSizeByName(Win32::FromUtf8(utf8Path), 0));
}

} // namespace

namespace CPresentationHelper {

bool HasFileOfType(const CPresentation& presentation, int type)
{
    for (const PresentationFile& file : presentation.files)
        if (file.type == type)
            return true;
    return false;
}

bool AnyHasFileOfType(const std::vector<UploadListItem>& items, int type)
{
    for (const UploadListItem& item : items)
        if (HasFileOfType(item.presentation, type))
            return true;
    return false;
}

std::int64_t GetPresentationSize(const CPresentation& presentation)
{
    // A batch source replaces the file list: when it is named, the files are not counted, even if
    // its own size comes back as 0.
    if (!presentation.batchSourceFile.empty())
        return SizeByName(presentation.batchSourceFile);
    return SizeOfAllFilesInNonBatchPresentation(presentation);
}

std::int64_t SizeOfAllFilesInNonBatchPresentation(const CPresentation& presentation)
{
    std::int64_t total = 0;
    for (const PresentationFile& file : presentation.files) {
        const std::int64_t size = SizeByName(file.path);
        // A file of length 0 lands here too and is logged like a missing one. Skipping keeps a
        // negative size from lowering the total.
        if (size <= 0) {
            LOG4CXX_ERROR(PresentationHelperLog(), "SizeOfAllFilesInNonBatchPresentation(): Failed to get the file size for file "
                                        << file.path);
            continue;
        }
        total += size;
    }
    return total;
}

CString FormatApproximateDuration(std::int64_t seconds)
{
    if (seconds < 60)
        return L"Under a minute";
    const std::int64_t hours = seconds / 3600;
    // Whole minutes left after the hours, seconds dropped: 3725 s is 1 hour and 62 - 60 = 2
    // minutes.
    const std::int64_t minutes = seconds / 60 - hours * 60;
    CString hoursPart, minutesPart, result;
    if (hours != 0)
        hoursPart.Format(L"%lld hour%s", static_cast<long long>(hours), hours == 1 ? L"" : L"s");
    minutesPart.Format(L"%lld minute%s", static_cast<long long>(minutes), minutes == 1 ? L"" : L"s");
    result.Format(L"%s %s", static_cast<const wchar_t*>(hoursPart), static_cast<const wchar_t*>(minutesPart));
    // Below an hour hoursPart is empty and the format leaves a leading space: 90 s gives " 1
    // minute" before trimming.
    result.Trim();
    return result;
}

} // namespace CPresentationHelper
