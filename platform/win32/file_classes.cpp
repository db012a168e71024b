/*
 * Implements local calendar times, file exceptions, file access, line-wise text and folder
 * searches over Win32-style calls. CFile owns one handle, and its failing reads, writes and seeks
 * throw a heap-allocated CFileException by pointer, which the catcher must dispose of. CStdioFile
 * adds m_pending, bytes already read from the handle but not yet handed out, so its position lags
 * behind the handle's. CFileFind stays one match ahead of its caller, so FindNextFile has to
 * follow FindFile before the getters describe a match.
 */
#include "platform/win32/file_classes.h"

#include "platform/win32/errors.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <chrono>
#include <cwchar>

// --- CTime -----------------------------------------------------------------

CTime::CTime(int year, int month, int day, int hour, int minute, int second)
{
    std::tm local{};
    // tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime work out whether daylight saving applies. mktime also normalises fields, so
    // 32 January becomes 1 February.
    local.tm_isdst = -1;
    m_time = std::mktime(&local);
}

CTime CTime::GetCurrentTime()
{
    return CTime(Win32::NowAsTimeT());
}

std::tm CTime::Local() const
{
    std::tm local{};
    const time_t time = m_time;
    localtime_r(&time, &local);
    return local;
}

bool CTime::GetAsSystemTime(SYSTEMTIME& time) const
{
    std::tm local{};
    const time_t value = m_time;
    // SYSTEMTIME covers the years 1601 to 30827. Outside them the result is false and time is left
    // untouched.
    if (!localtime_r(&value, &local) || local.tm_year + 1900 < 1601 || local.tm_year + 1900 > 30827)
        return false;
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    time.wSecond = static_cast<WORD>(local.tm_sec);
    time.wMilliseconds = 0;
    return true;
}

int CTime::GetYear() const { return Local().tm_year + 1900; }
int CTime::GetMonth() const { return Local().tm_mon + 1; }
int CTime::GetDay() const { return Local().tm_mday; }
int CTime::GetHour() const { return Local().tm_hour; }
int CTime::GetMinute() const { return Local().tm_min; }
int CTime::GetSecond() const { return Local().tm_sec; }

// --- CFileException --------------------------------------------------------

CFileException::CFileException(int cause, LONG osError, LPCTSTR fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(fileName)
{
}

// Several codes share one cause: an existing file is reported as accessDenied, for example. That
// is why the throwing methods pass on the system code beside the cause. Codes not listed become
// genericException.
int CFileException::OsErrorToException(LONG osError)
{
    switch (osError) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    case ERROR_NEGATIVE_SEEK: return badSeek;
    default: return genericException;
    }
}

BOOL CFileException::GetErrorMessage(LPTSTR error, UINT maxLength, PUINT helpContext) const
{
    // Set before the buffer check, so the caller gets a 0 here even when the result is FALSE.
    if (helpContext)
        *helpContext = 0;
    if (!error || maxLength == 0)
        return FALSE;
    const wchar_t* reason = L"An unknown error occurred while accessing %s.";
    switch (m_cause) {
    case none: reason = L"No error occurred."; break;
    case fileNotFound: reason = L"%s was not found."; break;
    case badPath: reason = L"%s contains an incorrect path."; break;
    case tooManyOpenFiles: reason = L"%s could not be opened because there are too many open files."; break;
    case accessDenied: reason = L"Access to %s was denied."; break;
    case invalidFile: reason = L"An incorrect file handle was associated with %s."; break;
    case sharingViolation: reason = L"Sharing violation occurred while accessing %s."; break;
    case lockViolation: reason = L"Locking violation occurred while accessing %s."; break;
    case diskFull: reason = L"Disk full while accessing %s."; break;
    case endOfFile: reason = L"An attempt was made to access %s past its end."; break;
    default: break;
    }
    CString text;
    text.Format(reason, m_strFileName.IsEmpty() ? L"an unnamed file" : m_strFileName.GetString());
    // Cuts the text to leave room for the terminator: a maxLength of 10 takes at most 9
    // characters. The zero check above keeps the subtraction from wrapping.
    const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(text.GetLength()), maxLength - 1);
    std::wmemcpy(error, text.GetString(), length);
    error[length] = L'\0';
    return TRUE;
}

// --- CFile ------------------------------------------------------------------

