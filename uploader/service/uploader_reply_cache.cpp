// The uploader's cache of server replies (sign-ins and profiles), the
// sign-in on the server with its fall-back to the cache, and the reply
// documents for pipe clients.

#include "uploader/service/uploader.h"

#include "foundation/settings/request_cache.h"
#include "foundation/util/hash.h"
#include "foundation/util/path_utils.h"
#include "foundation/xml/xml_escape.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "uploader/api/ovanta_client.h"
#include "foundation/util/uploader_pipe.h"
#include "uploader/service/uploader_replies.h"

#include <log4cxx/logger.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

log4cxx::LoggerPtr UploaderReplyCacheLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Uploader");
    return logger;
}

// EnsureCachedRequestsFolder restores exactly this mode whenever the folder has another one.
constexpr mode_t kCacheFolderMode = 0711;
// Pipe clients of other accounts read profiles through the file reference;
// they reach a file only by its name, which the folder does not list.
constexpr mode_t kSharedEntryMode = 0644;
// Sign-in entries hold an authCode, so only the service's own account may read them.
constexpr mode_t kPrivateEntryMode = 0600;

std::string Narrow(const CString& path)
{
    return Win32::FileSystemPath(std::wstring(path.GetString()));
}

// Turns errno into a Win32 code, stores it as the last error and also returns it, so callers can
// log or pass it on.
DWORD FailWithErrno(int err, const std::string& path)
{
    const DWORD error = Win32::FileErrorFromErrno(err, path);
    SetLastError(error);
    return error;
}

// A write may take only part of the data: if 4 of 10 bytes go out, the next call starts at offset
// 4 with 6 left. A write of zero bytes counts as failure, and errno need not be set then.
bool WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Accepts regular files only, so a pipe or device under an entry's name is refused. The size from
// fstat only reserves memory; the loop reads until end of file whatever the size was.
bool ReadAll(int fd, std::string& bytes)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    bytes.clear();
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        bytes.append(block, static_cast<std::size_t>(n));
    }
}

} // namespace

CString HashJoinedText(const CString& first, const CString& second)
{
    return Win32::FromUtf8(QVXUtl::HashString(Win32::ToUtf8(first) + Win32::ToUtf8(second)));
}

CString MakeSignInReply(const CString& authCode, const CString& email, const CString& displayName)
{
    return L"<?xml version=\"1.0\"><rsp stat=\"ok\"><authCode>" + EscapeXmlText(authCode) + L"</authCode><email>" +
           EscapeXmlText(email) + L"</email><userDisplayName>" + EscapeXmlText(displayName) +
           L"</userDisplayName></rsp>";
}

CString MakeFailReply(int code)
{
    CString text;
    text.Format(L"<?xml version=\"1.0\"><rsp stat=\"fail\"><err code=\"%d\" /></rsp>", code);
    return text;
}

CString MakeFileReferenceReply(const CString& path)
{
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><rsp stat=\"ok\"><file path=\"" + path + L"\"/></rsp>";
}

// Decides whether a failed sign-in may be answered from the cache. The five listed codes are
// final: result -1 with code 12 gives false, while -1 with code 7 gives true.
bool Uploader::ShouldUseCachedSignIn(int result, int errorCode)
{
    if (result == 0)
        return false;
    switch (errorCode) {
    case 3: case 6: case 8: case 12: case 13:
        return false;
    default:
        return true;
    }
}

// Writing and looking up both build their parameters here, so the same credentials lead to the
// same entry. The password goes in only as part of a hash, and after a password change the old
// entry no longer matches.
void Uploader::MakeAuthenticateCacheParameters(const CString& userName, const CString& password,
                                               CachedRequestParameters& parameters)
{
    parameters.clear();
    parameters.emplace_back(L"username", userName);
    parameters.emplace_back(L"hashedPassword", HashJoinedText(userName, password));
}

// Only builds the path and creates nothing; it is empty when there is no data folder.
CString Uploader::GetCachedRequestsFolder()
{
    UploaderService::COvantaFileUtl fileUtil;
    const CString dataFolder = GetUploaderDataFolder(fileUtil);
    return dataFolder.IsEmpty() ? CString() : QVXUtl::JoinPathComponent(dataFolder, L"CachedRequests");
}

