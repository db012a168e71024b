#pragma once
// The uploader's text log: time-stamped lines appended to one file, filtered
// by a level, rolled over to <name>.old<extension> once the file has grown
// past a maximum size. Lines end with "\n" and are UTF-8.

#include "platform/win32/cstring.h"
#include "uploader/api/http_interfaces.h"

class CHttpLogger : public IHttpLogger {
public:
    // level 0: Log lines only; 1: also LogError; 2 and above: also LogVerbose.
    CHttpLogger(int level, LPCTSTR path, LONG maxSize);
    virtual ~CHttpLogger() = default;

    // Each returns 0, whatever happened to the file.
    DWORD Log(LPCTSTR text) override;
    DWORD LogVerbose(LPCTSTR text) override;
    // "ERROR(<code as signed decimal>) <text>".
    DWORD LogError(DWORD code, LPCTSTR text) override;

    // The rolled-over path; empty when the path cannot be split.
    const CString& GetRolledOverPath() const { return m_rolledOverPath; }

private:
    void Write(LPCTSTR text);

    int m_level;
    CString m_path;
    CString m_rolledOverPath;
    LONG m_maxSize;
};
