/*
 * Builds the paths of the uploader's folders and files, creates its directories and supplies the
 * computer name and new GUIDs. The path functions ask a file utility for a special folder and
 * append fixed components, without checking that the result exists. Job files take two steps: the
 * caller writes to a path from MakeJobTempFilePath, then CommitJobFile moves the finished file to
 * its final name. Directory failures travel through the thread's last error, which
 * ReportFolderError reads and writes to the event log.
 */
#include "uploader/service/uploader_folders.h"

#include "foundation/util/file_utils.h"
#include "foundation/util/job_file_name.h"
#include "foundation/util/path_utils.h"
#include "platform/win32/errors.h"
#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/guid.h"
#include "platform/win32/security.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "uploader/service/error_report.h"
#include "uploader/service/event_log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

namespace {

// Shared by all threads of the process; the atomic increment gives each caller a different number.
std::atomic<unsigned> g_tempCounter{0};

void ReportFolderError(const wchar_t* function, int line, const CString& text)
{
    // The error code is not a parameter: a caller whose failure came from a POSIX call must first
    // store it with SetLastError.
    const DWORD error = GetLastError();
    ReportErrorRecord(6, EVT_CLIENT_EXCEPTION, L"OvantaFileUtl", line, function, error, text, L"",
                      EVENTLOG_ERROR_TYPE);
}

std::string Narrow(const CString& path)
{
    return Win32::FileSystemPath(std::wstring(path.GetString()));
}

} // namespace

namespace UploaderService {

CString COvantaFileUtl::GetSpecialFolderPath(int csidl)
{
    return QVXUtl::GetSpecialFolderPath(csidl);
}

CString COvantaFileUtl::GetConfigFilePath()
{
    return GetConfigFilePathOf(*this);
}

bool COvantaFileUtl::EnsureConcreteDirectoryExists(const CString& path)
{
    // Three cases follow: a real directory is accepted, a link to a directory is removed and
    // replaced, and anything else goes on to creation. A plain file at path therefore ends as a
    // reported creation failure.
    const DWORD attributes = GetFileAttributesW(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return true;
        // A link in place of the folder: remove the link, never its target.
        if (::unlink(Narrow(path).c_str()) != 0) {
            // unlink reports through errno, while ReportFolderError reads the last error, so the
            // code is translated first.
            SetLastError(Win32::ErrorFromErrno(errno));
            ReportFolderError(L"COvantaFileUtl::EnsureConcreteDirectoryExists", __LINE__,
                              L"Failed to remove directory at " + path);
            return false;
        }
    }
    return CreateDirectoryInternal(path);
}

bool COvantaWinBase::GetComputerName(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size)
{
    if (format == ComputerNameDnsFullyQualified && buffer && size) {
        // Zero-filled and passed one byte short, so the name is terminated even if gethostname
        // cuts it.
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) {
            addrinfo hints{};
            hints.ai_flags = AI_CANONNAME;
            addrinfo* found = nullptr;
            if (::getaddrinfo(host, nullptr, &hints, &found) == 0 && found && found->ai_canonname) {
                const std::wstring name = Win32::WideFromUtf8(found->ai_canonname);
                ::freeaddrinfo(found);
                // On input size counts the whole buffer, on success it returns the length without
                // the terminator. "host.example.org" needs 17 and returns 16; with too small a
                // buffer, size receives the 17 to retry with.
                if (name.size() + 1 > *size) {
                    *size = static_cast<DWORD>(name.size() + 1);
                    SetLastError(ERROR_MORE_DATA);
                    return false;
                }
                std::wmemcpy(buffer, name.c_str(), name.size() + 1);
                *size = static_cast<DWORD>(name.size());
                return true;
            }
            // The lookup can succeed without giving a canonical name; the list must still be freed
            // before falling back to the system's own answer below.
            if (found)
                ::freeaddrinfo(found);
        }
    }
    return GetComputerNameExW(format, buffer, size) != FALSE;
}

HRESULT COvantaWinBase::CreateGuidString(CString& text)
{
    GUID guid{};
    const HRESULT hr = CoCreateGuid(&guid);
    if (FAILED(hr))
        return hr;
    wchar_t buffer[40] = {};
    // The braced form has 38 characters, and the returned count of 39 includes the terminator.
    // Starting at index 1 and taking 36 drops both braces.
    if (StringFromGUID2(guid, buffer, 40) != 39)
        return E_FAIL;
    text = CString(buffer + 1, 36);
    return S_OK;
}

} // namespace UploaderService

CString GetConfigFilePathOf(UploaderService::IOvantaFileUtl& fileUtil)
{
    return QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(fileUtil.GetSpecialFolderPath(CSIDL_COMMON_APPDATA), L"Vorlane"), L"Uploader"),
                L"Portavo.config");
}

CString GetUploaderDataFolder(UploaderService::IOvantaFileUtl& fileUtil)
{
    return QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(fileUtil.GetSpecialFolderPath(CSIDL_COMMON_APPDATA), L"Vorlane"), L"Vorlane Recorder");
}

CString GetServiceLogFilePath()
{
    UploaderService::COvantaFileUtl fileUtil;
    return QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(fileUtil.GetSpecialFolderPath(CSIDL_COMMON_APPDATA), L"Vorlane"), L"Uploader"),
                L"Portavo.log");
}

CString GetLegacyConfigFilePath()
{
    UploaderService::COvantaFileUtl fileUtil;
    CString path = QVXUtl::JoinPathComponent(fileUtil.GetSpecialFolderPath(CSIDL_PROGRAM_FILES), L"Vorlane");
    path = QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(QVXUtl::JoinPathComponent(path, L"Vorlane Recorder"), L"Uploader"), L"Portavo.config");
    return path;
}

CString MakeJobFilePath(const CString& folder)
{
    return QVXUtl::MakeNewJobFilePath(folder);
}

CString MakeJobTempFilePath(const CString& folder)
{
    CString name;
    // The process id separates processes and the counter separates threads, giving names such as
    // ".job-1234-0.tmp". The .tmp ending keeps unfinished jobs apart from the .xml ones.
    name.Format(L".job-%ld-%u.tmp", static_cast<long>(::getpid()), g_tempCounter.fetch_add(1));
    return QVXUtl::JoinPathComponent(folder, name);
}

DWORD CommitJobFile(const CString& tempPath, const CString& folder, CString& jobPath)
{
    return QVXUtl::MoveToNewJobFile(tempPath, folder, jobPath);
}

bool CreateDirectoryInternal(const CString& path)
{
    // An existing directory also counts as a failure here, which is why
    // EnsureConcreteDirectoryExists looks before it calls.
    if (CreateDirectoryW(path, nullptr))
        return true;
    ReportFolderError(L"CreateDirectoryInternal", __LINE__, L"Failed to create directory at " + path);
    return false;
}
