#pragma once
// Response outputs that write the reply to a file.

#include "platform/win32/cstring.h"
#include "uploader/api/http_interfaces.h"

class CHttpOutputFile : public IHttpOutput {
public:
    CHttpOutputFile() = default;
    virtual ~CHttpOutputFile();   // closes an open file
    CHttpOutputFile(const CHttpOutputFile&) = delete;
    CHttpOutputFile& operator=(const CHttpOutputFile&) = delete;

    // Creates or opens the file for writing (shared for writing) with the
    // stored disposition and attributes; 0 or the platform's error.
    DWORD Initialize(DWORD statusCode, DWORD contentLength) override;
    DWORD Output(const BYTE* data, DWORD length) override;
    // Closes the file; 0 when none is open. The handle is forgotten either way.
    DWORD Uninitialize() override;
    virtual DWORD SetFile(LPCTSTR path, DWORD creationDisposition, DWORD attributes);

protected:
    CString m_path;
    DWORD m_creationDisposition = 0;
    DWORD m_attributes = 0;
    HANDLE m_file = nullptr;
};

// A numbered file per response, written only while enabled; it starts
// disabled and can only be switched off.
class CHttpOutputDebugFile : public CHttpOutputFile {
public:
    CHttpOutputDebugFile() = default;

    // Opens <base name>_NNNN<extension>, NNNN counting the responses from 0000.
    DWORD Initialize(DWORD statusCode, DWORD contentLength) override;
    DWORD Output(const BYTE* data, DWORD length) override;
    DWORD Uninitialize() override;
    // Stores the name as the base name and as the path.
    DWORD SetFile(LPCTSTR name, DWORD creationDisposition, DWORD attributes) override;

    void Disable() { m_enabled = false; }
    bool IsEnabled() const { return m_enabled; }

protected:
    CString m_baseName;
    UINT m_counter = 0;
    bool m_enabled = false;
};
