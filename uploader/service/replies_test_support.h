#pragma once
// Shared by the reply and server-information tests.

#include "platform/win32/text.h"
#include "uploader/service/uploader.h"

#include <ostream>

// Texts show as UTF-8 in test failures.
inline void PrintTo(const CString& text, std::ostream* out)
{
    *out << '"' << Win32::ToUtf8(text) << '"';
}

namespace Vorlane::Testing {

// The client settings every call to the test server needs, and endpoint as
// the uploader's only endpoint.
inline void PrepareUploader(Uploader& uploader, const CString& endpoint)
{
    uploader.m_clientSettings.clientId = L"0f8fad5b-d9cb-469f-a165-70867728950e";
    uploader.m_clientSettings.computerName = L"LECTERN-01";
    uploader.m_clientSettings.clientVersion = L"5.2.0.118";
    uploader.m_endpoints.ResetToEndpoint(endpoint);
}

} // namespace Vorlane::Testing
