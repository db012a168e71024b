/*
 * Stores replies to requests as sealed files and gives them back to a later call for the same
 * request. Writing and reading build the path from the request name and its pairs, so a caller has
 * to pass equal pairs in the same order to find a reply again. A failed write is only logged, and
 * a read that fails at any step counts as a miss.
 */
#include "foundation/settings/request_cache.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/settings_files.h"
#include "foundation/util/hash.h"
#include "foundation/util/path_utils.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"

#include <log4cxx/logger.h>

namespace {

const log4cxx::LoggerPtr& RequestCacheLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("RequestCache");
    return logger;
}

CString CachedRequestPath(const CString& requestName, const CachedRequestPairs& pairs)
{
    const CString folder = GetDataFolder(kDataFolderRequestCache);
    // The empty path tells the callers that there is no cache folder; both test for it.
    if (folder.IsEmpty())
        return folder;
    return CombineFolderAndName(folder, GetCachedRequestFileName(requestName, pairs));
}

} // namespace

CString GetCachedRequestFileName(const CString& requestName, const CachedRequestPairs& pairs)
{
    CString key = requestName;
    for (const auto& [name, value] : pairs) {
        key += name;
        key += value;
    }
    return FromUtf8String(QVXUtl::HashStringSha1(ToUtf8String(key))) + L".xml";
}

void WriteCachedRequest(const CString& requestName, const CachedRequestPairs& pairs, const CString& reply)
{
    const CString path = CachedRequestPath(requestName, pairs);
    std::string sealed;
    // Sealing comes before the file is touched, so a failure here leaves an earlier reply in
    // place. The log gets the request's name, not its pairs.
    if (path.IsEmpty() || !SettingsDetail::ProtectText(ToUtf8String(reply), sealed)) {
        LOG4CXX_WARN(RequestCacheLog(), "WriteCachedRequest(): the reply to " << ToUtf8String(requestName) << " is not cached");
        return;
    }
    // The final true sets 0600 even on an existing file that has another mode.
    if (!SettingsDetail::WriteWholeFile(path, sealed, 0600, true))
        LOG4CXX_WARN(RequestCacheLog(), "WriteCachedRequest(): cannot write " << ToUtf8String(path));
}

int ReadCachedRequest(const CString& requestName, const CachedRequestPairs& pairs, CString& reply)
{
    const CString path = CachedRequestPath(requestName, pairs);
    std::string sealed;
    std::string plain;
    if (path.IsEmpty() || !SettingsDetail::ReadWholeFile(path, sealed) || !SettingsDetail::UnprotectText(sealed, plain))
        return -1;
    // Assigned only after every step has succeeded, so on -1 the caller's text is unchanged.
    reply = FromUtf8String(plain);
    return 0;
}

void DeleteCachedRequests()
{
    CString folder = GetDataFolder(kDataFolderRequestCache);
    if (folder.IsEmpty())
        return;
    // The pattern and the file names are appended as plain text, so the folder has to end in a
    // separator.
    QVXUtl::AddTrailingBackslash(folder);
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(folder + L"*.*", &entry);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const CString name = entry.cFileName;
        if (name == L"." || name == L".." || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        DeleteFileW(folder + name);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}
