#pragma once
// A file's version resource (platform/win32/version_resource.h).

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"
#include "platform/win32/version_resource.h"

#include <vector>

namespace QVXUtl {

class CFileVersionInfo {
public:
    CFileVersionInfo() = default;
    ~CFileVersionInfo() { Free(); }
    CFileVersionInfo(const CFileVersionInfo&) = delete;
    CFileVersionInfo& operator=(const CFileVersionInfo&) = delete;

    // Loads the file's block and its first translation; false (nothing
    // loaded) when the file has no readable version resource.
    bool Load(const CString& filePath);
    void Free();

    // "\StringFileInfo\<translation>\<name>"; translation 0 is the loaded
    // one (language in the high word, code page in the low word). Empty
    // when nothing is loaded or the value is missing.
    CString GetStringValue(const CString& name, DWORD translation = 0) const;
    CString GetFileDescription() const { return GetStringValue(L"FileDescription"); }
    CString GetInternalName() const { return GetStringValue(L"InternalName"); }
    CString GetOriginalFilename() const { return GetStringValue(L"OriginalFilename"); }
    CString GetProductVersion() const { return GetStringValue(L"ProductVersion"); }

    bool GetFixedFileInfo(VS_FIXEDFILEINFO& info) const;
    // "%u.%u.%u.%u" of the file version; empty without fixed information.
    CString GetFileVersionString() const;

    DWORD GetTranslation() const { return m_translation; }

private:
    std::vector<BYTE> m_block;   // empty when nothing is loaded
    DWORD m_translation = 0;
};

} // namespace QVXUtl
