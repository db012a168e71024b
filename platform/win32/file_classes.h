#pragma once
// The framework's file classes over the file functions of file_api.h:
// CTime, CFile with CFileException and CFileStatus, CStdioFile and
// CFileFind. As in the framework, failures of CStdioFile's constructor and
// of Write throw a CFileException allocated with new; the catcher calls
// Delete(). Text mode writes "\n" as it is (the Linux text form), and text
// goes to and from the file as UTF-8.

#include "platform/win32/cstring.h"
#include "platform/win32/file_api.h"
#include "platform/win32/time.h"
#include "platform/win32/types.h"

#include <ctime>
#include <string>

using PUINT = UINT*;

// Seconds since 1970, shown in local time.
class CTime {
public:
    CTime() = default;
    CTime(time_t time) : m_time(time) {}
    // A local date and time.
    CTime(int year, int month, int day, int hour, int minute, int second);
    static CTime GetCurrentTime();

    time_t GetTime() const { return m_time; }
    // The local date and time; false for a time the C library cannot show.
    bool GetAsSystemTime(SYSTEMTIME& time) const;
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;

    bool operator==(const CTime& other) const { return m_time == other.m_time; }
    bool operator!=(const CTime& other) const { return m_time != other.m_time; }

private:
    std::tm Local() const;
    time_t m_time = 0;
};

class CFileException {
public:
    enum {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException(int cause = none, LONG osError = -1, LPCTSTR fileName = nullptr);
    virtual ~CFileException() = default;

    // The cause for a Windows error code.
    static int OsErrorToException(LONG osError);
    // Fills the buffer with a text naming the file and the cause (cut to
    // maxLength - 1 characters). FALSE for a null or empty buffer.
    BOOL GetErrorMessage(LPTSTR error, UINT maxLength, PUINT helpContext = nullptr) const;
    // Frees an exception that was thrown with new.
    void Delete() { delete this; }

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

struct CFileStatus {
    CTime m_ctime;
    CTime m_mtime;
    CTime m_atime;
    ULONGLONG m_size = 0;
    BYTE m_attribute = 0;
    WCHAR m_szFullName[MAX_PATH] = {};
};

class CFile {
public:
    enum OpenFlags : UINT {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
        typeText = 0x4000,
        typeBinary = 0x8000,
    };
    enum SeekPosition : UINT { begin = 0, current = 1, end = 2 };

    CFile() = default;
    // Throws a CFileException* when the file cannot be opened.
    CFile(LPCTSTR fileName, UINT openFlags);
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // FALSE, filling error when given, when the file cannot be opened. The
    // share flags map to the share modes of CreateFileW.
    virtual BOOL Open(LPCTSTR fileName, UINT openFlags, CFileException* error = nullptr);
    virtual void Close();
    // Throws a CFileException* when not all bytes could be written.
    virtual void Write(const void* buffer, UINT count);
    // The bytes read; 0 at the end. Throws a CFileException* on an error.
    virtual UINT Read(void* buffer, UINT count);
    // Moves by offset from begin, current or end and returns the new
    // position. Throws a CFileException* (badSeek before the start).
    virtual ULONGLONG Seek(LONGLONG offset, UINT from);
    // Throws a CFileException* on an error.
    virtual ULONGLONG GetPosition() const;
    ULONGLONG GetLength() const;
    CString GetFilePath() const { return m_path; }

    // The file's times, size, attributes and full path; FALSE when it
    // cannot be found. Never throws.
    static BOOL GetStatus(LPCTSTR fileName, CFileStatus& status);

    HANDLE m_hFile = INVALID_HANDLE_VALUE;

protected:
    CString m_path;
};

class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    CStdioFile(LPCTSTR fileName, UINT openFlags) : CFile(fileName, openFlags) {}

    // The text as UTF-8.
    virtual void WriteString(LPCTSTR text);
    // The next line without its line end ("\n" or "\r\n"); FALSE at the end.
    virtual BOOL ReadString(CString& line);
    // Positions count the bytes handed out, not those read ahead.
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override;

private:
    std::string m_pending; // read but not yet returned
};

class CFileFind {
public:
    CFileFind() = default;
    virtual ~CFileFind() { Close(); }
    CFileFind(const CFileFind&) = delete;
    CFileFind& operator=(const CFileFind&) = delete;

    // Starts a listing of name (a folder and a mask; null: "*.*" of the
    // current folder). FALSE when nothing matches.
    virtual BOOL FindFile(LPCTSTR name = nullptr, DWORD flags = 0);
    // Moves to the next entry; FALSE when the entry it moved to is the last.
    virtual BOOL FindNextFile();
    void Close();

    CString GetFileName() const;
    CString GetFilePath() const;
    CString GetRoot() const { return m_root; }
    ULONGLONG GetLength() const;
    BOOL IsDirectory() const { return (m_current.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    BOOL IsDots() const;
    DWORD GetAttributes() const { return m_current.dwFileAttributes; }

private:
    HANDLE m_find = INVALID_HANDLE_VALUE;
    bool m_hasNext = false;
    WIN32_FIND_DATAW m_next{};
    WIN32_FIND_DATAW m_current{};
    CString m_root; // with a trailing "/"
};