// Runs before every read and write of the cache. Each failure sets the last error, which
// WriteCachedReply passes on. Both mkdir calls accept an existing folder, so what is found there
// has to be checked afterwards.
bool Uploader::EnsureCachedRequestsFolder()
{
    UploaderService::COvantaFileUtl fileUtil;
    const CString dataFolder = GetUploaderDataFolder(fileUtil);
    if (dataFolder.IsEmpty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    const std::string data = Narrow(dataFolder);
    // Creates just this one level; its parent must exist already.
    if (::mkdir(data.c_str(), 0755) != 0 && errno != EEXIST) {
        FailWithErrno(errno, data);
        return false;
    }
    const std::string folder = Narrow(QVXUtl::JoinPathComponent(dataFolder, L"CachedRequests"));
    if (::mkdir(folder.c_str(), kCacheFolderMode) != 0 && errno != EEXIST) {
        FailWithErrno(errno, folder);
        return false;
    }
    // A folder another account made, or a link, could show or plant replies.
    struct stat info {};
    // Uses lstat, not stat, so a link is seen as a link and fails the directory test even when it
    // points to a proper folder.
    if (::lstat(folder.c_str(), &info) != 0) {
        FailWithErrno(errno, folder);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    if (info.st_uid != ::geteuid()) {
        LOG4CXX_WARN(UploaderReplyCacheLog(), "EnsureCachedRequestsFolder(): " << folder << " belongs to uid " << info.st_uid
                                                                << "; replies are not cached");
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // The umask cuts the mode given to mkdir: with 077, 0711 becomes 0700 and other accounts could
    // not reach the profile files. This must follow the link and owner checks, as chmod follows
    // links.
    if ((info.st_mode & 07777) != kCacheFolderMode && ::chmod(folder.c_str(), kCacheFolderMode) != 0) {
        FailWithErrno(errno, folder);
        return false;
    }
    return true;
}

CString Uploader::GetCachedReplyPath(const CString& requestName, const CachedRequestParameters& parameters)
{
    const CString folder = GetCachedRequestsFolder();
    return folder.IsEmpty() ? folder : QVXUtl::JoinPathComponent(folder, GetCachedRequestFileName(requestName, parameters));
}

// Writes the reply to a temporary file and renames it over the entry, so a reader finds the whole
// old reply or the whole new one. Returns 0 or a Win32 error; path may be filled in even on
// failure, so callers must look at the result first.
DWORD Uploader::WriteCachedReply(const CString& requestName, const CachedRequestParameters& parameters,
                                 const CString& text, CString& path)
{
    path = GetCachedReplyPath(requestName, parameters);
    if (path.IsEmpty() || !EnsureCachedRequestsFolder()) {
        const DWORD error = path.IsEmpty() ? ERROR_PATH_NOT_FOUND : GetLastError();
        LOG4CXX_WARN(UploaderReplyCacheLog(), "WriteCachedReply(): no cache folder, error " << error);
        return error;
    }
    const std::string target = Narrow(path);
    // Keeps the trailing slash. The temporary file has to be in the same folder, because rename
    // does not work across file systems.
    const std::string folder = target.substr(0, target.rfind('/') + 1);
    // Hidden and never a cache name (those end in ".xml").
    std::string temp = folder + ".reply-XXXXXX";
    // Replaces the X characters in place, so temp holds the real name for the later rename and
    // unlink.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        const DWORD error = FailWithErrno(errno, temp);
        LOG4CXX_WARN(UploaderReplyCacheLog(), "WriteCachedReply(): cannot create a file in the cache, error " << error);
        return error;
    }
    // Profiles may be read by other accounts through a file reference; every other reply stays
    // private.
    const mode_t mode = requestName == kProfilesRequest ? kSharedEntryMode : kPrivateEntryMode;
    // The mode is set before the entry gets its final name, and fsync puts the content on disk
    // before the rename. The chain stops at the first failure.
    bool written = ::fchmod(fd, mode) == 0 && WriteAll(fd, Win32::ToUtf8(text)) && ::fsync(fd) == 0;
    // Saved at once, since the close and unlink below can overwrite errno.
    int err = written ? 0 : errno;
    // A failed close also spoils the write, but must not hide an earlier error.
    if (::close(fd) != 0 && written) {
        written = false;
        err = errno;
    }
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
        written = false;
        err = errno;
    }
    if (!written) {
        ::unlink(temp.c_str());
        // No errno means that a write took no bytes, which is reported as a write fault.
        const DWORD error = err == 0 ? ERROR_WRITE_FAULT : FailWithErrno(err, target);
        SetLastError(error);
        LOG4CXX_WARN(UploaderReplyCacheLog(), "WriteCachedReply(): cannot write a cache file, error " << error);
        return error;
    }
    return 0;
}

// Gives -1 for a missing folder, a missing entry and a failed read alike, and changes text only on
// success.
int Uploader::ReadCachedReply(const CString& requestName, const CachedRequestParameters& parameters, CString& text)
{
    const CString path = GetCachedReplyPath(requestName, parameters);
    if (path.IsEmpty() || !EnsureCachedRequestsFolder())
        return -1;
    const int fd = ::open(Narrow(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    std::string bytes;
    const bool read = ReadAll(fd, bytes);
    ::close(fd);
    if (!read)
        return -1;
    text = Win32::FromUtf8(bytes);
    return 0;
}

// Answers with the text itself if it fits the pipe reply, otherwise with a reference to the cached
// file. A failed write therefore matters only for long replies.
void Uploader::StoreAndReplyProfiles(PipeReply& reply, const CString& requestName,
                                     const CachedRequestParameters& parameters, const CString& text)
{
    CString path;
    const DWORD error = WriteCachedReply(requestName, parameters, text, path);
    // Measured in UTF-16 units, where a character beyond U+FFFF counts as two. A text of exactly
    // kCapacity units already goes by file.
    if (Win32::Utf16Length(text) < PipeReply::kCapacity)
        reply.Append(text);
    else if (error != 0)
        AppendFailReply(reply, static_cast<int>(error)); // no file to refer to
    else
        reply.Append(MakeFileReferenceReply(path));
}

void Uploader::AppendFailReply(PipeReply& reply, int code)
{
    reply.Append(MakeFailReply(code));
}

// On success the reply document is appended and errorCode is left alone; on failure errorCode is
// set and reply stays untouched, so the caller can still try the cache.
int Uploader::AuthenticateOnServer(const CString& userName, const CString& password, const CString& email,
                                   PipeReply& reply, int& errorCode)
{
    Ovanta::Auth auth(GetDefaultEndpoint(), m_clientSettings);
    CString replyEmail = email;
    CString authCode, displayName;
    const int result = auth.Authenticate(userName, password, replyEmail, authCode, displayName);
    if (result != 0) {
        errorCode = auth.GetLastErrorCode();
        return result;
    }
    const CString text = MakeSignInReply(authCode, replyEmail, displayName);
    reply.Append(text);
    // An entry without an authCode would be rejected by AuthenticateFromCache anyway, so it is not
    // stored.
    if (!userName.IsEmpty() && !password.IsEmpty() && !authCode.IsEmpty()) {
        CachedRequestParameters parameters;
        MakeAuthenticateCacheParameters(userName, password, parameters);
        CString path;
        WriteCachedReply(kAuthenticateRequest, parameters, text, path); // a failed write only costs the cache
    }
    return 0;
}

// Nonzero means no usable entry, and then neither email nor reply has been changed.
int Uploader::AuthenticateFromCache(const CString& userName, const CString& password, CString& email,
                                    PipeReply& reply)
{
    CachedRequestParameters parameters;
    MakeAuthenticateCacheParameters(userName, password, parameters);
    CString text;
    const int result = ReadCachedReply(kAuthenticateRequest, parameters, text);
    if (result != 0)
        return result;
    // The values are parsed out and the document is built anew, so only these three reach the
    // client and not whatever else the file holds. A value that is not found stays empty.
    XmlParsing::CXmlParser document(text);
    CString cachedEmail, authCode, displayName;
    document.GetValue(L"/rsp/email/text()", cachedEmail);
    document.GetValue(L"/rsp/authCode/text()", authCode);
    document.GetValue(L"/rsp/userDisplayName/text()", displayName);
    // A damaged entry is no sign-in: never answer success without an authCode.
    if (authCode.IsEmpty())
        return -1;
    email = cachedEmail;
    reply.Append(MakeSignInReply(authCode, email, displayName));
    return 0;
}