CFile::CFile(LPCTSTR fileName, UINT openFlags)
{
    // A throw from here means ~CFile does not run, but nothing leaks, since a failed Open holds no
    // handle. The details are copied from this local into the heap exception.
    CFileException error;
    if (!Open(fileName, openFlags, &error))
        throw new CFileException(error.m_cause, error.m_lOsError, fileName);
}

CFile::~CFile()
{
    Close();
}

BOOL CFile::Open(LPCTSTR fileName, UINT openFlags, CFileException* error)
{
    // Any earlier file is closed first, so after a failed Open the object has no file, not the old
    // one.
    Close();
    DWORD access = GENERIC_READ;
    switch (openFlags & 3) {
    case modeWrite: access = GENERIC_WRITE; break;
    case modeReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
    default: break;
    }
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    // share lists what other openers may still do, so denying writes leaves only FILE_SHARE_READ.
    switch (openFlags & 0x70) {
    case shareExclusive: share = 0; break;
    case shareDenyWrite: share = FILE_SHARE_READ; break;
    case shareDenyRead: share = FILE_SHARE_WRITE; break;
    default: break;
    }
    // Opening an existing file without truncating it is not offered here.
    const DWORD disposition = (openFlags & modeCreate) ? CREATE_ALWAYS : OPEN_EXISTING;
    const HANDLE file = (fileName && *fileName)
                            ? CreateFileW(fileName, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr)
                            : INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) {
        // A null or empty name never reached CreateFileW, so the last error would be an unrelated
        // one.
        const LONG code = (fileName && *fileName) ? static_cast<LONG>(GetLastError()) : ERROR_INVALID_NAME;
        if (error) {
            error->m_lOsError = code;
            error->m_cause = CFileException::OsErrorToException(code);
            error->m_strFileName = fileName;
        }
        return FALSE;
    }
    m_hFile = file;
    m_path = fileName;
    return TRUE;
}

