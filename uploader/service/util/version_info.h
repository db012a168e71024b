#pragma once
// Further readers of a file's version resource, and the version of a shell
// DLL.

#include "foundation/util/file_version_info.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

namespace QVXUtl {

// String values of the loaded block, in its loaded translation.
CString GetCompanyName(const CFileVersionInfo& info);
CString GetFileVersion(const CFileVersionInfo& info);
CString GetLegalCopyright(const CFileVersionInfo& info);
CString GetProductName(const CFileVersionInfo& info);
// The fixed file and product versions as "%u,%u,%u,%u"; empty without fixed
// file information.
CString GetFileVersionCommas(const CFileVersionInfo& info);
CString GetProductVersionCommas(const CFileVersionInfo& info);

// The version the DLL's "DllGetVersion" reports: the major version in the
// high 16 bits, the minor in the low 16; 0 when the DLL does not load, lacks
// the export or the call fails.
DWORD GetDllVersion(LPCWSTR dllName);

} // namespace QVXUtl
