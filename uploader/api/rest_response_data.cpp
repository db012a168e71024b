/*
 * Gathers the body of an HTTP reply piece by piece and reads values out of it by plain substring
 * search, without an XML parser. Initialize empties the buffer, Output appends to it, and the
 * readers search whatever has arrived, so a read before the last piece sees partial text.
 * GetElementText and GetAttributeValue both find their tag through FindOpeningTag, and
 * GetRestResult builds on GetAttributeValue.
 */
#include "uploader/api/rest_response_data.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <cstdlib>
#include <strings.h>

namespace {

// Takes "rsp" or "<rsp" and gives "<rsp" for both. The ">" is left off so that a tag with
// attributes matches too.
std::string OpeningTag(LPCTSTR element)
{
    std::string tag = Win32::ToUtf8(element);
    if (tag.empty() || tag.front() != '<')
        tag.insert(tag.begin(), '<');
    return tag;
}

} // namespace

DWORD CRestResponseData::Initialize(DWORD, DWORD)
{
    m_bytes.clear();
    return 0;
}

DWORD CRestResponseData::Output(const BYTE* data, DWORD length)
{
    if (length)
        m_bytes.append(reinterpret_cast<const char*>(data), length);
    return 0;
}

DWORD CRestResponseData::Uninitialize() { return 0; }

DWORD CRestResponseData::GetResponseText(CString& text, DWORD encoding) const
{
    if (encoding == kEncodingUtf8) {
        // Without a null character find gives npos, and substr then takes all the bytes.
        text = Win32::FromUtf8(m_bytes.substr(0, m_bytes.find('\0')));
        return 0;
    }
    if (encoding == kEncodingUtf16) {
        // Clearing the lowest bit drops an odd last byte: 7 bytes are read as 6, three UTF-16
        // units.
        text = Win32::FromUtf16LeBytes(m_bytes.data(), m_bytes.size() & ~size_t(1));
        return 0;
    }
    return ERROR_INVALID_PARAMETER;
}

bool CRestResponseData::FindOpeningTag(const std::string& tag, size_t& start, size_t& end) const
{
    start = m_bytes.find(tag);
    if (start == std::string::npos)
        return false;
    end = m_bytes.find('>', start);
    return end != std::string::npos;
}

DWORD CRestResponseData::GetElementText(LPCTSTR element, CString& text) const
{
    if (!element || !*element)
        return ERROR_BAD_ARGUMENTS;
    const std::string tag = OpeningTag(element);
    size_t start = 0;
    size_t end = 0;
    if (!FindOpeningTag(tag, start, end))
        return ERROR_BAD_ARGUMENTS;
    const std::string closing = "</" + tag.substr(1);
    const size_t close = m_bytes.find(closing, end + 1);
    // In "<a>hi</a>" end is 2 and close is 5, so 5 - 2 - 1 = 2 characters are taken from offset 3.
    text = close == std::string::npos ? CString() : Win32::FromUtf8(m_bytes.substr(end + 1, close - end - 1));
    return 0;
}

DWORD CRestResponseData::GetAttributeValue(LPCTSTR element, LPCTSTR attribute, CString& text) const
{
    if (!element || !*element)
        return ERROR_BAD_ARGUMENTS;
    const std::string tag = OpeningTag(element);
    size_t start = 0;
    size_t end = 0;
    if (!FindOpeningTag(tag, start, end))
        return ERROR_BAD_ARGUMENTS;
    const size_t attributesStart = start + tag.size();
    if (attributesStart >= end)
        return 0;
    const std::string attributes = m_bytes.substr(attributesStart, end - attributesStart);
    const std::string name = Win32::ToUtf8(attribute);
    // An empty name would match at offset 0, so it counts as not found.
    const size_t at = name.empty() ? std::string::npos : attributes.find(name);
    if (at == std::string::npos)
        return ERROR_BAD_ARGUMENTS;
    const size_t open = attributes.find('"', at + name.size());
    if (open == std::string::npos)
        return ERROR_BAD_ARGUMENTS;
    // For ` code="98"` the name is at 1, open is 6 and close is 9, which leaves 9 - 6 - 1 = 2
    // characters.
    const size_t close = attributes.find('"', open + 1);
    if (close == std::string::npos)
        return ERROR_BAD_ARGUMENTS;
    text = Win32::FromUtf8(attributes.substr(open + 1, close - open - 1));
    return 0;
}

DWORD CRestResponseData::GetRestResult(int* success, int* code, CString* message) const
{
    if (!success || !code || !message)
        return ERROR_INVALID_PARAMETER;
    CString stat;
    // A rsp tag without attributes returns 0 and leaves stat empty, which then takes the failure
    // path below.
    if (const DWORD error = GetAttributeValue(L"rsp", L"stat", stat))
        return error;
    if (stat.CompareNoCase(L"ok") == 0) {
        *success = 1;
        *code = 0;
        *message = L"Success";
        return 0;
    }
    *success = 0;
    // success is already 0 here, so if err/@code is missing the caller gets the error with code
    // and message unchanged.
    CString number;
    if (const DWORD error = GetAttributeValue(L"err", L"code", number))
        return error;
    *code = static_cast<int>(std::wcstol(number.GetString(), nullptr, 10));
    return GetAttributeValue(L"err", L"msg", *message);
}