void CFile::Close()
{
    // Resetting the handle below makes a second Close harmless, as when the destructor follows an
    // explicit one.
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

void CFile::Write(const void* buffer, UINT count)
{
    DWORD written = 0;
    if (count > 0 && !WriteFile(m_hFile, buffer, count, &written, nullptr)) {
        // The code is fetched first, before building the exception can disturb the last error.
        const LONG code = static_cast<LONG>(GetLastError());
        throw new CFileException(CFileException::OsErrorToException(code), code, m_path);
    }
}

UINT CFile::Read(void* buffer, UINT count)
{
    // Stays 0 for a zero count and at the end of the file; CStdioFile::ReadString takes 0 as the
    // end.
    DWORD read = 0;
    if (count > 0 && !ReadFile(m_hFile, buffer, count, &read, nullptr)) {
        const LONG code = static_cast<LONG>(GetLastError());
        throw new CFileException(CFileException::OsErrorToException(code), code, m_path);
    }
    return read;
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from)
{
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER position{};
    const DWORD method = from == current ? FILE_CURRENT : from == end ? FILE_END : FILE_BEGIN;
    // An origin beyond end is refused before the handle is used. Its cause is given as badSeek
    // directly, because OsErrorToException would turn ERROR_INVALID_PARAMETER into
    // genericException.
    if (from > end || !SetFilePointerEx(m_hFile, distance, &position, method)) {
        const LONG code = from > end ? ERROR_INVALID_PARAMETER : static_cast<LONG>(GetLastError());
        throw new CFileException(from > end ? CFileException::badSeek : CFileException::OsErrorToException(code), code,
                                 m_path);
    }
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetPosition() const
{
    LARGE_INTEGER position{};
    // Moving by zero from the current place reports the position without changing it.
    if (!SetFilePointerEx(m_hFile, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        const LONG code = static_cast<LONG>(GetLastError());
        throw new CFileException(CFileException::OsErrorToException(code), code, m_path);
    }
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const
{
    LARGE_INTEGER size{};
    // Failure gives 0 instead of an exception, the same value as for an empty file.
    if (!GetFileSizeEx(m_hFile, &size))
        return 0;
    return static_cast<ULONGLONG>(size.QuadPart);
}

BOOL CFile::GetStatus(LPCTSTR fileName, CFileStatus& status)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!fileName || !GetFileAttributesExW(fileName, GetFileExInfoStandard, &data))
        return FALSE;
    const auto toTime = [](const FILETIME& time) {
        return CTime(std::chrono::system_clock::to_time_t(Win32::FromFileTime(time)));
    };
    status.m_ctime = toTime(data.ftCreationTime);
    status.m_atime = toTime(data.ftLastAccessTime);
    status.m_mtime = toTime(data.ftLastWriteTime);
    // The cast must come before the shift, or the high half would be lost. High 1 and low 5 give
    // 4294967301.
    status.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.m_attribute = static_cast<BYTE>(data.dwFileAttributes & 0xFF);
    // Longer names are cut so that the terminator still fits within MAX_PATH characters.
    const std::size_t length = std::min<std::size_t>(std::wcslen(fileName), MAX_PATH - 1);
    std::wmemcpy(status.m_szFullName, fileName, length);
    status.m_szFullName[length] = L'\0';
    return TRUE;
}

// --- CStdioFile -------------------------------------------------------------

void CStdioFile::WriteString(LPCTSTR text)
{
    const std::string bytes = Win32::ToUtf8(text);
    Write(bytes.data(), static_cast<UINT>(bytes.size()));
}

// Hands out one line per call and reads more only when m_pending holds no newline. For "a\nb" the
// calls give "a", then "b", then FALSE.
BOOL CStdioFile::ReadString(CString& line)
{
    for (;;) {
        const std::size_t end = m_pending.find('\n');
        if (end != std::string::npos) {
            // The line is cut out as bytes and converted whole, so a UTF-8 character split between
            // two reads is joined again first.
            std::string text = m_pending.substr(0, end);
            m_pending.erase(0, end + 1);
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            line = Win32::FromUtf8(text);
            return TRUE;
        }
        char buffer[4096];
        const UINT read = Read(buffer, sizeof buffer);
        if (read == 0) {
            // The file has ended: leftover bytes form a last line without a newline, and only an
            // empty remainder means FALSE.
            if (m_pending.empty())
                return FALSE;
            line = Win32::FromUtf8(m_pending);
            m_pending.clear();
            return TRUE;
        }
        m_pending.append(buffer, read);
    }
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from)
{
    // The handle is ahead of the caller by the pending bytes. With the handle at 4096 and 4000
    // bytes pending the caller is at 96, so an offset of 10 becomes -3990 and lands on 106.
    if (from == current)
        offset -= static_cast<LONGLONG>(m_pending.size());
    const ULONGLONG position = CFile::Seek(offset, from);
    // Dropped only after the move succeeded; if CFile::Seek throws, the pending bytes still match
    // the position.
    m_pending.clear();
    return position;
}

ULONGLONG CStdioFile::GetPosition() const
{
    return CFile::GetPosition() - m_pending.size();
}

// --- CFileFind --------------------------------------------------------------

BOOL CFileFind::FindFile(LPCTSTR name, DWORD)
{
    Close();
    const CString pattern = name && *name ? CString(name) : CString(L"*.*");
    const int slash = std::max(pattern.ReverseFind(L'/'), pattern.ReverseFind(L'\\'));
    m_root = slash < 0 ? CString() : pattern.Left(slash + 1);
    // The first match goes into m_next, so m_current does not describe it until FindNextFile is
    // called.
    m_find = FindFirstFileW(pattern, &m_next);
    m_hasNext = m_find != INVALID_HANDLE_VALUE;
    return m_hasNext ? TRUE : FALSE;
}

BOOL CFileFind::FindNextFile()
{
    if (!m_hasNext)
        return FALSE;
    // The result tells whether another match follows, not whether this one is valid. With two
    // matches the first call gives TRUE and the second FALSE, yet both load a match, so callers
    // must handle the current one before stopping.
    m_current = m_next;
    m_hasNext = FindNextFileW(m_find, &m_next) != FALSE;
    return m_hasNext ? TRUE : FALSE;
}

void CFileFind::Close()
{
    if (m_find != INVALID_HANDLE_VALUE)
        FindClose(m_find);
    m_find = INVALID_HANDLE_VALUE;
    m_hasNext = false;
}

CString CFileFind::GetFileName() const
{
    return CString(m_current.cFileName);
}

CString CFileFind::GetFilePath() const
{
    return m_root + m_current.cFileName;
}

ULONGLONG CFileFind::GetLength() const
{
    return (static_cast<ULONGLONG>(m_current.nFileSizeHigh) << 32) | m_current.nFileSizeLow;
}

BOOL CFileFind::IsDots() const
{
    return IsDirectory() && (std::wcscmp(m_current.cFileName, L".") == 0 || std::wcscmp(m_current.cFileName, L"..") == 0);
}
